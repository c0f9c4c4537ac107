/*
 * Draws the controls of a dialog and turns keys and clicks into changes of their state. Draw
 * paints at a screen origin given by the caller, while mouse points are relative to the view's own
 * corner. Focus changes and button commands go through the owner, which also knows the default
 * button. A handler that uses a key clears the event, and an uncleared event is still open to
 * others. GetData and SetData carry the values of input lines and clusters as raw bytes.
 */
#include "tui/view.h"

#include <algorithm>

#include "os/bytes.h"
#include "tui/dialog.h"
#include "tui/keys.h"

namespace tui {
namespace {

// Default colours of the grey dialog.
constexpr uint8_t kTextAttr = 0x70;
constexpr uint8_t kLabelAttr = 0x70;
constexpr uint8_t kLabelLightAttr = 0x7F;
constexpr uint8_t kLabelHotAttr = 0x7E;
constexpr uint8_t kInputAttr = 0x1F;
constexpr uint8_t kInputSelAttr = 0x2F;
constexpr uint8_t kInputArrowAttr = 0x1A;
constexpr uint8_t kButtonAttr = 0x20;
constexpr uint8_t kButtonDefaultAttr = 0x2B;
constexpr uint8_t kButtonFocusAttr = 0x2F;
constexpr uint8_t kButtonHotAttr = 0x2E;
constexpr uint8_t kButtonShadowAttr = 0x70;
constexpr uint8_t kClusterAttr = 0x30;
constexpr uint8_t kClusterSelAttr = 0x3F;
constexpr uint8_t kClusterHotAttr = 0x3E;

constexpr uint8_t kLeftArrow = 0x11;
constexpr uint8_t kRightArrow = 0x10;

// True for Alt + `hot`, or the plain letter `hot` when `plain` is allowed.
bool MatchesHot(const Event& ev, uint8_t hot, bool plain) {
  if (hot == 0 || ev.kind != EventKind::kKey) return false;
  // AltLetter gives upper case, so `hot` must be upper case as well: Alt-X is 0x1078, whose low
  // byte 'x' becomes 'X'.
  if (key::AltLetter(ev.key) == hot) return true;
  // Alt-Space needs its own test, because AltLetter gives 0x20 for it and not 0xF0.
  if (hot == 0xF0 && ev.key == key::kAltSpace) return true;
  return plain && ev.key < 0x100 && ev.key >= 32 && UpperCase(uint8_t(ev.key)) == hot;
}

}  // namespace

bool View::Focused() const { return owner_ && owner_->focused() == this; }

// --- StaticText ---

void StaticText::Draw(CellBuffer& buf, Point o) const {
  const Rect& b = bounds();
  buf.Fill({o.x, o.y, o.x + b.width(), o.y + b.height()}, ' ', kTextAttr);
  int w = b.width();
  // A negative width must not get past here either: the cast to size_t below would make it a huge
  // length.
  if (w <= 0) return;
  size_t pos = 0;
  for (int row = 0; row < b.height() && pos < text_.size(); ++row) {
    // Lines break after w characters, not between words: 25 characters in a width of 10 give rows
    // of 10, 10 and 5.
    std::string_view line = std::string_view(text_).substr(pos, size_t(w));
    buf.PutText(o.x, o.y + row, line, kTextAttr);
    pos += line.size();
  }
}

// --- Label ---

void Label::Draw(CellBuffer& buf, Point o) const {
  bool light = link_ && link_->Focused();
  uint8_t attr = light ? kLabelLightAttr : kLabelAttr;
  buf.Fill({o.x, o.y, o.x + bounds().width(), o.y + 1}, ' ', attr);
  buf.PutCText(o.x + 1, o.y, text_, attr, kLabelHotAttr, bounds().width() - 1);
}

void Label::HandleHotKey(Event& ev) {
  if (!MatchesHot(ev, HotLetter(text_), true)) return;
  // The key counts as used even when the linked view cannot take the focus.
  if (link_ && link_->Selectable() && owner()) owner()->Focus(link_);
  ev.Clear();
}

void Label::HandleMouseDown(Point) {
  if (link_ && link_->Selectable() && owner()) owner()->Focus(link_);
}

// --- InputLine ---

InputLine::InputLine(Rect bounds, int max_len)
    : View(bounds), max_len_(std::clamp(max_len, 0, 255)), raw_(size_t(max_len_), 0) {}

void InputLine::Store() {
  // raw_ holds the whole field of max_len_ bytes, and just the part under the text is replaced.
  // When "abc" becomes "ab", the old c stays behind it and GetData still writes it out, with a
  // length byte of 2.
  std::copy(data_.begin(), data_.end(), raw_.begin());
}

void InputLine::SetText(const std::string& t) {
  data_ = t.substr(0, size_t(max_len_));
  Store();
  SelectAll(Focused());
}

void InputLine::SetData(const uint8_t* in) {
  // A length byte above max_len_ is cut down to it. The max_len_ bytes after it are copied
  // whatever the length says, so `in` must hold max_len_ + 1 bytes.
  size_t len = std::min<size_t>(in[0], size_t(max_len_));
  std::copy(in + 1, in + 1 + max_len_, raw_.begin());
  data_.assign(reinterpret_cast<const char*>(in + 1), len);
  // Filling in the data selects the whole text, focused or not, so a long
  // text shows its end until the field has been visited and left.
  SelectAll(true);
}

void InputLine::GetData(uint8_t* out) const {
  out[0] = uint8_t(data_.size());
  std::copy(raw_.begin(), raw_.end(), out + 1);
}

void InputLine::SelectAll(bool enable) {
  sel_start_ = 0;
  sel_end_ = enable ? int(data_.size()) : 0;
  cur_pos_ = sel_end_;
  // The outer two columns are kept for the arrows, which leaves width - 2 for text. With 30
  // characters in a width of 12 the cursor goes to 30 and first_pos_ to 20, showing characters 20
  // to 29.
  first_pos_ = std::max(0, cur_pos_ - bounds().width() + 2);
}

void InputLine::FocusChanged(bool focused) { SelectAll(focused); }

bool InputLine::CanScroll(int delta) const {
  if (delta < 0) return first_pos_ > 0;
  if (delta > 0) return int(data_.size()) - first_pos_ + 2 > bounds().width();
  return false;
}

void InputLine::DeleteSelection() {
  if (sel_start_ < sel_end_) {
    data_.erase(size_t(sel_start_), size_t(sel_end_ - sel_start_));
    cur_pos_ = sel_start_;
  }
  sel_start_ = sel_end_ = 0;
}

void InputLine::AdjustFirst() {
  // Keeps first_pos_ between cur_pos_ - width + 2 and cur_pos_, so that the cursor stays inside
  // the field.
  if (first_pos_ > cur_pos_) first_pos_ = cur_pos_;
  int i = cur_pos_ - bounds().width() + 2;
  if (first_pos_ < i) first_pos_ = i;
  if (first_pos_ < 0) first_pos_ = 0;
}

void InputLine::HandleKey(Event& ev) {
  if (ev.kind != EventKind::kKey) return;
  int len = int(data_.size());
  uint16_t k = ev.key;
  bool used = true;
  switch (k) {
    case key::kLeft:
      if (cur_pos_ > 0) --cur_pos_;
      sel_start_ = sel_end_ = 0;
      break;
    case key::kRight:
      if (cur_pos_ < len) ++cur_pos_;
      sel_start_ = sel_end_ = 0;
      break;
    case key::kHome:
      cur_pos_ = 0;
      sel_start_ = sel_end_ = 0;
      break;
    case key::kEnd:
      cur_pos_ = len;
      sel_start_ = sel_end_ = 0;
      break;
    case key::kBackspace:
      // Turbo Vision's Backspace ignores the selection: on entry, with the
      // whole text selected, it takes only the last character away.
      if (cur_pos_ > 0) {
        data_.erase(size_t(cur_pos_ - 1), 1);
        --cur_pos_;
        // The text scrolls along with the cursor, which so keeps its screen column until the start
        // of the text is in view.
        if (first_pos_ > 0) --first_pos_;
      }
      sel_start_ = sel_end_ = 0;
      break;
    case key::kDel:
      if (sel_start_ < sel_end_)
        DeleteSelection();
      else if (cur_pos_ < len)
        data_.erase(size_t(cur_pos_), 1);
      break;
    case key::kIns:
      overwrite_ = !overwrite_;
      break;
    case key::kCtrlY:
      data_.clear();
      cur_pos_ = 0;
      sel_start_ = sel_end_ = 0;
      break;
    default:
      if (k >= 32 && k < 0x100 && digits_only_ && (k < '0' || k > '9')) {
        // Refused: the key goes no further, the text stays as it is.
      } else if (k >= 32 && k < 0x100) {
        DeleteSelection();
        // Text typed over a scrolled selection shows from its start.
        if (first_pos_ > cur_pos_) first_pos_ = cur_pos_;
        // The character under the cursor goes first, so a full field can still be typed over. At
        // the end of a full field nothing is removed and the new character is dropped.
        if (overwrite_ && cur_pos_ < int(data_.size())) data_.erase(size_t(cur_pos_), 1);
        if (int(data_.size()) < max_len_) {
          data_.insert(data_.begin() + cur_pos_, char(k));
          ++cur_pos_;
        }
      } else {
        used = false;
      }
  }
  if (!used) return;
  AdjustFirst();
  Store();
  ev.Clear();
}

void InputLine::HandleMouseDown(Point local) {
  int w = bounds().width();
  if (local.x == 0 && CanScroll(-1)) {
    --first_pos_;
    // The cursor is pulled into the visible part; otherwise AdjustFirst would scroll straight back
    // to it.
    cur_pos_ = std::max(first_pos_, std::min(cur_pos_, first_pos_ + w - 2));
  } else if (local.x == w - 1 && CanScroll(1)) {
    ++first_pos_;
    cur_pos_ = std::max(first_pos_, std::min(cur_pos_, first_pos_ + w - 2));
  } else {
    // Column 1 shows character first_pos_, so a click on column 4 with first_pos_ at 20 puts the
    // cursor at 23.
    cur_pos_ = std::clamp(local.x - 1 + first_pos_, 0, int(data_.size()));
  }
  sel_start_ = sel_end_ = 0;
  AdjustFirst();
}

void InputLine::Draw(CellBuffer& buf, Point o) const {
  int w = bounds().width();
  buf.Fill({o.x, o.y, o.x + w, o.y + 1}, ' ', kInputAttr);
  if (w > 2 && first_pos_ < int(data_.size()))
    buf.PutText(o.x + 1, o.y, std::string_view(data_).substr(size_t(first_pos_)), kInputAttr,
                w - 2);
  if (CanScroll(1)) buf.Put(o.x + w - 1, o.y, kRightArrow, kInputArrowAttr);
  if (Focused()) {
    if (CanScroll(-1)) buf.Put(o.x, o.y, kLeftArrow, kInputArrowAttr);
    // The selection is cut to the visible columns: 0 to 30 with first_pos_ = 20 and w = 12 becomes
    // 0 to 10.
    int l = std::max(0, sel_start_ - first_pos_);
    int r = std::min(w - 2, sel_end_ - first_pos_);
    for (int x = l; x < r; ++x) buf.SetAttr(o.x + 1 + x, o.y, kInputSelAttr);
  }
}

bool InputLine::Cursor(Point* local, bool* overwrite) const {
  *local = {cur_pos_ - first_pos_ + 1, 0};
  *overwrite = overwrite_;
  return true;
}

// --- Button ---

void Button::Draw(CellBuffer& buf, Point o) const {
  // The hot letter keeps its colour whether the button is plain, default or
  // focused.
  uint8_t attr = kButtonAttr, hot = kButtonHotAttr;
  if (Focused()) {
    attr = kButtonFocusAttr;
  } else if (owner() && owner()->IsDefault(this)) {
    attr = kButtonDefaultAttr;
  }
  int w = bounds().width(), h = bounds().height();
  int s = w - 1;
  // The last row is shadow, so the title is centred on the rows above it: row 0 for a height of 2
  // or 3, row 1 for 4.
  int t = h / 2 - 1;
  for (int y = 0; y <= h - 2; ++y) {
    buf.Fill({o.x, o.y + y, o.x + w, o.y + y + 1}, ' ', attr);
    buf.Put(o.x, o.y + y, ' ', kButtonShadowAttr);
    // Half blocks make the shadow look thinner than a cell: a lower half beside the top row, upper
    // halves along the bottom row.
    buf.Put(o.x + s, o.y + y, y == 0 ? 0xDC : 0xDB, kButtonShadowAttr);
    if (y == t) {
      // With w = 12 and a title of 2 letters, s is 11 and l is 4, so the title starts at column 5.
      int l = std::max(1, (s - CStrLen(title_) - 1) / 2);
      buf.PutCText(o.x + 1 + l, o.y + y, title_, attr, hot, s - 1 - l);
    }
  }
  if (h >= 1) {
    buf.Fill({o.x, o.y + h - 1, o.x + 2, o.y + h}, ' ', kButtonShadowAttr);
    buf.Fill({o.x + 2, o.y + h - 1, o.x + s + 1, o.y + h}, 0xDF, kButtonShadowAttr);
  }
}

void Button::Press() {
  if (owner()) owner()->Command(command_);
}

void Button::HandleKey(Event& ev) {
  if (ev.IsKey(' ')) {
    // Cleared before Press, so the key is already used up while the command runs.
    ev.Clear();
    Press();
  }
}

void Button::HandleHotKey(Event& ev) {
  if (!MatchesHot(ev, HotLetter(title_), true)) return;
  ev.Clear();
  Press();
}

void Button::HandleMouseDown(Point local) {
  // The right column and the bottom row are shadow, and a click there does nothing.
  if (local.x < bounds().width() - 1 && local.y < bounds().height() - 1) Press();
}

// --- Cluster ---

Cluster::Cluster(Rect bounds, std::vector<std::string> items)
    : View(bounds), items_(std::move(items)) {}

uint16_t Cluster::HelpCtx() const {
  uint16_t h = View::HelpCtx();
  // The items' help contexts follow on from the group's own: 100 with sel_ = 2 gives 102. A group
  // without one stays at 0.
  return h == 0 ? 0 : uint16_t(h + sel_);
}

int Cluster::Row(int item) const {
  int h = std::max(1, bounds().height());
  // Items run down the columns: with h = 3, item 4 is in row 1 of the second column.
  return item % h;
}

int Cluster::Column(int item) const {
  int h = std::max(1, bounds().height());
  if (item < h) return 0;
  // Adds up the widest label of each column before the item's, plus 6: 5 cells ahead of the label
  // and one blank after it. Starting col at -6 makes the first column come out at 0. With h = 2
  // and labels of 4, 7 and 3 letters, item 2 starts at 7 + 6 = 13.
  int width = 0, col = -6, l = 0;
  for (int i = 0; i <= item; ++i) {
    if (i % h == 0) {
      col += width + 6;
      width = 0;
    }
    if (i < count()) l = CStrLen(items_[size_t(i)]);
    if (l > width) width = l;
  }
  return col;
}

int Cluster::FindSel(Point p) const {
  int h = std::max(1, bounds().height());
  if (p.x < 0 || p.y < 0 || p.x >= bounds().width() || p.y >= h) return -1;
  int i = 0;
  while (i + h < count() && p.x >= Column(i + h)) i += h;
  // Here i is the top item of the column under the point. A point below the last item of a short
  // column gives -1.
  int s = i + p.y;
  return s < count() ? s : -1;
}

void Cluster::MoveSel(int item) {
  // The index is not checked here, so callers must pass an existing item.
  sel_ = item;
  MovedTo(item);
}

void Cluster::Draw(CellBuffer& buf, Point o) const {
  int w = bounds().width(), h = bounds().height();
  for (int i = 0; i < h; ++i) {
    buf.Fill({o.x, o.y + i, o.x + w, o.y + i + 1}, ' ', kClusterAttr);
    for (int cur = i; cur < count(); cur += h) {
      int col = Column(cur);
      if (col >= w) continue;
      uint8_t attr = (cur == sel_ && Focused()) ? kClusterSelAttr : kClusterAttr;
      // Fills up to the right edge; the columns further right then paint over their own part.
      buf.Fill({o.x + col, o.y + i, o.x + w, o.y + i + 1}, ' ', attr);
      buf.PutText(o.x + col, o.y + i, Icon(), attr, w - col);
      if (col + 2 < w) buf.Put(o.x + col + 2, o.y + i, Marked(cur) ? Marker() : ' ', attr);
      if (col + 5 < w)
        buf.PutCText(o.x + col + 5, o.y + i, items_[size_t(cur)], attr, kClusterHotAttr,
                     w - col - 5);
    }
  }
}

bool Cluster::Cursor(Point* local, bool* overwrite) const {
  *local = {Column(sel_) + 2, Row(sel_)};
  *overwrite = false;
  return true;
}

void Cluster::HandleKey(Event& ev) {
  if (ev.kind != EventKind::kKey || count() == 0) return;
  int h = std::max(1, bounds().height());
  int n = count();
  switch (ev.key) {
    case key::kUp:
      MoveSel((sel_ - 1 + n) % n);
      break;
    case key::kDown:
      MoveSel((sel_ + 1) % n);
      break;
    case key::kRight: {
      int s = sel_ + h;
      if (s >= n) {
        // Past the last column, Right goes on to the next row of the first one: with h = 3 and 8
        // items, item 7 gives 10, then 11 % 3 = 2. The bottom row wraps to item 0.
        s = (s + 1) % h;
        if (s >= n) s = 0;
      }
      MoveSel(s);
      break;
    }
    case key::kLeft: {
      int s = sel_ - h;
      // In the first column Left steps to the item before, and from item 0 to the last one.
      if (s < 0) s = (sel_ - 1 + n) % n;
      MoveSel(s);
      break;
    }
    case ' ':
      Press(sel_);
      break;
    default:
      // A plain hot letter of one of the group's own items.
      for (int i = 0; i < n; ++i) {
        if (MatchesHot(ev, HotLetter(items_[size_t(i)]), true)) {
          MoveSel(i);
          Press(i);
          ev.Clear();
          return;
        }
      }
      return;
  }
  ev.Clear();
}

void Cluster::HandleHotKey(Event& ev) {
  for (int i = 0; i < count(); ++i) {
    if (MatchesHot(ev, HotLetter(items_[size_t(i)]), true)) {
      // Another view may have the focus when a hot key comes, so the group takes it before the
      // item is moved to and pressed.
      if (owner()) owner()->Focus(this);
      MoveSel(i);
      Press(i);
      ev.Clear();
      return;
    }
  }
}

void Cluster::HandleMouseDown(Point local) {
  int s = FindSel(local);
  if (s < 0) return;
  MoveSel(s);
  Press(s);
}

void Cluster::GetData(uint8_t* out) const { bytes::PutU16(out, value_); }

void Cluster::SetData(const uint8_t* in) {
  value_ = bytes::GetU16(in);
  sel_ = 0;
}

// Here the value is the index of an item, so the cursor can start on it: among three items, value
// 2 puts it on item 2 and value 3 on item 0.
void RadioButtons::SetData(const uint8_t* in) {
  value_ = bytes::GetU16(in);
  // A value without an item leaves the cursor on the first item, so that the
  // hint names a real choice; nothing is marked until the user picks.
  sel_ = value_ < count() ? int(value_) : 0;
}

}  // namespace tui
