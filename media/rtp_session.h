// The audio of one SIP call: an RTP session (oRTP) with its own thread,
// bound when the call is dialled so that its port goes into the offer.
//
// Receiving starts when the callee's answer (a 183/180 with SDP for early
// media, or the 200) is known: each packet of the callee's stream is
// decoded to 8 kHz linear samples and handed to the sink. Sending starts
// with Play: one packet every 20 ms on the monotonic clock, the first at
// once, to the answer's address or wherever the callee's own stream comes
// from (rtp_rules.h). No RTCP is sent.
//
// Threads: every member is called from one thread (the SIP stack's); the
// sink runs on the session's own thread and must not block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "media/sdp_choice.h"

namespace fossil::sip {

// Received audio: `samples` linear samples at 8 kHz (160 for a 20 ms
// packet), on the media thread.
using PcmSink = std::function<void(const int16_t* pcm, size_t samples)>;

struct MediaStats {
  uint64_t sent = 0;            // packets sent
  uint64_t received = 0;        // packets of the callee's stream taken
  int64_t play_ns = 0;          // monotonic time Play was called
  int64_t first_sent_ns = 0;    // monotonic time the first packet left
  int64_t late_max_ns = 0;      // the latest a packet left after its time
  uint64_t late_over_2ms = 0;   // packets that left more than 2 ms late
  bool realtime = false;        // the media thread got its real-time priority
};

class MediaSession {
 public:
  // An RTP port on `local_address` (numeric; "0.0.0.0" or "::" for any)
  // within [port_min, port_max] (0, 0: any free port). nullptr, and `err`
  // says why, when none can be bound.
  static std::unique_ptr<MediaSession> Open(const std::string& local_address, int port_min,
                                            int port_max, std::string* err);
  virtual ~MediaSession() = default;

  virtual int LocalPort() const = 0;
  // The callee's answer: receive from (and later send to) it. A new answer
  // starts the stream rules afresh.
  virtual void Connect(const MediaChoice& remote) = 0;
  // Every frame received from now on goes to `sink` (empty: none).
  virtual void SetSink(PcmSink sink) = 0;
  // Sending starts now: `prompt` looped whole while a reading still ends
  // within `max_seconds`, then silence (no prompt: silence).
  virtual void Play(std::shared_ptr<const std::vector<int16_t>> prompt, int max_seconds) = 0;
  // The callee put the call on hold (false: a re-INVITE or UPDATE with
  // sendonly or inactive) or took it back (true). While held nothing is
  // sent; the reading's clock runs on, so it resumes where it would be.
  // Sending is on until told otherwise.
  virtual void SetSending(bool on) = 0;
  virtual MediaStats Stats() const = 0;
};

}  // namespace fossil::sip
