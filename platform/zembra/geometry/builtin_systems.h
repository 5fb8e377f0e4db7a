// What veskGeometry knows of the projection database without PROJ, as the
// database of the build gives it (written by tools/builtin_systems).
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

// Concatenated operations between geographic 2D systems whose steps share no
// area of use, as "AUTHORITY:CODE", ending in null: PROJ cannot run them
// longitude first, so they are no transformations of the factory.
extern const char* const c_disjointOperations[];

}  // namespace vg
