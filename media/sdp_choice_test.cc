#include "media/sdp_choice.h"

#include <gtest/gtest.h>

namespace {

namespace sip = fossil::sip;
using sip::Law;

std::string Answer(const std::string& media, const std::string& session_c = "c=IN IP4 192.0.2.7\r\n") {
  return "v=0\r\no=- 1 1 IN IP4 192.0.2.7\r\ns=-\r\n" + session_c + "t=0 0\r\n" + media;
}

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
    ASSERT_TRUE(m) << c.name;
    EXPECT_EQ(m->law, c.law) << c.name;
    EXPECT_EQ(m->payload_type, c.pt) << c.name;
    EXPECT_EQ(m->address, c.address) << c.name;
    EXPECT_EQ(m->port, c.port) << c.name;
    EXPECT_EQ(m->send, c.send) << c.name;
  }
}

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

namespace {

sip::SrtpKey KeyOf(uint8_t first) {
  sip::SrtpKey k;
  for (size_t i = 0; i < k.size(); ++i) k[i] = uint8_t(first + i * 7);
  return k;
}

std::string Inline(const sip::SrtpKey& k) { return "inline:" + sip::Base64Encode(k.data(), k.size()); }

TEST(SipSdp, Base64RoundTripAndRefusals) {
  for (size_t n = 0; n <= 31; ++n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(i * 37 + 200);
    const std::string text = sip::Base64Encode(bytes.data(), n);
    EXPECT_EQ(text.size() % 4, 0u);
    auto back = sip::Base64Decode(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, std::string(bytes.begin(), bytes.end()));
  }
  EXPECT_EQ(sip::Base64Encode(reinterpret_cast<const uint8_t*>("foob"), 4), "Zm9vYg==");
  for (const char* bad : {"Zm9", "Zm9v=g==", "Zm9vY===", "Zm9v!g==", "=Zm9", "Zm\0v"})
    EXPECT_FALSE(sip::Base64Decode(bad)) << bad;
}

TEST(SipSdp, OfferWithSrtp) {
  const sip::SrtpKey key = KeyOf(1);
  sip::SrtpOffer optional{false, key}, required{true, key};
  for (const sip::SrtpOffer* o : {&optional, &required}) {
    const std::string offer = sip::OfferSdp(40002, "127.0.0.1", o);
    EXPECT_NE(offer.find(o->required ? "m=audio 40002 RTP/SAVP 0 8\r\n" : "m=audio 40002 RTP/AVP 0 8\r\n"),
              std::string::npos)
        << offer;
    EXPECT_NE(offer.find("a=crypto:1 AES_CM_128_HMAC_SHA1_80 " + Inline(key) + "\r\n"), std::string::npos) << offer;
    EXPECT_NE(offer.find("a=crypto:2 AES_CM_128_HMAC_SHA1_32 " + Inline(key) + "\r\n"), std::string::npos) << offer;
  }
  EXPECT_EQ(sip::OfferSdp(40002, "").find("crypto"), std::string::npos);
}

TEST(SipSdp, SrtpTakenFromTheAnswer) {
  const sip::SrtpKey theirs = KeyOf(99);
  const std::string key = Inline(theirs);
  using S = sip::SrtpSuite;
  const struct {
    const char* name;
    std::string media;
    bool audio;                // a choice at all
    std::optional<S> suite;    // the SRTP it took
  } cases[] = {
      {"SAVP, the 80-bit tag", "m=audio 3000 RTP/SAVP 0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 " + key + "\r\n", true,
       S::kAesCm128HmacSha1_80},
      {"SAVP, the 32-bit tag only", "m=audio 3000 RTP/SAVP 0\r\na=crypto:2 AES_CM_128_HMAC_SHA1_32 " + key + "\r\n",
       true, S::kAesCm128HmacSha1_32},
      {"AVP with crypto (best effort)", "m=audio 3000 RTP/AVP 0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 " + key + "\r\n",
       true, S::kAesCm128HmacSha1_80},
      {"a lifetime is fine", "m=audio 3000 RTP/SAVP 0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 " + key + "|2^31\r\n",
       true, S::kAesCm128HmacSha1_80},
      {"the first usable line",
       "m=audio 3000 RTP/SAVP 0\r\na=crypto:7 AES_CM_128_HMAC_SHA1_80 " + key +
           "\r\na=crypto:2 AES_CM_128_HMAC_SHA1_32 " + key + "\r\n",
       true, S::kAesCm128HmacSha1_32},
      {"AVP clear", "m=audio 3000 RTP/AVP 0\r\n", true, std::nullopt},
      {"AVP, a tag we never offered", "m=audio 3000 RTP/AVP 0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_32 " + key + "\r\n",
       true, std::nullopt},
      {"SAVP without crypto", "m=audio 3000 RTP/SAVP 0\r\n", false, std::nullopt},
      {"SAVP, another suite", "m=audio 3000 RTP/SAVP 0\r\na=crypto:1 AES_256_CM_HMAC_SHA1_80 " + key + "\r\n", false,
       std::nullopt},
      {"SAVP, an MKI", "m=audio 3000 RTP/SAVP 0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 " + key + "|2^20|1:4\r\n",
       false, std::nullopt},
      {"SAVP, session parameters",
       "m=audio 3000 RTP/SAVP 0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 " + key + " UNENCRYPTED_SRTP\r\n", false,
       std::nullopt},
      {"SAVP, a short key", "m=audio 3000 RTP/SAVP 0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:AAAA\r\n", false,
       std::nullopt},
      {"SAVP, no inline", "m=audio 3000 RTP/SAVP 0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 " + key.substr(7) + "\r\n",
       false, std::nullopt},
      {"crypto of the session, not the stream",
       "a=crypto:1 AES_CM_128_HMAC_SHA1_80 " + key + "\r\nm=audio 3000 RTP/SAVP 0\r\n", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = sip::ChooseMedia(Answer(c.media));
    ASSERT_EQ(m.has_value(), c.audio);
    if (!m) continue;
    ASSERT_EQ(m->srtp.has_value(), c.suite.has_value());
    if (!m->srtp) continue;
    EXPECT_EQ(m->srtp->suite, *c.suite);
    EXPECT_EQ(m->srtp->key, theirs);
  }
}

}  // namespace
