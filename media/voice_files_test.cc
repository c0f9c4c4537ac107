#include "media/voice_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace platform {
namespace {

namespace fs = std::filesystem;

// A data directory of a few voice files, and one outside it.
class VoiceFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "voicefiles.XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    data_ = root_ / "data";
    Write("data/lang/gmw/en", "name English (Great Britain)\nlanguage en-gb 2\nlanguage en 2\n");
    Write("data/lang/gmw/en-US", "name English (America)\nlanguage en-us 2\n");
    Write("data/lang/roa/it", "# name Luigi\nname Italian  // the language's own name\nlanguage it\n");
    Write("data/lang/eu", "name Basque\nlanguage eu\n");
    Write("data/lang/art/nolang", "name Unlisted\n");
    Write("data/lang/art/hidden", "");
    Write("data/voices/!v/Andy", "language variant\nname Andy\n");
    Write("data/voices/mb/mb-en1", "name english-mb-en1\nlanguage en 2\nmbrola en1 en1_phtrans\n");
    Write("data/voices/mb/mb-it1", "name Italian\nlanguage it\nmbrola it1 it1_phtrans\n");
    Write("outside", "name Outside\nlanguage en\n");
  }
  void TearDown() override { fs::remove_all(root_); }

  void Write(const std::string& rel, const std::string& text) {
    const fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }

  fs::path root_, data_;
};

TEST_F(VoiceFiles, ANameIsAFileANameLineAnIdOrItsLastPart) {
  const struct {
    const char* name;
    VoiceLookup want;
  } cases[] = {
      {"eu", VoiceLookup::kFound},          // a voice file of that name
      {"gmw", VoiceLookup::kFound},         // a directory there opens as an empty voice
      {"en", VoiceLookup::kFound},          // the last part of gmw/en
      {"EN-us", VoiceLookup::kFound},       // letter case aside
      {"en-us+f3", VoiceLookup::kFound},    // the variant set aside
      {"en+nosuch", VoiceLookup::kFound},   // even one that is not there
      {"andy", VoiceLookup::kFound},        // a variant's own name line
      {"basque", VoiceLookup::kFound},      // a name line
      {"english-mb-en1", VoiceLookup::kAskEngine},
      {"mb-en1", VoiceLookup::kAskEngine},
      {"italian", VoiceLookup::kAskEngine}, // two named so, one of them MBROLA
      {"it", VoiceLookup::kFound},
      {"luigi", VoiceLookup::kNotFound},    // a '#' line is no line
      {"nolang", VoiceLookup::kNotFound},   // no language line: not listed
      {"unlisted", VoiceLookup::kNotFound},
      {"hidden", VoiceLookup::kNotFound},   // empty
      {"en-u", VoiceLookup::kNotFound},
      {"us", VoiceLookup::kNotFound},       // a last part is a whole part
      {"+f3", VoiceLookup::kNotFound},
      {"outside", VoiceLookup::kNotFound},
      {"../outside", VoiceLookup::kNotFound},
      {"gmw/../../../outside", VoiceLookup::kNotFound},
      {"gmw/en", VoiceLookup::kNotFound},
      {"en\n", VoiceLookup::kNotFound},
  };
  for (const auto& c : cases) EXPECT_EQ(LookUpVoice(data_.string(), c.name), c.want) << c.name;
}

TEST_F(VoiceFiles, NoDataDirectoryHasNoVoice) {
  EXPECT_EQ(LookUpVoice((root_ / "none").string(), "en"), VoiceLookup::kNotFound);
}

}  // namespace
}  // namespace platform
