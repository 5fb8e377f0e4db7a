// What feature layers and stand-alone tables share as views of a table:
// the definition expression applied to searches and selections, and
// selections combined by the caller's method.
#pragma once

#include "cartoimpl.h"

namespace vcarto {

// A new filter: the caller's (where clause, sub-fields, output system,
// spatial part) with the definition expression added in front.
HRESULT FilterWithDefinition(IQueryFilter* in, const std::wstring& definition, IUnknown* table,
                             CComPtr<IQueryFilter>& out);

// The rows within the definition expression as an ID set; null without one.
HRESULT DefinitionSelection(IUnknown* table, const std::wstring& definition, ISelectionSet** set);

// The selected rows the view shows: those within the definition expression.
// Null when nothing is selected; the selection itself without an expression.
HRESULT DisplaySelection(IUnknown* table, ISelectionSet* selection, const std::wstring& definition,
                         ISelectionSet** set);

// The rows of the table within the definition expression that meet the
// filter, combined with current by method.
HRESULT SelectIntoView(IUnknown* table, const std::wstring& definition, IQueryFilter* filter,
                       veskSelectionResultEnum method, VARIANT_BOOL justOne, CComPtr<ISelectionSet>& current);

// Adds one row to current, made empty over the table first when there is none.
HRESULT AddToSelection(IUnknown* table, LONG oid, CComPtr<ISelectionSet>& current);

}  // namespace vcarto
