// Connection files of PostgreSQL databases as a user may hand one over: the
// input is the file. The factory reads its properties and tells whether it is
// a workspace; a file it takes holds a DATABASE, and a refusal names a line.
#include <atlbase.h>

#include <oxrt/utf8.h>
#include <zembra/geodatabase.h>
#include <zembra/raster.h>
#include <zembra/system.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "oxfuzz.h"

namespace {

std::string Description() {
  CComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, &info) != S_OK || !info) return {};
  CComBSTR text;
  info->GetDescription(&text);
  return text ? oxrt::ToUtf8(text.m_str) : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  CoInitialize(nullptr);
  if (FAILED(ox::fuzz::RegisterServer("veskSystem")) || FAILED(ox::fuzz::RegisterServer("veskGeoDatabase")))
    std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file = ox::fuzz::ScratchDir() + "/team.conn";
  if (FILE* f = std::fopen(file.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  CComPtr<IWorkspaceFactory> factory;
  if (FAILED(factory.CoCreateInstance(CLSID_PostgresWorkspaceFactory))) std::abort();
  const CComBSTR path(oxrt::FromUtf8(file).c_str());
  CComPtr<IPropertySet> props;
  const HRESULT hr = factory->ReadConnectionPropertiesFromFile(path, &props);
  if (hr == S_OK) {
    // Read without a line it refuses, and naming something.
    LONG count = 0;
    if (!props || FAILED(props->get_Count(&count)) || count < 1) std::abort();
  } else if (hr == E_INVALIDARG) {
    // A refused line is named, and the message is whole text.
    if (Description().find(", line ") == std::string::npos) std::abort();
  }
  SetErrorInfo(0, nullptr);
  VARIANT_BOOL is = VARIANT_FALSE;
  factory->IsWorkspace(path, &is);
  if ((is == VARIANT_TRUE) != (hr == S_OK)) std::abort();
  return 0;
}
