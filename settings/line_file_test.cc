// CALPRV.LINE's reading and writing, and the rules every setting is checked
// by (the door's reasons, word for word).
#include "settings/line_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "settings/setting_check.h"

namespace settings {
namespace {

// A directory of its own for each test, removed with all its contents when the object goes out of
// scope, also when an ASSERT leaves the test early.
class TempHome {
 public:
  TempHome() {
    // A writable array, because mkdtemp puts the name it made in place of the X's.
    char tmpl[] = "/tmp/settingsXXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  ~TempHome() { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string File(const std::string& name) const { return dir_ + "/" + name; }
  void Write(const std::string& name, const std::string& text, mode_t mode = 0600) const {
    std::ofstream(File(name)) << text;
    // The mode is set after writing, since the umask would otherwise take bits from it. The stream
    // above is a temporary, so the file is already closed by then.
    chmod(File(name).c_str(), mode);
  }

 private:
  std::string dir_;
};

// Reasons are compared as prefixes, because many go on with a list of names or with text from the
// system or the speech layer. Empty values differ by rule: a port must name a device, while an
// empty voice, code or budget means the default and is taken.
TEST(CheckSetting, RefusesWithTheDoorsReasons) {
  struct Case {
    const char* name;
    const char* value;
    const char* reason;  // "" when taken
  } cases[] = {
      {"FOSSIL_COM2", "sim:BUSY", ""},
      {"FOSSIL_COM2", "/dev/ttyS1", ""},
      {"FOSSIL_COM255", "sip:check@127.0.0.1:5060;transport=tcp;register;noanswer=30;rtp=20000-20100", ""},
      {"FOSSIL_COM2", "", "FOSSIL_COM2 is empty (accepted: "},
      {"FOSSIL_COM2", "modem", "FOSSIL_COM2 names no device (accepted: a device, fd:N"},
      {"FOSSIL_COM2", "sip:nouser", "FOSSIL_COM2: SIP device binding refused: no USER@HOST"},
      {"FOSSIL_COM2", "sip:a@h;transport=sctp", "FOSSIL_COM2: SIP device binding refused: transport must be udp, tcp or tls"},
      {"FOSSIL_COM2", "sip:a@h;noanswer=0", "FOSSIL_COM2: SIP device binding refused: noanswer must be 1 to 255 seconds"},
      {"FOSSIL_COM2", "sip:a@h;secret=/nonexistent/pw", "FOSSIL_COM2: SIP secret file /nonexistent/pw: No such file"},
      {"FOSSIL_COM0", "sim:BUSY", "unknown setting FOSSIL_COM0 (known: FOSSIL_COM<n>, CALPRV_VOICE_CODE, CALPRV_VOICE, CALPRV_DIAL_KINDS, "
       "CALPRV_REGION, CALPRV_NUMBER_CALLS, CALPRV_USER_CALLS, CALPRV_DAY_CALLS, CALPRV_DAY_VOICE_SECONDS)"},
      {"FOSSIL_COM256", "sim:BUSY", "unknown setting FOSSIL_COM256"},
      {"CALPRV_VOICE_CODE", "", ""},
      {"CALPRV_VOICE_CODE", "6", ""},
      {"CALPRV_VOICE_CODE", "3", "CALPRV_VOICE_CODE must be a number of digits from 4 to 8, not \"3\""},
      {"CALPRV_VOICE_CODE", "12", "CALPRV_VOICE_CODE must be a number of digits from 4 to 8, not \"12\""},
      {"CALPRV_VOICE", "en", ""},
      {"CALPRV_VOICE", "", ""},
      {"CALPRV_VOICE", "en;rm", "CALPRV_VOICE is not the name of a voice: \"en;rm\" (a name is letters, digits, - + and _)"},
      {"CALPRV_VOICE", "xx-nosuch", "CALPRV_VOICE: "},
      {"CALPRV_DIAL_KINDS", "fixed,mobile", ""},
      {"CALPRV_DIAL_KINDS", "any", ""},
      {"CALPRV_DIAL_KINDS", "cheap", "CALPRV_DIAL_KINDS: \"cheap\" is no kind of number"},
      {"CALPRV_REGION", "de", ""},
      {"CALPRV_REGION", "XX", "CALPRV_REGION: \"XX\" is not a country code"},
      {"CALPRV_DAY_CALLS", "0", ""},
      {"CALPRV_DAY_CALLS", "1e3", "CALPRV_DAY_CALLS must be a whole number from 0 (no limit) to 1000000"},
      {"CALPRV_DAY_VOICE_SECONDS", "", ""},
      {"PATH", "/bin", "unknown setting PATH"},
  };
  for (const Case& c : cases) {
    const std::string got = CheckSetting(c.name, c.value);
    if (*c.reason == '\0')
      EXPECT_EQ(got, "") << c.name << "=" << c.value;
    else
      EXPECT_EQ(got.rfind(c.reason, 0), 0u) << c.name << "=" << c.value << " gave: " << got;
  }
}

// The same content is taken with mode 0600 and refused with 0644, so only the mode decides. The
// refusal has to tell the user the command that puts it right.
TEST(CheckSetting, ASecretFileIsCheckedAsTheLineReadsIt) {
  TempHome home;
  home.Write("pw", "secret\n", 0600);
  EXPECT_EQ(CheckSetting("FOSSIL_COM1", "sip:a@h;secret=" + home.File("pw")), "");
  home.Write("open", "secret\n", 0644);
  EXPECT_NE(CheckSetting("FOSSIL_COM1", "sip:a@h;secret=" + home.File("open")).find("chmod 600"), std::string::npos);
}

TEST(LineFile, ParsesCommentsAndLineEndsAndRefusesWhatTheDoorWouldNot) {
  struct Case {
    const char* text;
    const char* error;  // prefix; "" when read
  } cases[] = {
      {"# comment\n\nFOSSIL_COM2=sim:BUSY\r\nCALPRV_VOICE_CODE=\n", ""},
      {"FOSSIL_COM2=sim:NO CARRIER", ""},
      {"FOSSIL_COM2=sim:BUSY\nFOO=1\n", "CALPRV.LINE line 2: unknown name FOO (known: FOSSIL_COM<n>"},
      {"FOSSIL_COM2\n", "CALPRV.LINE line 1: not NAME=VALUE"},
      {"pass=word\n", "CALPRV.LINE line 1: a name that is no setting (known: "},
      {"FOSSIL_COM2=sim:BUSY\nFOSSIL_COM2=sim:BUSY\n", "CALPRV.LINE line 2: FOSSIL_COM2 is given twice"},
      {"\n\nCALPRV_VOICE_CODE=9\n", "CALPRV.LINE line 3: CALPRV_VOICE_CODE must be a number of digits from 4 to 8, not \"9\""},
      {"FOSSIL_COM2=stdio\n", "CALPRV.LINE line 1: FOSSIL_COM2=stdio: the check line cannot be"},
      {"FOSSIL_COM2=sim:BU\x1bSY\n", "CALPRV.LINE line 1: a control character"},
  };
  for (const Case& c : cases) {
    const LineFile f = ParseLineFile(c.text);
    if (*c.error == '\0') {
      EXPECT_EQ(f.error, "") << c.text;
      EXPECT_FALSE(f.settings.empty());
    } else {
      EXPECT_EQ(f.error.rfind(c.error, 0), 0u) << c.text << " gave: " << f.error;
      EXPECT_TRUE(f.settings.empty());
    }
  }
  // The first row again, now for its exact result: the CR is off the value, the order is kept, and
  // the empty value is stored as a setting and not dropped.
  const LineFile f = ParseLineFile("# comment\n\nFOSSIL_COM2=sim:BUSY\r\nCALPRV_VOICE_CODE=\n");
  EXPECT_EQ(f.settings, (std::vector<LineSetting>{{"FOSSIL_COM2", "sim:BUSY"}, {"CALPRV_VOICE_CODE", ""}}));
}

TEST(LineFile, WrittenWholeWithMode660AndReadBack) {
  TempHome home;
  const std::string path = home.File("CALPRV.LINE");
  const std::vector<LineSetting> s = {{"FOSSIL_COM2", "sim:BUSY"}, {"CALPRV_VOICE", "de"}};
  std::string err;
  // With this umask a file simply created with 0660 would end up as 0600, so the mode check below
  // shows that the writer does not depend on the caller's umask.
  const mode_t old = umask(077);
  ASSERT_TRUE(WriteLineFile(path, s, &err)) << err;
  umask(old);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask leaves the permission bits and drops the file type, which st_mode holds as well.
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  // Reading back runs every rule again, so "de" also has to pass the speech layer's check of the
  // voice.
  LineFile back = ReadLineFile(path);
  EXPECT_EQ(back.error, "");
  EXPECT_EQ(back.settings, s);
  // Written again over the first: no temporary file left beside it.
  ASSERT_TRUE(WriteLineFile(path, {{"FOSSIL_COM2", "sim:NO CARRIER"}}, &err));
  EXPECT_EQ(std::system(("test $(ls '" + home.File("") + "' | wc -l) -eq 1").c_str()), 0);
}

// Only the missing file leaves `present` false. The fifo, the directory and the oversized file are
// there but unusable, so each must come with an error.
TEST(LineFile, AMissingFileIsNoErrorAndAFifoOrDirectoryOrHugeFileIsRefused) {
  TempHome home;
  EXPECT_FALSE(ReadLineFile(home.File("CALPRV.LINE")).present);
  ASSERT_EQ(mkfifo(home.File("fifo").c_str(), 0600), 0);
  const LineFile fifo = ReadLineFile(home.File("fifo"));  // never waits for a writer
  EXPECT_TRUE(fifo.present);
  EXPECT_NE(fifo.error.find("not a regular file"), std::string::npos) << fifo.error;
  ASSERT_EQ(mkdir(home.File("dir").c_str(), 0700), 0);
  EXPECT_NE(ReadLineFile(home.File("dir")).error, "");
  // One byte over the limit and nothing but '#': as text it would be a single comment line and
  // parse without error, so only the size can be the reason for the refusal.
  home.Write("big", std::string(kLineFileLimit + 1, '#'));
  EXPECT_NE(ReadLineFile(home.File("big")).error.find("no settings file"), std::string::npos);
}

}  // namespace
}  // namespace settings
