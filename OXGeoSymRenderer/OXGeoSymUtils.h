// Shared helpers of the GeoSym library: platform string settings, the GeoSym
// log, and the texts that name feature classes and features.
#pragma once

#include <windows.h>

#include <string>

struct IFeature;
struct IFeatureClass;

// The library's own module handle; the module sets it when it loads.
HINSTANCE GeoSymModuleInstance();
void SetGeoSymModuleInstance(HINSTANCE instance);

// A text setting under HKLM "SOFTWARE\VESK\<keyName>", else under the 32-bit
// view's prefix; empty when neither holds a text value of that name.
std::wstring ReadVESKRegString(const wchar_t* keyName, const wchar_t* valueName);

// Opens the log named by the "GeoSymLogFile" setting once; true only for the
// call that first set it up.
bool SetupLogFile();

std::wstring GetCoverageName(IFeatureClass* ipFeatureClass);
std::wstring DescribeFeatureClass(IFeatureClass* ipFeatureClass);
std::wstring DescribeFeature(IFeature* pFeature);
