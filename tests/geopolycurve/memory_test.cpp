// What a GeoPolyline or GeoPolygon keeps once the caller let its enhanced
// geometry go: its own copy of it, and no buffers of that size beside it.
// The heap is counted by this program's operator new and delete, which the
// servers' allocations reach too.
#include "geopoly_support.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

using namespace geopoly_test;

namespace {

std::atomic<long long> g_liveBytes{0};

void* Counted(size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  g_liveBytes += (long long)malloc_usable_size(p);
  return p;
}

void Uncounted(void* p) {
  if (!p) return;
  g_liveBytes -= (long long)malloc_usable_size(p);
  std::free(p);
}

}  // namespace

void* operator new(size_t n) { return Counted(n); }
void* operator new[](size_t n) { return Counted(n); }
void operator delete(void* p) noexcept { Uncounted(p); }
void operator delete[](void* p) noexcept { Uncounted(p); }
void operator delete(void* p, size_t) noexcept { Uncounted(p); }
void operator delete[](void* p, size_t) noexcept { Uncounted(p); }
// COM objects are made with the forms that answer null.
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try {
    return Counted(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  try {
    return Counted(n);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p, const std::nothrow_t&) noexcept { Uncounted(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Uncounted(p); }

namespace {

struct Shape {
  const char* name;
  bool polygon;
  std::vector<LatLon> vertices;
};

// One build after another of a shape at a 100 m step (some 10,000 vertices),
// each enhanced geometry let go before the next is asked for, as a caller
// drawing a moving line does.
struct Measured {
  long long output = 0;  // the bytes the last enhanced geometry took
  long long held = 0;    // what the object holds once it is let go
  HRESULT hr = S_OK;
};

Measured Measure(const Shape& shape) {
  Measured m;
  CComPtr<IUnknown> input =
      shape.polygon ? As<IUnknown>(MakePolygon(shape.vertices)) : As<IUnknown>(MakePolyline({shape.vertices}));
  CComPtr<IGeoPolygon> polygon = shape.polygon ? NewGeoPolygon() : nullptr;
  CComPtr<IGeoPolyline> polyline = shape.polygon ? nullptr : NewGeoPolyline();
  const long long before = g_liveBytes;
  for (int build = 0; build < 3 && SUCCEEDED(m.hr); ++build) {
    CComPtr<IUnknown> enhanced;
    if (shape.polygon) {
      CComPtr<IPolygon> out;
      m.hr = polygon->put_MaxStepSize(100);
      if (SUCCEEDED(m.hr)) m.hr = polygon->put_Polygon(As<IPolygon>(input));
      if (SUCCEEDED(m.hr)) m.hr = polygon->get_EnhancedPolygon(&out);
      enhanced = As<IUnknown>(out);
    } else {
      CComPtr<IPolyline> out;
      m.hr = polyline->put_MaxStepSize(100);
      if (SUCCEEDED(m.hr)) m.hr = polyline->put_Polyline(As<IPolyline>(input));
      if (SUCCEEDED(m.hr)) m.hr = polyline->get_EnhancedPolyline(&out);
      enhanced = As<IUnknown>(out);
    }
    const long long withOutput = g_liveBytes;
    enhanced.Release();
    m.output = withOutput - g_liveBytes;
    m.held = g_liveBytes - before;
  }
  return m;
}

}  // namespace

TEST(GeoPolycurveMemory, AnObjectWhoseOutputWasDroppedHoldsNoMoreThanItsOutput) {
  const Shape shapes[] = {
      {"a line of one long edge", false, {{10, 20}, {19, 20}}},
      {"a line of many edges", false, {{10, 20}, {11, 21}, {12, 20}, {13, 21}, {14, 20}, {15, 21}, {16, 20}}},
      {"a ring", true, {{10, 20}, {13, 20}, {13, 23}, {10, 23}}},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const Measured m = Measure(shape);
    ASSERT_EQ(S_OK, m.hr);
    ASSERT_GT(m.output, 100000) << "an output large enough to tell";
    // The object's own copy of the enhanced geometry, with its input and a
    // little room for the objects around them.
    EXPECT_LE(m.held, m.output + m.output / 4) << "output " << m.output << " bytes";
  }
}
