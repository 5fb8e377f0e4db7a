// Shapes drawn in a map system that shows the whole world: a ring or line
// that crosses the system's antimeridian is cut there and drawn on both sides,
// what lies beyond its valid latitudes is clipped off, and a ring closed
// through a pole the system shows as a point loses the spike to it. Only the
// drawing changes: the shapes' own coordinates are left as projected.
#pragma once

#include <memory>

#include "cartoimpl.h"

namespace vcarto {

class SystemFrame {
 public:
  // Null when the system needs nothing of this (a geographic system, one that
  // covers only part of the world, or one that cannot be read).
  static std::shared_ptr<const SystemFrame> For(ISpatialReference* sr);
  ~SystemFrame();
  // Polygons and polylines in map units of the system, changed in place.
  void Fit(DeviceGeometry* g) const;

 private:
  SystemFrame() = default;
  bool ToMap(double lon, double lat, double* x, double* y) const;
  void FitCylindrical(DeviceGeometry* g) const;
  void DropSpikes(DeviceGeometry* g) const;

  void* m_toGeo = nullptr;  // OGRCoordinateTransformationH
  void* m_toMap = nullptr;
  bool m_cylindrical = false;
  double m_lon0 = 0, m_south = -90, m_north = 90;
};

}  // namespace vcarto
