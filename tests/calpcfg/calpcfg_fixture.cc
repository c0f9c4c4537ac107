/*
 * Builds and compares binary configuration records, and drives the calpcfg program on a
 * pseudo-terminal to check what it draws. The record code writes length-prefixed strings and
 * two-byte words at fixed offsets, and the comparison lists the bytes that differ. On the screen
 * side, Start has to come first, since the other steps use the process it creates. The checks
 * mostly poll the screen until the expected state appears, because the program draws at its own
 * pace, and on failure they return a message showing what was found instead. Dialog checks take
 * coordinates relative to the dialog and convert them to screen positions.
 */
#include "tests/calpcfg/calpcfg_fixture.h"

#include <cstdio>

namespace calpcfg_test {

// A field takes capacity + 1 bytes: a length byte, then the text, cut to the capacity and padded
// with zeros. For example, str(162, 16, "OK") puts 2 at offset 162, 'O' and 'K' at 163 and 164,
// and zeros up to 178. The padding matters because records are compared byte by byte, so remains
// of a longer text would show up as differences.
Record& Record::str(size_t offset, size_t capacity, const std::string& text) {
  const size_t n = std::min(capacity, text.size());
  bytes_[offset] = static_cast<char>(n);
  for (size_t i = 0; i < capacity; ++i) bytes_[offset + 1 + i] = i < n ? text[i] : '\0';
  return *this;
}

// Low byte first: 258 (0x0102) is stored as 02 01. Bits above the lowest 16 are dropped.
Record& Record::word(size_t offset, unsigned value) {
  bytes_[offset] = static_cast<char>(value & 0xFF);
  bytes_[offset + 1] = static_cast<char>((value >> 8) & 0xFF);
  return *this;
}

// Trusts the length byte and knows nothing of the field's capacity, so the offset must be that of
// a string field. The cast keeps lengths above 127 from turning negative.
std::string Record::str(size_t offset) const {
  const auto n = static_cast<uint8_t>(bytes_[offset]);
  return bytes_.substr(offset + 1, n);
}

// Without the casts, a byte of 0x80 or more would be sign-extended where char is signed and would
// spoil the other half of the word.
unsigned Record::word(size_t offset) const {
  return static_cast<uint8_t>(bytes_[offset]) | (static_cast<uint8_t>(bytes_[offset + 1]) << 8);
}

// home_dir is joined to the log file's name as it is, so it must end with its own separator. The
// two levels are stored as digits in string fields, not as words.
Record Record::Defaults(const std::string& home_dir) {
  Record r;
  r.str(off::ModemInit, 80, "ATM0V1X4E0&D2&C1S0=0")
      .str(off::DialCommand, 80, "ATDT")
      .str(off::OkResponse, 16, "OK")
      .str(off::NoCarrierResponse, 16, "NO CARRIER")
      .str(off::NoAnswerResponse, 16, "NO ANSWER")
      .str(off::NoDialtoneResponse, 16, "NO DIALTONE")
      .str(off::BusyResponse, 16, "BUSY")
      .str(off::ComPort, 1, "3")
      .word(off::VerifyInternational, 0)
      .str(off::InternationalPrefix, 6, "010-")
      .str(off::CountryName, 40, "the United Kingdom")
      .word(off::LevelChanges, 0)
      .str(off::FailLevel, 5, "5")
      .str(off::PassLevel, 5, "10")
      .word(off::LeaveMessage, 0)
      .word(off::MessageBaseKind, 1)
      .str(off::JamBaseName, 80, "C:\\RA\\MAIL\\LOCAL")
      .str(off::HudsonPath, 80, "C:\\RA\\MAIL")
      .str(off::HudsonBoard, 3, "1")
      .word(off::FailureAction, 2)
      .word(off::LogModemResponses, 0)
      .str(off::LogFileName, 80, home_dir + "CALPRV.LOG");
  return r;
}

std::string V1Record(const std::string& modem_init, const std::string& dial, const std::string& ok,
                     const std::string& no_carrier, const std::string& busy, const std::string& no_dialtone,
                     unsigned warn_on_failure, const std::string& log_file, const std::string& com_port) {
  // The fields lie end to end, each string taking its capacity plus one: 213 + 17 = 230 for the
  // word, 230 + 2 = 232 for the log file, 232 + 81 = 313 for the port, and 313 + 2 = 315 in all.
  // Changing one capacity moves everything behind it.
  Record r(std::string(315, '\0'));
  r.str(0, 80, modem_init)
      .str(81, 80, dial)
      .str(162, 16, ok)
      .str(179, 16, no_carrier)
      .str(196, 16, busy)
      .str(213, 16, no_dialtone)
      .word(230, warn_on_failure)
      .str(232, 80, log_file)
      .str(313, 1, com_port);
  return r.bytes();
}

// Empty when both are equal, so a test can expect "" and get the details printed on failure. The
// sizes come first even if they agree, and the list stops after 24 differing bytes.
std::string Diff(const std::string& got, const std::string& want) {
  if (got == want) return "";
  char buf[160];
  std::string out;
  std::snprintf(buf, sizeof buf, "size %zu, expected %zu\n", got.size(), want.size());
  out = buf;
  int shown = 0;
  for (size_t i = 0; i < std::max(got.size(), want.size()) && shown < 24; ++i) {
    // -1 stands for a byte past the end and differs from every real value of 0 to 255. It prints
    // as 0xFF '.', so the line with the sizes is what tells it from a real 0xFF.
    const int g = i < got.size() ? static_cast<uint8_t>(got[i]) : -1;
    const int w = i < want.size() ? static_cast<uint8_t>(want[i]) : -1;
    if (g != w) {
      std::snprintf(buf, sizeof buf, "offset %zu: 0x%02X '%c', expected 0x%02X '%c'\n", i, g & 0xFF,
                    g >= 32 && g < 127 ? g : '.', w & 0xFF, w >= 32 && w < 127 ? w : '.');
      out += buf;
      ++shown;
    }
  }
  return out;
}

CalpcfgTest::CalpcfgTest() = default;

void CalpcfgTest::Start(const std::string& dir) {
  const std::string where = dir.empty() ? dir_.path() : dir;
  rig::ProcessOptions o;
  o.program = where + "/calpcfg";
  // Copied only if it is not there yet, so a second start in the same directory uses the program
  // already in place. The working directory stays the fixture's own even when `dir` names another,
  // and env_ must be filled before this call.
  if (!rig::FileExists(o.program)) o.program = rig::CopyProgram("calpcfg", where);
  o.workDir = dir_.path();
  o.env = env_;
  app_ = std::make_unique<rig::PtyProcess>(o);
}

::testing::AssertionResult CalpcfgTest::Shows(const std::string& text) {
  if (app_->WaitForText(text)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "no \"" << text << "\" on the screen:\n" << app_->Screen().TextDump();
}

namespace {

// Whether `text` from `pos` on stands at (col, row), going on at the start of
// some run of text on the next row where a box broke it between two words.
bool SaysFrom(const rig::ScreenShot& s, const std::string& text, size_t pos, int col, int row) {
  // Counts the characters that match in this row, one byte of the text to one screen cell.
  size_t k = 0;
  while (col + int(k) <= s.cols() && pos + k < text.size() &&
         s.TextAt(col + int(k), row, 1) == std::string(1, text[pos + k]))
    ++k;
  if (pos + k == text.size()) return true;
  // The break between two words: the space matched a blank cell, or is next.
  size_t next = pos + k;
  // For "Save changes" broken after "Save", the space either matched a blank cell and is already
  // counted, or met the frame and is skipped here. A mismatch inside a word is no line break and
  // fails.
  if (k > 0 && text[next - 1] == ' ')
    ;
  else if (k > 0 && text[next] == ' ')
    ++next;
  else
    return false;
  if (row == s.rows()) return false;
  for (int c = col + int(k); c <= s.cols(); ++c)  // the rest of the row is blank up to the frame
    if (s.TextAt(c, row, 1) != " ") {
      // A non-ASCII cell is taken as the frame and ends the search for stray text; an ASCII
      // character means that other words follow, so the text was not broken here.
      if (static_cast<unsigned char>(s.TextAt(c, row, 1)[0]) < 0x80) return false;
      break;
    }
  for (int c = 1; c <= s.cols(); ++c) {
    // The rest may only start where a run of text starts: at the screen's edge, after a blank or
    // after a frame character. Each recursion goes one row down, so it ends at the last row at the
    // latest.
    const std::string before = c == 1 ? " " : s.TextAt(c - 1, row + 1, 1);
    if ((before == " " || static_cast<unsigned char>(before[0]) >= 0x80) && SaysFrom(s, text, next, c, row + 1))
      return true;
  }
  return false;
}

}  // namespace

::testing::AssertionResult CalpcfgTest::Says(const std::string& text) {
  // Tries every cell as the start; comparing the first character beforehand saves most of the
  // calls to SaysFrom.
  auto found = [&](const rig::ScreenShot& s) {
    for (int row = 1; row <= s.rows(); ++row)
      for (int col = 1; col <= s.cols(); ++col)
        if (s.TextAt(col, row, 1) == std::string(1, text[0]) && SaysFrom(s, text, 0, col, row)) return true;
    return false;
  };
  if (app_->WaitFor(found)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "no \"" << text << "\" on the screen:\n" << app_->Screen().TextDump();
}

::testing::AssertionResult CalpcfgTest::Hint(const std::string& hint) {
  // The hint stands right of the keys after a separator; it must be the
  // whole text there, so that a hint that begins like the previous one is
  // still waited for.
  const auto on_status = [&](const rig::ScreenShot& s) {
    std::string row = s.RowText(s.rows());
    const size_t sep = row.find("│ ");
    if (sep == std::string::npos) return false;
    // find() counts bytes and the separator takes several in UTF-8, so its length is taken from
    // the string, not assumed to be two.
    row = row.substr(sep + std::string("│ ").size());
    while (!row.empty() && row.back() == ' ') row.pop_back();
    return row == hint;
  };
  if (app_->WaitFor(on_status)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "status line is |" << app_->Screen().RowText(25) << "|, expected hint \""
                                       << hint << "\"";
}

::testing::AssertionResult CalpcfgTest::TextAt(const Bounds& b, int x, int y, const std::string& text, int attr) {
  rig::Block block;
  block.text = {text};
  block.attr = attr;
  std::string why;
  // The screen may still be drawing: give it time to show the text.
  const bool ok = app_->WaitFor([&](const rig::ScreenShot& s) { return s.Matches(Col(b, x), Row(b, y), block); },
                                rig::Scaled(rig::Duration(3000)));
  if (ok) return ::testing::AssertionSuccess();
  // The polling above asks for no reason, so the match is repeated once on the current screen to
  // fill `why`.
  app_->Screen().Matches(Col(b, x), Row(b, y), block, &why);
  return ::testing::AssertionFailure() << "at dialog (" << x << "," << y << ") = screen (" << Col(b, x) << ","
                                       << Row(b, y) << "): " << why;
}

::testing::AssertionResult CalpcfgTest::Frame(const Bounds& b, const std::string& title) {
  // right and bottom are exclusive: left 10 and right 50 give 40 columns.
  const int w = b.right - b.left;
  const int h = b.bottom - b.top;
  const auto title_len = static_cast<int>(rig::Utf8ToUnicode(title).size());
  // Centred, with an odd remainder going to the right. For w = 40 and a title of 8 characters, tx
  // is 16: the title fills cells 16 to 23, with blanks at 15 and 24. tx must be at least 6, or the
  // blank before the title would overwrite the close mark. The length is counted in characters, as
  // UTF-8 bytes would shift the title.
  const int tx = (w - title_len) / 2;
  std::u32string top(static_cast<size_t>(w), U'═');
  top[0] = U'╔';
  top[static_cast<size_t>(w - 1)] = U'╗';
  top[2] = U'[';
  top[3] = U'■';
  top[4] = U']';
  top[static_cast<size_t>(tx - 1)] = U' ';
  const std::u32string t32 = rig::Utf8ToUnicode(title);
  for (int i = 0; i < title_len; ++i) top[static_cast<size_t>(tx + i)] = t32[static_cast<size_t>(i)];
  top[static_cast<size_t>(tx + title_len)] = U' ';
  std::string top8;
  for (char32_t c : top) rig::AppendUtf8(&top8, c);
  std::string top_attrs(static_cast<size_t>(w), 'f');
  top_attrs[2] = top_attrs[4] = ' ';  // the brackets: either colour
  top_attrs[3] = 'c';

  rig::Block frame;
  frame.legend = {{'f', 0x7F}, {'c', 0x7A}, {'s', 0x08}};
  frame.text.push_back(top8);
  // The two extra cells lie right of the frame, where the shadow has not begun in the top row; a
  // space in the attributes leaves a cell's colour unchecked.
  frame.attrs.push_back(top_attrs + "  ");
  for (int y = 1; y < h - 1; ++y) {
    std::u32string side(static_cast<size_t>(w), U' ');
    side[0] = U'║';
    side[static_cast<size_t>(w - 1)] = U'║';
    std::string s8;
    for (int x = 0; x < w; ++x) {
      if (x == 0 || x == w - 1) {
        rig::AppendUtf8(&s8, U'║');
      } else {
        rig::AppendUtf8(&s8, U'\uFFFF');  // the inside is the controls' business
      }
    }
    frame.text.push_back(s8);
    std::string attrs = "f";
    // The last 'f' is the right border, and "ss" is the shadow, two columns wide, beside it.
    attrs.append(static_cast<size_t>(w - 2), ' ').append("fss");
    frame.attrs.push_back(attrs);
  }
  std::string bottom8;
  for (int x = 0; x < w; ++x) rig::AppendUtf8(&bottom8, x == 0 ? U'╚' : x == w - 1 ? U'╝' : U'═');
  frame.text.push_back(bottom8);
  frame.attrs.push_back(std::string(static_cast<size_t>(w), 'f') + "ss");
  // The shadow below the box starts two columns in and ends two past the right border: cells 2 to
  // 41 for a width of 40. This row has attributes but no text, so there is one more entry in attrs
  // than in text.
  frame.attrs.push_back("  " + std::string(static_cast<size_t>(w), 's'));
  frame.wildcard = U'\uFFFF';

  const int col = Col(b, 0), row = Row(b, 0);
  if (app_->WaitFor([&](const rig::ScreenShot& s) { return s.Matches(col, row, frame); },
                    rig::Scaled(rig::Duration(3000))))
    return ::testing::AssertionSuccess();
  std::string why;
  app_->Screen().Matches(col, row, frame, &why);
  return ::testing::AssertionFailure() << "frame \"" << title << "\" at (" << b.left << "," << b.top << ")-("
                                       << b.right << "," << b.bottom << "): " << why;
}

::testing::AssertionResult CalpcfgTest::Ends() {
  // Success needs a normal exit with code 0; still running and ending in another way are reported
  // separately.
  const auto st = app_->WaitExit();
  if (!st) return ::testing::AssertionFailure() << "calpcfg still runs:\n" << app_->Screen().TextDump();
  if (!st->exited || st->code != 0)
    return ::testing::AssertionFailure() << "calpcfg ended with " << st->Str() << ":\n" << app_->Screen().TextDump();
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult CalpcfgTest::StillRunningWith(const std::string& text) {
  // Nothing new is expected here that could be waited for, so the program first gets time to react
  // to the last input; checking at once could miss an exit that is still under way.
  app_->Settle(rig::Duration(300));
  if (!app_->Running()) return ::testing::AssertionFailure() << "calpcfg has ended";
  if (!app_->Screen().Contains(text))
    return ::testing::AssertionFailure() << "no \"" << text << "\":\n" << app_->Screen().TextDump();
  return ::testing::AssertionSuccess();
}

// Waits for the menu before sending the hot key, which might otherwise arrive before the menu is
// open. A failed ASSERT_TRUE leaves only this function, so the calling test goes on unless it
// checks for fatal failures itself.
void CalpcfgTest::OpenSettings(char hot) {
  app_->Alt('s');
  ASSERT_TRUE(Shows("Modem")) << "the Settings menu did not open";
  app_->Send(std::string(1, hot));
}

// `answer` is the key to press in the box, or 0 for Esc. It returns right after the key, so the
// outcome has to be checked separately, with Ends or StillRunningWith.
void CalpcfgTest::QuitAnswering(char answer) {
  app_->Alt('x');
  ASSERT_TRUE(Shows("Save changes?"));
  if (answer == 0) {
    app_->Key(rig::Key::Esc);
  } else {
    app_->Send(std::string(1, answer));
  }
}

}  // namespace calpcfg_test
