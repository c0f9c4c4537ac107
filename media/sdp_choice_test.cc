/*
 * Checks the offer's text and runs ChooseMedia over two tables of answers, one where a choice must
 * come out and one where none may. Answer wraps the media lines in a small session, so a case
 * spells out just what it varies. Each table row carries a name that is printed on failure, since
 * the rows share one loop.
 */
#include "media/sdp_choice.h"

#include <gtest/gtest.h>

namespace {

namespace sip = fossil::sip;
using sip::Law;

// The session c= line stands before the media, where the parser takes it as the default for the
// streams. Passing "" leaves the session without an address, and lines put at the front of
// `media`, such as a=inactive, still count as session lines.
std::string Answer(const std::string& media, const std::string& session_c = "c=IN IP4 192.0.2.7\r\n") {
  return "v=0\r\no=- 1 1 IN IP4 192.0.2.7\r\ns=-\r\n" + session_c + "t=0 0\r\n" + media;
}

// Searches for whole lines with their CRLF, so a wrong ending fails as well as a wrong value. An
// empty address must give no c= line at all, and "::1" must be labelled IP6.
TEST(SipSdp, OfferCarriesBothLawsAt20Ms) {
  const std::string offer = sip::OfferSdp(40002, "127.0.0.1");
  EXPECT_NE(offer.find("c=IN IP4 127.0.0.1\r\n"), std::string::npos);
  EXPECT_NE(offer.find("m=audio 40002 RTP/AVP 0 8\r\n"), std::string::npos);
  EXPECT_NE(offer.find("a=rtpmap:0 PCMU/8000\r\n"), std::string::npos);
  EXPECT_NE(offer.find("a=rtpmap:8 PCMA/8000\r\n"), std::string::npos);
  EXPECT_NE(offer.find("a=ptime:20\r\n"), std::string::npos);
  EXPECT_EQ(sip::OfferSdp(5000, "").find("c="), std::string::npos);
  EXPECT_NE(sip::OfferSdp(5000, "::1").find("c=IN IP6 ::1\r\n"), std::string::npos);
}

// The rows cover which format wins, where the address comes from and when sending is held. In
// "other codecs first", 9 and 18 have no G.711 law and are passed over, so 0 is taken; in the
// "held" rows a choice still comes out, with send false.
TEST(SipSdp, ChoiceFromAnswers) {
  const struct {
    const char* name;
    std::string sdp;
    Law law;
    int pt;
    const char* address;
    int port;
    bool send;
  } cases[] = {
      {"PCMU", Answer("m=audio 30000 RTP/AVP 0\r\n"), Law::kMu, 0, "192.0.2.7", 30000, true},
      {"PCMA only", Answer("m=audio 30000 RTP/AVP 8 101\r\na=rtpmap:101 telephone-event/8000\r\n"), Law::kA, 8,
       "192.0.2.7", 30000, true},
      {"the answerer's order", Answer("m=audio 30000 RTP/AVP 8 0\r\n"), Law::kA, 8, "192.0.2.7", 30000, true},
      {"other codecs first", Answer("m=audio 30000 RTP/AVP 9 18 0\r\n"), Law::kMu, 0, "192.0.2.7", 30000, true},
      {"media c= wins", Answer("m=audio 30000 RTP/AVP 0\r\nc=IN IP4 198.51.100.1\r\n"), Law::kMu, 0,
       "198.51.100.1", 30000, true},
      {"dynamic PCMA", Answer("m=audio 30000 RTP/AVP 96\r\na=rtpmap:96 pcma/8000/1\r\n"), Law::kA, 96,
       "192.0.2.7", 30000, true},
      {"LF line ends", "v=0\nc=IN IP4 192.0.2.9\nm=audio 4000 RTP/AVP 0\n", Law::kMu, 0, "192.0.2.9", 4000, true},
      {"IPv6", Answer("m=audio 30000 RTP/AVP 0\r\n", "c=IN IP6 2001:db8::1\r\n"), Law::kMu, 0, "2001:db8::1", 30000,
       true},
      {"rejected video first", Answer("m=video 0 RTP/AVP 31\r\nm=audio 30000 RTP/AVP 0\r\n"), Law::kMu, 0,
       "192.0.2.7", 30000, true},
      {"a rejected audio stream, then one", Answer("m=audio 0 RTP/AVP 0\r\nm=audio 30002 RTP/AVP 8\r\n"), Law::kA,
       8, "192.0.2.7", 30002, true},
      {"held by address", Answer("m=audio 30000 RTP/AVP 0\r\n", "c=IN IP4 0.0.0.0\r\n"), Law::kMu, 0, "0.0.0.0",
       30000, false},
      {"sendonly", Answer("m=audio 30000 RTP/AVP 0\r\na=sendonly\r\n"), Law::kMu, 0, "192.0.2.7", 30000, false},
      {"session inactive", Answer("a=inactive\r\nm=audio 30000 RTP/AVP 0\r\n"), Law::kMu, 0, "192.0.2.7", 30000,
       false},
      {"media sendrecv over session sendonly", Answer("a=sendonly\r\nm=audio 30000 RTP/AVP 0\r\na=sendrecv\r\n"),
       Law::kMu, 0, "192.0.2.7", 30000, true},
      {"recvonly still takes our audio", Answer("m=audio 30000 RTP/AVP 0\r\na=recvonly\r\n"), Law::kMu, 0,
       "192.0.2.7", 30000, true},
  };
  for (const auto& c : cases) {
    auto m = sip::ChooseMedia(c.sdp);
    // ASSERT, not EXPECT, because the lines below dereference m.
    ASSERT_TRUE(m) << c.name;
    EXPECT_EQ(m->law, c.law) << c.name;
    EXPECT_EQ(m->payload_type, c.pt) << c.name;
    EXPECT_EQ(m->address, c.address) << c.name;
    EXPECT_EQ(m->port, c.port) << c.name;
    EXPECT_EQ(m->send, c.send) << c.name;
  }
}

// Each row breaks one condition and leaves the rest valid, so a result can be traced to that
// condition. In the last row the first stream is reachable but lists only format 9, and the good
// stream on port 30002 must not be used instead.
TEST(SipSdp, AnswersWithNothingWeCanUse) {
  const struct {
    const char* name;
    std::string sdp;
  } cases[] = {
      {"empty", ""},
      {"no audio", Answer("m=video 30000 RTP/AVP 31\r\n")},
      {"audio refused", Answer("m=audio 0 RTP/AVP 0\r\n")},
      {"no G.711", Answer("m=audio 30000 RTP/AVP 9 18\r\n")},
      {"static number renamed", Answer("m=audio 30000 RTP/AVP 0\r\na=rtpmap:0 G722/8000\r\n")},
      {"dynamic without a map", Answer("m=audio 30000 RTP/AVP 96\r\n")},
      {"wide-band PCMU", Answer("m=audio 30000 RTP/AVP 96\r\na=rtpmap:96 PCMU/16000\r\n")},
      {"secure profile", Answer("m=audio 30000 RTP/SAVP 0\r\n")},
      {"no address", Answer("m=audio 30000 RTP/AVP 0\r\n", "")},
      {"host name", Answer("m=audio 30000 RTP/AVP 0\r\n", "c=IN IP4 media.example\r\n")},
      {"multicast", Answer("m=audio 30000 RTP/AVP 0\r\n", "c=IN IP4 224.2.1.1/127\r\n")},
      {"family mismatch", Answer("m=audio 30000 RTP/AVP 0\r\n", "c=IN IP6 192.0.2.1\r\n")},
      {"port out of range", Answer("m=audio 70000 RTP/AVP 0\r\n")},
      {"port not a number", Answer("m=audio 3x000 RTP/AVP 0\r\n")},
      {"first audio stream decides", Answer("m=audio 30000 RTP/AVP 9\r\nm=audio 30002 RTP/AVP 0\r\n")},
  };
  for (const auto& c : cases) EXPECT_FALSE(sip::ChooseMedia(c.sdp)) << c.name;
}

}  // namespace
