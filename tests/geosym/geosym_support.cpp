#include "geosym_support.h"

#include <atlbase.h>
#include <windows.h>

#include <fstream>
#include <random>

// The core is compiled into the test program, which stands as its module.
CComModule _Module;

namespace geosym_test {

TempDir::TempDir() {
  std::random_device rd;
  m_path = std::filesystem::temp_directory_path() / ("geosym-" + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(m_path);
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(m_path, ec);
}

void WriteFile(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary);
  out << bytes;
}

std::string Table(const std::string& name, const std::string& description, const std::vector<std::string>& columns,
                  const std::vector<std::string>& rows) {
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
  RegSetValueExW(k, value.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                 DWORD((data.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(k);
}

void RemoveSetting(const std::wstring& key, const std::wstring& value) {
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
