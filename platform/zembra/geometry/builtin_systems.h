// The systems veskGeometry makes without PROJ: their parts as the projection
// database of the build gives them (written by tools/builtin_systems).
#pragma once

namespace vg {

struct BuiltInSystem {
  const char* definition;  // WKT, as the server keeps a system's definition
  const char* name;
  const char* datumName;
  long datumCode;
  const char* spheroidName;
  long spheroidCode;
  double semiMajorAxis, semiMinorAxis, flattening;
};

extern const BuiltInSystem c_wgs84;

}  // namespace vg
