// Which voice espeak-ng's data directory holds for a name, answered from
// its voice files alone, without starting the engine (which loads the
// phoneme tables and a dictionary: milliseconds and megabytes a run that
// never speaks should not pay). The answer follows espeak-ng's own way of
// choosing a voice by name: a voice file of that name in voices/ or lang/,
// else among the listed voice files (those with a "language" line) one
// whose "name" line, path or last path part is the name, letter case aside;
// a "+variant" suffix is set aside and never makes a name fail. A name that
// is a voice file's name is answered from that file alone, without reading
// the others' "name" lines: it differs from espeak-ng's answer only where
// an MBROLA voice's "name" line is another voice file's name, which none of
// espeak-ng's own data is.
#pragma once

#include <string>
#include <string_view>

namespace platform {

enum class VoiceLookup {
  kFound,
  kNotFound,
  // The voice is an MBROLA voice: whether MBROLA and its voice are
  // installed only the engine can tell.
  kAskEngine,
};

// `name` is outside input: only letters, digits and - + _ are looked up
// (anything else, a path separator or a dot among it, is kNotFound), so no
// name reaches a file outside `data_dir`.
VoiceLookup LookUpVoice(const std::string& data_dir, std::string_view name);

}  // namespace platform
