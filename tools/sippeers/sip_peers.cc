/*
 * Starts kamailio and baresip as child processes on loopback. Provider and Line each take a port
 * from FreePort, write a config into a directory of their own, start a Child on it, and return
 * from the constructor once its output (or a TCP connection) shows that it is up; otherwise they
 * throw. Child's pump thread appends the process's output to one string under a mutex, and WaitFor
 * and Count search that string from its beginning, so text that came before the call counts too.
 */
#include "tools/sippeers/sip_peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace sippeers {
namespace {

constexpr const char* kKamailio = "/usr/sbin/kamailio";
constexpr const char* kBaresip = "/usr/bin/baresip";
constexpr const char* kKamailioModules = "/usr/lib/x86_64-linux-gnu/kamailio/modules/";
constexpr const char* kBaresipModules = "/usr/lib/baresip/modules";

// Tests by binding, without SO_REUSEADDR, so a TCP port with old connections still lingering
// counts as taken. The probe is closed either way, leaving the port for the peer to bind.
bool PortFree(int port, int type) {
  int s = socket(AF_INET, type, 0);
  if (s < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

// The port in `a` stays 0, which makes the kernel choose one; getsockname reads the choice back.
// The choice is made for UDP alone, so FreePort still has to try TCP.
int KernelPort() {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

// A failed open also leaves the stream in a failed state, so the one check after the write covers
// both.
void Write(const std::string& path, const std::string& text) {
  std::ofstream f(path);
  f << text;
  if (!f) throw std::runtime_error("cannot write " + path);
}

}  // namespace

// The factor can lengthen a limit but not shorten it: 10000 ms becomes 25000 with "2.5" and stays
// 10000 with "0.5", or with text that atof reads as 0.
Duration Scaled(Duration d) {
  double scale = 1;
  if (const char* s = std::getenv("CALPRV_TEST_TIMEOUT_SCALE")) scale = std::max(1.0, std::atof(s));
  return Duration(int64_t(double(d.count()) * scale));
}

// Takes a start from the kernel, then tests the whole run from there. With `run` 2 and a start of
// 40000, both 40000 and 40001 must be free for UDP and TCP; if one is not, a new start is drawn,
// up to 200 times.
int FreePort(int run) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    int port = KernelPort();
    // Keeps port + i within 16 bits, where PortFree's cast would wrap round.
    if (port + run > 65535) continue;
    bool ok = true;
    for (int i = 0; i < run && ok; ++i)
      ok = PortFree(port + i, SOCK_DGRAM) && PortFree(port + i, SOCK_STREAM);
    if (ok) return port;
  }
  throw std::runtime_error("no free port");
}

Child::Child(const std::string& program, const std::vector<std::string>& args,
             const std::string& dir) {
  int fds[2];
  // Close-on-exec keeps the pipe's own descriptors out of the program started; the dup2 copies on
  // 1 and 2 lack the flag and stay open in it.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  // Built before the fork, because the test may already have threads (the pump of another Child),
  // and a forked child must not count on the allocator's locks. The pointers borrow from `program`
  // and `args`, which live until the constructor returns.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    // The new group's id is the child's own pid, which is what lets the destructor signal it as
    // -pid_.
    setpgid(0, 0);
    // A test killed on its time-out takes its peers with it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    // _exit rather than exit, so that the test's exit handlers and its buffered output, copied by
    // the fork, do not run a second time here.
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // While the parent held a write end, the pump's read would never see end of file.
  close(fds[1]);
  out_fd_ = fds[0];
  // Started last: Pump uses out_fd_, and also mu_, cv_ and out_, which are declared after pump_
  // but are constructed by the time this body runs.
  pump_ = std::thread([this] { Pump(); });
}

Child::~Child() {
  if (pid_ > 0) {
    // The child leads a process group of its own (kamailio forks workers
    // into it): the group is ended with it.
    kill(-pid_, SIGTERM);
    int status = 0;
    bool reaped = false;
    // Up to 300 waits of 10 ms, about 3 seconds, for the leader to end on SIGTERM.
    for (int i = 0; i < 300 && !reaped; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) reaped = true;
      else usleep(10000);
    }
    kill(-pid_, SIGKILL);  // workers still there, or the leader itself
    // This wait may block, since SIGKILL has been sent by now; without it the leader would remain
    // a zombie.
    if (!reaped) waitpid(pid_, &status, 0);
  }
  // Set after the processes have been ended, so the pump can still collect their last output. The
  // descriptor is closed after the join because the pump reads from it until then.
  stop_ = true;
  if (pump_.joinable()) pump_.join();
  if (out_fd_ >= 0) close(out_fd_);
}

void Child::Pump() {
  char buf[4096];
  for (;;) {
    // Bounded waits, so that a leftover holder of the pipe cannot keep the
    // pump (and the destructor that joins it) waiting for ever.
    pollfd p{out_fd_, POLLIN, 0};
    int n = poll(&p, 1, 100);
    // stop_ is looked at only after 100 ms with nothing to read, so output already in the pipe is
    // taken first.
    if (n == 0) {
      if (stop_) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A hang-up also wakes poll; read then hands over what is left, and returns 0 once the pipe is
    // empty and has no writer.
    ssize_t r = read(out_fd_, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    std::lock_guard<std::mutex> g(mu_);
    out_.append(buf, size_t(r));
    cv_.notify_all();
  }
}

// The search resumes one character after each hit, so overlapping matches count: "aa" is found
// twice in "aaa".
size_t Child::Count(std::string_view text) {
  std::lock_guard<std::mutex> g(mu_);
  size_t n = 0;
  for (size_t at = out_.find(text); at != std::string::npos; at = out_.find(text, at + 1)) ++n;
  return n;
}

// The whole output is counted afresh at each wake, so text split between two reads of the pump is
// still found. To wait for something new, a caller passes a `count` above what Count gives now.
// The deadline is fixed at entry, and further output does not extend it.
bool Child::WaitFor(std::string_view text, Duration timeout, size_t count) {
  auto end = std::chrono::steady_clock::now() + Scaled(timeout);
  std::unique_lock<std::mutex> lk(mu_);
  for (;;) {
    size_t n = 0;
    for (size_t at = out_.find(text); at != std::string::npos; at = out_.find(text, at + 1)) ++n;
    if (n >= count) return true;
    if (cv_.wait_until(lk, end) == std::cv_status::timeout) return false;
  }
}

std::string Child::Output() {
  std::lock_guard<std::mutex> g(mu_);
  return out_;
}

// Until something accepts TCP connections on 127.0.0.1:`port`.
bool TcpListening(int port, Duration timeout) {
  auto end = std::chrono::steady_clock::now() + Scaled(timeout);
  while (std::chrono::steady_clock::now() < end) {
    // A fresh socket for each try, since POSIX leaves a socket's state unspecified after a failed
    // connect.
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    if (ok) return true;
    usleep(10000);
  }
  return false;
}

// If a start-up check throws, child_ is already a constructed member, so its destructor stops
// kamailio.
Provider::Provider(const std::string& dir, const std::string& password, const ProviderOptions& options)
    : port_(FreePort()) {
  const std::string p = std::to_string(port_);
  const std::string home = dir + "/kamailio-" + p;
  mkdir(home.c_str(), 0700);
  mkdir((home + "/run").c_str(), 0700);
  // The defaults are kamailio variables, worked out for each request: the domain of To for a
  // REGISTER, and that of From for an INVITE.
  const std::string realm_of_register = options.realm.empty() ? "$td" : options.realm;
  const std::string realm_of_invite = options.realm.empty() ? "$fd" : options.realm;
  const std::string qop = options.qop ? "1" : "0";  // the challenges' flags: 1 asks for qop=auth
  std::string tls;
  if (!options.tls_cert.empty()) {
    tls_port_ = FreePort();
    Write(home + "/tls.cfg", "[server:default]\nmethod = " + options.tls_method + "\ncertificate = " +
                                 options.tls_cert + "\nprivate_key = " + options.tls_key +
                                 "\nverify_certificate = no\nrequire_certificate = no\n"
                                 "[client:default]\nverify_certificate = no\n");
    // This text is placed ahead of the mpath line in the config, so the module needs its full
    // path. tls_port_ stays 0 without a certificate, which also skips the TLS check at the end.
    tls = "enable_tls=yes\nlisten=tls:127.0.0.1:" + std::to_string(tls_port_) + "\n" +
          "loadmodule \"" + std::string(kKamailioModules) + "tls.so\"\n" +
          "modparam(\"tls\", \"config\", \"" + home + "/tls.cfg\")\n";
  }
  // The order of the route matters. Requests inside a dialog and CANCEL are passed on before any
  // challenge. 407 is tested before the password check, so "door" gets the stranger's challenge
  // there too; the other numbers come after it, so "door" must authenticate before it sees a 600.
  // Credentials are consumed so that they are not relayed to the line. record_route keeps the
  // provider on the path, so a later BYE comes back through loose_route.
  std::string cfg = R"(#!KAMAILIO
debug=2
log_stderror=yes
children=1
tcp_children=1
auto_aliases=no
)" + std::string(options.udp ? "listen=udp:127.0.0.1:" + p + "\n" : "") + R"(listen=tcp:127.0.0.1:)" + p + R"(
)" + tls + R"(mpath=")" + kKamailioModules + R"("
loadmodule "tm.so"
loadmodule "sl.so"
loadmodule "rr.so"
loadmodule "pv.so"
loadmodule "maxfwd.so"
loadmodule "textops.so"
loadmodule "siputils.so"
loadmodule "usrloc.so"
loadmodule "registrar.so"
loadmodule "auth.so"
loadmodule "xlog.so"
modparam("usrloc", "db_mode", 0)
)" + std::string(options.one_time_nonces ? "modparam(\"auth\", \"one_time_nonce\", 1)\n" : "") + R"(
request_route {
  xlog("L_INFO", "REQ $rm $rU from $fU over $pr\n");
  if (!mf_process_maxfwd_header("10")) { sl_send_reply("483", "Too Many Hops"); exit; }
  if (has_totag()) {
    if (loose_route()) { t_relay(); exit; }
    if (is_method("ACK")) { if (t_check_trans()) t_relay(); exit; }
    sl_send_reply("404", "Not here"); exit;
  }
  if (is_method("CANCEL")) {
    if (t_check_trans()) t_relay();
    else sl_send_reply("481", "Call/Transaction Does Not Exist");
    exit;
  }
  if (is_method("REGISTER")) {
    if ($fU == "door") {
      if (!pv_www_authenticate(")" + realm_of_register + R"(", ")" + password + R"(", "0")) {
        xlog("L_INFO", "CHALLENGE REGISTER $fU\n");
        www_challenge(")" + realm_of_register + R"(", ")" + qop + R"("); exit;
      }
      consume_credentials();
    }
    save("location");
    xlog("L_INFO", "REGISTERED $tU\n");
    exit;
  }
  if (is_method("INVITE") && $rU == "407") {
    xlog("L_INFO", "STRANGER CHALLENGE $rU\n");
    proxy_challenge("stranger.example", "0"); exit;
  }
  if (is_method("INVITE") && $fU == "door") {
    if (!pv_proxy_authenticate(")" + realm_of_invite + R"(", ")" + password + R"(", "0")) {
      xlog("L_INFO", "CHALLENGE INVITE $rU\n");
      proxy_challenge(")" + realm_of_invite + R"(", ")" + qop + R"("); exit;
    }
    xlog("L_INFO", "AUTHENTICATED INVITE $rU\n");
    xlog("L_INFO", "ANSWER $hdr(Proxy-Authorization)\n");
    consume_credentials();
  }
  if ($rU == "100") { sl_send_reply("100", "Trying"); exit; }
  if ($rU == "600") { sl_send_reply("600", "Busy Everywhere"); exit; }
  if ($rU == "480") {
    append_to_reply("Reason: Q.850;cause=17;text=\"User busy\"\r\n");
    sl_send_reply("480", "Temporarily Unavailable"); exit;
  }
  if ($rU == "4800") { sl_send_reply("480", "Temporarily Unavailable"); exit; }
  if ($rU == "4801") {
    sl_send_reply("180", "Ringing");
    sl_send_reply("480", "Temporarily Unavailable"); exit;
  }
  if ($rU == "4819") {
    append_to_reply("Reason: Q.850;cause=19;text=\"No answer\"\r\n");
    sl_send_reply("480", "Temporarily Unavailable"); exit;
  }
  if ($rU == "302" || $rU == "305") {
    append_to_reply("Contact: <)" + options.redirect_to + R"(>\r\n");
    if ($rU == "302") sl_send_reply("302", "Moved Temporarily");
    else sl_send_reply("305", "Use Proxy");
    exit;
  }
  if ($rU == "484") { sl_send_reply("484", "Address Incomplete"); exit; }
  if ($rU == "503") { sl_send_reply("503", "Service Unavailable"); exit; }
  if ($rU == "603") { sl_send_reply("603", "Decline"); exit; }
  if (!lookup("location")) { sl_send_reply("404", "Not Found"); exit; }
  record_route();
  t_relay();
}
reply_route {
  xlog("L_INFO", "REPLY $rs $(ci)\n");
}
)";
  Write(home + "/kamailio.cfg", cfg);
  // -DD keeps kamailio in the foreground, so that pid_ remains its leader, and -E logs to standard
  // error, which Child collects.
  child_ = std::make_unique<Child>(
      kKamailio,
      std::vector<std::string>{"-f", home + "/kamailio.cfg", "-DD", "-E", "-Y", home + "/run", "-m", "16",
                               "-M", "4"},
      home);
  // The UDP socket is bound (and queues requests) once this is said.
  if (options.udp && !child_->WaitFor("SO_RCVBUF is finally", Duration(10000)))
    throw std::runtime_error("kamailio did not start:\n" + child_->Output());
  if (!TcpListening(port_, Duration(10000)))
    throw std::runtime_error("kamailio did not listen on TCP:\n" + child_->Output());
  if (tls_port_ && !TcpListening(tls_port_, Duration(10000)))
    throw std::runtime_error("kamailio did not listen on TLS:\n" + child_->Output());
}

// The directory is named for the user alone, so each line under one `dir` needs a different user,
// or it would overwrite the other's config.
Line::Line(const std::string& dir, const std::string& user, Mode mode, int provider_port,
           const std::string& dial, const std::string& account_params)
    : port_(FreePort(2)), user_(user), dir_(dir + "/line-" + user) {
  mkdir(dir_.c_str(), 0700);
  // aubridge joins the player and the source that share the name "x", so the line sends back what
  // it hears and needs no sound card.
  std::string cfg = "poll_method epoll\n"
                    "sip_listen 127.0.0.1:" + std::to_string(port_) + "\n"
                    // Its own address and its media on loopback too, never
                    // the machine's other interfaces.
                    "net_interface 127.0.0.1\n"
                    "net_prefer_ipv6 no\n"
                    "call_max_calls " + std::string(mode == Mode::kBusyWhenInCall ? "1" : "4") + "\n"
                    "audio_player aubridge,x\naudio_source aubridge,x\naudio_alert aubridge,x\n"
                    "module_path " + kBaresipModules + "\n"
                    "module g711.so\nmodule aubridge.so\nmodule account.so\nmodule_app menu.so\n";
  if (mode == Mode::kAnswerAndRecord) cfg += "module sndfile.so\nsnd_path " + dir_ + "\n";
  Write(dir_ + "/config", cfg);
  std::string host = provider_port ? "127.0.0.1:" + std::to_string(provider_port)
                                   : "127.0.0.1:" + std::to_string(port_);
  std::string account = "<sip:" + user + "@" + host + ">;answermode=" +
                        (mode == Mode::kRing ? "manual" : "auto") +
                        (provider_port ? ";regint=600" : ";regint=0") + account_params + "\n";
  Write(dir_ + "/accounts", account);
  Write(dir_ + "/contacts", "");
  // -s turns on the SIP trace, which WaitForRequest searches.
  std::vector<std::string> args{"-f", dir_, "-s"};
  if (!dial.empty()) {
    args.push_back("-e");
    args.push_back("/dial " + dial);
  }
  child_ = std::make_unique<Child>(kBaresip, args, dir_);
  // With a provider, up means registered, so the provider must be running before the line is made,
  // and can find the line once this returns.
  bool up = provider_port ? child_->WaitFor("[1 binding]", Duration(10000))
                          : child_->WaitFor("baresip is ready.", Duration(10000));
  if (!up) throw std::runtime_error("baresip did not start:\n" + child_->Output());
}

std::vector<std::string> Line::Recordings() const {
  std::vector<std::string> out;
  DIR* d = opendir(dir_.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    // The suffix marks the decoded side of a call, what the line heard. The size test keeps the
    // subtraction from going below zero.
    if (name.size() > 8 && name.compare(name.size() - 8, 8, "-dec.wav") == 0) out.push_back(dir_ + "/" + name);
  }
  closedir(d);
  // The names begin with the call's time.
  std::sort(out.begin(), out.end());
  return out;
}

std::string Line::DirectUri() const { return "sip:" + user_ + "@127.0.0.1:" + std::to_string(port_); }

// The line break before and " sip:" after tie the match to a request line, so "CSeq: 2 BYE" does
// not pass for a BYE. A request from an earlier call does satisfy it.
bool Line::WaitForRequest(std::string_view method, Duration timeout) {
  // The SIP trace shows each received request from its request line.
  return child_->WaitFor("\n" + std::string(method) + " sip:", timeout);
}

}  // namespace sippeers
