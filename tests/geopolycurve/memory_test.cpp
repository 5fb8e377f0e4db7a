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
#include <string>
#include <thread>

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

// What the object is asked at each build: the enhanced geometry once, as a
// caller drawing a moving line does, or twice, so that it keeps one.
struct Measured {
  long long output = 0;  // the bytes the last enhanced geometry took
  long long held = 0;    // what the object holds once it is let go
  HRESULT hr = S_OK;
};

class Object {
 public:
  explicit Object(const Shape& shape)
      : m_input(shape.polygon ? As<IUnknown>(MakePolygon(shape.vertices))
                              : As<IUnknown>(MakePolyline({shape.vertices}))),
        m_polygon(shape.polygon ? NewGeoPolygon() : nullptr),
        m_polyline(shape.polygon ? nullptr : NewGeoPolyline()) {}

  // A new base geometry at a 100 m step, then its enhanced geometry.
  HRESULT Build(CComPtr<IUnknown>& enhanced) {
    HRESULT hr = S_OK;
    if (m_polygon) {
      CComPtr<IPolygon> out;
      hr = m_polygon->put_MaxStepSize(100);
      if (SUCCEEDED(hr)) hr = m_polygon->put_Polygon(As<IPolygon>(m_input));
      if (SUCCEEDED(hr)) hr = m_polygon->get_EnhancedPolygon(&out);
      enhanced = As<IUnknown>(out);
    } else {
      CComPtr<IPolyline> out;
      hr = m_polyline->put_MaxStepSize(100);
      if (SUCCEEDED(hr)) hr = m_polyline->put_Polyline(As<IPolyline>(m_input));
      if (SUCCEEDED(hr)) hr = m_polyline->get_EnhancedPolyline(&out);
      enhanced = As<IUnknown>(out);
    }
    return hr;
  }

  // The enhanced geometry of the present base geometry once more.
  HRESULT Again(CComPtr<IUnknown>& enhanced) {
    HRESULT hr = S_OK;
    if (m_polygon) {
      CComPtr<IPolygon> out;
      hr = m_polygon->get_EnhancedPolygon(&out);
      enhanced = As<IUnknown>(out);
    } else {
      CComPtr<IPolyline> out;
      hr = m_polyline->get_EnhancedPolyline(&out);
      enhanced = As<IUnknown>(out);
    }
    return hr;
  }

 private:
  CComPtr<IUnknown> m_input;
  CComPtr<IGeoPolygon> m_polygon;
  CComPtr<IGeoPolyline> m_polyline;
};

Measured Measure(const Shape& shape, int asks) {
  Measured m;
  // The densifiers of a thread share one scratch buffer of bounded size,
  // made by the first build on the thread: another object builds first, so
  // what is counted is the object's own.
  {
    Object other(shape);
    CComPtr<IUnknown> enhanced;
    m.hr = other.Build(enhanced);
  }
  Object object(shape);
  const long long before = g_liveBytes;
  for (int build = 0; build < 3 && SUCCEEDED(m.hr); ++build) {
    CComPtr<IUnknown> enhanced;
    m.hr = object.Build(enhanced);
    for (int ask = 1; ask < asks && SUCCEEDED(m.hr); ++ask) {
      enhanced.Release();
      m.hr = object.Again(enhanced);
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
  // Some 10,000 vertices each, and one line of some 78,000, more than a
  // thread keeps scratch room for.
  const Shape shapes[] = {
      {"a line of one long edge", false, {{10, 20}, {19, 20}}},
      {"a line of many edges", false, {{10, 20}, {11, 21}, {12, 20}, {13, 21}, {14, 20}, {15, 21}, {16, 20}}},
      {"a ring", true, {{10, 20}, {13, 20}, {13, 23}, {10, 23}}},
      {"a line along the equator", false, {{0, 0}, {0, 70}}},
  };
  for (const Shape& shape : shapes) {
    for (int asks : {1, 2}) {
      SCOPED_TRACE(std::string(shape.name) + (asks == 1 ? ", asked once" : ", asked twice"));
      const Measured m = Measure(shape, asks);
      ASSERT_EQ(S_OK, m.hr);
      ASSERT_GT(m.output, 100000) << "an output large enough to tell";
      // The object's own copy of the enhanced geometry, with its input and a
      // little room for the objects around them.
      EXPECT_LE(m.held, m.output + m.output / 4) << "output " << m.output << " bytes";
    }
  }
}

// The scratch a thread keeps for its densifiers is bounded: once a line
// longer than that was densified and let go, object and all, nothing of its
// size stays behind. A thread of its own starts without any.
TEST(GeoPolycurveMemory, AThreadKeepsNoScratchTheSizeOfALargeOutput) {
  RegisterServers();
  long long output = 0, kept = 0;
  HRESULT hr = E_FAIL;
  std::thread([&] {
    CoInitialize(nullptr);
    {
      const Shape equator{"a line along the equator", false, {{0, 0}, {0, 70}}};
      const long long before = g_liveBytes;
      {
        Object object(equator);
        CComPtr<IUnknown> enhanced;
        hr = object.Build(enhanced);
        const long long withOutput = g_liveBytes;
        enhanced.Release();
        output = withOutput - g_liveBytes;
      }
      kept = g_liveBytes - before;
    }
    CoUninitialize();
  }).join();
  ASSERT_EQ(S_OK, hr);
  ASSERT_GT(output, 1000000) << "some 78,000 vertices";
  EXPECT_LE(kept, output / 4) << "output " << output << " bytes";
}
