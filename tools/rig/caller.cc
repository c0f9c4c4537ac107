/*
 * Gives Peer a descriptor to talk through, a pty master or one end of a socket pair, and detaches
 * Peer before that descriptor is closed.
 */
#include "tools/rig/caller.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace rig {

ScriptedCaller::ScriptedCaller(int cols, int rows, Encoding encoding)
    : Peer(cols, rows, encoding, true), line_(cols, rows) {
  Attach(line_.master());
}

ScriptedCaller::~ScriptedCaller() { Detach(); }

void ScriptedCaller::HangUp() {
  Detach();
  line_.CloseMaster();
}

SocketCaller::SocketCaller(int cols, int rows, Encoding encoding) : Peer(cols, rows, encoding, true) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
    throw std::runtime_error(std::string("socketpair: ") + strerror(errno));
  own_ = sv[0];
  child_ = sv[1];
  child_number_ = sv[1];
  Attach(own_);
}

SocketCaller::~SocketCaller() {
  Detach();
  CloseChildEnd();
  if (own_ >= 0) close(own_);
}

void SocketCaller::CloseChildEnd() {
  if (child_ >= 0) close(child_);
  // The -1 marks this end as closed, so a second call or the destructor cannot close a number the
  // system has since reused.
  child_ = -1;
}

void SocketCaller::HangUp() {
  Detach();
  if (own_ >= 0) close(own_);
  own_ = -1;
}

}  // namespace rig
