// Rows written into PostgreSQL through GDAL, which writes each double as its
// 15 significant digits: a float8 holds every double, so those that need more
// are set again exactly. GDAL makes a date column `timestamp with time zone`,
// which reads a date of no zone in the session's zone of the writer: the
// columns of dates are made without one.
#pragma once

#include "gdb.h"

#include <string>
#include <vector>

namespace gdb {

// After f was created or set in layer of store (any kind; only PostgreSQL is
// touched): the doubles GDAL wrote short are stored exactly. `what` names
// the table in a failure.
HRESULT KeepDoublesExact(Store& store, OGRLayerH layer, OGRFeatureH f, const std::string& what);

// The date-and-time columns of a table just made in PostgreSQL (or just
// added to it), GDAL's `timestamp with time zone`, become `timestamp
// without time zone`, as the dates written into them hold no zone. `what`
// names the table in a failure.
HRESULT DatesWithoutZone(Store& store, OGRLayerH layer, const std::vector<std::string>& columns,
                         const std::string& what);

}  // namespace gdb
