// The map scales at which the layers of each VPF product are shown, keyed by
// the catalog's PRODUCT values (product code, "$", product type).
#pragma once

#include <atlbase.h>

struct PRODUCT {
  CComBSTR bsName;
  double dProdMinScale;  // the product group layer's MinimumScale; 0: no limit
  double dProdMaxScale;  // its MaximumScale; 0: no limit
};

inline constexpr int c_nVpfProducts = 11;
extern const PRODUCT VPFProducts[c_nVpfProducts];

// The first row, in table order, whose name is the key: exactly, or without
// regard to letter case. Null when none is (no limits, for the caller).
const PRODUCT* FindVpfProduct(const wchar_t* key, bool bIgnoreCase);
