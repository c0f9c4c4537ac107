// A scripted callee for the early-media tests: a small SIP user agent on
// UDP that registers at the provider as `user`, answers each INVITE with
// 183 Session Progress and an SDP answer, and plays a recording to the
// caller as G.711 RTP, one packet every 20 ms. Debian's baresip sends no
// audio before it answers, so the test rig speaks for itself here.
//
// What it does after the 183 is its script: the recording once, then
// silence; a final response after a while (a late 486), or none. A CANCEL
// is answered 200 and the INVITE 487, and the audio stops.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/sippeers/sip_peers.h"

namespace sippeers {

struct CalleeScript {
  std::vector<int16_t> audio;  // 8 kHz linear samples
  int final_status = 0;        // sent this long after the 183; 0: never
  int final_after_ms = 0;
  std::string final_reason;    // a Reason header value for it ("" none)
  bool srtp = false;           // answer RTP/SAVP with a key of its own, and send SRTP
};

class EarlyMediaCallee {
 public:
  // The name of the callee's thread.
  static constexpr const char* kThreadName = "em-callee";

  // Registers at 127.0.0.1:`provider_port`; throws when it cannot.
  EarlyMediaCallee(const std::string& user, int provider_port, CalleeScript script);
  ~EarlyMediaCallee();
  EarlyMediaCallee(const EarlyMediaCallee&) = delete;
  EarlyMediaCallee& operator=(const EarlyMediaCallee&) = delete;

  // The callee has received a request of `method` (INVITE, CANCEL, ACK, BYE).
  bool WaitForRequest(const std::string& method, Duration timeout);
  int Requests(const std::string& method);
  // RTP packets sent so far, and the monotonic time the first one left.
  uint64_t PacketsSent() const { return sent_; }
  std::chrono::steady_clock::time_point FirstPacketAt();

 private:
  struct Dialog;
  void Run();
  void Handle(const std::string& msg);
  void Respond(const Dialog& d, int status, const std::string& reason, const std::string& extra,
               const std::string& body);
  void SendTo(const std::string& text);
  void PlayTick(std::chrono::steady_clock::time_point now);

  std::string user_;
  int provider_port_;
  CalleeScript script_;
  int sip_fd_ = -1, rtp_fd_ = -1;
  int sip_port_ = 0, rtp_port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> requests_;  // methods received, in order
  bool registered_ = false;
  std::chrono::steady_clock::time_point first_packet_{};
  std::atomic<uint64_t> sent_{0};

  // Thread only.
  struct Dialog {
    std::vector<std::string> vias;
    std::vector<std::string> record_routes;
    std::string from, to, call_id, cseq;
    std::string to_tag;
    bool active = false;      // between the 183 and a final response
    bool ulaw = true;
    std::string rtp_host;
    int rtp_port = 0;
    std::chrono::steady_clock::time_point progress_at{};
    bool final_sent = false;
  } dialog_;
  void* srtp_ = nullptr;  // the libsrtp2 context of the call's stream
  size_t play_pos_ = 0;
  uint16_t seq_ = 1;
  uint32_t timestamp_ = 0;
  std::chrono::steady_clock::time_point next_packet_{};
  int branch_ = 0;
};

}  // namespace sippeers
