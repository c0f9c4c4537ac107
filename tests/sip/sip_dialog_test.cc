// The answered call's dialog as peers use it: the callee's re-INVITEs and
// UPDATEs (a hold and its end) answered with our SDP, our sending stopped
// while held; a new call refused while one is up. Against a scripted
// callee on loopback sockets, so that the test sees every packet.
#include <arpa/inet.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "port/fossil.h"
#include "tests/sip/sip_modem.h"
#include "tools/sippeers/scripted_callee.h"

namespace {

using sippeers::Duration;
using sippeers::ParseRtp;
using sippeers::Rtp;
using sippeers::ScriptedCallee;
using sippeers::Udp;
using siptest::kPort;
using siptest::Modem;

std::shared_ptr<const std::vector<int16_t>> Tone() {
  auto pcm = std::make_shared<std::vector<int16_t>>(8000, int16_t(0));
  for (size_t i = 0; i < 4000; ++i) (*pcm)[i] = int16_t(12000 * std::sin(2 * M_PI * 800 * double(i) / 8000));
  return pcm;
}

// The media lines of an SDP body with `direction`.
std::string Media(const Udp& rtp, const std::string& direction) {
  return "m=audio " + std::to_string(rtp.port()) + " RTP/AVP 0\r\na=" + direction + "\r\n";
}

// The next of our packets.
bool NextPacket(Udp& rtp, Rtp* p) { return ParseRtp(rtp.Recv(Duration(3000)), p); }

// Reads our packets until they stop (100 ms without one, five packets
// time): false when they still come after 3 s. `last`: the last that came.
bool SendingStops(Udp& rtp, Rtp* last) {
  for (int i = 0; i < 150; ++i) {
    const std::string d = rtp.Recv(Duration(100));
    if (d.empty()) return true;
    ParseRtp(d, last);
  }
  return false;
}

// The direction an SDP body gives ("sendrecv" when it names none).
std::string Direction(const std::string& msg) {
  for (const char* d : {"sendonly", "recvonly", "inactive", "sendrecv"})
    if (msg.find(std::string("a=") + d) != std::string::npos) return d;
  return "sendrecv";
}

TEST(SipDialog, HoldAndBackByReInviteOrUpdateKeepTheCallAndStopOurSending) {
  ScriptedCallee callee;
  Modem modem(callee.Binding());
  ASSERT_TRUE(modem.ok());
  ASSERT_TRUE(fossil::SetVoicePrompt(kPort, Tone(), 60));
  modem.Send("ATDT123\r");
  ASSERT_FALSE(callee.NextInvite().empty());
  const int ours = callee.OfferedPort();
  Udp rtp;
  callee.Answer("200 OK", Media(rtp, "sendrecv"));
  ASSERT_EQ(modem.Reply(), "CONNECT");
  Rtp p;
  ASSERT_TRUE(NextPacket(rtp, &p)) << "the reading is sent";

  const struct {
    const char* method;
    const char* direction;  // the callee's
    const char* answered;   // the direction our answer gives
    bool we_send;
  } steps[] = {
      {"INVITE", "sendonly", "recvonly", false}, {"INVITE", "sendrecv", "sendrecv", true},
      {"UPDATE", "inactive", "inactive", false}, {"UPDATE", "sendrecv", "sendrecv", true},
      {"INVITE", "inactive", "inactive", false}, {"INVITE", "recvonly", "sendonly", true},
  };
  int cseq = 10;
  Rtp held;  // the last packet before a hold
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string(s.method) + " " + s.direction);
    const std::string response = callee.InDialog(s.method, Media(rtp, s.direction), ++cseq);
    ASSERT_EQ(response.rfind("SIP/2.0 200", 0), 0u) << response;
    EXPECT_NE(response.find("m=audio " + std::to_string(ours) + " "), std::string::npos) << response;
    EXPECT_EQ(Direction(response), s.answered) << response;
    if (!s.we_send) {
      EXPECT_TRUE(SendingStops(rtp, &held)) << "still sending while held";
      continue;
    }
    // Sending again: the next packet in number, later than its number says
    // (the reading's clock ran on meanwhile).
    ASSERT_TRUE(NextPacket(rtp, &p));
    if (held.ssrc) {
      EXPECT_EQ(p.seq, uint16_t(held.seq + 1));
      EXPECT_GE(p.ts - held.ts, 160u * 5);
    }
    held = Rtp{};
  }
  EXPECT_EQ(modem.Reply(Duration(300)), "") << "the call is still up";
  modem.Send("ATH\r");
  EXPECT_EQ(modem.Reply(), "OK");
  EXPECT_FALSE(callee.Next("BYE").empty());
}

TEST(SipDialog, ANewCallIsRefusedWhileTheCallIsUp) {
  ScriptedCallee callee;
  Modem modem(callee.Binding());
  ASSERT_TRUE(modem.ok());
  ASSERT_TRUE(fossil::SetVoicePrompt(kPort, Tone(), 60));
  modem.Send("ATDT123\r");
  ASSERT_FALSE(callee.NextInvite().empty());
  Udp rtp;
  callee.Answer("200 OK", Media(rtp, "sendrecv"));
  ASSERT_EQ(modem.Reply(), "CONNECT");
  const std::string refused = callee.NewCall();
  EXPECT_EQ(refused.rfind("SIP/2.0 6", 0), 0u) << refused;
  Rtp p;
  EXPECT_TRUE(NextPacket(rtp, &p)) << "the call goes on";
  EXPECT_EQ(modem.Reply(Duration(300)), "");
}

}  // namespace
