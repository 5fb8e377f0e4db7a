// VPF workspaces: a folder whose VPF tables are read into memory layers, so
// that they are searched and filtered by the same code as every other table.
#include "gdb.h"
#include "vpf.h"

#include <cpl_string.h>
#include <cpl_vsi.h>
#include <oxrt/input_file.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

namespace gdb {

namespace {

bool IsRegular(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Name of a folder entry as VPF media write it: "LAT", "lat.", "LAT.;1".
std::string BareEntryName(std::string n) {
  size_t semi = n.find(';');
  if (semi != std::string::npos && semi > 0) n = n.substr(0, semi);
  while (n.size() > 1 && n.back() == '.') n.pop_back();
  return Lower(n);
}

// The entry of a folder matching one part of a table name, without regard to case.
std::string FindEntry(const std::string& folder, const std::string& part) {
  std::string want = Lower(part);
  StringListPtr owned(VSIReadDir(folder.c_str()));
  char** files = owned.get();
  std::string found;
  for (int i = 0; files && files[i]; ++i) {
    std::string f = files[i];
    if (f == "." || f == "..") continue;
    if (f == part) {
      found = f;
      break;
    }
    if (found.empty() && BareEntryName(f) == want) found = f;
  }
  return found;
}

// The index file beside a table (its name with the last character replaced by
// 'x'), "" when the folder has none.
std::string IndexOf(const std::string& folder, const std::string& table) {
  if (table.empty()) return "";
  const std::string entry = FindEntry(folder, table.substr(0, table.size() - 1) + "x");
  return entry.empty() ? "" : folder + "/" + entry;
}

// Why the index of a table cannot be read, naming both; "" when it can. OGDI
// opens the index with its table: a folder there aborts it, a pipe holds it.
std::string IndexProblem(const std::string& tablePath, const std::string& indexPath) {
  if (indexPath.empty()) return "";
  const std::string why = oxrt::InputFileProblem(indexPath, vpf::kMaxFileBytes);
  return why.empty() ? ""
                     : "VPF table '" + tablePath + "' has an index '" + indexPath + "' that cannot be read: " + why;
}

std::string DateTimeOf(const std::string& t, int* y, int* mo, int* d, int* h, int* mi, int* s) {
  // "YYYYMMDDhhmmss" followed by anything (fractions, zone).
  if (t.size() < 8) return "";
  for (size_t i = 0; i < std::min<size_t>(t.size(), 14); ++i)
    if (!std::isdigit(static_cast<unsigned char>(t[i]))) return "";
  *y = std::stoi(t.substr(0, 4));
  *mo = std::stoi(t.substr(4, 2));
  *d = std::stoi(t.substr(6, 2));
  *h = t.size() >= 10 ? std::stoi(t.substr(8, 2)) : 0;
  *mi = t.size() >= 12 ? std::stoi(t.substr(10, 2)) : 0;
  *s = t.size() >= 14 ? std::stoi(t.substr(12, 2)) : 0;
  if (*mo < 1 || *mo > 12 || *d < 1 || *d > 31 || *h > 23 || *mi > 59 || *s > 60) return "";
  return "ok";
}

}  // namespace

std::vector<std::string> Store::VpfTableNames() {
  std::vector<std::string> out;
  StringListPtr owned(VSIReadDir(m_path.c_str()));
  char** files = owned.get();
  for (int i = 0; files && files[i]; ++i) {
    std::string f = files[i];
    if (f == "." || f == ".." || !IsRegular(m_path + "/" + f)) continue;
    vpf::Table t;
    if (vpf::ReadFile(m_path + "/" + f, &t, nullptr)) out.push_back(BareEntryName(f));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

OGRLayerH Store::VpfLayer(const std::string& rawName) {
  m_loadError.clear();
  // A table of the folder or of a folder below it ("tileref/fbr"); never above.
  std::vector<std::string> parts;
  std::string part;
  for (char c : rawName + "/") {
    if (c == '/' || c == '\\') {
      if (part.empty() || part == "." || part == "..") return nullptr;
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  std::string key = Lower(rawName);
  std::replace(key.begin(), key.end(), '\\', '/');
  if (!m_mem) {
    GDALDriverH mem = GDALGetDriverByName("Memory");
    m_mem.reset(GDALCreate(mem, "vpf", 0, 0, 0, GDT_Unknown, nullptr));
    if (!m_mem) return nullptr;
  }
  if (OGRLayerH l = GDALDatasetGetLayerByName(m_mem.get(), key.c_str())) return l;
  std::string path = m_path;
  for (const auto& p : parts) {
    std::string entry = FindEntry(path, p);
    if (entry.empty()) return nullptr;
    path += "/" + entry;
  }
  if (!IsRegular(path)) return nullptr;
  vpf::Table t;
  std::string why = IndexProblem(path, IndexOf(path.substr(0, path.rfind('/')), parts.back()));
  if (!why.empty() || !vpf::ReadFile(path, &t, &why)) {
    m_loadError = why;
    return nullptr;
  }
  OGRLayerH l = GDALDatasetCreateLayer(m_mem.get(), key.c_str(), nullptr, wkbNone, nullptr);
  if (!l) return nullptr;
  std::vector<OGRFieldType> types;
  for (const auto& c : t.columns) {
    OGRFieldType ft = OFTString;
    OGRFieldSubType sub = OFSTNone;
    int width = 0;
    bool single = c.count == 1;
    switch (c.type) {
      case 'I': ft = single ? OFTInteger : OFTString; break;
      case 'S':
        ft = single ? OFTInteger : OFTString;
        sub = single ? OFSTInt16 : OFSTNone;
        break;
      case 'F':
        ft = single ? OFTReal : OFTString;
        sub = single ? OFSTFloat32 : OFSTNone;
        break;
      case 'R': ft = single ? OFTReal : OFTString; break;
      case 'D': ft = OFTDateTime; break;
      case 'T':
      case 'L':
      case 'M':
      case 'N':
      case 'P': width = c.count > 0 ? c.count : 0; break;
      default: break;
    }
    OGRFieldDefnH fd = OGR_Fld_Create(c.name.c_str(), ft);
    OGR_Fld_SetSubType(fd, sub);
    if (width) OGR_Fld_SetWidth(fd, width);
    if (!c.description.empty()) OGR_Fld_SetAlternativeName(fd, c.description.c_str());
    OGR_L_CreateField(l, fd, TRUE);
    OGR_Fld_Destroy(fd);
    types.push_back(ft);
  }
  OGRFeatureDefnH defn = OGR_L_GetLayerDefn(l);
  GIntBig fid = 0;
  for (const auto& row : t.rows) {
    FeaturePtr owned(OGR_F_Create(defn));
    OGRFeatureH f = owned.get();
    OGR_F_SetFID(f, ++fid);
    for (size_t i = 0; i < row.size(); ++i) {
      const vpf::Cell& c = row[i];
      int k = int(i);
      switch (c.kind) {
        case vpf::Cell::Null: OGR_F_SetFieldNull(f, k); break;
        case vpf::Cell::Text: OGR_F_SetFieldString(f, k, c.text.c_str()); break;
        case vpf::Cell::Integer:
          if (types[i] == OFTInteger)
            OGR_F_SetFieldInteger(f, k, int(c.integer));
          else
            OGR_F_SetFieldInteger64(f, k, c.integer);
          break;
        case vpf::Cell::Real: OGR_F_SetFieldDouble(f, k, c.real); break;
        case vpf::Cell::Date: {
          int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
          if (DateTimeOf(c.text, &y, &mo, &d, &h, &mi, &s).empty())
            OGR_F_SetFieldNull(f, k);
          else
            OGR_F_SetFieldDateTime(f, k, y, mo, d, h, mi, s, 0);
          break;
        }
      }
    }
    if (OGR_L_CreateFeature(l, f) != OGRERR_NONE) {
      m_loadError = "VPF table '" + path + "' cannot be copied into memory";
      return nullptr;
    }
  }
  return l;
}

}  // namespace gdb

namespace gdb {

namespace {

// Text values of one column of a VPF table read by the store.
std::vector<std::string> ColumnTexts(OGRLayerH l, const char* column) {
  std::vector<std::string> out;
  if (!l) return out;
  int k = OGR_FD_GetFieldIndex(OGR_L_GetLayerDefn(l), column);
  if (k < 0) return out;
  OGR_L_ResetReading(l);
  while (FeaturePtr f{OGR_L_GetNextFeature(l)})
    if (OGR_F_IsFieldSetAndNotNull(f.get(), k)) out.push_back(Trim(OGR_F_GetFieldAsString(f.get(), k)));
  return out;
}

// "roadl@trans(*)_line": class, coverage and the primitive the layer holds.
bool SplitOgdiName(const std::string& name, std::string* cls, std::string* cov, std::string* kind) {
  size_t at = name.find('@'), open = name.find('(', at == std::string::npos ? 0 : at);
  size_t close = name.rfind(")_");
  if (at == std::string::npos || open == std::string::npos || close == std::string::npos || close < open) return false;
  *cls = name.substr(0, at);
  *cov = name.substr(at + 1, open - at - 1);
  *kind = Lower(name.substr(close + 2));
  return true;
}

// Id of a cell: an integer, or the row of a key ("42,3," names row 42 of tile 3); 0 for nulls.
int64_t IdOf(const vpf::Cell& c, bool* otherTile) {
  *otherTile = false;
  if (c.kind == vpf::Cell::Integer) return c.integer;
  if (c.kind != vpf::Cell::Text) return 0;
  size_t comma = c.text.find(',');
  std::string tile =
      comma == std::string::npos ? "" : c.text.substr(comma + 1, c.text.find(',', comma + 1) - comma - 1);
  *otherTile = !tile.empty() && tile != "0";
  try {
    return std::stoll(c.text.substr(0, comma));
  } catch (...) {
    return -1;
  }
}

// Checks, before OGDI reads a library, every table it reads there: OGDI reads
// rows by offset and id without checking either, and a damaged table crashes it.
class VpfLibraryCheck {
 public:
  explicit VpfLibraryCheck(std::string libPath) : m_lib(std::move(libPath)) {}

  // "" when the library can be handed to OGDI; else why not, naming the file.
  std::string Run(const std::vector<std::string>& coverages) {
    try {
      const std::string db = std::filesystem::path(m_lib).parent_path().string();
      for (const char* t : {"dht", "lat"}) Optional(db, t);
      for (const char* t : {"cat", "lht", "grt"}) Optional(m_lib, t);
      ReadTiles();
      for (const auto& cov : coverages) Coverage(cov);
    } catch (const std::string& why) {
      return why;
    }
    return "";
  }

 private:
  std::string m_lib;
  std::map<int64_t, std::string> m_tiles;  // tile id -> folder below a coverage ("" when not there)
  bool m_tiled = false;
  std::map<std::string, std::shared_ptr<vpf::Table>> m_read;

  // A table of a folder, read and checked once; null when the folder has none.
  const vpf::Table* Optional(const std::string& folder, const std::string& name) {
    std::string entry = FindEntry(folder, name);
    if (entry.empty()) return nullptr;
    std::string path = folder + "/" + entry;
    // A pipe or a device would block OGDI for ever, a folder abort it.
    if (!IsRegular(path)) {
      struct stat st;
      // The entry is there: a link that leads nowhere or loops is no absent table.
      if (::stat(path.c_str(), &st) != 0)
        throw "VPF table '" + path + "' cannot be read: " +
            (errno == ELOOP    ? std::string("it is a link that loops")
             : errno == ENOENT ? std::string("it is a link to nothing")
                               : std::string(std::strerror(errno)));
      throw "VPF table '" + path + "' " + (S_ISDIR(st.st_mode) ? "is a folder, not a file" : "is not a regular file");
    }
    auto it = m_read.find(path);
    if (it != m_read.end()) return it->second.get();
    auto t = std::make_shared<vpf::Table>();
    std::string why;
    if (!vpf::ReadFile(path, t.get(), &why)) throw why;
    for (char ch : t->narrative)
      if (t->narrative != "-" && !std::isalnum(static_cast<unsigned char>(ch)) && ch != '_' && ch != '.')
        throw "VPF table '" + path + "' is damaged: its narrative table '" + t->narrative + "' is no file name";
    for (const auto& c : t->columns) {
      if (!c.closedByComma || c.parts != 8)
        throw "VPF table '" + path + "' is damaged: the definition of column '" + c.name +
            "' does not hold seven fields each followed by a comma";
      if (c.keyText.size() != 1 || !std::strchr("PUNpun", c.keyText[0]))
        throw "VPF table '" + path + "' is damaged: column '" + c.name + "' has the key type '" + c.keyText +
            "', not P, U or N";
      for (char ch : c.name)
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_')
          throw "VPF table '" + path + "' is damaged: the column name '" + c.name + "' is not letters, digits and '_'";
    }
    // Without these OGDI crashes or never returns.
    static const std::map<std::string, std::vector<const char*>> kNeeded = {
        {"fca", {"fclass", "descr"}},
        {"fcs", {"feature_class", "table1", "table2"}},
        {"tileref.aft", {"tile_name"}},
        {"int.vdt", {"table", "attribute", "value", "description"}},
        {"char.vdt", {"table", "attribute", "value", "description"}}};
    std::vector<const char*> needed = {"id"};
    if (auto need = kNeeded.find(Lower(name)); need != kNeeded.end())
      needed.insert(needed.end(), need->second.begin(), need->second.end());
    for (const char* c : needed)
      if (t->FindColumn(c) < 0) throw "VPF table '" + path + "' has no column '" + c + "'";
    const std::string index = IndexOf(folder, name);
    if (std::string problem = IndexProblem(path, index); !problem.empty()) throw problem;
    if (!vpf::CheckIndex(path, *t, index, &why)) throw why;
    return m_read.emplace(path, t).first->second.get();
  }

  static std::string Path(const std::string& folder, const std::string& name) { return folder + "/" + name; }

  // Every value of a column names a row of a table with `rows` rows.
  static void IdsWithin(const std::string& folder, const std::string& name, const vpf::Table& t, const char* column,
                        size_t rows, const std::string& what) {
    int k = t.FindColumn(column);
    if (k < 0) throw "VPF table '" + Path(folder, name) + "' has no column '" + column + "'";
    for (size_t r = 0; r < t.rows.size(); ++r) {
      bool elsewhere = false;
      int64_t id = IdOf(t.rows[r][size_t(k)], &elsewhere);
      if (t.rows[r][size_t(k)].kind == vpf::Cell::Null || elsewhere) continue;
      if (id < 1 || uint64_t(id) > rows)
        throw "VPF table '" + Path(folder, name) + "' is damaged: " + column + " of row " + std::to_string(r + 1) +
            " is " + std::to_string(id) + ", but " + what + " has " + std::to_string(rows) + " rows";
    }
  }

  void ReadTiles() {
    std::string tileref = FindEntry(m_lib, "tileref");
    if (tileref.empty()) return;
    const vpf::Table* aft = Optional(m_lib + "/" + tileref, "tileref.aft");
    if (!aft) return;
    Optional(m_lib + "/" + tileref, "fbr");
    m_tiled = true;
    int id = aft->FindColumn("id"), name = aft->FindColumn("tile_name");
    if (id < 0 || name < 0) throw "VPF table '" + m_lib + "/" + tileref + "/tileref.aft' has no id or tile_name";
    for (const auto& row : aft->rows) {
      bool elsewhere = false;
      int64_t tile = IdOf(row[size_t(id)], &elsewhere);
      m_tiles[tile] = row[size_t(name)].kind == vpf::Cell::Text ? Trim(row[size_t(name)].text) : "";
    }
  }

  // The folder of a tile below a coverage, each part found without regard to case; "" when not there.
  static std::string TileFolder(const std::string& covPath, const std::string& tileName) {
    std::string path = covPath, part;
    for (char c : tileName + "/") {
      if (c != '/' && c != '\\') {
        part += c;
        continue;
      }
      if (part.empty()) continue;
      if (part == "." || part == "..") return "";
      std::string entry = FindEntry(path, part);
      if (entry.empty()) return "";
      path += "/" + entry;
      part.clear();
    }
    return path == covPath ? "" : path;
  }

  // The primitives of a folder, and their ids between one another.
  void Primitives(const std::string& dir) {
    for (const char* t : {"end", "cnd", "txt", "ebr", "fbr", "nbr"}) Optional(dir, t);
    const vpf::Table *fac = Optional(dir, "fac"), *rng = Optional(dir, "rng"), *edg = Optional(dir, "edg");
    if (fac && rng) IdsWithin(dir, "fac", *fac, "ring_ptr", rng->rows.size(), "'rng'");
    if (rng && fac) IdsWithin(dir, "rng", *rng, "face_id", fac->rows.size(), "'fac'");
    if (rng && edg) IdsWithin(dir, "rng", *rng, "start_edge", edg->rows.size(), "'edg'");
    if (edg && fac)
      for (const char* c : {"right_face", "left_face"}) IdsWithin(dir, "edg", *edg, c, fac->rows.size(), "'fac'");
    if (edg && fac)
      for (const char* c : {"right_edge", "left_edge"}) IdsWithin(dir, "edg", *edg, c, edg->rows.size(), "'edg'");
    if ((fac && !rng) || (rng && !edg)) throw "VPF folder '" + dir + "' has faces without their rings or edges";
  }

  void Coverage(const std::string& name) {
    std::string entry = FindEntry(m_lib, name);
    if (entry.empty() || name.find_first_of("/\\") != std::string::npos || name == "." || name == "..") return;
    const std::string cov = m_lib + "/" + entry;
    Optional(cov, "fca");
    // OGDI reads the value descriptions of a coverage's attributes as well.
    for (const char* t : {"int.vdt", "char.vdt"}) Optional(cov, t);
    const vpf::Table* fcs = Optional(cov, "fcs");
    Primitives(cov);
    std::map<std::string, std::string> tileDirs;  // tile name -> folder
    if (m_tiled)
      for (const auto& [id, tile] : m_tiles)
        if (std::string dir = TileFolder(cov, tile); !dir.empty() && tileDirs.emplace(tile, dir).second)
          Primitives(dir);
    if (!fcs) return;
    int t1 = fcs->FindColumn("table1"), k1 = fcs->FindColumn("table1_key"), t2 = fcs->FindColumn("table2");
    if (t1 < 0 || k1 < 0 || t2 < 0) throw "VPF table '" + cov + "/fcs' has no table1, table1_key or table2";
    for (const auto& row : fcs->rows) {
      auto text = [&](int k) { return row[size_t(k)].kind == vpf::Cell::Text ? Trim(row[size_t(k)].text) : ""; };
      std::string table = text(t1), key = text(k1), prim = Lower(text(t2));
      if (table.empty() || table.find_first_of("/\\") != std::string::npos) continue;
      const vpf::Table* ft = Optional(cov, table);
      if (!ft) continue;
      if (prim != "end" && prim != "cnd" && prim != "edg" && prim != "fac" && prim != "txt") {
        if (prim.find_first_of("/\\") == std::string::npos && !prim.empty()) Optional(cov, prim);
        continue;
      }
      // The primitive each feature names, in its tile when the library is tiled.
      int k = ft->FindColumn(key), tileCol = ft->FindColumn("tile_id");
      if (k < 0) continue;
      for (size_t r = 0; r < ft->rows.size(); ++r) {
        std::string dir = cov;
        if (m_tiled && tileCol >= 0 && ft->rows[r][size_t(tileCol)].kind != vpf::Cell::Null) {
          bool elsewhere = false;
          int64_t tile = IdOf(ft->rows[r][size_t(tileCol)], &elsewhere);
          auto it = m_tiles.find(tile);
          auto dirIt = it == m_tiles.end() ? tileDirs.end() : tileDirs.find(it->second);
          if (dirIt == tileDirs.end())
            throw "VPF table '" + cov + "/" + table + "' is damaged: tile_id of row " + std::to_string(r + 1) + " is " +
                std::to_string(tile) + ", a tile with no folder in '" + cov + "'";
          dir = dirIt->second;
        }
        const vpf::Table* p = Optional(dir, prim);
        bool elsewhere = false;
        int64_t id = IdOf(ft->rows[r][size_t(k)], &elsewhere);
        if (ft->rows[r][size_t(k)].kind == vpf::Cell::Null || elsewhere) continue;
        size_t rows = p ? p->rows.size() : 0;
        if (id < 1 || uint64_t(id) > rows)
          throw "VPF table '" + cov + "/" + table + "' is damaged: " + key + " of row " + std::to_string(r + 1) +
              " is " + std::to_string(id) + ", but '" + dir + "/" + prim + "' has " + std::to_string(rows) + " rows";
      }
    }
  }
};

}  // namespace

std::vector<std::string> Store::VpfCoverageNames() {
  std::vector<std::string> out;
  QuietGdal quiet;
  for (const auto& lib : ColumnTexts(VpfLayer("lat"), "library_name")) {
    if (lib.find_first_of("/\\:") != std::string::npos || lib == "." || lib == "..") continue;
    for (const auto& cov : ColumnTexts(VpfLayer(lib + "/cat"), "coverage_name"))
      if (cov.find_first_of("/\\:") == std::string::npos && cov != "." && cov != "..") out.push_back(lib + ":" + cov);
  }
  return out;
}

std::vector<std::string> Store::VpfCoverageClasses(const std::string& coverage) {
  std::vector<std::string> out;
  size_t colon = coverage.find(':');
  if (colon == std::string::npos) return out;
  std::string lib = coverage.substr(0, colon);
  std::string cov = coverage.substr(colon + 1);
  QuietGdal quiet;
  // Classes of the coverage's "fca" whose feature table is there: OGDI lists
  // the others too, and answers garbage for them.
  for (const auto& cls : ColumnTexts(VpfLayer(lib + "/" + cov + "/fca"), "fclass"))
    if (OGRLayerH l = VpfFeatureLayer(coverage + ":" + cls)) out.push_back(m_vpfClassNames[l]);
  return out;
}

std::string Store::VpfClassName(OGRLayerH layer) const {
  auto it = m_vpfClassNames.find(layer);
  return it == m_vpfClassNames.end() ? std::string() : it->second;
}

OGRLayerH Store::VpfFeatureLayer(const std::string& name) {
  m_loadError.clear();
  size_t c1 = name.find(':');
  size_t c2 = c1 == std::string::npos ? c1 : name.find(':', c1 + 1);
  if (c2 == std::string::npos) return nullptr;
  std::string wantLib = Trim(name.substr(0, c1)), wantCov = Trim(name.substr(c1 + 1, c2 - c1 - 1));
  std::string cls = Trim(name.substr(c2 + 1));
  if (cls.empty()) return nullptr;
  // Only libraries and coverages the database lists: the names become a path.
  std::string coverage;
  for (const auto& c : VpfCoverageNames())
    if (IEquals(c, wantLib + ":" + wantCov)) coverage = c;
  if (coverage.empty()) return nullptr;
  std::string lib = coverage.substr(0, coverage.find(':'));
  std::string cov = coverage.substr(coverage.find(':') + 1);
  std::string libEntry = FindEntry(m_path, lib);
  std::string covEntry = libEntry.empty() ? "" : FindEntry(m_path + "/" + libEntry, cov);
  if (covEntry.empty()) return nullptr;
  std::string covPath = m_path + "/" + libEntry + "/" + covEntry;

  // The class named, and the primitive of its layer when the name gives one.
  std::string bareCls = cls, wantKind, nameCov;
  if (cls.find('@') != std::string::npos) {
    if (!SplitOgdiName(cls, &bareCls, &nameCov, &wantKind) || !IEquals(nameCov, cov)) return nullptr;
  }
  static const std::pair<const char*, const char*> kTables[] = {
      {"line", ".lft"}, {"point", ".pft"}, {"area", ".aft"}, {"text", ".tft"}};

  QuietGdal quiet;
  std::string key = Lower(lib);
  auto it = m_ogdi.find(key);
  if (it == m_ogdi.end()) {
    auto checked = m_vpfLibraryErrors.find(key);
    if (checked == m_vpfLibraryErrors.end()) {
      std::vector<std::string> covs;
      for (const auto& c : VpfCoverageNames())
        if (IEquals(c.substr(0, c.find(':')), lib)) covs.push_back(c.substr(c.find(':') + 1));
      checked = m_vpfLibraryErrors.emplace(key, VpfLibraryCheck(m_path + "/" + libEntry).Run(covs)).first;
    }
    if (!checked->second.empty()) {
      m_loadError = "VPF library '" + lib + "' of '" + m_path + "' cannot be read: " + checked->second;
      return nullptr;
    }
    std::error_code ec;
    std::string abs = std::filesystem::absolute(m_path + "/" + libEntry, ec).lexically_normal().string();
    if (ec) return nullptr;
    // OGDI matches each name of a path against a listing of the folder above
    // it, from the root down, on every file it opens: a database in a folder
    // of many entries costs a listing of all of them each time. Handed the
    // database as its descriptor's entry, OGDI lists only the few folders of
    // /proc/self/fd above it (it reads the library's database as well).
    const std::string database = std::filesystem::path(abs).parent_path().string();
    Fd folder(open(database.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::string viaFd;
    if (folder.fd >= 0) {
      viaFd = "/proc/self/fd/" + std::to_string(folder.fd);
      if (access((viaFd + "/" + libEntry).c_str(), F_OK) == 0)
        abs = viaFd + "/" + libEntry;
      else
        viaFd.clear();
    }
    const char* drivers[] = {"OGR_OGDI", nullptr};
    std::string url = "gltp:/vrf" + (abs.empty() || abs[0] != '/' ? "/" + abs : abs);
    DatasetPtr ds(GDALOpenEx(url.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers, nullptr, nullptr));
    if (!ds) {
      std::string why = GdalError();
      for (size_t at; !viaFd.empty() && (at = why.find(viaFd)) != std::string::npos;)
        why.replace(at, viaFd.size(), database);
      m_loadError = "VPF library '" + lib + "' of '" + m_path + "' cannot be read: " + why;
      return nullptr;
    }
    it = m_ogdi.emplace(key, OgdiLibrary{std::move(folder), std::move(ds)}).first;
  }
  GDALDatasetH ds = it->second.ds.get();
  auto accept = [&](OGRLayerH l) {
    std::string layerName = OGR_L_GetName(l), lc, lcov, lkind;
    if (!SplitOgdiName(layerName, &lc, &lcov, &lkind) || !IEquals(lc, bareCls) || !IEquals(lcov, cov)) return false;
    if (!wantKind.empty() && lkind != wantKind) return false;
    const char* ext = nullptr;
    for (const auto& [k, e] : kTables)
      if (lkind == k) ext = e;
    if (!ext || FindEntry(covPath, lc + ext).empty()) return false;
    m_vpfClassNames[l] = lib + ":" + cov + ":" + layerName;
    return true;
  };
  int n = GDALDatasetGetLayerCount(ds);
  for (int i = 0; i < n; ++i)
    if (OGRLayerH l = GDALDatasetGetLayer(ds, i); accept(l)) return l;
  // OGDI leaves out of its list the classes that follow one it cannot open,
  // but still opens them by name.
  for (const auto& fcls : ColumnTexts(VpfLayer(lib + "/" + cov + "/fca"), "fclass")) {
    if (!IEquals(fcls, bareCls) || fcls.find_first_of("/\\:@()") != std::string::npos) continue;
    for (const auto& [k, e] : kTables) {
      if ((!wantKind.empty() && wantKind != k) || FindEntry(covPath, fcls + e).empty()) continue;
      std::string layerName = fcls + "@" + cov + "(*)_" + k;
      if (OGRLayerH l = GDALDatasetGetLayerByName(ds, layerName.c_str()); l && accept(l)) return l;
    }
  }
  return nullptr;
}

}  // namespace gdb
