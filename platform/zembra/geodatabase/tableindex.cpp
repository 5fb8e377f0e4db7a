// The equality index: searches "FIELD = value" repeated over one field,
// answered from an index of its values kept in memory (each store's where
// clause scans every row). The index is made at the second such search of a
// field and dropped at any change to the class; a field whose store compares
// or orders otherwise than the index would is left to the store, so the rows
// found and their order are the store's own. A whole number written as a
// text ('12') finds a whole-number field's rows, as every store compares it.
#include "tableinternal.h"

#include <cpl_string.h>
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

namespace gdb {

namespace {

// A where clause that is one equality between a field, bare or in double
// quotes, and a text in single quotes or a plain number.
struct Equality {
  std::string field;
  bool quoted = false;
  bool text = false;
  std::string literal;  // the text without its quotes, or the number as written
};

bool ParseEquality(const std::string& w, Equality* e) {
  const size_t n = w.size();
  size_t i = 0;
  auto digit = [&] { return i < n && w[i] >= '0' && w[i] <= '9'; };
  auto space = [&] {
    while (i < n && (w[i] == ' ' || w[i] == '\t' || w[i] == '\n' || w[i] == '\r')) ++i;
  };
  auto quoted = [&](char q, std::string* out) {
    if (i >= n || w[i] != q) return false;
    for (++i; i < n; ++i) {
      if (w[i] == q) {
        if (i + 1 < n && w[i + 1] == q) {
          *out += q;
          ++i;
          continue;
        }
        ++i;
        return true;
      }
      *out += w[i];
    }
    return false;
  };
  space();
  if (i < n && w[i] == '"') {
    if (!quoted('"', &e->field) || e->field.empty()) return false;
    e->quoted = true;
  } else {
    const size_t start = i;
    while (i < n && (std::isalnum(static_cast<unsigned char>(w[i])) || w[i] == '_')) ++i;
    if (i == start || std::isdigit(static_cast<unsigned char>(w[start]))) return false;
    e->field = w.substr(start, i - start);
  }
  space();
  if (i >= n || w[i] != '=') return false;
  ++i;
  space();
  if (i < n && w[i] == '\'') {
    if (!quoted('\'', &e->literal)) return false;
    e->text = true;
  } else {
    const size_t start = i;
    if (i < n && w[i] == '-') ++i;
    if (!digit()) return false;
    while (digit()) ++i;
    if (i < n && w[i] == '.')
      for (++i; digit();) ++i;
    if (i < n && (w[i] == 'e' || w[i] == 'E')) {
      ++i;
      if (i < n && (w[i] == '+' || w[i] == '-')) ++i;
      if (!digit()) return false;
      while (digit()) ++i;
    }
    e->literal = w.substr(start, i - start);
  }
  space();
  return i == n;
}

// Keys of the index: a text (in ASCII lower case where the store compares
// texts so), a whole number or a double.
std::string TextKey(std::string text, bool foldCase) {
  if (foldCase)
    for (char& c : text)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return "s" + text;
}
std::string IntegerKey(long long v) { return "i" + std::to_string(v); }
std::string DoubleKey(double v) {
  if (v == 0) v = 0;  // -0 equals 0
  char bytes[sizeof v];
  std::memcpy(bytes, &v, sizeof v);
  return "d" + std::string(bytes, sizeof v);
}

// The key a literal compares equal to in a field of the type; false where the
// store would convert it in a way the index does not follow. A literal no
// value of the field can equal gives an empty key.
bool LiteralKey(const Equality& e, OGRFieldType type, bool foldCase, std::string* key) {
  key->clear();
  if (type == OFTString) {
    if (!e.text) return false;
    *key = TextKey(e.literal, foldCase);
    return true;
  }
  if (e.text) {
    // A whole number's own text, as a tool writes an id it read: every store
    // compares it with a whole-number field as that number.
    const std::string& t = e.literal;
    if (type != OFTInteger && type != OFTInteger64) return false;
    const size_t sign = !t.empty() && t[0] == '-' ? 1 : 0, digits = t.size() - sign;
    // Leading zeros, blanks, signs or exponents are left to the store, as is a
    // number a double would round.
    if (digits == 0 || digits > 15 || t.find_first_not_of("0123456789", sign) != std::string::npos ||
        (t[sign] == '0' && (digits > 1 || sign)))
      return false;
    *key = IntegerKey(std::strtoll(t.c_str(), nullptr, 10));
    return true;
  }
  constexpr double kExact = 9007199254740992.0;  // 2^53: every whole number below it is a double
  const bool whole = e.literal.find_first_of(".eE") == std::string::npos;
  long long i = 0;
  double d = 0;
  if (whole) {
    errno = 0;
    i = std::strtoll(e.literal.c_str(), nullptr, 10);
    if (errno == ERANGE) return false;
  } else {
    d = CPLStrtod(e.literal.c_str(), nullptr);
    if (!std::isfinite(d)) return false;
  }
  if (type == OFTInteger || type == OFTInteger64) {
    if (whole) {
      *key = IntegerKey(i);
    } else if (d == std::floor(d)) {
      if (std::fabs(d) >= kExact) return false;
      *key = IntegerKey(static_cast<long long>(d));
    }
    return true;
  }
  if (type == OFTReal) {
    if (whole && std::fabs(static_cast<double>(i)) >= kExact) return false;
    *key = DoubleKey(whole ? static_cast<double>(i) : d);
    return true;
  }
  return false;
}

// Whether the store's "=" on the field gives what the index gives: the
// values GDAL reads, compared as OGR's SQL compares them (texts without
// regard to ASCII case), as SQLite does (bytes, unless the table declares a
// collation), or as the server does. A store index on the field may hand out
// its rows in another order: such a field is left to the store.
bool Indexable(TableCore& core, OGRLayerH layer, int column, bool* foldCase) {
  OGRFieldDefnH d = OGR_FD_GetFieldDefn(OGR_L_GetLayerDefn(layer), column);
  const OGRFieldType type = OGR_Fld_GetType(d);
  if (type != OFTString && type != OFTInteger && type != OFTInteger64 && type != OFTReal) return false;
  const std::string name = Lower(OGR_Fld_GetNameRef(d));
  auto anyFile = [](const std::string& folder, const std::function<bool(const std::string&)>& match) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
      if (match(Lower(entry.path().filename().string()))) return true;
    return ec.value() != 0;
  };
  *foldCase = false;
  switch (core.store->kind()) {
    case WsKind::Shapefile: {
      *foldCase = true;
      const std::string base = Lower(core.schema.name);
      return !anyFile(core.store->path(),
                      [&](const std::string& f) { return f == base + ".ind" || f == base + ".idm"; });
    }
    case WsKind::FileGDB: {
      *foldCase = true;
      const std::string tail = "." + name + ".atx";
      return !anyFile(core.store->path(), [&](const std::string& f) {
        return f.size() > tail.size() && f.compare(f.size() - tail.size(), tail.size(), tail) == 0;
      });
    }
    case WsKind::TextFile:
    case WsKind::InMemory: *foldCase = true; return true;
    case WsKind::Personal: {
      // Asked of SQLite itself: GDAL first builds the spatial index of every
      // class made and not yet synced before it runs a statement, and an index
      // made before a tool's rows are in is then kept up row by row.
      sqlite3* db = core.store->Sqlite();
      sqlite3_stmt* statement = nullptr;
      std::string sql;
      if (db &&
          sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master WHERE type = 'table' AND lower(name) = lower(?)", -1,
                             &statement, nullptr) == SQLITE_OK &&
          sqlite3_bind_text(statement, 1, OGR_L_GetName(layer), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
          sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0))
        sql = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      sqlite3_finalize(statement);
      return !sql.empty() && Upper(sql).find("COLLATE") == std::string::npos;
    }
    case WsKind::Postgres: {
      const std::string plain = PostgresPlainColumn(*core.store, layer, OGR_Fld_GetNameRef(d));
      return plain == (type == OFTString ? "text" : type == OFTReal ? "double" : "integer");
    }
    case WsKind::Vpf: return false;
  }
  return false;
}

// SQLite's file change counter, read from the file as it is (no statement,
// no lock): every commit of a database in rollback-journal mode changes it,
// whichever program made it. False where it cannot tell (write-ahead log).
bool ChangeCounter(sqlite3* db, unsigned* counter) {
  sqlite3_file* file = nullptr;
  if (!db || sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
      !file->pMethods)
    return false;
  unsigned char header[28];
  if (file->pMethods->xRead(file, header, sizeof header, 0) != SQLITE_OK) return false;
  if (header[18] != 1 || header[19] != 1) return false;
  *counter = unsigned(header[24]) << 24 | unsigned(header[25]) << 16 | unsigned(header[26]) << 8 | header[27];
  return true;
}

// The pager's data version while the connection holds a read transaction:
// in a rollback journal a commit waits for every reader's lock, so no other
// program commits while it lasts, and a transaction begun after another's
// commit finds the file changed and takes a new version. False outside one.
bool ReadTransactionVersion(sqlite3* db, unsigned* version) {
  if (!db || sqlite3_txn_state(db, "main") < SQLITE_TXN_READ) return false;
  return sqlite3_file_control(db, "main", SQLITE_FCNTL_DATA_VERSION, version) == SQLITE_OK;
}

// Whether the file's change counter is still the index's: read from the file
// unless the connection has held one read transaction since it was last
// found so. `counter` takes what was read (the index's own when not read).
bool Unchanged(sqlite3* db, EqualityIndex& x, unsigned* counter) {
  unsigned version = 0;
  const bool inTransaction = ReadTransactionVersion(db, &version);
  if (x.inTransaction && inTransaction && version == x.dataVersion) {
    *counter = x.counter;
    return true;
  }
  // The version is taken before the file is read: a transaction that began
  // in between would hold one the counter was not read in.
  x.inTransaction = false;
  if (!ChangeCounter(db, counter) || *counter != x.counter) return false;
  x.inTransaction = inTransaction;
  x.dataVersion = version;
  return true;
}

// Rows a GeoPackage's index holds whole: a class of at most so many rows,
// and so many bytes of them (a feature object costs about its stored bytes
// and kHeldRowCost more).
constexpr GIntBig kMaxHeldRows = 250000;

// The bound on rows held, fewer with OX_HELD_ROWS (for tests: a search of a
// small class that goes to SQLite as one of a large class does).
GIntBig MaxHeldRows() {
  static const GIntBig bound = [] {
    const char* text = std::getenv("OX_HELD_ROWS");
    char* end = nullptr;
    const long long v = text && *text ? std::strtoll(text, &end, 10) : -1;
    return end && *end == 0 && v >= 0 && v < kMaxHeldRows ? GIntBig(v) : kMaxHeldRows;
  }();
  return bound;
}
constexpr size_t kMaxHeldBytes = size_t(64) << 20;
constexpr size_t kHeldRowCost = 256;

bool ByKey(const std::pair<std::string, GIntBig>& a, const std::pair<std::string, GIntBig>& b) {
  return a.first < b.first;
}

// One pass over the class reading the field alone, or each row whole where
// the index holds them; `count` is the class's rows when known (else -1).
bool BuildEqualityIndex(OGRLayerH layer, int column, bool hold, GIntBig count, EqualityIndex* x) {
  OGRFeatureDefnH defn = OGR_L_GetLayerDefn(layer);
  const OGRFieldType type = OGR_Fld_GetType(OGR_FD_GetFieldDefn(defn, column));
  std::vector<std::string> names;
  if (OGR_FD_GetFieldCount(defn) <= kMaxIgnoredFields)
    for (int i = 0; i < OGR_FD_GetFieldCount(defn); ++i)
      if (i != column) names.push_back(OGR_Fld_GetNameRef(OGR_FD_GetFieldDefn(defn, i)));
  names.push_back("OGR_GEOMETRY");
  std::vector<const char*> ptrs;
  for (auto& n : names) ptrs.push_back(n.c_str());
  ptrs.push_back(nullptr);
  QuietGdal quiet;
  OGR_L_SetAttributeFilter(layer, nullptr);
  OGR_L_SetSpatialFilter(layer, nullptr);
  OGR_L_SetIgnoredFields(layer, hold ? nullptr : ptrs.data());
  OGR_L_ResetReading(layer);
  std::vector<std::pair<std::string, GIntBig>> rows;
  std::unordered_map<GIntBig, FeaturePtr> held;
  // Sized once: grown row by row they move or rehash every entry again and again.
  if (count > 0) rows.reserve(size_t(count));
  if (hold && count > 0) held.reserve(size_t(count));
  size_t heldBytes = 0;
  while (FeaturePtr owned{OGR_L_GetNextFeature(layer)}) {
    OGRFeatureH f = owned.get();
    if (hold) {
      OGRGeometryH g = OGR_F_GetGeometryRef(f);
      heldBytes += kHeldRowCost + StoredSize(f) + (g ? size_t(OGR_G_WkbSize(g)) : 0);
      if (heldBytes > kMaxHeldBytes) {
        hold = false;
        held.clear();
      }
    }
    if (!OGR_F_IsFieldSetAndNotNull(f, column)) continue;
    std::string key;
    if (type == OFTString) {
      key = TextKey(OGR_F_GetFieldAsString(f, column), x->foldCase);
    } else if (type == OFTReal) {
      const double v = OGR_F_GetFieldAsDouble(f, column);
      if (std::isnan(v)) continue;
      key = DoubleKey(v);
    } else {
      key = IntegerKey(OGR_F_GetFieldAsInteger64(f, column));
    }
    rows.emplace_back(std::move(key), OGR_F_GetFID(f));
    if (hold) held.emplace(OGR_F_GetFID(f), std::move(owned));
  }
  const bool failed = CPLGetLastErrorType() == CE_Failure;
  GdalError();
  OGR_L_SetIgnoredFields(layer, nullptr);
  OGR_L_ResetReading(layer);
  if (failed) return false;
  std::stable_sort(rows.begin(), rows.end(), ByKey);
  x->rows = std::move(rows);
  x->held = std::move(held);
  return true;
}

}  // namespace

// The rows a search "FIELD = value" finds, in the order the store's own
// search gives them, from the field's index; the index is made at the second
// such search of the field and dropped at any change to the class. False
// where the store must answer.
bool LookUpEquality(TableCore& core, OGRLayerH layer, const std::string& where, std::vector<GIntBig>* fids,
                    int* indexColumn, bool* unchecked) {
  Equality e;
  if (!ParseEquality(where, &e)) return false;
  const ClassSchema& s = core.schema;
  const int i = s.FindField(e.field);
  if (i < 0 || i == s.oidIndex || i == s.shapeIndex) return false;
  const int column = s.fields[size_t(i)].ogrIndex;
  OGRFeatureDefnH defn = OGR_L_GetLayerDefn(layer);
  if (column < 0 || column >= OGR_FD_GetFieldCount(defn)) return false;
  const std::string columnName = OGR_Fld_GetNameRef(OGR_FD_GetFieldDefn(defn, column));
  // PostgreSQL takes a quoted name as spelled; the other stores any case.
  if (!IEquals(columnName, e.field) || (e.quoted && core.store->kind() == WsKind::Postgres && columnName != e.field))
    return false;
  const OGRFieldType type = OGR_Fld_GetType(OGR_FD_GetFieldDefn(defn, column));
  EqualityIndex& x = core.equality[column];
  const unsigned long writes = core.store->writesTo(s.name);
  // Another program's commit to the GeoPackage may have changed the class.
  unsigned counter = 0;
  sqlite3* db = core.store->kind() == WsKind::Personal ? core.store->Sqlite() : nullptr;
  // A caller that reads the rows from the index checks it then, once.
  const bool later = unchecked && x.writes == writes && x.built && x.watched && !x.held.empty();
  if (x.writes != writes || (x.built && x.watched && !later && !Unchanged(db, x, &counter))) {
    x = EqualityIndex();
    x.writes = writes;
  }
  unsigned version = 0;
  const bool inTransaction = !x.built && ReadTransactionVersion(db, &version);
  const bool watched = x.built ? x.watched : ChangeCounter(db, &counter);
  if (!x.checked) {
    x.checked = true;
    x.refused = !Indexable(core, layer, column, &x.foldCase);
  }
  std::string key;
  if (x.refused || !LiteralKey(e, type, x.foldCase, &key)) return false;
  if (!x.built) {
    if (++x.searches < 2) return false;
    const GIntBig count = watched ? OGR_L_GetFeatureCount(layer, FALSE) : -1;
    const bool hold = count >= 0 && count <= MaxHeldRows();
    if (!BuildEqualityIndex(layer, column, hold, count, &x)) {
      x.refused = true;
      return false;
    }
    x.built = true;
    x.watched = watched;
    x.counter = counter;
    x.inTransaction = watched && inTransaction;
    x.dataVersion = version;
    // The rows found are read by id all over the table: within SQLite's
    // default page cache of 2 MB a larger table's pages are read again and again.
    core.store->GrowPageCache(16LL << 20);
  }
  fids->clear();
  if (!key.empty())
    for (auto [it, end] =
             std::equal_range(x.rows.begin(), x.rows.end(), std::pair<std::string, GIntBig>(key, 0), ByKey);
         it != end; ++it)
      fids->push_back(it->second);
  *indexColumn = column;
  if (unchecked) *unchecked = later;
  return true;
}

bool IndexStands(TableCore& core, int column) {
  auto index = core.equality.find(column);
  if (column < 0 || index == core.equality.end()) return false;
  EqualityIndex& x = index->second;
  sqlite3* db = core.store->kind() == WsKind::Personal ? core.store->Sqlite() : nullptr;
  unsigned counter = 0;
  return x.built && x.writes == core.Writes() && (!x.watched || Unchanged(db, x, &counter));
}

FeaturePtr HeldRow(TableCore& core, int column, GIntBig fid, bool checked) {
  auto index = core.equality.find(column);
  if (column < 0 || index == core.equality.end()) return FeaturePtr();
  EqualityIndex& x = index->second;
  if (!x.built || x.held.empty() || x.writes != core.Writes()) return FeaturePtr();
  // Another program may have committed since the search.
  unsigned counter = 0;
  if (!checked && !Unchanged(core.store->Sqlite(), x, &counter)) return FeaturePtr();
  auto it = x.held.find(fid);
  return FeaturePtr(it == x.held.end() ? nullptr : OGR_F_Clone(it->second.get()));
}

}  // namespace gdb
