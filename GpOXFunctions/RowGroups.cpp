#include "RowGroups.h"

#include <cstdlib>
#include <string>

#include <comdef.h>

namespace {

constexpr long c_defaultGroupRows = 100000;

CComPtr<ITransactions> TransactionsOf(IUnknown* pDataset) {
  CComPtr<ITransactions> transactions;
  if (!pDataset) return transactions;
  if (SUCCEEDED(pDataset->QueryInterface(IID_ITransactions, reinterpret_cast<void**>(&transactions))))
    return transactions;
  CComQIPtr<IDataset> dataset(pDataset);
  CComPtr<IWorkspace> workspace;
  if (dataset) dataset->get_Workspace(&workspace);
  if (workspace) workspace->QueryInterface(IID_ITransactions, reinterpret_cast<void**>(&transactions));
  return transactions;
}

}  // namespace

void CRowGroups::Raise(HRESULT hr) {
  IErrorInfo* pInfo = nullptr;
  GetErrorInfo(0, &pInfo);
  _com_raise_error(hr, pInfo);
}

void CRowGroups::EndBracket(IGPUtilities2* pUtility, CRowGroups* pGroups) {
  if (!pUtility) return;
  IErrorInfo* pKept = nullptr;
  GetErrorInfo(0, &pKept);
  if (SUCCEEDED(pUtility->EndRowLoop(VARIANT_TRUE)) && pGroups) pGroups->Committed();
  SetErrorInfo(0, pKept);
  if (pKept) pKept->Release();
}

long CRowGroups::GroupSize() {
  if (const char* text = std::getenv("OX_ROWS_PER_COMMIT")) {
    char* end = nullptr;
    const long rows = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && rows > 0 && rows < c_defaultGroupRows) return rows;
  }
  return c_defaultGroupRows;
}

CRowGroups::CRowGroups(IUnknown* pDataset) : m_transactions(TransactionsOf(pDataset)), m_group(GroupSize()) {}

CRowGroups::~CRowGroups() {
  if (!m_own) return;
  // Left by a failure: what the transaction made and wrote stays, an
  // output's class with no row in it too.
  IErrorInfo* pKept = nullptr;
  GetErrorInfo(0, &pKept);
  m_transactions->CommitTransaction();
  SetErrorInfo(0, pKept);
  if (pKept) pKept->Release();
}

HRESULT CRowGroups::Begin() {
  if (m_own || !m_transactions) return S_FALSE;
  const HRESULT hr = m_transactions->StartTransaction();
  m_own = SUCCEEDED(hr);
  return hr;
}

void CRowGroups::Stored() {
  ++m_written;
  VARIANT_BOOL holds = VARIANT_FALSE;
  if (m_transactions) m_transactions->get_HoldsChanges(&holds);
  // Outside a transaction a row is stored as it is written.
  if (holds != VARIANT_TRUE) m_committed = m_written;
  if (m_written - m_grouped < m_group || !m_transactions) return;
  m_grouped = m_written;
  const HRESULT hr = m_transactions->CommitGroup();
  if (FAILED(hr)) {
    m_written = m_committed;  // the group is lost with its commit
    Raise(hr);
  }
  m_committed = m_written;
}

HRESULT CRowGroups::Commit() {
  HRESULT hr = S_OK;
  if (m_own) {
    m_own = false;
    hr = m_transactions->CommitTransaction();
  } else if (m_transactions) {
    hr = m_transactions->CommitGroup();
  }
  if (SUCCEEDED(hr))
    m_committed = m_written;
  else
    m_written = m_committed;
  return hr;
}

void CRowGroups::Abandon() {
  if (!m_own) return;
  m_own = false;
  // The store may have dropped the transaction with the failed write; the
  // rows it committed are what is left, and the write's reason was told.
  // An output's class made in the transaction stays, with no row in it too.
  IErrorInfo* pKept = nullptr;
  GetErrorInfo(0, &pKept);
  if (SUCCEEDED(m_transactions->CommitTransaction())) m_committed = m_written;
  SetErrorInfo(0, pKept);
  if (pKept) pKept->Release();
}

long CRowGroups::Kept() const {
  LONG held = 0;
  if (m_transactions && FAILED(m_transactions->get_HeldRowsKept(&held))) held = 0;
  return m_committed + held;
}

void CRowGroups::ReportKept(IGPMessages* pMessages) const {
  if (!pMessages) return;
  const long kept = Kept();
  CString text;
  text.Format(kept == 1 ? L"%ld row was stored before the failure." : L"%ld rows were stored before the failure.",
              kept);
  pMessages->AddError(0, CComBSTR(text.GetString()));
}
