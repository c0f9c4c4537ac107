/*
 * Draws rows of text and moves the bar and the scroll position in answer to keys and clicks.
 * Movement goes through Select, which clamps the row and then lets Scroll bring it into the
 * window; SetRows ends the same way. A key without a handler leaves the event uncleared.
 */
#include "tui/list_view.h"

#include <algorithm>

#include "tui/keys.h"

namespace tui {
namespace {

constexpr uint8_t kNormal = 0x30;
constexpr uint8_t kFocusedBar = 0x2F;
constexpr uint8_t kBar = 0x3E;
constexpr uint8_t kScrollAttr = 0x31;

}  // namespace

ListView::ListView(Rect bounds, std::vector<std::string> rows) : View(bounds) { SetRows(std::move(rows)); }

void ListView::SetRows(std::vector<std::string> rows) {
  rows_ = std::move(rows);
  // The bar stays on its row if that still exists: from row 9, a new list of 4 rows puts it on row
  // 3. The -1 of an empty list is clamped to 0 once rows arrive.
  sel_ = rows_.empty() ? -1 : std::clamp(sel_, 0, int(rows_.size()) - 1);
  Scroll();
}

void ListView::Select(int row) {
  if (rows_.empty()) return;
  sel_ = std::clamp(row, 0, int(rows_.size()) - 1);
  Scroll();
}

void ListView::Scroll() {
  const int h = std::max(bounds().height(), 1);
  if (sel_ < 0) {
    top_ = 0;
    return;
  }
  if (sel_ < top_) top_ = sel_;
  // With h = 5, top_ = 0 and sel_ = 7 the top becomes 3, so row 7 is the last one shown.
  if (sel_ >= top_ + h) top_ = sel_ - h + 1;
  top_ = std::clamp(top_, 0, std::max(0, int(rows_.size()) - h));
}

void ListView::Draw(CellBuffer& buf, Point o) const {
  const int w = bounds().width(), h = bounds().height();
  const bool scroll = int(rows_.size()) > h;
  const int text_w = scroll ? w - 1 : w;
  for (int y = 0; y < h; ++y) {
    const int row = top_ + y;
    uint8_t attr = kNormal;
    if (row < int(rows_.size()) && row_attr) attr = row_attr(row);
    if (row == sel_) attr = Focused() ? kFocusedBar : kBar;
    buf.Fill({o.x, o.y + y, o.x + text_w, o.y + y + 1}, ' ', attr);
    if (row < int(rows_.size())) buf.PutText(o.x + 1, o.y + y, rows_[size_t(row)], attr, text_w - 1);
  }
  if (scroll) {
    // Arrows at the ends, the thumb where the bar stands.
    for (int y = 0; y < h; ++y) buf.Put(o.x + w - 1, o.y + y, 0xB1, kScrollAttr);
    buf.Put(o.x + w - 1, o.y, 0x1E, kScrollAttr);
    buf.Put(o.x + w - 1, o.y + h - 1, 0x1F, kScrollAttr);
    if (h > 2) {
      const int n = int(rows_.size());
      // The thumb runs from 1 to h - 2, between the arrows: with h = 10, 101 rows and sel_ = 50 it
      // is 1 + 50 * 7 / 100 = 4.
      const int thumb = 1 + (sel_ < 0 ? 0 : int(int64_t(sel_) * (h - 3) / std::max(n - 1, 1)));
      buf.Put(o.x + w - 1, o.y + thumb, 0xFE, kScrollAttr);
    }
  }
}

void ListView::HandleKey(Event& ev) {
  const int h = std::max(bounds().height(), 1);
  const int n = int(rows_.size());
  switch (ev.key) {
    case key::kUp: Select(sel_ - 1); break;
    case key::kDown: Select(sel_ + 1); break;
    case key::kPgUp: Select(sel_ - h); break;
    case key::kPgDn: Select(sel_ + h); break;
    case key::kHome: Select(0); break;
    case key::kEnd: Select(n - 1); break;
    case key::kEnter:
      if (!on_enter) return;
      if (sel_ >= 0) on_enter(sel_);
      break;
    case key::kIns:
      if (!on_insert) return;
      on_insert();
      break;
    case key::kDel:
      if (!on_delete) return;
      if (sel_ >= 0) on_delete(sel_);
      break;
    default: return;
  }
  ev.Clear();
}

void ListView::HandleMouseDown(Point local) {
  if (local.y >= 0 && top_ + local.y < int(rows_.size())) Select(top_ + local.y);
}

}  // namespace tui
