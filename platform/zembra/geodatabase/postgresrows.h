// Rows written into PostgreSQL through GDAL, which writes each double as its
// 15 significant digits: a float8 holds every double, so those that need more
// are set again exactly.
#pragma once

#include "gdb.h"

#include <string>

namespace gdb {

// After f was created or set in layer of store (any kind; only PostgreSQL is
// touched): the doubles GDAL wrote short are stored exactly. `what` names
// the table in a failure.
HRESULT KeepDoublesExact(Store& store, OGRLayerH layer, OGRFeatureH f, const std::string& what);

}  // namespace gdb
