// Writes GeoSym tables and rules folders for the tests.
#pragma once

#include <atlbase.h>

#include <zembra/carto.h>
#include <zembra/geodatabase.h>
#include <zembra/geometry.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace geosym_test {

// A private folder under the system's temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

void WriteFile(const std::filesystem::path& file, const std::string& bytes);
void AppendToFile(const std::filesystem::path& file, const std::string& bytes);

// A table file: header "name,description:", one "col=type,x,description," line
// per column, ";", then the rows joined by newlines.
std::string Table(const std::string& name, const std::string& description, const std::vector<std::string>& columns,
                  const std::vector<std::string>& rows);

// A small rules folder: code.txt naming a rule table "linesym.txt" with two
// products, "attexp.txt", and the label tables.
void WriteRulesFolder(const std::filesystem::path& folder);

std::wstring Wide(const std::string& s);

// HKLM text setting under "SOFTWARE\VESK\<key>" (or the second prefix).
void SetSetting(const std::wstring& key, const std::wstring& value, const std::wstring& data,
                bool secondPrefix = false);
void RemoveSetting(const std::wstring& key, const std::wstring& value);

// Registers the platform servers the GeoSym classes use.
void RegisterPlatform();

template <class Q>
CComPtr<Q> Make(REFCLSID clsid) {
  CComPtr<Q> p;
  p.CoCreateInstance(clsid);
  return p;
}

CComPtr<ISymbol> Marker(double size);
CComPtr<ISymbol> SolidLine(double width);
CComPtr<ISymbol> Fill(LONG rgb);
// The VPF style file "<folder>/styles/VPF.ServerStyle" holding the given CGM items.
void WriteStyle(const std::filesystem::path& folder,
                const std::vector<std::pair<std::wstring, CComPtr<ISymbol>>>& items);

// A feature class in a new file geodatabase under folder; a dataset name
// such as "LIB:COV" puts it into a feature dataset of that name.
struct FieldSpec {
  std::wstring name;
  veskFieldType type;
};
CComPtr<IFeatureClass> MakeClass(const std::filesystem::path& folder, const std::wstring& name, veskGeometryType type,
                                 const std::vector<FieldSpec>& fields, const std::wstring& dataset = L"");
// A stored feature with the shape and attribute values given.
CComPtr<IFeature> MakeFeature(IFeatureClass* fc, IGeometry* shape, const std::map<std::wstring, CComVariant>& values);
CComPtr<IGeometry> PointAt(double x, double y);
CComPtr<IGeometry> Square(double x, double y, double side);
CComPtr<IGeometry> Segment(double x0, double y0, double x1, double y1);

// A recording display over (0, 0)-(100, 100) on 400 x 400 pixels.
CComPtr<IDisplay> MakeDisplay();
// The records of a display, one JSON line each.
std::vector<std::string> Records(IDisplay* display);
// The raw text of a top-level key of a JSON object ("" when absent); a dotted
// key goes down into nested objects ("symbol.class").
std::string JsonValue(const std::string& json, const std::string& key);
// The sample rules under <root>/rules (a point rule table "pntsym.txt" for
// product 5 "Harbour", the label tables) and the VPF style under
// <root>/styles, both named by the registry settings.
void WriteSampleRules(const std::filesystem::path& root);

// A JSON string value without its quotes.
std::string Str(const std::string& raw);

// Records whose "op" is op.
std::vector<std::string> Ops(const std::vector<std::string>& records, const std::string& op);

}  // namespace geosym_test
