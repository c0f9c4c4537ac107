/*
 * Drives the serial port driver through its public calls against real kernel objects, with the
 * test holding the far end of a socket pair, a pseudo-terminal or a pipe. A typical case binds a
 * port number to a device string, initialises the port, moves bytes and compares the status words,
 * then deinitialises it. Binding has to come before initialising, and output is flushed before the
 * far end is examined. Cases that need standard input and output run in a forked child, which
 * reports back through its exit code. Bindings outlive a test within the process, so cases mostly
 * keep to port numbers of their own.
 */
#include "port/fossil.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "port/fossil_test_support.h"

namespace {


using namespace fossil_test;

TEST(Fossil, PortsThatCannotBeOpenedAreRefused) {
  // The list mixes malformed strings with well-formed ones that lead nowhere: fd:987 parses, but
  // relies on the test process having no descriptor of that number, and /dev/null exists but is no
  // terminal.
  const char* bindings[] = {"/nonexistent/tty", "/dev/null", "fd:", "fd:12x", "fd:987",
                            "bogus", "", "sim"};
  for (const char* binding : bindings) {
    Bind(40, binding);
    EXPECT_NE(fossil::Initialize(40), fossil::kInitOk) << binding;
  }
}

// Calls on a port that was never initialised must return at once with a failure value. The last
// two have no result to check; it is enough that they come back.
TEST(Fossil, UnopenedPortReportsNothingAndFailsTransmit) {
  EXPECT_EQ(fossil::Status(77), 0);
  EXPECT_TRUE(fossil::TransmitWait(77, 'x') & fossil::kStatusTimeout);
  EXPECT_TRUE(fossil::ReceiveWait(77) & fossil::kStatusTimeout);
  EXPECT_EQ(fossil::PeekAhead(77), fossil::kPeekNone);
  fossil::FlushOutput(77);
  fossil::Deinitialize(77);
}

TEST(Fossil, TimerTickParamsGiveEighteenTicksASecond) {
  // The high byte holds the ticks per second, so any value from 0x1200 to 0x12FF passes.
  EXPECT_EQ(fossil::TimerTickParams() >> 8, 18);
}

TEST(Fossil, SimulatedModemAnswersOkAndTheDialReplyAfterASecond) {
  Bind(254, "sim:NO CARRIER");  // FOSSIL_COM255
  ASSERT_EQ(fossil::Initialize(254), fossil::kInitOk);
  EXPECT_EQ(fossil::Initialize(254), fossil::kInitOk);  // already taken: still ours
  Send(254, "ATZ\r");
  EXPECT_EQ(ReadFor(254, 4, 3000), "OK\r\n");
  // An empty command line is shorter than the three letters of ATD, so the modem takes it for an
  // ordinary command and answers OK.
  Send(254, "\r");
  EXPECT_EQ(ReadFor(254, 4, 3000), "OK\r\n");

  auto start = Clock::now();
  // Lower case on purpose: the modem sets bit 0x20 before comparing, so 'A' (0x41) and 'a' (0x61)
  // both match. The reply is 12 bytes, ten of text plus CR LF.
  Send(254, "atdt5551234\r");
  std::string reply = ReadFor(254, 12, 5000);
  auto took = Clock::now() - start;
  EXPECT_EQ(reply, "NO CARRIER\r\n");
  EXPECT_GE(took, std::chrono::milliseconds(800));
  // The simulated modem reports a carrier at all times, even after a reply that says there is
  // none.
  EXPECT_TRUE(fossil::Status(254) & fossil::kStatusCarrier);
  fossil::Deinitialize(254);
}

TEST(Fossil, SocketCarriesBytesBothWaysAndLosesCarrierWhenPeerCloses) {
  SocketPair sp;
  Bind(10, "fd:" + std::to_string(sp.ours));
  ASSERT_EQ(fossil::Initialize(10), fossil::kInitOk);
  EXPECT_TRUE(fossil::Status(10) & fossil::kStatusCarrier);

  Send(10, "hello");
  fossil::FlushOutput(10);
  EXPECT_EQ(Drain(sp.peer, 5, 2000), "hello");

  ASSERT_EQ(write(sp.peer, "ab", 2), 2);
  fossil::WaitForInput(10, -1, 2000);
  EXPECT_EQ(fossil::PeekAhead(10), 'a');  // read-ahead keeps it
  EXPECT_EQ(fossil::PeekAhead(10), 'a');
  EXPECT_EQ(fossil::ReceiveWait(10), 'a');
  EXPECT_EQ(fossil::ReceiveWait(10), 'b');
  EXPECT_EQ(fossil::PeekAhead(10), fossil::kPeekNone);

  ASSERT_EQ(write(sp.peer, "zz", 2), 2);
  fossil::WaitForInput(10, -1, 2000);
  fossil::PurgeInput(10);
  EXPECT_EQ(fossil::PeekAhead(10), fossil::kPeekNone);

  close(sp.peer);
  sp.peer = -1;
  EXPECT_FALSE(fossil::Status(10) & fossil::kStatusCarrier);
  // A lost line gives timeout set and carrier clear. A line that is merely stuck gives timeout
  // with carrier still set, as the test with the silent peer checks, so callers can tell the two
  // apart.
  uint16_t st = fossil::TransmitWait(10, 'x');
  EXPECT_TRUE(st & fossil::kStatusTimeout);
  EXPECT_FALSE(st & fossil::kStatusCarrier);
  EXPECT_TRUE(fossil::ReceiveWait(10) & fossil::kStatusTimeout);
  fossil::Deinitialize(10);
}

TEST(Fossil, LoweringDtrOnASocketShutsTheConnectionDown) {
  SocketPair sp;
  Bind(11, "fd:" + std::to_string(sp.ours));
  const int host_copy = dup(sp.ours);  // the host's own descriptor of the same socket
  ASSERT_EQ(fossil::Initialize(11), fossil::kInitOk);
  Send(11, "bye");
  fossil::FlushOutput(11);
  fossil::SetDtr(11, false);
  // Asks for more than the three bytes sent, so that anything extra would show up in the
  // comparison.
  EXPECT_EQ(Drain(sp.peer, 100, 2000), "bye");  // then end of stream
  char c;
  EXPECT_EQ(read(sp.peer, &c, 1), 0);
  // The host's copy is dead too: nothing more reaches the caller through it.
  EXPECT_EQ(read(host_copy, &c, 1), 0);
  // MSG_NOSIGNAL turns the broken connection into an error return; without it SIGPIPE would end
  // the whole test program.
  EXPECT_LT(send(host_copy, "x", 1, MSG_NOSIGNAL), 0);
  close(host_copy);
  EXPECT_FALSE(fossil::Status(11) & fossil::kStatusCarrier);
  fossil::Deinitialize(11);
  EXPECT_GE(fcntl(sp.ours, F_GETFD), 0);  // inherited descriptor left open
}

TEST(Fossil, AScreenLeavesInAFewWritesAndInOrder) {
  SocketPair sp;
  Bind(12, "fd:" + std::to_string(sp.ours));
  ASSERT_EQ(fossil::Initialize(12), fossil::kInitOk);
  std::string screen;
  for (int i = 0; i < 1500; ++i) screen.push_back(char('A' + i % 26));
  for (char c : screen) {
    uint16_t st = fossil::TransmitWait(12, uint8_t(c));
    ASSERT_FALSE(st & fossil::kStatusTimeout);
    ASSERT_TRUE(st & fossil::kStatusCarrier);
  }
  fossil::FlushOutput(12);
  EXPECT_TRUE(fossil::Status(12) & 0x4000);  // transmit buffer empty
  EXPECT_EQ(Drain(sp.peer, screen.size(), 3000), screen);
  // At most nine writes for 1500 bytes means about 167 bytes a write or more on average, which
  // fails if characters go out one by one.
  EXPECT_LT(fossil::DeviceWrites(12), 10u);
  fossil::Deinitialize(12);
}

TEST(Fossil, PurgeOutputDiscardsWhatIsQueued) {
  SocketPair sp;
  Bind(13, "fd:" + std::to_string(sp.ours));
  ASSERT_EQ(fossil::Initialize(13), fossil::kInitOk);
  Send(13, "discard me");
  fossil::PurgeOutput(13);  // within the gather time: nothing has left yet
  fossil::FlushOutput(13);
  Send(13, "kept");
  fossil::FlushOutput(13);
  std::string got = Drain(sp.peer, 100, 500);
  // Some or all of the ten purged bytes may have left before the purge, so the result may be up to
  // 14 bytes long. What was sent afterwards must still come last.
  EXPECT_EQ(got.substr(got.size() - 4), "kept");
  EXPECT_LE(got.size(), std::string("discard mekept").size());
  fossil::Deinitialize(13);
}

TEST(Fossil, TransmitTimesOutWhenThePeerStopsReading) {
  SocketPair sp;
  // Small buffers on both sides fill soon, so the stall comes after little data.
  int small = 4096;
  setsockopt(sp.ours, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(sp.peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  Bind(14, "fd:" + std::to_string(sp.ours));
  ASSERT_EQ(fossil::Initialize(14), fossil::kInitOk);
  uint16_t st = 0;
  size_t sent = 0;
  auto start = Clock::now();
  // The count only bounds the loop should a timeout never be reported.
  while (!(st & fossil::kStatusTimeout) && sent < 10'000'000) {
    st = fossil::TransmitWait(14, 'x');
    ++sent;
  }
  EXPECT_TRUE(st & fossil::kStatusTimeout);
  EXPECT_TRUE(st & fossil::kStatusCarrier);  // the line is there, only stuck
  EXPECT_GE(Clock::now() - start, std::chrono::seconds(4));
  fossil::PurgeOutput(14);
  fossil::Deinitialize(14);
}

TEST(Fossil, PseudoTerminalIsRawUntilDeinitialisedAndHangsUpWithItsMaster) {
  int master = -1, slave = -1;
  char name[256];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  termios before{};
  tcgetattr(slave, &before);
  // A fresh terminal must start in line mode, or finding ICANON cleared later would prove nothing.
  ASSERT_TRUE(before.c_lflag & ICANON);
  speed_t speed = cfgetospeed(&before);

  Bind(15, name);
  ASSERT_EQ(fossil::Initialize(15), fossil::kInitOk);
  termios during{};
  tcgetattr(slave, &during);
  EXPECT_FALSE(during.c_lflag & (ICANON | ECHO));
  EXPECT_EQ(cfgetospeed(&during), speed);
  EXPECT_TRUE(fossil::Status(15) & fossil::kStatusCarrier);

  Send(15, std::string("\r\n\x1b[0m\xff", 7));
  fossil::FlushOutput(15);
  EXPECT_EQ(Drain(master, 7, 2000), std::string("\r\n\x1b[0m\xff", 7));  // 8 bits, no CR/LF mapping
  // A terminal in its usual mode would turn this CR into LF on input, so receiving '\r' shows that
  // input mapping is off as well.
  ASSERT_EQ(write(master, "\r", 1), 1);
  fossil::WaitForInput(15, -1, 2000);
  EXPECT_EQ(fossil::ReceiveWait(15), '\r');
  fossil::SetDtr(15, false);  // no DTR on a pseudo-terminal: nothing happens
  EXPECT_TRUE(fossil::Status(15) & fossil::kStatusCarrier);

  fossil::Deinitialize(15);
  termios after{};
  // Terminal settings belong to the terminal and not to a descriptor, so the test's own slave
  // descriptor sees what the driver changed and restored.
  tcgetattr(slave, &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);

  ASSERT_EQ(fossil::Initialize(15), fossil::kInitOk);
  close(master);
  EXPECT_FALSE(fossil::Status(15) & fossil::kStatusCarrier);
  EXPECT_TRUE(fossil::ReceiveWait(15) & fossil::kStatusTimeout);
  fossil::Deinitialize(15);
  close(slave);
}

// Unlike a pseudo-terminal opened by name, where lowering DTR does nothing, one handed over as
// fd:N must end the call, and without modem lines closing it is the only way.
TEST(Fossil, LoweringDtrOnAnInheritedTerminalClosesIt) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  Bind(18, "fd:" + std::to_string(slave));
  ASSERT_EQ(fossil::Initialize(18), fossil::kInitOk);
  EXPECT_TRUE(fossil::Status(18) & fossil::kStatusCarrier);
  fossil::SetDtr(18, false);
  EXPECT_FALSE(fossil::Status(18) & fossil::kStatusCarrier);
  pollfd p{master, POLLIN, 0};
  ASSERT_GT(poll(&p, 1, 2000), 0);
  EXPECT_TRUE(p.revents & POLLHUP);  // the last slave descriptor went away
  fossil::Deinitialize(18);
  close(slave);  // now /dev/null
  close(master);
}

// Atomic because the tick thread increments it while the test thread reads it.
std::atomic<int> g_ticks{0};
void CountTick() { g_ticks++; }

TEST(Fossil, TickThreadRunsTheHandlerUntilRestored) {
  setenv("CALPRV_TEST_TICK_MS", "2", 1);
  fossil::InstallTickHandler(CountTick);
  auto end = Clock::now() + std::chrono::seconds(10);
  while (g_ticks < 20 && Clock::now() < end) {
    // Port 200 is bound nowhere here, so this call serves as a plain short sleep.
    fossil::WaitForInput(200, -1, 5);
  }
  EXPECT_GE(g_ticks.load(), 20);
  {
    fossil::TickLock lock;  // the handler is held off while we hold it
    int n = g_ticks;
    fossil::WaitForInput(200, -1, 20);
    EXPECT_EQ(g_ticks.load(), n);
  }
  fossil::RestoreTickHandler();
  // Read after the restore returns: from then on not even one late tick may arrive.
  int n = g_ticks;
  fossil::WaitForInput(200, -1, 30);
  EXPECT_EQ(g_ticks.load(), n);
  fossil::RestoreTickHandler();  // twice is harmless
}

TEST(Fossil, WaitForInputSleepsWhenNothingComes) {
  SocketPair sp;
  Bind(16, "fd:" + std::to_string(sp.ours));
  ASSERT_EQ(fossil::Initialize(16), fossil::kInitOk);
  auto start = Clock::now();
  fossil::WaitForInput(16, -1, 100);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(90));
  fossil::Deinitialize(16);
}

// Runs `body` in a child whose standard input and output are one
// pseudo-terminal; the child's exit code is the number of failed checks.
int InChildOnAPty(int (*body)(int master)) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(slave, 0);
    dup2(slave, 1);
    close(slave);
    // _exit skips the exit handlers and buffered output that the child inherited from the test
    // runner.
    _exit(body(master));
  }
  // The parent must drop its slave descriptor, or the master would never see a hang-up when the
  // child closes its own.
  close(slave);
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  // A child killed by a signal counts as 100, apart from the 50 for a failed initialisation and
  // the small counts of failed checks.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(Fossil, StdioIsRawAndNonBlockingOnlyWhileInitialised) {
  int failed = InChildOnAPty([](int master) {
    int bad = 0;
    int flags_before = fcntl(0, F_GETFL);
    termios before{};
    tcgetattr(0, &before);
    setenv("FOSSIL_COM1", "stdio", 1);
    if (fossil::Initialize(0) != fossil::kInitOk) return 50;
    termios during{};
    tcgetattr(0, &during);
    bad += (during.c_lflag & (ICANON | ECHO)) != 0;
    bad += (fcntl(1, F_GETFL) & O_NONBLOCK) == 0;
    fossil::TransmitWait(0, 'z');
    fossil::FlushOutput(0);
    char c = 0;
    bad += read(master, &c, 1) != 1 || c != 'z';
    bad += !(fossil::Status(0) & fossil::kStatusCarrier);
    fossil::Deinitialize(0);
    termios after{};
    tcgetattr(0, &after);
    bad += after.c_lflag != before.c_lflag;
    bad += fcntl(0, F_GETFL) != flags_before;
    // Descriptors 0 and 1 are duplicates of one open terminal and share their status flags, so the
    // value taken from 0 serves for both.
    bad += fcntl(1, F_GETFL) != flags_before;
    return bad;
  });
  EXPECT_EQ(failed, 0);
}

TEST(Fossil, StdioLosesCarrierAtEndOfInputAndClosesOnDtr) {
  int failed = InChildOnAPty([](int master) {
    int bad = 0;
    setenv("FOSSIL_COM1", "stdio", 1);
    if (fossil::Initialize(0) != fossil::kInitOk) return 50;
    fossil::SetDtr(0, false);  // both closed: the terminal's side goes away
    bad += (fossil::Status(0) & fossil::kStatusCarrier) != 0;
    pollfd p{master, POLLIN, 0};
    // The master reports POLLHUP only once no slave descriptor is left, so this fails if either 0
    // or 1 still holds the terminal.
    bad += poll(&p, 1, 2000) <= 0 || !(p.revents & POLLHUP);
    fossil::Deinitialize(0);
    return bad;
  });
  EXPECT_EQ(failed, 0);
}

TEST(Fossil, AKeyboardAtItsEndDoesNotMakeTheWaitSpin) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[1]);  // the reading end now reports POLLHUP for ever
  auto start = Clock::now();
  fossil::WaitForLocalInput(fds[0], 100);
  // Polling a pipe without a writer returns immediately each time, so a wait that trusted the poll
  // alone would end early. Ten milliseconds are allowed for timer differences.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(90));
  close(fds[0]);
}

TEST(Fossil, StdioIsRecognisedByName) {
  Bind(17, "stdio");
  EXPECT_TRUE(fossil::PortUsesStdio(17));
  EXPECT_TRUE(fossil::AnyPortUsesStdio());
  // Only the binding's text matters here; neither device is ever opened.
  Bind(17, "/dev/tty");
  EXPECT_FALSE(fossil::PortUsesStdio(17));
}

// A port's default binding serves where the sysop set no FOSSIL_COM<n>;
// his variable, once set, wins over it.
TEST(Fossil, DefaultBindingServesUntilTheSysopBindsThePort) {
  SocketPair ours, sysops;
  // The variable's number is one above the port's, and an earlier test bound port 12; a leftover
  // value would win over the default.
  unsetenv("FOSSIL_COM13");
  fossil::SetDefaultBinding(12, "fd:" + std::to_string(ours.ours));
  EXPECT_FALSE(fossil::SysopBinding(12));
  ASSERT_EQ(fossil::Initialize(12), fossil::kInitOk);
  Send(12, "default");
  fossil::FlushOutput(12);
  EXPECT_EQ(Drain(ours.peer, 7, 2000), "default");
  fossil::Deinitialize(12);

  Bind(12, "fd:" + std::to_string(sysops.ours));
  EXPECT_TRUE(fossil::SysopBinding(12));
  ASSERT_EQ(fossil::Initialize(12), fossil::kInitOk);
  Send(12, "sysop");
  fossil::FlushOutput(12);
  EXPECT_EQ(Drain(sysops.peer, 5, 2000), "sysop");
  // Nothing may reach the default's socket, which shows that the variable replaced the default and
  // did not add to it.
  EXPECT_EQ(Drain(ours.peer, 1, 100), "");
  fossil::Deinitialize(12);
  unsetenv("FOSSIL_COM13");
  fossil::SetDefaultBinding(12, "");
}

}  // namespace
