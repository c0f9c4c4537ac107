/*
 * Writes a whole Asterisk configuration into a directory named after the chosen port, starts the
 * server on it, and returns from the constructor only when the log says it is ready. Ports are
 * picked first because the directory name and sip.conf contain them, and the files must exist
 * before the child starts. Afterwards the log file is the one source for the waiting and counting
 * methods: Log reads it whole, CountLog searches that text, and WaitForLog repeats the count until
 * a deadline.
 */
#include "tools/sippeers/asterisk_pbx.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace sippeers {
namespace {

constexpr const char* kAsterisk = "/usr/sbin/asterisk";
constexpr const char* kModules = "/usr/lib/asterisk/modules";
constexpr const char* kData = "/usr/share/asterisk";

// A failed open also leaves the stream in a failed state, so the one test after writing covers a
// missing directory too.
void Write(const std::string& path, const std::string& text) {
  std::ofstream f(path);
  f << text;
  if (!f) throw std::runtime_error("cannot write " + path);
}

// Gives "" for a file that cannot be opened, so WaitForLog can start polling before the server has
// created its log.
std::string ReadAll(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The search resumes one character after each hit, so overlapping matches count: "aa" occurs twice
// in "aaa".
size_t Occurrences(const std::string& text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

Pbx::Pbx(const std::string& dir, const std::string& password, const PbxOptions& options) : port_(FreePort()) {
  const std::string p = std::to_string(port_);
  home_ = dir + "/asterisk-" + p;
  // The empty entry makes home_ itself and must come first, as mkdir creates one level only.
  // Results are not tested here; a missing etc directory shows up as an exception from the first
  // Write.
  for (const char* sub : {"", "/etc", "/lib", "/spool", "/run", "/log", "/agi"})
    mkdir((home_ + sub).c_str(), 0700);
  Write(home_ + "/etc/asterisk.conf", "[directories]\n"
        "astetcdir => " + home_ + "/etc\n"
        "astmoddir => " + kModules + "\n"
        "astvarlibdir => " + home_ + "/lib\n"
        "astdbdir => " + home_ + "/lib\n"
        "astkeydir => " + home_ + "/lib\n"
        "astdatadir => " + kData + "\n"
        "astagidir => " + home_ + "/agi\n"
        "astspooldir => " + home_ + "/spool\n"
        "astrundir => " + home_ + "/run\n"
        "astlogdir => " + home_ + "/log\n"
        "astsbindir => /usr/sbin\n"
        "[options]\nverbose = 3\nnocolor = yes\nhighpriority = no\n");
  // With autoload off, only these modules are loaded. An application newly used in extensions.conf
  // needs its module added here, unless it is built into the core as Answer, Wait and Hangup are.
  Write(home_ + "/etc/modules.conf", "[modules]\nautoload = no\n"
        "load => res_sorcery_config.so\nload => res_sorcery_memory.so\nload => res_sorcery_astdb.so\n"
        "load => res_pjproject.so\nload => res_rtp_asterisk.so\nload => chan_sip.so\n"
        "load => pbx_config.so\nload => app_dial.so\nload => app_record.so\nload => app_playback.so\n"
        "load => codec_ulaw.so\nload => codec_alaw.so\nload => codec_a_mu.so\n"
        "load => format_wav.so\nload => format_pcm.so\nload => bridge_simple.so\n"
        "load => bridge_native_rtp.so\nload => func_channel.so\n");
  // Log reads this file by its name, full. The verbose level has to stay: the ready message and
  // the SIP traces arrive through it.
  Write(home_ + "/etc/logger.conf", "[general]\n[logfiles]\nfull => notice,warning,error,verbose\n");
  // Its audio ports somewhere in the upper range: parallel tests' PBXs take
  // the next free one.
  Write(home_ + "/etc/rtp.conf", "[general]\nrtpstart=30000\nrtpend=39999\n");
  // An empty refresher only accepts timers; "uas" gives session-timers=originate with
  // session-refresher=uas. 90 seconds is the smallest Min-SE that RFC 4028 permits.
  std::string timers = "session-timers=accept\n";
  if (!options.refresher.empty())
    timers = "session-timers=originate\nsession-refresher=" + options.refresher + "\n";
  timers += "session-expires=" + std::to_string(options.session_expires) + "\nsession-minse=90\n";
  std::string tls, transports = "udp,tcp";
  // The certificate alone decides whether TLS is on, so tls_key must be given with it. Without
  // one, tls_port_ stays 0.
  if (!options.tls_cert.empty()) {
    tls_port_ = FreePort();
    tls = "tlsenable=yes\ntlsbindaddr=127.0.0.1:" + std::to_string(tls_port_) + "\ntlscertfile=" + options.tls_cert +
          "\ntlsprivatekey=" + options.tls_key + "\ntlsclientmethod=tlsv1_2\n";
    transports = "udp,tcp,tls";
  }
  // UDP and TCP share one port number. The context nowhere has no extensions, so the account line
  // can register and be rung, but calls it makes find no number. directmedia=no keeps the audio
  // passing through the PBX.
  Write(home_ + "/etc/sip.conf", "[general]\ncontext=nowhere\n"
        "udpbindaddr=127.0.0.1:" + p + "\n"
        "tcpenable=yes\ntcpbindaddr=127.0.0.1:" + p + "\n"
        "transport=" + transports + "\nsrvlookup=no\nallowguest=no\nalwaysauthreject=yes\nsipdebug=yes\n"
        "disallow=all\nallow=ulaw\nallow=alaw\n" + timers + tls +
        "\n[door]\ntype=friend\nhost=dynamic\nsecret=" + password +
        "\ncontext=door\ntransport=" + transports + "\ndirectmedia=no\n"
        "\n[plain]\ntype=friend\nhost=dynamic\ncontext=door\ntransport=udp,tcp\ndirectmedia=no\n"
        "\n[line]\ntype=friend\nhost=dynamic\ncontext=nowhere\ndirectmedia=no\n");
  // In _0X. the X is one digit and the dot one or more further characters, so 012 matches and 01
  // does not. Record gets no silence limit (0) and at most 90 seconds; q leaves out the beep and k
  // keeps the file when the caller hangs up first.
  Write(home_ + "/etc/extensions.conf", "[nowhere]\n[door]\n"
        "exten => 486,1,Busy(5)\n"
        "exten => 180,1,Ringing()\n same => n,Wait(300)\n"
        "exten => 4801,1,Ringing()\n same => n,Wait(1)\n same => n,Hangup(19)\n"
        "exten => 403,1,Hangup(21)\n"
        "exten => 200,1,Answer()\n same => n,Wait(60)\n same => n,Hangup()\n"
        "exten => 300,1,Answer()\n same => n,Wait(300)\n same => n,Hangup()\n"
        "exten => _0X.,1,Answer()\n same => n,Record(" + RecordingPath() + ",0,90,qk)\n same => n,Hangup()\n"
        "exten => line,1,Dial(SIP/line,60)\n");
  // -f keeps Asterisk in the foreground, so the process started here stays the server that pid()
  // names.
  child_ = std::make_unique<Child>(kAsterisk, std::vector<std::string>{"-f", "-C", home_ + "/etc/asterisk.conf"},
                                   home_);
  if (!WaitForLog("Asterisk Ready.", Duration(20000)))
    throw std::runtime_error("asterisk did not start:\n" + Log() + child_->Output());
}

Pbx::~Pbx() = default;

std::string Pbx::Log() { return ReadAll(home_ + "/log/full"); }

size_t Pbx::CountLog(std::string_view text) { return Occurrences(Log(), text); }

// `count` is a total since the log began, not since the call. To wait for one more message, take
// CountLog first and pass that value plus one; if two are already there, pass 3.
bool Pbx::WaitForLog(std::string_view text, Duration timeout, size_t count) {
  // The log is a file: read again until it holds the text.
  auto end = std::chrono::steady_clock::now() + Scaled(timeout);
  for (;;) {
    if (CountLog(text) >= count) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace sippeers
