// Stand-alone tables: searches and selections within the definition expression.
#include "standalonetable.h"

// Points a stand-alone table at its data and runs queries and selections on it. A display query
// first merges the caller's filter with m_definition and gives the table the result. AddRow and
// SelectRows work on the kept m_selection, while SelectDisplayTable hands its set to the caller
// and leaves m_selection alone. These methods need m_table; without it they end here, with E_FAIL
// and a message.
HRESULT CoStandaloneTable::NoTable() {
  return vcarto::ReportError(CLSID_StandaloneTable, L"The stand-alone table has no table.", E_FAIL);
}

STDMETHODIMP CoStandaloneTable::putref_Table(ITable* Table) {
  // A selection belongs to the table it was made on.
  if (!Table || !m_table || !vcarto::SameObject(Table, m_table)) m_selection.Release();
  m_table = Table;
  // A name already present wins, so a second table does not rename this object. Failing to get a
  // name is no error: m_name just stays empty.
  if (m_table && m_name.empty()) {
    CComQIPtr<IDataset> ds(m_table);
    CComBSTR n;
    if (ds && SUCCEEDED(ds->get_Name(&n))) m_name = vcarto::FromBSTR(n);
  }
  return S_OK;
}

STDMETHODIMP CoStandaloneTable::AddRow(IRow* Row) {
  if (Row == nullptr) return E_POINTER;
  if (!m_table) return NoTable();
  LONG oid = 0;
  HRESULT hr = Row->get_OID(&oid);
  if (FAILED(hr)) return hr;
  // Only the OID goes into the selection; the definition expression plays no part here.
  return vcarto::AddToSelection(m_table, oid, m_selection);
}

STDMETHODIMP CoStandaloneTable::SelectRows(IQueryFilter* Filter, veskSelectionResultEnum Method, VARIANT_BOOL justOne) {
  if (!m_table) return NoTable();
  return vcarto::SelectIntoView(m_table, m_definition, Filter, Method, justOne, m_selection);
}

STDMETHODIMP CoStandaloneTable::SearchDisplayTable(IQueryFilter* pQueryFilter, VARIANT_BOOL recycling,
                                                   ICursor** Cursor) {
  if (Cursor == nullptr) return E_POINTER;
  *Cursor = nullptr;
  if (!m_table) return NoTable();
  CComPtr<IQueryFilter> f;
  // The caller's own filter is not what reaches the table; f is, and a failure to build it ends
  // the call with *Cursor still null.
  HRESULT hr = vcarto::FilterWithDefinition(pQueryFilter, m_definition, m_table, f);
  if (FAILED(hr)) return hr;
  return m_table->Search(f, recycling, Cursor);
}

STDMETHODIMP CoStandaloneTable::SelectDisplayTable(IQueryFilter* pQueryFilter, veskSelectionType selType,
                                                   veskSelectionOption selOption, IWorkspace* pSelWorkspace,
                                                   ISelectionSet** SelectionSet) {
  if (SelectionSet == nullptr) return E_POINTER;
  *SelectionSet = nullptr;
  if (!m_table) return NoTable();
  CComPtr<IQueryFilter> f;
  HRESULT hr = vcarto::FilterWithDefinition(pQueryFilter, m_definition, m_table, f);
  if (FAILED(hr)) return hr;
  return m_table->Select(f, selType, selOption, pSelWorkspace, SelectionSet);
}
