/*
 * Supplies the default operations and the word wrap that formats share. Added text goes through
 * the virtual AddChar one character at a time, while the wrap reads ahead with NextChar and steps
 * back with SetTextPosition.
 */
#include "msgbase/message_base.h"

namespace msgbase {

bool MessageBase::BaseExists() { return false; }
void MessageBase::AddText(std::string_view text) {
  for (char c : text) AddChar(c);
}
void MessageBase::AddLine(std::string_view text) {
  AddText(text);
  AddChar('\r');
}
void MessageBase::AddKludge(std::string_view line) { AddLine(line); }
uint32_t MessageBase::GetReplySibling() { return 0; }
void MessageBase::SetReplySibling(uint32_t) {}
void MessageBase::MarkForExport(bool) {}
uint32_t MessageBase::GetDisplayNumber() { return GetMessageNumber(); }

std::string MessageBase::WrapTextLine(uint8_t width, char skip, bool* wrapped) {
  *wrapped = false;
  std::string line;
  if (width == 0) return line;
  size_t last_space = std::string::npos;  // index in `line`
  uint32_t after_space = 0;               // text position just after it
  while (!TextEnded()) {
    char c = NextChar();
    if (c == '\r') return line;
    if (c == '\n' || (skip != 0 && c == skip)) continue;
    line.push_back(c);
    if (c == ' ') {
      last_space = line.size() - 1;
      after_space = GetTextPosition();
    }
    if (line.size() >= width) {
      // A line that fills the width exactly and ends there is not wrapped.
      uint32_t here = GetTextPosition();
      // Looks one character ahead: a carriage return is consumed with its line, and anything else
      // is put back.
      if (!TextEnded() && NextChar() == '\r') return line;
      SetTextPosition(here);
      *wrapped = true;
      if (last_space != std::string::npos) {
        // Rereads the word that was cut. At width 10, "hello brave" stops at "hello brav", returns
        // "hello" and resumes at the "b".
        if (last_space + 1 < line.size()) SetTextPosition(after_space);
        line.resize(last_space);
      }
      return line;
    }
  }
  return line;
}

}  // namespace msgbase
