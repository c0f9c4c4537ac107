// A list of text rows with a bar on the chosen one, scrolled to keep it in
// view: Up, Down, PgUp, PgDn, Home and End move the bar, a click chooses a
// row. Enter, Insert and Delete go to the program's handlers (each optional),
// which may run dialogs of their own. The last column shows where the view
// stands in the list when it does not fit.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tui/view.h"

namespace tui {

class ListView : public View {
 public:
  ListView(Rect bounds, std::vector<std::string> rows);
  bool Selectable() const override { return true; }
  void Draw(CellBuffer& buf, Point origin) const override;
  void HandleKey(Event& ev) override;
  void HandleMouseDown(Point local) override;

  void SetRows(std::vector<std::string> rows);
  const std::vector<std::string>& rows() const { return rows_; }
  int sel() const { return sel_; }  // -1 when the list is empty
  int top() const { return top_; }
  void Select(int row);

  std::function<void(int row)> on_enter;  // not called for an empty list
  std::function<void()> on_insert;
  std::function<void(int row)> on_delete;  // not called for an empty list
  // Attribute of a row's cells (its normal look); the bar is drawn over it.
  std::function<uint8_t(int row)> row_attr;

 private:
  void Scroll();
  std::vector<std::string> rows_;
  int sel_ = -1, top_ = 0;
};

}  // namespace tui
