// Transactions of a workspace (geodatabase), kept apart from the area's
// header: only the workspace and the geoprocessor's row loop use them.
#pragma once

#include <zembra/geodatabase.h>

// Transactions of a workspace, nested with its edit sessions and cursors:
// writes between start and commit share one transaction where the store has
// them (files without transactions keep each change as it is made).
OX_DEFINE_IID(ITransactions, "A4D78C65-80E1-4B88-81D3-28220EFD841D");
struct ITransactions : public IUnknown {
  STDMETHOD(StartTransaction)() PURE;
  STDMETHOD(CommitTransaction)() PURE;
  STDMETHOD(AbortTransaction)() PURE;
  STDMETHOD(InTransaction)(VARIANT_BOOL* inTransaction) PURE;
  // Makes what the store's open transactions hold so far lasting while they
  // stay open, so a long run loses at most what came after (S_FALSE when none
  // is open, or where the store keeps every change as it is made; a folder of
  // shapefiles writes its headers, which makes the records they count lasting).
  STDMETHOD(CommitGroup)() PURE;
  // Whether the changes made so far wait for a commit (VARIANT_FALSE outside
  // a transaction, and where the store keeps every change as it is made;
  // records added to or changed in a folder's files wait for their sync, and
  // a file geodatabase's rows for its copy to take the folder's place).
  STDMETHOD(get_HoldsChanges)(VARIANT_BOOL* holds) PURE;
  // After a write or a commit failed: of the rows the changes held, those the
  // store keeps all the same, as a reader finds them (dBASE records changed
  // in place whose bytes reached the file before the failure); 0 where a
  // failure loses every row held.
  STDMETHOD(get_HeldRowsKept)(LONG* rows) PURE;
};
