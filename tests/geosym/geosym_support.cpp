/*
 * Builds fixtures for GeoSym tests: temporary folders, rule tables as text files, symbol styles,
 * feature classes and shapes, and a display whose recorded drawing is read back as JSON text. The
 * platform servers have to be registered before the symbol, geometry and geodatabase helpers are
 * used, since those create COM objects. Folder locations are published through registry settings,
 * which are shared by the whole machine and last until they are removed. Shapes, classes and the
 * display use one coordinate system, so coordinates need no conversion between them.
 */
#include "geosym_support.h"

#include <atlbase.h>
#include <windows.h>

#include <gtest/gtest.h>
#include <oxtest.h>
#include <oxrt/utf8.h>

#include <fstream>
#include <random>

// The core is compiled into the test program, which stands as its module.
CComModule _Module;

namespace geosym_test {

// Two random numbers make a clash unlikely; create_directories would accept a folder that already
// exists, so uniqueness rests on the name.
TempDir::TempDir() {
  std::random_device rd;
  m_path = std::filesystem::temp_directory_path() / ("geosym-" + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(m_path);
}

TempDir::~TempDir() {
  // The error_code overload does not throw, which matters in a destructor; a folder that cannot be
  // removed is left behind.
  std::error_code ec;
  std::filesystem::remove_all(m_path, ec);
}

void WriteFile(const std::filesystem::path& file, const std::string& bytes) {
  // Binary mode keeps line ends as written. An existing file is emptied first, and the parent
  // folder must already exist.
  std::ofstream out(file, std::ios::binary);
  out << bytes;
}

void AppendToFile(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::app);
  out << bytes;
}

std::string Table(const std::string& name, const std::string& description, const std::vector<std::string>& columns,
                  const std::vector<std::string>& rows) {
  // The header line ends in a colon, the column lines follow, and a lone semicolon separates them
  // from the rows. Nothing is escaped, so a row must already hold one bar-terminated field per
  // column: 1|HYP| fits the two columns id and att.
  std::string t = name + "," + description + ":\n";
  for (const std::string& c : columns) t += c + "\n";
  t += ";\n";
  for (const std::string& r : rows) t += r + "\n";
  return t;
}

void WriteRulesFolder(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  WriteFile(
      folder / "code.txt",
      Table("code.txt", "Code table",
            {"file=T,1,File name,", "attribute=T,1,Attribute,", "value=T,1,Value,", "description=T,1,Description,"},
            {"linesym.txt|pid|5|DNC Harbour|", "linesym.txt|pid|7|VMap Level 1|", "attexp.txt|||Expressions|",
             "textchar.txt|||Text characteristics|", "areasym.txt|pid|9|Other|"}));
  // AL015 appears under product 5 as rule 0 and under product 7 as rule 2, so the feature code
  // alone does not single out a rule.
  WriteFile(folder / "linesym.txt",
            Table("linesym.txt", "Line symbology", {"id=I,1,Rule id,", "fcode=T,1,Feature code,", "pid=I,1,Product,"},
                  {"0|AL015|5|", "1|AQ040|5|", "2|AL015|7|"}));
  WriteFile(folder / "areasym.txt",
            Table("areasym.txt", "Area symbology", {"id=I,1,Rule id,", "fcode=T,1,Feature code,"}, {"0|BA040|"}));
  WriteFile(folder / "attexp.txt",
            Table("attexp.txt", "Attribute expressions", {"id=I,1,Id,", "att=T,1,Attribute,"}, {"1|HYP|"}));
  WriteFile(folder / "textchar.txt",
            Table("textchar.txt", "Text characteristics", {"id=I,1,Id,", "font=T,1,Font,"}, {"1|Arial|"}));
}

std::wstring Wide(const std::string& s) {
  // The first call only measures. The length is passed explicitly, so no terminator is counted,
  // and an empty string gives 0 and skips the second call.
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(size_t(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
  return w;
}

void SetSetting(const std::wstring& key, const std::wstring& value, const std::wstring& data, bool secondPrefix) {
  const std::wstring path = (secondPrefix ? L"SOFTWARE\\Wow6432Node\\VESK\\" : L"SOFTWARE\\VESK\\") + key;
  HKEY k = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) !=
      ERROR_SUCCESS)
    return;
  // The size is in bytes and includes the terminator: for the text rules, 5 characters, it is 6 *
  // sizeof(wchar_t).
  RegSetValueExW(k, value.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                 DWORD((data.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(k);
}

void RemoveSetting(const std::wstring& key, const std::wstring& value) {
  // Both prefixes are cleared, so a caller need not remember which one SetSetting used. Only the
  // value goes; the key stays, and a missing key is passed over.
  for (const wchar_t* prefix : {L"SOFTWARE\\VESK\\", L"SOFTWARE\\Wow6432Node\\VESK\\"}) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(prefix) + key).c_str(), 0, KEY_ALL_ACCESS, &k) ==
        ERROR_SUCCESS) {
      RegDeleteValueW(k, value.c_str());
      RegCloseKey(k);
    }
  }
}

}  // namespace geosym_test

namespace geosym_test {

// A failed ASSERT_EQ leaves only this function; the calling test goes on unless it checks for
// fatal failures itself.
void RegisterPlatform() {
  for (const char* server : {"veskSystem", "veskGeometry", "veskGeoDatabase", "veskCarto"})
    ASSERT_EQ(S_OK, ox::test::RegisterServer(server));
}

CComPtr<ISymbol> Marker(double size) {
  auto m = Make<ISimpleMarkerSymbol>(CLSID_SimpleMarkerSymbol);
  m->put_Size(size);
  return CComQIPtr<ISymbol>(m);
}

CComPtr<ISymbol> SolidLine(double width) {
  auto l = Make<ISimpleLineSymbol>(CLSID_SimpleLineSymbol);
  l->put_Width(width);
  return CComQIPtr<ISymbol>(l);
}

CComPtr<ISymbol> Fill(LONG rgb) {
  auto f = Make<ISimpleFillSymbol>(CLSID_SimpleFillSymbol);
  auto c = Make<IRgbColor>(CLSID_RgbColor);
  c->put_RGB(rgb);
  f->put_Color(CComQIPtr<IColor>(c));
  return CComQIPtr<ISymbol>(f);
}

void WriteStyle(const std::filesystem::path& folder,
                const std::vector<std::pair<std::wstring, CComPtr<ISymbol>>>& items) {
  std::filesystem::create_directories(folder / "styles");
  auto storage = Make<IStyleGalleryStorage>(CLSID_ServerStyleGallery);
  // The file goes into the styles folder just created. storage and gallery are two interfaces of
  // one object, so the items added below belong to this target.
  ASSERT_EQ(S_OK, storage->put_TargetFile(CComBSTR((folder / "styles" / "VPF.ServerStyle").wstring().c_str())));
  CComQIPtr<IStyleGallery> gallery(storage);
  for (const auto& [name, symbol] : items) {
    auto item = Make<IStyleGalleryItem>(CLSID_ServerStyleGalleryItem);
    item->put_Name(CComBSTR(name.c_str()));
    item->put_Category(CComBSTR(L"CGM"));
    item->putref_Item(symbol);
    ASSERT_EQ(S_OK, gallery->AddItem(item));
  }
}

CComPtr<IFeatureClass> MakeClass(const std::filesystem::path& folder, const std::wstring& name, veskGeometryType type,
                                 const std::vector<FieldSpec>& fields, const std::wstring& dataset) {
  // The geodatabase is named after the class, so classes made in one folder need different names.
  // EXPECT is used because ASSERT cannot leave a function that returns a value.
  auto factory = Make<IWorkspaceFactory>(CLSID_FileGDBWorkspaceFactory);
  CComPtr<IWorkspaceName> wsName;
  const std::wstring gdb = name + L".gdb";
  EXPECT_EQ(S_OK, factory->Create(CComBSTR(folder.wstring().c_str()), CComBSTR(gdb.c_str()), nullptr, 0, &wsName));
  CComPtr<IUnknown> opened;
  EXPECT_EQ(S_OK, CComQIPtr<IName>(wsName)->Open(&opened));
  CComQIPtr<IFeatureWorkspace> ws(opened);
  auto srf = Make<ISpatialReferenceFactory>(CLSID_SpatialReferenceEnvironment);
  CComPtr<IGeographicCoordinateSystem> gcs;
  srf->CreateGeographicCoordinateSystem(4326, &gcs);
  auto all = Make<IFieldsEdit>(CLSID_Fields);
  // Text fields also need a length, here 40 characters, and the geometry field needs its shape
  // type and spatial reference; other types are complete with name and type.
  auto add = [&](const std::wstring& n, veskFieldType t) {
    auto f = Make<IFieldEdit>(CLSID_Field);
    f->put_Name(CComBSTR(n.c_str()));
    f->put_Type(t);
    if (t == veskFieldTypeString) f->put_Length(40);
    if (t == veskFieldTypeGeometry) {
      auto def = Make<IGeometryDefEdit>(CLSID_GeometryDef);
      def->put_GeometryType(type);
      def->putref_SpatialReference(CComQIPtr<ISpatialReference>(gcs));
      f->putref_GeometryDef(def);
    }
    all->AddField(CComQIPtr<IField>(f));
  };
  add(L"OBJECTID", veskFieldTypeOID);
  add(L"SHAPE", veskFieldTypeGeometry);
  for (const FieldSpec& f : fields) add(f.name, f.type);
  CComPtr<IFeatureClass> fc;
  if (dataset.empty()) {
    EXPECT_EQ(S_OK, ws->CreateFeatureClass(CComBSTR(name.c_str()), all, nullptr, nullptr, veskFTSimple,
                                           CComBSTR(L"SHAPE"), CComBSTR(L""), &fc));
  } else {
    CComPtr<IFeatureDataset> fds;
    EXPECT_EQ(S_OK, ws->CreateFeatureDataset(CComBSTR(dataset.c_str()), CComQIPtr<ISpatialReference>(gcs), &fds));
    EXPECT_EQ(S_OK, fds->CreateFeatureClass(CComBSTR(name.c_str()), all, nullptr, nullptr, veskFTSimple,
                                            CComBSTR(L"SHAPE"), CComBSTR(L""), &fc));
  }
  return fc;
}

CComPtr<IFeature> MakeFeature(IFeatureClass* fc, IGeometry* shape, const std::map<std::wstring, CComVariant>& values) {
  CComPtr<IFeature> f;
  EXPECT_EQ(S_OK, fc->CreateFeature(&f));
  CComPtr<IFields> fields;
  f->get_Fields(&fields);
  for (const auto& [name, value] : values) {
    LONG i = -1;
    fields->FindField(CComBSTR(name.c_str()), &i);
    EXPECT_LE(0, i) << "no field";
    EXPECT_EQ(S_OK, f->put_Value(i, value));
  }
  // A null shape leaves the geometry unset. Values and shape must be in place before Store, which
  // writes the row.
  if (shape) f->putref_Shape(shape);
  EXPECT_EQ(S_OK, f->Store());
  return f;
}

namespace {
// Uses code 4326 as MakeClass does, so test shapes and classes share a coordinate system.
CComPtr<ISpatialReference> Wgs84() {
  auto srf = Make<ISpatialReferenceFactory>(CLSID_SpatialReferenceEnvironment);
  CComPtr<IGeographicCoordinateSystem> gcs;
  srf->CreateGeographicCoordinateSystem(4326, &gcs);
  return CComQIPtr<ISpatialReference>(gcs);
}
}  // namespace

CComPtr<IGeometry> PointAt(double x, double y) {
  auto p = Make<IPoint>(CLSID_Point);
  p->PutCoords(x, y);
  p->putref_SpatialReference(Wgs84());
  return CComQIPtr<IGeometry>(p);
}

CComPtr<IGeometry> Square(double x, double y, double side) {
  auto env = Make<IEnvelope>(CLSID_Envelope);
  env->PutCoords(x, y, x + side, y + side);
  auto poly = Make<ISegmentCollection>(CLSID_Polygon);
  poly->SetRectangle(env);
  CComQIPtr<IGeometry> g(poly);
  g->putref_SpatialReference(Wgs84());
  return g;
}

CComPtr<IGeometry> Segment(double x0, double y0, double x1, double y1) {
  auto line = Make<IPointCollection>(CLSID_Polyline);
  for (auto [x, y] : {std::pair{x0, y0}, std::pair{x1, y1}}) {
    auto p = Make<IPoint>(CLSID_Point);
    p->PutCoords(x, y);
    line->AddPoint(p, nullptr, nullptr);
  }
  CComQIPtr<IGeometry> g(line);
  g->putref_SpatialReference(Wgs84());
  return g;
}

CComPtr<IDisplay> MakeDisplay() {
  auto t = Make<IDisplayTransformation>(CLSID_DisplayTransformation);
  auto env = Make<IEnvelope>(CLSID_Envelope);
  // Bounds and device frame are both square, so the scale is the same both ways: 400 / 100 gives 4
  // device units per map unit.
  env->PutCoords(0, 0, 100, 100);
  t->PutDeviceFrame(400, 400);
  t->put_VisibleBounds(env);
  t->putref_SpatialReference(Wgs84());
  auto d = Make<IDisplay>(CLSID_Display);
  d->putref_DisplayTransformation(t);
  return d;
}

std::vector<std::string> Records(IDisplay* display) {
  CComQIPtr<IDisplayRecorder> r(display);
  std::vector<std::string> out;
  LONG n = 0;
  r->get_RecordCount(&n);
  for (LONG i = 0; i < n; ++i) {
    CComBSTR line;
    r->get_Record(i, &line);
    std::wstring w(line.m_str ? line.m_str : L"");
    out.push_back(oxrt::ToUtf8(w.c_str()));
  }
  return out;
}

// Returns the raw text of a member of compact JSON, quotes included, or empty text if it is
// absent. A dotted key is resolved one level at a time: for symbol.size the inner call returns the
// object under symbol, and the outer call finds size in it.
std::string JsonValue(const std::string& json, const std::string& key) {
  const size_t dot = key.find('.');
  if (dot != std::string::npos) return JsonValue(JsonValue(json, key.substr(0, dot)), key.substr(dot + 1));
  int depth = 0;
  bool inString = false;
  const std::string pattern = "\"" + key + "\":";
  for (size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
      continue;
    }
    // Depth 1 is directly inside the outermost braces, so a member of the same name in a nested
    // object is passed over. The colon in the pattern keeps a string value equal to the key from
    // matching.
    if (depth == 1 && c == '"' && json.compare(i, pattern.size(), pattern) == 0) {
      size_t start = i + pattern.size(), end = start;
      // d counts brackets opened inside the value. In {"pts":[1,2],"op":"x"} the comma between 1
      // and 2 is met at d = 1 and skipped; the one after the bracket is met at d = 0 and ends the
      // value, giving [1,2].
      int d = 0;
      bool s = false;
      for (; end < json.size(); ++end) {
        const char e = json[end];
        if (s) {
          if (e == '\\')
            ++end;
          else if (e == '"')
            s = false;
          continue;
        }
        if (e == '"')
          s = true;
        else if (e == '{' || e == '[')
          ++d;
        else if (e == '}' || e == ']') {
          if (d == 0) break;
          --d;
        } else if (e == ',' && d == 0)
          break;
      }
      return json.substr(start, end - start);
    }
    if (c == '"')
      inString = true;
    else if (c == '{' || c == '[')
      ++depth;
    else if (c == '}' || c == ']')
      --depth;
  }
  return {};
}

std::string Str(const std::string& raw) {
  // Escapes inside the string are left as they are, and text that does not start with a quote,
  // such as a number, passes through unchanged.
  return raw.size() >= 2 && raw.front() == '"' ? raw.substr(1, raw.size() - 2) : raw;
}

// JsonValue keeps the quotes, so op is quoted for the comparison. Matching records keep their
// order.
std::vector<std::string> Ops(const std::vector<std::string>& records, const std::string& op) {
  std::vector<std::string> out;
  for (const std::string& r : records)
    if (JsonValue(r, "op") == "\"" + op + "\"") out.push_back(r);
  return out;
}

void WriteSampleRules(const std::filesystem::path& root) {
  const auto rules = root / "rules";
  std::filesystem::create_directories(rules);
  WriteFile(
      rules / "code.txt",
      Table("code.txt", "Codes", {"file=T,1,,", "attribute=T,1,,", "value=T,1,,", "description=T,1,,"},
            {"pntsym.txt|pid|5|Harbour|", "textchar.txt|tfont|1|DejaVu Sans|", "textchar.txt|tstyle|2|Bold Italic|",
             "textloc.txt|tjust|3|TOP LEFT|", "textloc.txt|tjust|4|sounding|"}));
  // The rows are in neither id nor priority order: BA040 has rules 17, 19 and 16 with dispri 2, 3
  // and 1. Rule 30 names a point, a line and an area symbol at once.
  WriteFile(
      rules / "pntsym.txt",
      Table("pntsym.txt", "Point rules",
            {"id=I,1,,", "pid=I,1,,", "fcode=T,1,,", "cov=T,1,,", "delin=I,1,,", "pointsym=T,1,,", "linesym=T,1,,",
             "areasym=T,1,,", "dispri=I,1,,", "orient=T,1,,", "labatt=T,1,,", "txrowid=T,1,,", "feadesc=T,1,,"},
            {"17|5|BA040||1|0700|||2|ORIENT|||first", "19|5|BA040||1|0634|||3||||second",
             "20|5|BB001||2||0100||1||||bb line", "16|5|BA040||1|0634|||1||||never",
             "30|5|AL015||3|0700|0101|0200|4||||area", "40|5|LABEL||1|0634|||5||NAM,TXT|1|labels",
             "41|7|AT080||1|0634|||2||||light"}));
  WriteFile(rules / "textchar.txt",
            Table("textchar.txt", "Text characters",
                  {"id=I,1,,", "tfont=I,1,,", "tstyle=I,1,,", "tsize=I,1,,", "color=I,1,,", "prefix=T,1,,",
                   "suffix=T,1,,", "abbr=I,1,,"},
                  {"1|1|2|12|1|41+42||0", "2|9|9|8|2||20+6D|0", "3|1||10|1|||0", "4|1||10|2|||7"}));
  WriteFile(rules / "textloc.txt",
            Table("textloc.txt", "Text locations", {"id=I,1,,", "tjust=I,1,,", "dist=I,1,,", "dir=I,1,,"},
                  {"1|3|10|90", "2|4|0|0"}));
  // Id 1 occurs twice, first with charid 1 and last with charid 2. Rows 5 and 6 refer to a charid
  // and a locid of 99, which the two tables above do not have.
  WriteFile(rules / "textjoin.txt", Table("textjoin.txt", "Text join", {"id=I,1,,", "charid=I,1,,", "locid=I,1,,"},
                                          {"1|1|1", "2|2|-1", "3|3|2", "4|4|-1", "5|99|-1", "6|1|99", "1|2|-1"}));
  WriteFile(rules / "color.txt",
            Table("color.txt", "Colours", {"index=I,1,,", "red=I,1,,", "green=I,1,,", "blue=I,1,,"},
                  {"1|255|0|0", "2|0|0|255", "3|300|0|0"}));
  // Group 7 appears twice and gives Port of Somewhere two abbreviations, PoS and then XX; Bay has
  // trailing spaces.
  WriteFile(rules / "textabbr.txt",
            "GeoSym abbreviations\n;\n7:Harbour names\nPort of Somewhere|PoS\nBay  |B2\n7:again\n"
            "Port of Somewhere|XX\n");
  // Marker sizes and line widths all differ, so a drawn size tells which symbol was used: 6 means
  // 0634 and 7 means 0700.
  WriteStyle(root, {{L"1256", Marker(4)},
                    {L"0634", Marker(6)},
                    {L"0700", Marker(7)},
                    {L"0100", SolidLine(2)},
                    {L"0101", SolidLine(3)},
                    {L"0200", Fill(0x0000FF)},
                    {L"0500", Marker(10)},
                    {L"0501", Marker(11)},
                    {L"0502", Marker(12)},
                    {L"0503", Marker(13)}});
  // InstallDir is root itself, the folder under which WriteStyle made the styles folder. Both
  // settings stay in place until RemoveSetting is called for them.
  SetSetting(L"Velmaro", L"InstallDir", root.wstring());
  SetSetting(L"Brondel\\Settings", L"GeoSymRulesPath", rules.wstring());
}

}  // namespace geosym_test
