// Points and rectangles of the text screen, in character cells.
#pragma once

namespace tui {

struct Point {
  int x = 0;
  int y = 0;
};

// (ax, ay)-(bx, by) with the right and bottom edges exclusive, as the
// dialog tables write them.
struct Rect {
  int ax = 0, ay = 0, bx = 0, by = 0;

  int width() const { return bx - ax; }
  int height() const { return by - ay; }
  bool Contains(Point p) const { return p.x >= ax && p.x < bx && p.y >= ay && p.y < by; }
};

}  // namespace tui
