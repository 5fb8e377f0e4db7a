// VPF workspaces: a folder whose VPF tables are read into memory layers, so
// that they are searched and filtered by the same code as every other table.
#include "gdb.h"
#include "vpf.h"

#include <cpl_string.h>
#include <cpl_vsi.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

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
  std::string why;
  if (!vpf::ReadFile(path, &t, &why)) {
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
          int y, mo, d, h, mi, s;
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
