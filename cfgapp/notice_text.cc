#include "cfgapp/notice_text.h"

#include <algorithm>

namespace cfgapp {

std::vector<std::string> WrapNoticeText(const std::string& text, size_t width) {
  // A line end in the text starts a line of its own.
  if (size_t nl = text.find('\n'); nl != std::string::npos) {
    std::vector<std::string> lines = WrapNoticeText(text.substr(0, nl), width);
    for (std::string& l : WrapNoticeText(text.substr(nl + 1), width)) lines.push_back(std::move(l));
    return lines;
  }
  std::vector<std::string> lines;
  std::string rest = text;
  while (rest.size() > width) {
    // The last break that leaves a line of at most `width`: after ": "
    // (a name and what became of it), else at a space (which is dropped) or
    // after a '/'.
    size_t cut = rest.rfind(": ", width - 1);
    if (cut != std::string::npos) {
      cut += 1;
    } else {
      for (size_t i = width; i > 0; --i) {
        if (rest[i] == ' ' || rest[i - 1] == '/') {
          cut = i;
          break;
        }
      }
    }
    if (cut == std::string::npos || cut == 0) cut = width;
    lines.push_back(rest.substr(0, cut));
    rest.erase(0, cut);
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
  }
  if (!rest.empty() || lines.empty()) lines.push_back(rest);
  return lines;
}

DialogDef NoticeWithText(const DialogDef& notice, const std::string& text, tui::Rect desktop) {
  constexpr size_t kLineWidth = 70;
  DialogDef out = notice;
  auto first_text = std::find_if(out.controls.begin(), out.controls.end(),
                                 [](const ControlDef& c) { return c.kind == ControlKind::kStaticText; });
  if (first_text == out.controls.end()) return out;
  // Copied, because the erase below moves or destroys the control it comes from.
  const tui::Rect at = first_text->bounds;
  out.controls.erase(std::remove_if(out.controls.begin(), out.controls.end(),
                                    [](const ControlDef& c) { return c.kind == ControlKind::kStaticText; }),
                     out.controls.end());

  const std::vector<std::string> lines = WrapNoticeText(text, kLineWidth);
  size_t longest = 0;
  for (const std::string& l : lines) longest = std::max(longest, l.size());
  const int extra_rows = int(lines.size()) - 1;
  // The text keeps its margins: as far from the right edge as the table's
  // text from the left one.
  int width = std::max(notice.bounds.width(), int(longest) + 2 * at.ax);
  width = std::min(width, desktop.width());
  const int height = std::min(notice.bounds.height() + extra_rows, desktop.height());
  if (width > notice.bounds.width()) {
    out.bounds.ax = (desktop.width() - width) / 2;
    out.bounds.bx = out.bounds.ax + width;
  }
  out.bounds.by = out.bounds.ay + height;
  // The height is already limited to the desktop's, so moving the box up cannot take its top above
  // row 0.
  if (out.bounds.by > desktop.height()) {
    out.bounds.ay = desktop.height() - height;
    out.bounds.by = desktop.height();
  }
  for (ControlDef& c : out.controls) {
    if (c.kind != ControlKind::kButton) continue;
    c.bounds.ay += extra_rows;
    c.bounds.by += extra_rows;
    if (width > notice.bounds.width()) {
      const int w = c.bounds.width();
      c.bounds.ax = (width - w) / 2;
      c.bounds.bx = c.bounds.ax + w;
    }
  }
  std::vector<ControlDef> texts;
  for (size_t i = 0; i < lines.size(); ++i) {
    ControlDef c;
    c.kind = ControlKind::kStaticText;
    c.bounds = {at.ax, at.ay + int(i), at.ax + std::max(at.width(), int(lines[i].size())), at.ay + int(i) + 1};
    c.text = lines[i];
    texts.push_back(c);
  }
  out.controls.insert(out.controls.begin(), texts.begin(), texts.end());
  return out;
}

}  // namespace cfgapp
