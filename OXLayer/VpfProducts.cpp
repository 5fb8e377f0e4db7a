/*
 * Builds the product scale table once, during static initialisation, and answers lookups by
 * walking its rows in order. Because the names are made at run time, initialisers of other source
 * files must not rely on the table being filled.
 */
#include "VpfProducts.h"

#include <cwctype>
#include <string>

namespace {

// The keys are kept as 8-bit texts and widened through the code page.
CComBSTR Key(const char* text) {
  // The length of -1 makes n count the terminator; a failed conversion gives an empty name.
  const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  std::wstring wide(static_cast<size_t>(n > 0 ? n : 1), L'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), n);
  return CComBSTR(wide.c_str());
}

bool SameText(const wchar_t* a, const wchar_t* b, bool bIgnoreCase) {
  for (;; ++a, ++b) {
    const wchar_t ca = bIgnoreCase ? static_cast<wchar_t>(std::towlower(static_cast<wint_t>(*a))) : *a;
    const wchar_t cb = bIgnoreCase ? static_cast<wchar_t>(std::towlower(static_cast<wint_t>(*b))) : *b;
    if (ca != cb) return false;
    // Tested after equality, so neither text is read past its terminator.
    if (ca == L'\0') return true;
  }
}

}  // namespace

// Ranges may overlap: 1:80000 lies in both DNC Coastal and DNC Approach.
const PRODUCT VPFProducts[c_nVpfProducts] = {
    {Key("VMAP$VMAP Level 0"), 10000000, 400001},
    {Key("VMAP$VMAP Level 1"), 400000, 75001},
    {Key("VMAP$VMAP Level 2"), 75000, 20001},
    {Key("VMAP$UVMAP"), 25000, 0},
    {Key("DNC$DNC General"), 10000000, 500001},
    {Key("DNC$DNC Coastal"), 500000, 75001},
    {Key("DNC$DNC Approach"), 100000, 25001},
    {Key("DNC$DNC Harbor"), 50000, 0},
    {Key("FFD$FFD"), 50000, 0},
    {Key("VITD$VITD"), 400000, 100001},
    {Key("WVS$WVS"), 0, 0},
};

const PRODUCT* FindVpfProduct(const wchar_t* key, bool bIgnoreCase) {
  if (key == nullptr) return nullptr;
  for (const PRODUCT& row : VPFProducts)
    if (SameText(row.bsName, key, bIgnoreCase)) return &row;
  return nullptr;
}
