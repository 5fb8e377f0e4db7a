// ATL's point type.
#pragma once

#include <windows.h>

#ifndef OXRT_POINT_DEFINED
#define OXRT_POINT_DEFINED
// Holds a pair of LONG coordinates, with a value class over it that defaults to 0, 0, compares
// both coordinates and shifts in place by signed offsets.
typedef struct tagPOINT {
  LONG x;
  LONG y;
} POINT;
#endif

class CPoint : public tagPOINT {
 public:
  CPoint() : tagPOINT{0, 0} {}
  CPoint(int initX, int initY) : tagPOINT{initX, initY} {}
  CPoint(POINT p) : tagPOINT(p) {}
  bool operator==(const POINT& o) const { return x == o.x && y == o.y; }
  bool operator!=(const POINT& o) const { return !(*this == o); }
  void Offset(int dx, int dy) {
    x += dx;
    y += dy;
  }
};
