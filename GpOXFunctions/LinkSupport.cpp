/*
 * Turns a row's key into a search for its point feature. QuotedJoinField checks and quotes the
 * field name, MakeJoinWhere joins it with the key, and FindPoint runs the resulting clause. Null
 * interface arguments are raised as _com_error, not returned.
 */
#include "LinkSupport.h"

#include "Logger.h"
#include "OxGpUtils.h"

namespace oxlinks {

// With index 2 the path ends in themekey[(2)].
const wchar_t* const c_themeKeyFormat = L"idinfo/keywords/theme/themekey[(%d)]";
const wchar_t* const c_themeKeyPrefixes[c_themeKeyCount] = {L"Stand Alone Table Name: ", L"From FieldName: ",
                                                            L"To FieldName: ", L"InputDataLayer: ",
                                                            L"End Point Field Name: "};

CString QuotedJoinField(IFeatureClass* pPointFC, IField* pJoinField) {
  if (pPointFC == nullptr || pJoinField == nullptr) _com_issue_error(E_POINTER);
  CComBSTR name;
  pJoinField->get_Name(&name);
  // Preset to -1, so a lookup that writes nothing is refused like an unknown name.
  LONG index = -1;
  pPointFC->FindField(name, &index);
  if (index < 0) _com_issue_error(E_INVALIDARG);
  return OxGpUtils::MakeSQLName(CString(name));
}

bool MakeJoinWhere(const CString& quotedField, const CComVariant& key, CString& whereClause) {
  if (key.vt == VT_EMPTY || key.vt == VT_NULL) return false;
  whereClause.Format(L"%s = %s", quotedField.GetString(), OxGpUtils::MakeSQLTextLiteral(key).GetString());
  return true;
}

IFeaturePtr FindPoint(IFeatureClass* pPointFC, IQueryFilter* pFilter, const CString& whereClause, bool recycling) {
  if (pPointFC == nullptr || pFilter == nullptr) _com_issue_error(E_POINTER);
  // The filter is the caller's: it keeps this clause afterwards, and its other settings still
  // apply.
  pFilter->put_WhereClause(CComBSTR(whereClause.GetString()));
  IFeatureCursorPtr ipCursor;
  pPointFC->Search(pFilter, recycling ? VARIANT_TRUE : VARIANT_FALSE, &ipCursor);
  IFeaturePtr ipFeature;
  // A failed search leaves no cursor: the call through it raises E_POINTER.
  ipCursor->NextFeature(&ipFeature);
  return ipFeature;
}

}  // namespace oxlinks
