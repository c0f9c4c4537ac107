// Mending a JAM area: what a writer that died half-way left behind.
#include "msgbase/jam_base.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "msgbase/text_routines.h"
#include "os/bytes.h"

namespace msgbase {

using namespace jam_header;
using platform::kOk;

// Mending what a writer that died half-way left behind.
//
// A message is written text first, then its header, the base header's
// counters and its index record, each synced before the next, so that
// whatever instant a writer dies at, or the power fails, the next one can
// tell from the tails of the files what is whole.
// RepairTail runs under the lock before every write:
// - a torn .JDX record is cut off, and so is an index record at the end
//   that points past the end of .JHR or at no "JAM\0" header (an older
//   writer put the index record first);
// - after the last indexed header, whole headers of other messages (moved
//   there by an editor) are passed over; a torn header at the end is cut
//   off; a whole header at the end that carries the next number and whose
//   text is whole gets its index record;
// - text past the end of every header's text is cut off;
// - when any of this was done, the active count is checked against the
//   index: when the records that are not deleted are not as many, the
//   headers are counted.
// In the normal case it costs three sizes and two small reads.

namespace {

constexpr uint64_t kTextEndUnknown = UINT64_MAX;

}  // namespace

// The fixed part of the header at `offset` (76 bytes with the signature)
// when .JHR, of `size` bytes, holds it. Its subfields may still run past
// the end: jamlib on 64-bit machines counts their length too long.
bool JamMessageBase::HeaderAt(uint64_t offset, uint64_t size, uint8_t* h) {
  uint32_t got = 0;
  return offset <= UINT32_MAX && offset + kJamMessageHeaderSize <= size && SeekShared(&jhr_, uint32_t(offset)) &&
         ReadShared(&jhr_, h, kJamMessageHeaderSize, &got) && got == kJamMessageHeaderSize && IsJamSignature(h);
}

bool JamMessageBase::ReadIndexRecord(uint32_t record, uint32_t* crc, uint32_t* offset) {
  uint8_t r[kJamIndexSize];
  uint32_t got = 0;
  if (!SeekShared(&jdx_, record) || !ReadShared(&jdx_, r, 1, &got) || got != 1) return false;
  *crc = bytes::GetU32(r + kJamIndexCrc);
  *offset = bytes::GetU32(r + kJamIndexOffset);
  return true;
}

Status JamMessageBase::RepairTail(uint64_t* jhr_end, uint64_t* jdt_end, uint32_t* jdx_records) {
  uint64_t jhr_size = 0, jdt_size = 0, jdx_size = 0;
  Status e = kOk;
  if ((e = jhr_.file.Size(&jhr_size)) != kOk || (e = jdt_.file.Size(&jdt_size)) != kOk ||
      (e = jdx_.file.Size(&jdx_size)) != kOk)
    return e;
  if (jhr_size > UINT32_MAX || jdt_size > UINT32_MAX) return kJamDamaged;  // offsets are 32-bit
  index_loaded_ = 0;
  uint32_t records = uint32_t(std::min<uint64_t>(jdx_size / 8, UINT32_MAX));
  uint8_t h[kJamMessageHeaderSize];
  uint32_t crc = 0, offset = 0;
  // The index record at the end when it points past .JHR or at no header
  // (one, as an older writer that died left it; more is other damage).
  uint32_t kept = records;
  if (kept > 0 && ReadIndexRecord(kept - 1, &crc, &offset) && offset != kJamNoOffset &&
      !HeaderAt(offset, jhr_size, h))
    --kept;
  bool mended = kept < records;
  // Each mend is synced before the next is written, as a message's steps.
  if (uint64_t(kept) * kJamIndexSize != jdx_size && !(TruncateShared(&jdx_, kept) && FlushFile(&jdx_)))
    return LastFileError();
  records = kept;
  // The end of the last indexed header, and of its text.
  uint64_t tail = kJamBaseHeaderSize, text_end = 0;
  for (uint32_t r = records; r-- > 0;) {
    if (!ReadIndexRecord(r, &crc, &offset)) return LastFileError();
    if (offset == kJamNoOffset || !HeaderAt(offset, jhr_size, h)) continue;
    tail = uint64_t(offset) + kJamMessageHeaderSize + bytes::GetU32(h + kSubfieldLength);
    text_end = uint64_t(bytes::GetU32(h + kTextOffset)) + bytes::GetU32(h + kTextLength);
    break;
  }
  // Headers after it: others' passed over, ours (the next number) indexed
  // when whole with its text, cut off when torn.
  const uint32_t next_number = records + BaseNumber();
  for (uint64_t p = tail; p < jhr_size;) {
    uint8_t sig[4] = {};
    uint32_t got = 0;
    if (!SeekShared(&jhr_, uint32_t(p)) || !ReadShared(&jhr_, sig, 4, &got)) return LastFileError();
    if (std::memcmp(sig, "JAM\0", got) != 0) break;  // not a header: left as it is
    bool fixed = HeaderAt(p, jhr_size, h);
    uint64_t end = fixed ? p + kJamMessageHeaderSize + bytes::GetU32(h + kSubfieldLength) : UINT64_MAX;
    uint64_t text = fixed ? uint64_t(bytes::GetU32(h + kTextOffset)) + bytes::GetU32(h + kTextLength) : 0;
    bool ours = fixed && bytes::GetU32(h + kNumber) == next_number;
    bool torn = !fixed ? p + kJamMessageHeaderSize > jhr_size
                       : ours && (end > jhr_size || (end == jhr_size && text > jdt_size));
    if (torn) {
      if ((e = jhr_.file.Truncate(p)) != kOk) return e;
      if (!FlushFile(&jhr_)) return LastFileError();
      jhr_size = p;
      mended = true;
      break;
    }
    if (!fixed || end > jhr_size) break;
    if (ours && end == jhr_size) {
      // The count first, with this header in it: a mender that dies
      // before the index record leaves the tail for the next one to index,
      // and one that dies after it leaves the count right.
      if ((e = CheckActiveCount(records, jhr_size, p)) != kOk) return e;
      if ((e = IndexTailHeader(p, h)) != kOk) return e;
      ++records;
      mended = true;
    }
    text_end = std::max(text_end, text);
    p = end;
  }
  if (jdt_size > text_end) {
    uint64_t all = TextEndOfAllHeaders(jhr_size);
    if (all != kTextEndUnknown && jdt_size > all) {
      if ((e = jdt_.file.Truncate(all)) != kOk) return e;
      if (!FlushFile(&jdt_)) return LastFileError();
      jdt_size = all;
    }
  }
  *jhr_end = jhr_size;
  *jdt_end = jdt_size;
  *jdx_records = records;
  return mended ? CheckActiveCount(records, jhr_size) : kOk;
}

// The index record of the whole header at `offset` (its fixed part in h),
// the last in .JHR, which a writer that died left without one.
Status JamMessageBase::IndexTailHeader(uint64_t offset, const uint8_t* h) {
  uint32_t length = std::min<uint32_t>(bytes::GetU32(h + kSubfieldLength), kJamSubfieldCapacity);
  std::vector<uint8_t> subfields(length);
  uint32_t got = 0;
  if (!SeekShared(&jhr_, uint32_t(offset + kJamMessageHeaderSize)) ||
      !ReadShared(&jhr_, subfields.data(), length, &got))
    return LastFileError();
  std::string to;
  for (uint32_t pos = 0; got - pos >= 8 && pos <= got;) {
    uint32_t size = bytes::GetU32(&subfields[pos + 4]);
    if (size > got - pos - 8) break;
    if (bytes::GetU16(&subfields[pos]) == kJamReceiverName)
      to.assign(reinterpret_cast<const char*>(&subfields[pos + 8]), size);
    pos += 8 + size;
  }
  uint32_t records = 0;
  if (!RecordsShared(&jdx_, &records)) return LastFileError();
  uint8_t record[kJamIndexSize];
  bytes::PutU32(record + kJamIndexCrc, NameCrc(Cut(to, kNameCapacity)));
  bytes::PutU32(record + kJamIndexOffset, uint32_t(offset));
  if (!SeekShared(&jdx_, records) || !WriteShared(&jdx_, record, 1) || !FlushFile(&jdx_)) return LastFileError();
  index_loaded_ = 0;
  return kOk;
}

// The end of the text of every header in .JHR, walked from the first;
// kTextEndUnknown when the walk meets anything but whole headers.
uint64_t JamMessageBase::TextEndOfAllHeaders(uint64_t jhr_size) {
  uint64_t end = 0;
  uint8_t h[kJamMessageHeaderSize];
  for (uint64_t p = kJamBaseHeaderSize; p < jhr_size;) {
    if (!HeaderAt(p, jhr_size, h)) return kTextEndUnknown;
    end = std::max(end, uint64_t(bytes::GetU32(h + kTextOffset)) + bytes::GetU32(h + kTextLength));
    p += kJamMessageHeaderSize + bytes::GetU32(h + kSubfieldLength);
    if (p > jhr_size) return kTextEndUnknown;
  }
  return end;
}

// The active count against the index: index records that are not deleted.
// When they are not as many (a writer died before the counters, or another
// program marks deletions in the header alone) the messages whose header
// is there and not deleted are counted, and that count is stored. The
// header at `unindexed`, about to get its index record, counts as indexed.
Status JamMessageBase::CheckActiveCount(uint32_t records, uint64_t jhr_size, uint64_t unindexed) {
  uint32_t live = 0;
  std::vector<uint32_t> offsets;
  if (unindexed != UINT64_MAX) {
    ++live;
    offsets.push_back(uint32_t(unindexed));
  }
  if (!SeekShared(&jdx_, 0)) return LastFileError();
  for (uint32_t r = 0; r < records;) {
    uint32_t got = 0;
    if (!ReadShared(&jdx_, index_.data(), std::min<uint32_t>(kJamIndexWindow, records - r), &got))
      return LastFileError();
    if (got == 0) break;
    for (uint32_t i = 0; i < got; ++i) {
      uint32_t offset = bytes::GetU32(index_.data() + i * kJamIndexSize + kJamIndexOffset);
      if (offset == kJamNoOffset) continue;
      ++live;
      offsets.push_back(offset);
    }
    r += got;
  }
  index_loaded_ = 0;
  uint8_t* b = base_header_.data();
  if (live == bytes::GetU32(b + kJamBaseActive)) return kOk;
  uint32_t active = 0;
  uint8_t h[kJamMessageHeaderSize];
  for (uint32_t offset : offsets) {
    if (HeaderAt(offset, jhr_size, h) && (bytes::GetU32(h + kAttributes) & kJamDeleted) == 0) ++active;
  }
  if (active == bytes::GetU32(b + kJamBaseActive)) return kOk;
  bytes::PutU32(b + kJamBaseActive, active);
  bytes::PutU32(b + kJamBaseModCounter, bytes::GetU32(b + kJamBaseModCounter) + 1);
  return StoreBaseHeader() && FlushFile(&jhr_) ? kOk : LastFileError();
}


}  // namespace msgbase
