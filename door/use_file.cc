// CALPRV.USE: the day's check calls, two copies in place under one lock.
#include "door/use_file.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <filesystem>

#include "os/bytes.h"
#include "os/file.h"

namespace door {

namespace {

// Opens each of the two slots; a file that starts otherwise is refused as not a use file.
constexpr char kMagic[8] = {'C', 'P', 'R', 'V', 'U', 'S', 'E', '1'};
constexpr int64_t kHourSeconds = 3600;

// Every node locks this byte while it reads, counts and writes, so that two
// doors never count from the same copy.
constexpr uint64_t kLockOffset = 0;
constexpr uint64_t kLockLength = 1;
// With 50 ms after each failed try, a door waits about 10 seconds for the lock (200 * 50 ms)
// before it gives up.
constexpr int kLockAttempts = 200;
constexpr unsigned kLockRetryMs = 50;

// The common reflected CRC-32, as in zlib: "123456789" gives 0xCBF43926. The table is built once,
// on the first call. Another polynomial or start value would make existing files read as damaged.
uint32_t Crc32(const uint8_t* data, size_t n) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// A user name as the file keeps it: a line of the file each, so no line
// end comes into it.
std::string StoredName(std::string_view user) {
  std::string name(user);
  // "A\nB" is kept as "A B". Left in, the line end would make DecodeDayUse take "B" for the start
  // of a new record and refuse the whole copy.
  std::replace_if(name.begin(), name.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return name;
}

// User names compare without ASCII case, as the host's do.
std::string NameKey(std::string_view user) {
  // Going through StoredName lets a name given with a line end match the entry it was stored
  // under.
  std::string key = StoredName(user);
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return key;
}

// The whole text must be the number: "12x", " 12", "+12" and a value too large for T all fail. On
// failure *out may already have changed, so it must not be used.
template <typename T>
bool ParseNumber(std::string_view text, T* out) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Looks at the shape only, digits and dashes in their places; days are compared for equality and
// never calculated with.
bool IsDay(std::string_view day) {
  if (day.size() != 10 || day[4] != '-' || day[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (day[i] < '0' || day[i] > '9') return false;
  }
  return true;
}

bool IsDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The next word of `line` (up to a space), taken off it.
std::string_view TakeWord(std::string_view* line) {
  // Without a space the rest of the line is the word and the line becomes empty, which ends the
  // callers' loops. Two spaces in a row give an empty word, which ParseNumber refuses.
  const size_t space = line->find(' ');
  std::string_view word = line->substr(0, space);
  line->remove_prefix(space == std::string_view::npos ? line->size() : space + 1);
  return word;
}

// One slot's copy, when it is whole.
std::optional<std::pair<uint32_t, DayUse>> ReadSlot(std::string_view bytes, uint64_t offset, std::string* why) {
  // The offset is held to the size because substr throws when it starts past the end.
  const std::string_view held = bytes.substr(std::min<size_t>(offset, bytes.size()));
  // Compares as much of the magic as is there, so a file that breaks off after "CPR" is called cut
  // short rather than something other than a use file.
  const size_t magic = std::min(held.size(), sizeof kMagic);
  if (held.substr(0, magic) != std::string_view(kMagic, magic)) {
    *why = "not a use file";
    return std::nullopt;
  }
  if (held.size() < kUseHeaderSize) {
    *why = "cut short";
    return std::nullopt;
  }
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data()) + offset;
  const uint32_t sequence = bytes::GetU32(p + 8);
  const uint32_t length = bytes::GetU32(p + 12);
  // The length comes from the file and is not yet covered by a verified checksum, so it is held to
  // both the slot's room and the bytes present before anything is read by it.
  if (length > kUseSlotSize - kUseHeaderSize || bytes.size() < offset + kUseHeaderSize + length) {
    *why = "cut short";
    return std::nullopt;
  }
  // The checksum covers the sequence and length (bytes 8 to 15) and then the payload, put together
  // just as EncodeUseSlot does. The substr(8) below takes those eight bytes off again.
  std::string checked(reinterpret_cast<const char*>(p + 8), 8);
  checked.append(reinterpret_cast<const char*>(p + kUseHeaderSize), length);
  if (Crc32(reinterpret_cast<const uint8_t*>(checked.data()), checked.size()) != bytes::GetU32(p + 16)) {
    *why = "its checksum does not match";
    return std::nullopt;
  }
  std::optional<DayUse> use = DecodeDayUse(checked.substr(8));
  if (!use) {
    *why = "unreadable counts";
    return std::nullopt;
  }
  return std::make_pair(sequence, std::move(*use));
}

std::string ErrorText(platform::DosError err) {
  switch (err) {
    case platform::kErrFileNotFound: return "no such file";
    case platform::kErrPathNotFound: return "no such directory";
    case platform::kErrTooManyOpenFiles: return "too many open files";
    case platform::kErrAccessDenied: return "access denied";
    case platform::kErrLockViolation: return "locked by another node";
    case platform::kErrInvalidFunction: return "not supported by the file system";
    default: break;
  }
  // Codes from kErrOtherBase up carry an errno as their distance from it, so base + 5 gives the
  // text of errno 5.
  if (err >= platform::kErrOtherBase) return std::strerror(int(err - platform::kErrOtherBase));
  return "error " + std::to_string(err);
}

// Why `path`, which would not open, cannot be the use file.
std::string OpenError(const std::string& path, platform::DosError err) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // A path that cannot be examined, or does not exist, falls through to the error of the open
  // itself.
  if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
    return path + " is not a regular file";
  return path + " cannot be opened: " + ErrorText(err);
}

bool TakeLock(platform::File& file, platform::Clock& clock, std::string* error) {
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    const platform::DosError err = file.Lock(kLockOffset, kLockLength);
    if (err == platform::kOk) return true;
    // Only a lock held elsewhere is worth waiting for; other errors end the attempt at once.
    if (err != platform::kErrLockViolation) {
      // Without a lock two nodes could count from the same copy.
      *error = file.name() + " cannot be locked: " + ErrorText(err);
      return false;
    }
    clock.SleepMs(kLockRetryMs);
  }
  *error = file.name() + " stayed locked by another node";
  return false;
}

// The file's bytes, as many as the two slots can hold.
bool ReadAll(platform::File& file, std::string* bytes, std::string* error) {
  uint64_t size = 0;
  platform::DosError err = file.Size(&size);
  if (err == platform::kOk) err = file.Seek(0);
  if (err != platform::kOk) {
    *error = file.name() + " cannot be read: " + ErrorText(err);
    return false;
  }
  // A longer file is read only as far as the end of the second slot, which bounds the memory a
  // wrong file can take.
  bytes->assign(size_t(std::min<uint64_t>(size, 2 * kUseSlotSize)), '\0');
  size_t got = 0;
  err = file.Read(bytes->data(), bytes->size(), &got);
  if (err != platform::kOk) {
    *error = file.name() + " cannot be read: " + ErrorText(err);
    return false;
  }
  // The read may give fewer bytes than the size promised; the slots are judged by what really
  // came.
  bytes->resize(got);
  return true;
}

std::string DamageText(const std::string& name, const std::string& damage) {
  // Open refuses a damaged file rather than starting from zero, which would quietly grant the
  // day's budgets again. Somebody has to remove the file to begin anew.
  return name + " is damaged (" + damage + "): remove it to count the day's calls anew";
}

// The use file open and locked, its state read; the write of a new copy.
class LockedUse {
 public:
  // The order matters: whether the file existed is asked before the open that may create it, and
  // the contents are read only under the lock, so the state cannot be out of date when Write
  // builds on it. After a failure the destructor lets go of what was obtained.
  bool Open(const std::string& path, platform::Clock& clock, std::string* error) {
    created_ = !platform::FileExists(path);
    // Only a regular file: a FIFO in its place would hold the node.
    if (const platform::DosError err = file_.OpenAppend(path, platform::FileKind::kRegular); err != platform::kOk) {
      *error = OpenError(path, err);
      return false;
    }
    if (!TakeLock(file_, clock, error)) return false;
    locked_ = true;
    std::string bytes;
    if (!ReadAll(file_, &bytes, error)) return false;
    size_ = bytes.size();
    state_ = ReadUseBytes(bytes);
    if (state_.kind == UseFileState::Kind::kDamaged) {
      *error = DamageText(file_.name(), state_.damage);
      return false;
    }
    return true;
  }

  const UseFileState& state() const { return state_; }

  // `use` as the newest copy, on disk before this returns true.
  bool Write(const DayUse& use, std::string* error) {
    // The size is checked before the disk is touched, so a day with too many entries leaves the
    // stored copies as they were.
    const std::string payload = EncodeDayUse(use);
    if (payload.size() > kUseSlotSize - kUseHeaderSize) {
      *error = file_.name() + " has no room for more of the day's calls";
      return false;
    }
    const bool whole = state_.kind == UseFileState::Kind::kWhole;
    // The new copy goes to the slot that does not hold the newest one, so a write broken off
    // midway leaves the old copy whole. With sequence 7 in slot 0, sequence 8 goes to slot 1 and 9
    // back to slot 0. Since state_ is not updated here, Write is meant to be called once per Open:
    // a second call would overwrite the same slot under the same sequence.
    const uint64_t offset = whole && state_.slot == 0 ? kUseSlotSize : 0;
    const std::string slot = EncodeUseSlot(whole ? state_.sequence + 1 : 1, payload);
    platform::DosError err = file_.Seek(offset);
    if (err == platform::kOk) err = file_.Write(slot.data(), slot.size());
    if (err == platform::kOk) err = file_.Sync();
    // Syncing a file does not by itself secure its name in the directory, so a new file could
    // vanish in a power failure without this step.
    if (err == platform::kOk && created_) err = platform::SyncDirectory(platform::DirectoryOf(file_.name()));
    if (err != platform::kOk) {
      // What went past the old end is cut back, so that a first copy cut
      // short leaves the empty file it found rather than a damaged one.
      if (offset + slot.size() > size_) file_.Truncate(size_);
      *error = file_.name() + " cannot be written: " + ErrorText(err);
      return false;
    }
    return true;
  }

  // May be called again: the second call finds nothing locked and nothing open, which is how the
  // destructor can follow an explicit Close. The lock is released first, while the file is still
  // open.
  bool Close(std::string* error) {
    if (locked_) file_.Unlock(kLockOffset, kLockLength);
    locked_ = false;
    if (file_.is_open() && file_.Close() != platform::kOk) {
      *error = "CALPRV.USE could not be closed";
      return false;
    }
    return true;
  }

  ~LockedUse() {
    // Early returns in the functions below rely on this to free the lock; a failure to close has
    // nobody to go to here.
    std::string ignored;
    Close(&ignored);
  }

 private:
  platform::File file_;
  bool created_ = false;
  bool locked_ = false;
  uint64_t size_ = 0;
  UseFileState state_;
};

}  // namespace

// The day is the local one, so daily budgets begin anew at local midnight, while the hourly count
// works on the plain seconds.
UseTime UseTimeAt(int64_t seconds) {
  const time_t t = time_t(seconds);
  struct tm tm {};
  localtime_r(&t, &tm);
  char day[40];
  std::snprintf(day, sizeof day, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return {seconds, day};
}

std::string_view BudgetVariable(Budget budget) {
  switch (budget) {
    case Budget::kDayCalls: return "CALPRV_DAY_CALLS";
    case Budget::kDayVoice: return "CALPRV_DAY_VOICE_SECONDS";
    case Budget::kUserCalls: return "CALPRV_USER_CALLS";
    case Budget::kNumberCalls: return "CALPRV_NUMBER_CALLS";
    // No variable belongs to kNone, so it gives an empty view.
    case Budget::kNone: break;
  }
  return {};
}

// Brings the counts up to `now` before they are checked. A different day, earlier or later, clears
// the totals, the users and the noted flags, but the numbers are carried over because their hour
// runs across midnight: a call at 23:50 still counts at 00:10.
void StartDay(DayUse* use, const UseTime& now) {
  if (use->day != now.day) {
    std::vector<DayUse::Number> numbers = std::move(use->numbers);
    *use = DayUse{};
    use->day = now.day;
    use->numbers = std::move(numbers);
  }
  for (DayUse::Number& n : use->numbers) {
    // A call exactly an hour old no longer counts: at 10000 seconds, 6400 goes and 6401 stays.
    // CallsInHour draws the line at the same place.
    std::erase_if(n.calls, [&](int64_t t) { return t <= now.seconds - kHourSeconds; });
  }
  // A number without calls must not reach the file, as DecodeDayUse refuses a number line that has
  // no times.
  std::erase_if(use->numbers, [](const DayUse::Number& n) { return n.calls.empty(); });
}

// Digits are compared as they stand, so the same telephone number written in two forms is counted
// as two.
uint32_t CallsInHour(const DayUse& use, std::string_view digits, const UseTime& now) {
  for (const DayUse::Number& n : use.numbers) {
    // A call "later" than now (the clock was put back) still counts.
    if (n.digits == digits)
      return uint32_t(std::count_if(n.calls.begin(), n.calls.end(),
                                    [&](int64_t t) { return t > now.seconds - kHourSeconds; }));
  }
  return 0;
}

uint32_t UserCalls(const DayUse& use, std::string_view user) {
  const std::string key = NameKey(user);
  for (const DayUse::User& u : use.users) {
    // Both sides go through NameKey, so "Test Caller" and "TEST CALLER" share one count.
    if (NameKey(u.name) == key) return u.calls;
  }
  return 0;
}

// A budget of 0 means no limit. The order decides which budget is reported when several are spent
// at once. Counts use >= because the call asked about is not yet in them: a budget of 3 lets a
// call through at 0, 1 and 2.
Budget SpentBudget(const DayUse& use, const Budgets& budgets, const UseTime& now, std::string_view user,
                   std::string_view digits, uint32_t voice_seconds) {
  if (budgets.day_calls && use.calls >= budgets.day_calls) return Budget::kDayCalls;
  // Asks whether this call's seconds still fit: with a budget of 600 and 570 used, 30 fit and 31
  // do not. The sum is made in 64 bits so that it cannot wrap to a small value and pass.
  if (budgets.day_voice_seconds && voice_seconds &&
      uint64_t(use.voice_seconds) + voice_seconds > budgets.day_voice_seconds)
    return Budget::kDayVoice;
  if (budgets.user_calls && UserCalls(use, user) >= budgets.user_calls) return Budget::kUserCalls;
  if (budgets.number_calls && CallsInHour(use, digits, now) >= budgets.number_calls) return Budget::kNumberCalls;
  return Budget::kNone;
}

// Counts without checking; SpentBudget has to be asked first, under the same lock. The voice
// seconds are added in full, and ReturnVoiceSeconds can take some back.
void CountCall(DayUse* use, const Budgets& budgets, const UseTime& now, std::string_view user,
               std::string_view digits, uint32_t voice_seconds) {
  // Counts stop at their top rather than wrap round to nothing.
  if (use->calls < UINT32_MAX) ++use->calls;
  use->voice_seconds = uint32_t(std::min<uint64_t>(uint64_t(use->voice_seconds) + voice_seconds, UINT32_MAX));
  // Users are listed only while their budget is set, which keeps the payload small. Calls made
  // while it was 0 are therefore missing from the count if it is set later the same day.
  if (budgets.user_calls) {
    const std::string key = NameKey(user);
    auto u = std::find_if(use->users.begin(), use->users.end(),
                          [&](const DayUse::User& x) { return NameKey(x.name) == key; });
    if (u == use->users.end()) {
      // Stored in the spelling first seen; later spellings that differ only in case add to this
      // entry.
      use->users.push_back({StoredName(user), 1});
    } else if (u->calls < UINT32_MAX) {
      ++u->calls;
    }
  }
  // Anything but digits is left out, because one such entry would make DecodeDayUse refuse the
  // whole copy.
  if (budgets.number_calls && IsDigits(digits)) {
    auto n = std::find_if(use->numbers.begin(), use->numbers.end(),
                          [&](const DayUse::Number& x) { return x.digits == digits; });
    if (n == use->numbers.end()) {
      use->numbers.push_back({std::string(digits), {now.seconds}});
    } else {
      n->calls.push_back(now.seconds);
    }
  }
}

// Writes just what DecodeDayUse accepts: day, calls and voice first, then "noted" if a flag is
// set, then users and numbers. A user's name comes last on its line because it may contain spaces,
// as in "user 2 Test Caller".
std::string EncodeDayUse(const DayUse& use) {
  std::string text = "day " + use.day + "\ncalls " + std::to_string(use.calls) + "\nvoice " +
                     std::to_string(use.voice_seconds) + "\n";
  if (use.calls_noted || use.voice_noted) {
    text += "noted";
    if (use.calls_noted) text += " calls";
    if (use.voice_noted) text += " voice";
    text += "\n";
  }
  for (const DayUse::User& u : use.users) text += "user " + std::to_string(u.calls) + " " + u.name + "\n";
  for (const DayUse::Number& n : use.numbers) {
    text += "number " + n.digits;
    for (int64_t t : n.calls) text += " " + std::to_string(t);
    text += "\n";
  }
  return text;
}

// Strict on purpose of the format: an unknown key, a bad number or a line without its end rejects
// the whole copy, so no partly read counts are used. A new kind of line must be taught here as
// well as in EncodeDayUse, and a door without it will call the file damaged.
std::optional<DayUse> DecodeDayUse(std::string_view text) {
  DayUse use;
  int line_number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;  // every line has its end
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    const std::string_view key = TakeWord(&line);
    ++line_number;
    // The first three lines are the day and its counts, in that order.
    if (line_number == 1) {
      if (key != "day" || !IsDay(line)) return std::nullopt;
      use.day = std::string(line);
    } else if (line_number == 2) {
      if (key != "calls" || !ParseNumber(line, &use.calls)) return std::nullopt;
    } else if (line_number == 3) {
      if (key != "voice" || !ParseNumber(line, &use.voice_seconds)) return std::nullopt;
    } else if (key == "noted" && line_number == 4) {
      while (!line.empty()) {
        const std::string_view what = TakeWord(&line);
        if (what == "calls") {
          use.calls_noted = true;
        } else if (what == "voice") {
          use.voice_noted = true;
        } else {
          return std::nullopt;
        }
      }
    } else if (key == "user") {
      DayUse::User u;
      if (!ParseNumber(TakeWord(&line), &u.calls)) return std::nullopt;
      // What is left after the count is the name, spaces included.
      u.name = std::string(line);
      use.users.push_back(std::move(u));
    } else if (key == "number") {
      DayUse::Number n;
      n.digits = std::string(TakeWord(&line));
      if (!IsDigits(n.digits) || line.empty()) return std::nullopt;
      while (!line.empty()) {
        int64_t t = 0;
        if (!ParseNumber(TakeWord(&line), &t)) return std::nullopt;
        n.calls.push_back(t);
      }
      use.numbers.push_back(std::move(n));
    } else {
      return std::nullopt;
    }
  }
  // A text that ends before the voice line lacks one of the required counts.
  if (line_number < 3) return std::nullopt;
  return use;
}

// Sequence and length must be in place before the checksum is taken, since it covers them along
// with the payload.
std::string EncodeUseSlot(uint32_t sequence, std::string_view payload) {
  std::string slot(kUseHeaderSize, '\0');
  uint8_t* p = reinterpret_cast<uint8_t*>(slot.data());
  std::memcpy(p, kMagic, sizeof kMagic);
  bytes::PutU32(p + 8, sequence);
  bytes::PutU32(p + 12, uint32_t(payload.size()));
  slot.append(payload);
  // Appending may have moved the string's storage, so the pointer is fetched again.
  p = reinterpret_cast<uint8_t*>(slot.data());
  std::string checked(slot.substr(8, 8));
  checked.append(payload);
  bytes::PutU32(p + 16, Crc32(reinterpret_cast<const uint8_t*>(checked.data()), checked.size()));
  return slot;
}

// An empty file is no damage: it yields the initial state, as a door that created the file but
// wrote nothing leaves it. One whole slot is enough, whatever the state of the other. If neither
// is whole, the first slot's reason is reported.
UseFileState ReadUseBytes(std::string_view bytes) {
  UseFileState state;
  if (bytes.empty()) return state;
  std::string why0, why1;
  auto first = ReadSlot(bytes, 0, &why0);
  auto second = bytes.size() > kUseSlotSize ? ReadSlot(bytes, kUseSlotSize, &why1) : std::nullopt;
  if (!first && !second) {
    state.kind = UseFileState::Kind::kDamaged;
    state.damage = why0;
    return state;
  }
  // The newer of two whole copies, by their sequence numbers (which may
  // wrap around).
  const bool take_second = second && (!first || int32_t(second->first - first->first) > 0);
  // The signed difference handles the wrap: sequence 0 after 4294967295 differs by 1 and counts as
  // newer. On a tie the first slot is taken.
  auto& chosen = take_second ? second : first;
  state.kind = UseFileState::Kind::kWhole;
  state.sequence = chosen->first;
  state.use = std::move(chosen->second);
  state.slot = take_second ? 1 : 0;
  return state;
}

// Checks and counts under one lock held from Open to Close, so two nodes cannot both take the last
// call of a budget. The status becomes kTaken only after the count is on disk and the file closed;
// on an earlier failure the error says why.
TakeResult TakeCall(const std::string& path, const Budgets& budgets, const UseTime& now, std::string_view user,
                    std::string_view digits, uint32_t voice_seconds, platform::Clock& clock) {
  TakeResult result;
  LockedUse file;
  if (!file.Open(path, clock, &result.error)) return result;
  DayUse use = file.state().use;
  StartDay(&use, now);
  result.spent = SpentBudget(use, budgets, now, user, digits, voice_seconds);
  if (result.spent != Budget::kNone) {
    result.status = TakeResult::Status::kSpent;
    // Only the two budgets for the whole day have a flag; a spent user or number budget writes
    // nothing.
    bool* noted = result.spent == Budget::kDayCalls   ? &use.calls_noted
                  : result.spent == Budget::kDayVoice ? &use.voice_noted
                                                      : nullptr;
    // Only the node that records that the sysop is told tells him.
    if (noted && !*noted) {
      *noted = true;
      std::string ignored;
      // If the flag cannot be stored, first_today stays false and the write error is dropped: the
      // answer that the budget is spent holds either way.
      result.first_today = file.Write(use, &ignored);
    }
    result.use = std::move(use);
    file.Close(&result.error);
    return result;
  }
  CountCall(&use, budgets, now, user, digits, voice_seconds);
  if (!file.Write(use, &result.error)) return result;
  if (!file.Close(&result.error)) return result;
  result.status = TakeResult::Status::kTaken;
  result.use = std::move(use);
  return result;
}

// Gives back voice seconds that CountCall had added. If the file has no whole copy or has moved on
// to another day, there is nothing to correct and the call succeeds without writing.
bool ReturnVoiceSeconds(const std::string& path, const std::string& day, uint32_t seconds,
                        platform::Clock& clock, std::string* error) {
  if (seconds == 0) return true;
  LockedUse file;
  if (!file.Open(path, clock, error)) return false;
  DayUse use = file.state().use;
  if (file.state().kind != UseFileState::Kind::kWhole || use.day != day) return file.Close(error);
  // Takes off no more than is there, since the unsigned count would wrap: returning 30 from 20
  // leaves 0.
  use.voice_seconds -= std::min(seconds, use.voice_seconds);
  return file.Write(use, error) && file.Close(error);
}

// Reads without the lock, so it never waits for a node. A slot caught halfway through a write
// fails its checksum and the other copy, if whole, is used. A missing or empty file succeeds with
// fresh counts. StartDay is not applied, so the result may belong to an earlier day; use->day
// tells.
bool ReadDayUse(const std::string& path, DayUse* use, std::string* error) {
  *use = DayUse{};
  if (!platform::FileExists(path)) return true;
  platform::File file;
  if (const platform::DosError err = file.Open(path, platform::OpenMode::kRead, platform::FileKind::kRegular);
      err != platform::kOk) {
    *error = OpenError(path, err);
    return false;
  }
  std::string bytes;
  if (!ReadAll(file, &bytes, error)) return false;
  UseFileState state = ReadUseBytes(bytes);
  if (state.kind == UseFileState::Kind::kDamaged) {
    *error = DamageText(file.name(), state.damage);
    return false;
  }
  *use = std::move(state.use);
  return true;
}

}  // namespace door
