// What the link tools share: the theme keywords that tag a link feature class,
// and the search for the point feature that a row's key names.
#pragma once

#include <atlbase.h>
#include <atlstr.h>

#include "OxGpPtrs.h"

namespace oxlinks {

constexpr int c_themeKeyCount = 5;
// "idinfo/keywords/theme/themekey[(%d)]" with the index 0 to 4.
extern const wchar_t* const c_themeKeyFormat;
// Each key's text is its prefix followed directly by its value.
extern const wchar_t* const c_themeKeyPrefixes[c_themeKeyCount];

// The join field's name as a WHERE clause of the point features' workspace
// writes it: looked up in their fields (a name they do not have is refused
// with E_INVALIDARG) and quoted.
CString QuotedJoinField(IFeatureClass* pPointFC, IField* pJoinField);

// "field = literal" for a row's key; false for a null key, which names no point.
bool MakeJoinWhere(const CString& quotedField, const CComVariant& key, CString& whereClause);

// The first point feature the WHERE clause finds, or null.
IFeaturePtr FindPoint(IFeatureClass* pPointFC, IQueryFilter* pFilter, const CString& whereClause, bool recycling);

}  // namespace oxlinks
