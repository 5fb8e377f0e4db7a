// Writes GeoSym tables and rules folders for the tests.
#pragma once

#include <filesystem>
#include <string>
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

}  // namespace geosym_test
