// The controls of a dialog. Each view has bounds relative to its dialog's
// top left corner (the frame takes row 0 and column 0), draws itself into a
// CellBuffer and exchanges its data as raw bytes:
//   input line of maximum length N   N+1 bytes, a counted string
//   radio buttons, check boxes       2 bytes, a little-endian word
//   static text, label, button       nothing
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tui/cell_buffer.h"
#include "tui/event.h"
#include "tui/geometry.h"

namespace tui {

class Dialog;

class View {
 public:
  explicit View(Rect bounds) : bounds_(bounds) {}
  virtual ~View() = default;
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  const Rect& bounds() const { return bounds_; }
  Dialog* owner() const { return owner_; }
  void set_owner(Dialog* d) { owner_ = d; }
  void set_help_ctx(uint16_t h) { help_ctx_ = h; }
  bool Focused() const;

  virtual bool Selectable() const { return false; }
  // The help context that the status line shows the hint of.
  virtual uint16_t HelpCtx() const { return help_ctx_; }

  // `origin` is the screen cell of the view's own top left corner.
  virtual void Draw(CellBuffer& buf, Point origin) const = 0;
  // A key while the view has the focus; clear the event when used.
  virtual void HandleKey(Event& ev) { (void)ev; }
  // The hot-key round after the focused view: Alt with a hot letter, or a
  // plain letter the focused view did not take. Clear the event when used.
  virtual void HandleHotKey(Event& ev) { (void)ev; }
  // A button press at `local` (relative to the view); the dialog has
  // already focused a selectable view.
  virtual void HandleMouseDown(Point local) { (void)local; }
  virtual void FocusChanged(bool focused) { (void)focused; }
  // Where the hardware cursor stands while the view has the focus.
  virtual bool Cursor(Point* local, bool* overwrite) const {
    (void)local;
    (void)overwrite;
    return false;
  }

  virtual size_t DataSize() const { return 0; }
  virtual void GetData(uint8_t* out) const { (void)out; }
  virtual void SetData(const uint8_t* in) { (void)in; }

 private:
  Rect bounds_;
  Dialog* owner_ = nullptr;
  uint16_t help_ctx_ = 0;
};

// Text in 0x70, wrapped at the view's width.
class StaticText : public View {
 public:
  StaticText(Rect bounds, std::string text) : View(bounds), text_(std::move(text)) {}
  void Draw(CellBuffer& buf, Point origin) const override;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// A caption with a hot letter that moves the focus to its link; drawn bright
// while the link has the focus.
class Label : public View {
 public:
  Label(Rect bounds, std::string text, View* link)
      : View(bounds), text_(std::move(text)), link_(link) {}
  void Draw(CellBuffer& buf, Point origin) const override;
  void HandleHotKey(Event& ev) override;
  void HandleMouseDown(Point local) override;
  View* link() const { return link_; }

 private:
  std::string text_;
  View* link_;
};

// One line of text of at most max_len bytes, scrolled when wider than the
// field (arrows at the ends show hidden text). Entering the field selects the
// whole text; typing then replaces it.
class InputLine : public View {
 public:
  InputLine(Rect bounds, int max_len);
  bool Selectable() const override { return true; }
  void Draw(CellBuffer& buf, Point origin) const override;
  void HandleKey(Event& ev) override;
  void HandleMouseDown(Point local) override;
  void FocusChanged(bool focused) override;
  bool Cursor(Point* local, bool* overwrite) const override;
  size_t DataSize() const override { return size_t(max_len_) + 1; }
  void GetData(uint8_t* out) const override;
  void SetData(const uint8_t* in) override;

  const std::string& text() const { return data_; }
  void SetText(const std::string& t);
  // A field for a number: a typed character other than a digit is taken
  // and dropped, never put into the text.
  void SetDigitsOnly(bool digits_only) { digits_only_ = digits_only; }
  int cur_pos() const { return cur_pos_; }
  int first_pos() const { return first_pos_; }
  int sel_start() const { return sel_start_; }
  int sel_end() const { return sel_end_; }
  bool overwrite() const { return overwrite_; }
  void SelectAll(bool enable);

 private:
  bool CanScroll(int delta) const;
  void DeleteSelection();
  void AdjustFirst();
  void Store();  // the text into raw_

  int max_len_;
  bool digits_only_ = false;
  std::string data_;
  int cur_pos_ = 0, first_pos_ = 0, sel_start_ = 0, sel_end_ = 0;
  bool overwrite_ = false;
  // The field's N character bytes as a Pascal string buffer holds them:
  // the text in front, and past it whatever an earlier, longer text left.
  std::vector<uint8_t> raw_;
};

// A push button: the default one answers Enter (a focused button does while
// it has the focus); the bottom row and last column hold its shadow.
class Button : public View {
 public:
  Button(Rect bounds, std::string title, uint16_t command, bool is_default)
      : View(bounds), title_(std::move(title)), command_(command), is_default_(is_default) {}
  bool Selectable() const override { return true; }
  void Draw(CellBuffer& buf, Point origin) const override;
  void HandleKey(Event& ev) override;
  void HandleHotKey(Event& ev) override;
  void HandleMouseDown(Point local) override;
  void Press();
  bool is_default() const { return is_default_; }
  uint16_t command() const { return command_; }
  const std::string& title() const { return title_; }
  void set_title(std::string title) { title_ = std::move(title); }

 private:
  std::string title_;
  uint16_t command_;
  bool is_default_;
};

// Items in columns of the view's height. The item under the cursor is `sel`;
// the group reports its help context plus sel.
class Cluster : public View {
 public:
  Cluster(Rect bounds, std::vector<std::string> items);
  bool Selectable() const override { return true; }
  uint16_t HelpCtx() const override;
  void Draw(CellBuffer& buf, Point origin) const override;
  void HandleKey(Event& ev) override;
  void HandleHotKey(Event& ev) override;
  void HandleMouseDown(Point local) override;
  bool Cursor(Point* local, bool* overwrite) const override;
  size_t DataSize() const override { return 2; }
  void GetData(uint8_t* out) const override;
  void SetData(const uint8_t* in) override;

  uint16_t value() const { return value_; }
  int sel() const { return sel_; }
  int count() const { return int(items_.size()); }

 protected:
  virtual bool Marked(int item) const = 0;
  virtual void Press(int item) = 0;
  virtual void MovedTo(int item) { (void)item; }
  virtual const char* Icon() const = 0;  // e.g. " ( ) "
  virtual uint8_t Marker() const = 0;    // e.g. 7 (•)
  void MoveSel(int item);

  std::vector<std::string> items_;
  uint16_t value_ = 0;
  int sel_ = 0;

 private:
  int Column(int item) const;
  int Row(int item) const;
  int FindSel(Point local) const;
};

// One choice: the word holds the index of the chosen item. A value without an
// item shows none marked and is given back unchanged until the user picks.
class RadioButtons : public Cluster {
 public:
  using Cluster::Cluster;
  void SetData(const uint8_t* in) override;

 protected:
  bool Marked(int item) const override { return value_ == item; }
  void Press(int item) override { value_ = uint16_t(item); }
  void MovedTo(int item) override { value_ = uint16_t(item); }
  const char* Icon() const override { return " ( ) "; }
  uint8_t Marker() const override { return 7; }
};

// Independent boxes: bit i of the word is item i; other bits are kept.
class CheckBoxes : public Cluster {
 public:
  using Cluster::Cluster;

 protected:
  bool Marked(int item) const override { return (value_ >> item) & 1; }
  void Press(int item) override { value_ ^= uint16_t(1u << item); }
  const char* Icon() const override { return " [ ] "; }
  uint8_t Marker() const override { return 'X'; }
};

}  // namespace tui
