/*
 * Plays a modem on the master side of a pty from one background thread. Run gathers bytes up to a
 * CR and hands the line to Answer, which only queues a reply with its due time; Run writes it once
 * that time has come. Tests set rules and read the logs from other threads, so mu_ guards the
 * shared state, and Run holds it except while it polls for input. A pipe wakes that poll when
 * there is something to send or the thread must stop.
 */
#include "tools/rig/modem.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace rig {
namespace {

using Clock = std::chrono::steady_clock;

bool StartsWithNoCase(const std::string& s, const std::string& prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(s[i]) != lower(prefix[i])) return false;
  }
  return true;
}

}  // namespace

ScriptedModem::ScriptedModem() {
  // Non-blocking, so that a full line gives EAGAIN and Write can wait with a limit instead of
  // hanging with mu_ held.
  fcntl(line_.master(), F_SETFL, fcntl(line_.master(), F_GETFL) | O_NONBLOCK);
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe2 failed");
  thread_ = std::thread([this] { Run(); });
}

ScriptedModem::~ScriptedModem() {
  HangUp();
  for (int w : wake_)
    if (w >= 0) close(w);
}

void ScriptedModem::HangUp() {
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    // Run may be in a poll without a timeout and would not notice stop_ by itself. The lock is
    // already released here, since Run needs it to leave the poll and the join would otherwise
    // never return.
    const char c = 1;
    (void)!::write(wake_[1], &c, 1);
    thread_.join();
  }
  line_.CloseMaster();
}

void ScriptedModem::On(const std::string& prefix, const std::string& reply, Duration delay) {
  On(prefix, std::vector<std::string>{reply}, delay);
}

void ScriptedModem::On(const std::string& prefix, const std::vector<std::string>& replies, Duration delay) {
  std::lock_guard<std::mutex> lock(mu_);
  rules_.push_back(Rule{prefix, false, replies, delay});
}

void ScriptedModem::OnExact(const std::string& line, const std::string& reply, Duration delay) {
  std::lock_guard<std::mutex> lock(mu_);
  rules_.push_back(Rule{line, true, {reply}, delay});
}

void ScriptedModem::SetDefaultReply(const std::string& reply) {
  std::lock_guard<std::mutex> lock(mu_);
  default_reply_ = reply;
}

void ScriptedModem::SetEcho(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  echo_ = on;
}

void ScriptedModem::SetSilent(bool silent) {
  std::lock_guard<std::mutex> lock(mu_);
  silent_ = silent;
}

void ScriptedModem::SetFraming(const std::string& before, const std::string& after) {
  std::lock_guard<std::mutex> lock(mu_);
  before_ = before;
  after_ = after;
}

void ScriptedModem::Send(const std::string& bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  // Queued as due now, so the modem thread does the writing and these bytes go ahead of replies
  // still waiting out a delay.
  scheduled_.emplace_back(Clock::now(), bytes);
  const char c = 1;
  (void)!::write(wake_[1], &c, 1);
}

std::vector<std::string> ScriptedModem::Commands() const {
  std::lock_guard<std::mutex> lock(mu_);
  return commands_;
}

std::string ScriptedModem::Received() const {
  std::lock_guard<std::mutex> lock(mu_);
  return received_;
}

std::string ScriptedModem::Sent() const {
  std::lock_guard<std::mutex> lock(mu_);
  return sent_;
}

bool ScriptedModem::WaitForCommands(size_t count, Duration timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  // The count is a total since the modem started, not the number of new lines.
  return cv_.wait_for(lock, timeout, [&] { return commands_.size() >= count; });
}

// Runs under mu_.
void ScriptedModem::Write(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(line_.master(), bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      pollfd p{line_.master(), POLLOUT, 0};
      if (poll(&p, 1, 1000) <= 0) return;  // nobody reads: the rest is lost, as on a line
    } else {
      return;
    }
  }
  sent_ += bytes;
}

// Runs under mu_, for a line that has just ended with CR.
void ScriptedModem::Answer(const std::string& line) {
  // Recorded before the silent check, so a test can wait for commands that get no answer.
  commands_.push_back(line);
  cv_.notify_all();
  if (silent_) return;
  std::string reply;
  Duration delay(0);
  bool matched = false;
  for (Rule& r : rules_) {
    // An exact rule compares case too. An empty prefix matches every line and so hides the rules
    // added after it.
    if (r.exact ? line == r.match : StartsWithNoCase(line, r.match)) {
      // With two replies, used values 0 and 1 pick the first and second, and 2 or more is held at
      // index 1.
      reply = r.replies.empty() ? "" : r.replies[std::min(r.used, r.replies.size() - 1)];
      ++r.used;
      delay = r.delay;
      matched = true;
      break;
    }
  }
  if (!matched) {
    if (!StartsWithNoCase(line, "AT")) return;
    reply = default_reply_;
  }
  if (reply.empty()) return;
  scheduled_.emplace_back(Clock::now() + delay, before_ + reply + after_);
}

void ScriptedModem::Run() {
  char buf[4096];
  std::unique_lock<std::mutex> lock(mu_);
  while (!stop_) {
    // Send what is due, in order.
    const auto now = Clock::now();
    // Stable, so entries due at the same moment keep the order in which they were queued.
    std::stable_sort(scheduled_.begin(), scheduled_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    while (!scheduled_.empty() && scheduled_.front().first <= now) {
      Write(scheduled_.front().second);
      scheduled_.erase(scheduled_.begin());
    }
    int timeout = -1;
    if (!scheduled_.empty()) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(scheduled_.front().first - now).count();
      // A remainder under a millisecond truncates to 0, which would make poll return at once and
      // the loop spin.
      timeout = static_cast<int>(std::max<long long>(ms, 1));
    }
    lock.unlock();
    pollfd fds[2] = {{line_.master(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const int n = poll(fds, 2, timeout);
    lock.lock();
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    if (fds[1].revents) {
      while (::read(wake_[0], buf, sizeof buf) > 0) {
      }
      // Back to the top to look at stop_ and the queue again; line input stays readable for the
      // next poll.
      continue;
    }
    if (!(fds[0].revents & POLLIN)) {
      // The test holds the slave open, so a hang-up here is final.
      if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) break;
      continue;
    }
    const ssize_t got = ::read(line_.master(), buf, sizeof buf);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got <= 0) break;
    const std::string chunk(buf, static_cast<size_t>(got));
    received_ += chunk;
    // The echo goes out now and replies wait for a later pass, so a command's echo precedes its
    // answer.
    if (echo_ && !silent_) Write(chunk);
    for (char c : chunk) {
      if (c == '\r') {
        // pending_ outlives a single read: "AT" followed by "Z\r" still arrives as "ATZ".
        const std::string line = pending_;
        pending_.clear();
        Answer(line);
      } else if (c != '\n') {
        pending_.push_back(c);
      }
    }
  }
}

}  // namespace rig
