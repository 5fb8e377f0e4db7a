// CRowGroups: the rows a tool writes into one workspace, made lasting a group
// at a time, so that a failure or a kill loses at most the group under way,
// and so that a failed run can say how many rows it left stored.
#pragma once

#include <atlstr.h>

#include <zembra/transactions.h>

#include "OxGpPtrs.h"

class CRowGroups {
 public:
  // Rows of a group: ogr2ogr's default, unless OX_ROWS_PER_COMMIT (for tests) asks for fewer.
  static long GroupSize();

  // The workspace of pDataset (a dataset or a workspace); no transaction of its own yet.
  explicit CRowGroups(IUnknown* pDataset);
  ~CRowGroups();
  CRowGroups(const CRowGroups&) = delete;
  CRowGroups& operator=(const CRowGroups&) = delete;

  // Opens a transaction of its own on the workspace: what is made and written
  // after it becomes lasting with the first group.
  HRESULT Begin();
  // A row was written: a full group is committed; a failed commit raises
  // _com_error with the store's reason.
  void Stored();
  // Commits the group under way (and closes the own transaction, if any); the
  // store's result, its reason left as the thread's error.
  HRESULT Commit();
  // A failed write: closes the own transaction without hiding the write's
  // reason; the rows it kept are counted.
  void Abandon();

  // The rows lasting now (those of committed groups, or every row written
  // where the store keeps each change as it is made), with those of a group
  // a failure cut short that the store holds all the same.
  long Kept() const;
  // The bracket's commit made every row written lasting.
  void Committed() { m_committed = m_written; }

  // Raises hr as a COM error with the thread's error (the store's reason).
  [[noreturn]] static void Raise(HRESULT hr);
  // Closes the row-loop bracket after a failure or a cancellation, keeping
  // the thread's error; its commit makes every row written lasting.
  static void EndBracket(IGPUtilities2* pUtility, CRowGroups* pGroups);

  // Posts how many rows were stored before the failure.
  void ReportKept(IGPMessages* pMessages) const;

 private:
  CComPtr<ITransactions> m_transactions;
  bool m_own = false;  // a transaction of our own is open
  long m_group = 0;
  long m_written = 0;
  long m_committed = 0;
  long m_grouped = 0;  // rows up to the last group's end
};
