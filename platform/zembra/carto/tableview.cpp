// Table views: definition expressions applied to searches and selections.
#include "tableview.h"

namespace vcarto {

namespace {

// Select on a table or a feature class, whichever the object is.
HRESULT SelectOn(IUnknown* table, IQueryFilter* filter, veskSelectionOption option, ISelectionSet** set) {
  *set = nullptr;
  // ITable is tried first, so an object with both interfaces is queried as a table. One with
  // neither, or a null pointer, ends in E_NOINTERFACE.
  if (CComQIPtr<ITable> t = table) return t->Select(filter, veskSelectionTypeIDSet, option, nullptr, set);
  if (CComQIPtr<IFeatureClass> fc = table) return fc->Select(filter, veskSelectionTypeIDSet, option, nullptr, set);
  return E_NOINTERFACE;
}

}  // namespace

// Builds a new filter so the caller's stays unchanged. The input may be null, which leaves the
// definition as the only condition, and out is set only on success. Only settings copied here
// reach the search.
HRESULT FilterWithDefinition(IQueryFilter* in, const std::wstring& definition, IUnknown* table,
                             CComPtr<IQueryFilter>& out) {
  CComQIPtr<ISpatialFilter> spatial(in);
  CComPtr<IQueryFilter> f;
  HRESULT hr = f.CoCreateInstance(spatial ? CLSID_SpatialFilter : CLSID_QueryFilter);
  if (FAILED(hr)) return hr;
  std::wstring where;
  if (in) {
    CComBSTR sub, w;
    in->get_SubFields(&sub);
    in->get_WhereClause(&w);
    if (sub.Length()) f->put_SubFields(sub);
    where = FromBSTR(w);
    // The system the caller wants the shapes in.
    CComQIPtr<IFeatureClass> fc(table);
    CComBSTR shapeField;
    CComPtr<ISpatialReference> outSr;
    // The output system is stored per shape field, so the field name is needed first; a plain
    // table skips this.
    if (fc && SUCCEEDED(fc->get_ShapeFieldName(&shapeField)) &&
        SUCCEEDED(in->get_OutputSpatialReference(shapeField, &outSr)) && outSr)
      f->putref_OutputSpatialReference(shapeField, outSr);
  }
  // The brackets keep an OR inside either part from leaking out, since AND binds tighter: "A=1 OR
  // B=2" with "C=3" becomes "(A=1 OR B=2) AND (C=3)".
  if (!definition.empty()) where = where.empty() ? definition : L"(" + definition + L") AND (" + where + L")";
  if (!where.empty()) f->put_WhereClause(CComBSTR(where.c_str()));
  if (spatial) {
    CComQIPtr<ISpatialFilter> sf(f);
    CComPtr<IGeometry> g;
    spatial->get_Geometry(&g);
    veskSpatialRelEnum rel = veskSpatialRelIntersects;
    spatial->get_SpatialRel(&rel);
    CComBSTR field;
    spatial->get_GeometryField(&field);
    if (g) sf->putref_Geometry(g);
    sf->put_SpatialRel(rel);
    if (field.Length()) sf->put_GeometryField(field);
  }
  out = f;
  return S_OK;
}

HRESULT DefinitionSelection(IUnknown* table, const std::wstring& definition, ISelectionSet** set) {
  if (set == nullptr) return E_POINTER;
  *set = nullptr;
  // Success with a null set means there is no restriction, which differs from an empty set, where
  // no row matches. DisplaySelection relies on this.
  if (!table || definition.empty()) return S_OK;
  CComPtr<IQueryFilter> f;
  HRESULT hr = FilterWithDefinition(nullptr, definition, table, f);
  if (FAILED(hr)) return hr;
  return SelectOn(table, f, veskSelectionOptionNormal, set);
}

HRESULT DisplaySelection(IUnknown* table, ISelectionSet* selection, const std::wstring& definition,
                         ISelectionSet** set) {
  if (set == nullptr) return E_POINTER;
  *set = nullptr;
  if (!selection || definition.empty()) return CopyOut(selection, set);
  CComPtr<ISelectionSet> within;
  HRESULT hr = DefinitionSelection(table, definition, &within);
  if (FAILED(hr)) return hr;
  if (!within) return CopyOut(selection, set);
  // Keeps rows that are both selected and inside the definition: selected 1, 2, 5 with definition
  // rows 2, 5, 9 gives 2, 5.
  return selection->Combine(within, veskSetIntersect, set);
}

HRESULT SelectIntoView(IUnknown* table, const std::wstring& definition, IQueryFilter* filter,
                       veskSelectionResultEnum method, VARIANT_BOOL justOne, CComPtr<ISelectionSet>& current) {
  veskSetOperation op = veskSetUnion;
  // An unknown method is refused before any query runs. With current 1, 2, 3 and found 3, 4, Add
  // gives 1 to 4, Subtract 1, 2, And 3, and XOR 1, 2, 4.
  switch (method) {
    case veskSelectionResultNew:
    case veskSelectionResultAdd: op = veskSetUnion; break;
    case veskSelectionResultSubtract: op = veskSetDifference; break;
    case veskSelectionResultAnd: op = veskSetIntersect; break;
    case veskSelectionResultXOR: op = veskSetSymDifference; break;
    default: return E_INVALIDARG;
  }
  CComPtr<IQueryFilter> f;
  HRESULT hr = FilterWithDefinition(filter, definition, table, f);
  if (FAILED(hr)) return hr;
  CComPtr<ISelectionSet> found;
  hr = SelectOn(table, f, justOne ? veskSelectionOptionOnlyOne : veskSelectionOptionNormal, &found);
  if (FAILED(hr)) return hr;
  // New replaces the selection here and never reaches Combine, so its union value above goes
  // unused.
  if (!current || method == veskSelectionResultNew) {
    current = found;
    return S_OK;
  }
  // A separate result leaves current unchanged if Combine fails.
  CComPtr<ISelectionSet> result;
  hr = current->Combine(found, op, &result);
  if (FAILED(hr)) return hr;
  current = result;
  return S_OK;
}

HRESULT AddToSelection(IUnknown* table, LONG oid, CComPtr<ISelectionSet>& current) {
  if (!current) {
    // The Empty option creates a set with no rows to add to. The definition is not checked here;
    // DisplaySelection applies it later.
    HRESULT hr = SelectOn(table, nullptr, veskSelectionOptionEmpty, &current);
    if (FAILED(hr)) return hr;
  }
  return current->Add(oid);
}

}  // namespace vcarto
