/*
 * Draws a row of key hints and turns keys or clicks on them into commands. Draw and Translate both
 * walk the items from the left, giving each its text length plus 2 columns, so their arithmetic
 * has to stay in step.
 */
#include "tui/status_line.h"

namespace tui {
namespace {

constexpr uint8_t kNormalAttr = 0x70;
constexpr uint8_t kHotAttr = 0x74;

}  // namespace

StatusLine::StatusLine(Rect bounds, std::vector<StatusItem> items)
    : bounds_(bounds), items_(std::move(items)) {}

std::string StatusLine::Hint(uint16_t) const { return {}; }

void StatusLine::Draw(CellBuffer& buf, uint16_t help_ctx) const {
  int y = bounds_.ay;
  buf.Fill({bounds_.ax, y, bounds_.bx, y + 1}, ' ', kNormalAttr);
  int w = bounds_.width();
  int i = 0;
  for (const StatusItem& it : items_) {
    int l = CStrLen(it.text);
    if (i + l >= w) break;
    buf.PutCText(bounds_.ax + i + 1, y, it.text, kNormalAttr, kHotAttr);
    i += l + 2;
  }
  // Items of lengths 12 and 4 end at i = 14 + 6 = 20: the bar goes there and the hint starts at
  // 22, cut to the w - 22 columns left.
  if (i < w - 2) {
    std::string hint = Hint(help_ctx);
    if (!hint.empty()) {
      buf.Put(bounds_.ax + i, y, 0xB3, kNormalAttr);
      i += 2;
      buf.PutText(bounds_.ax + i, y, hint, kNormalAttr, w - i);
    }
  }
}

uint16_t StatusLine::Translate(const Event& ev) const {
  if (ev.kind == EventKind::kKey) {
    for (const StatusItem& it : items_)
      if (it.key == ev.key) return it.command;
    return 0;
  }
  if (ev.kind == EventKind::kMouseDown && ev.mouse.y == bounds_.ay) {
    int i = 0;
    for (const StatusItem& it : items_) {
      int l = CStrLen(it.text) + 2;
      int x = ev.mouse.x - bounds_.ax;
      if (x >= i && x < i + l) return it.command;
      i += l;
    }
  }
  return 0;
}

}  // namespace tui
