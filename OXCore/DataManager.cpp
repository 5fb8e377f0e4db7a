/*
 * Runs the public operations that create, check and load catalogs, and sends the messages that go
 * with them. Creating and loading run inside Guarded, which turns exceptions into failure codes,
 * and call a generator or a loader; Reported then sends an error event unless m_bErrorSent shows
 * that one went out already. Both FireMessage overloads end in Deliver, which sets that flag. The
 * workspace must be stored before a generator runs, and BeginLoad must come before the rows are
 * counted, because EndLoad and WriteFailed build their texts and results from those counters.
 */
#include "DataManager.h"
#include "Utility.h"

#include <comdef.h>
#include <oxrt/utf8.h>

#include <sys/stat.h>

#include <new>
#include <optional>
#include <vector>

namespace {

constexpr int c_resourceChunk = 256;

// Runs a public operation: platform failures that arrive as exceptions end it
// with a failure code; the class never sets error information of its own.
// why takes the failure's description, when it came with one.
template <class Body>
HRESULT Guarded(Body&& body, std::wstring* why = nullptr) {
  // No exception may cross a COM method boundary, so the last handler takes whatever the first two
  // do not. Only the first one fills why; after the others it stays empty and the caller falls
  // back to the code.
  try {
    return body();
  } catch (const _com_error& e) {
    if (why) {
      const _bstr_t description = e.Description();
      const wchar_t* text = description;
      *why = text ? text : L"";
    }
    // An exception can carry a success code such as S_FALSE. Passed on unchanged, it would make an
    // operation that broke off look finished.
    return FAILED(e.Error()) ? e.Error() : E_FAIL;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

std::wstring CodeText(HRESULT hr) {
  wchar_t code[16];
  // Eight digits with leading zeros: E_FAIL reads 0x80004005. These ten characters and the
  // terminator fit the 16 of the buffer.
  swprintf(code, 16, L"0x%08X", unsigned(hr));
  return code;
}

// A string resource of the library's resource module: the buffer grows by 256
// characters while the text fills it to within one; a missing text is empty.
std::wstring LoadResourceText(UINT nID) {
  std::vector<wchar_t> buffer;
  int n = 0;
  do {
    buffer.assign(buffer.size() + c_resourceChunk, L'\0');
    // LoadStringW cuts a long text silently and returns the characters copied without the
    // terminator, so a count of size - 1 may mean a cut. A text of 300 characters first gives 255
    // of 256 and is read again into 512, where 300 is below 511 and ends the loop.
    n = LoadStringW(_Module.GetResourceInstance(), nID, buffer.data(), int(buffer.size()));
  } while (n > 0 && size_t(n) >= buffer.size() - 1);
  return n > 0 ? std::wstring(buffer.data(), size_t(n)) : std::wstring();
}

// Warnings are this library's own (refused rows, folders searched in part,
// statistics that failed): they read whole, without the hint.
bool TakesHint(veskGPMessageType eType) {
  return eType != veskGPMessageTypeProcessStop && eType != veskGPMessageTypeError && eType != veskGPMessageTypeAbort &&
         eType != veskGPMessageTypeWarning;
}

// The range test relies on the order in which the kinds are declared: a kind added outside these
// two ends is refused by LoadCatalogEx.
bool IsKnownKind(veskOXCatalogTypeEnum e) { return e >= veskOXCatalogVPF && e <= veskOXCatalogReferencedRPF; }

}  // namespace

DataManager::DataManager() = default;

DataManager::~DataManager() = default;

// ATL calls this when the last reference is gone, before the destructor. Until then the object
// keeps the workspace of its latest CreateCatalog alive.
void DataManager::FinalRelease() {
  m_ScaleMap.clear();
  m_ipWorkspace = nullptr;
}

STDMETHODIMP DataManager::InterfaceSupportsErrorInfo(REFIID riid) {
  return InlineIsEqualGUID(riid, IID_IDataManager) ? S_OK : S_FALSE;
}

// ---------------------------------------------------------------------------
// Public operations.

STDMETHODIMP DataManager::CreateCatalog(IWorkspace* pWorkspace, veskOXCatalogTypeEnum eType, BSTR bstrFolder,
                                        BSTR bstrNameString, VARIANT_BOOL bRPFSepCatalogs,
                                        VARIANT_BOOL bManagedCatalogs, ITrackCancel* pCancelTracker) {
  // Cleared for each operation; an error event left over from an earlier call would otherwise keep
  // Reported silent about this one.
  m_bErrorSent = false;
  std::wstring why;
  const HRESULT hrCreate = Guarded(
      [&]() -> HRESULT {
        FireMessage(IDS_CREATE_START, veskGPMessageTypeProcessStart);
        if (pWorkspace == nullptr) {
          FireMessage(IDS_NO_WORKSPACE, veskGPMessageTypeAbort);
          return E_FAIL;
        }
        // Stored before the switch because the tables are created in this workspace.
        m_ipWorkspace = pWorkspace;

        CComBSTR trimmed(bstrFolder);
        // The copy serves only to look for a character that is not blank; the generators get
        // bstrFolder as it was passed. A null folder, an empty one and one of spaces alone all ask
        // for a catalog without a load.
        std::wstring folder = trimmed.m_str ? std::wstring(trimmed.m_str, trimmed.Length()) : std::wstring();
        const size_t first = folder.find_first_not_of(L" \t\r\n\v\f");
        const bool bEmptyOnly = first == std::wstring::npos;

        HRESULT hr = S_OK;
        switch (eType) {
          case veskOXCatalogVPF:
            hr = GenerateVectorCatalog(bstrFolder, bstrNameString, bEmptyOnly, pCancelTracker);
            break;
          case veskOXCatalogDTED:
            hr = GenerateDTEDCatalog(bstrFolder, bstrNameString, bEmptyOnly, pCancelTracker);
            break;
          case veskOXCatalogRPF:
            hr = GenerateRasterCatalog(bstrFolder, bstrNameString, bEmptyOnly, bRPFSepCatalogs != 0,
                                       bManagedCatalogs != 0, pCancelTracker);
            break;
          // Other kinds create nothing and still end with the finish message and S_OK.
          default: FireMessage(IDS_FINISHED, veskGPMessageTypeProcessStop); return S_OK;
        }
        // Only success is announced here; a failure is left to Reported, so listeners do not hear
        // both.
        if (SUCCEEDED(hr)) FireMessage(IDS_FINISHED, veskGPMessageTypeProcessStop);
        return hr;
      },
      &why);
  // A null workspace has had its abort message already, and an abort does not set m_bErrorSent, so
  // Reported would add a second message.
  return pWorkspace ? Reported(hrCreate, why) : hrCreate;
}

STDMETHODIMP DataManager::IsCatalogValid(veskOXCatalogTypeEnum eCatalogType, ITable* pTable, VARIANT_BOOL* pvbValid) {
  // The answer is set to false before any work, so a failing check or a refused kind cannot leave
  // the caller's old value standing. A table that merely does not fit is no failure: S_OK with
  // VARIANT_FALSE.
  if (pvbValid == nullptr) return E_POINTER;
  *pvbValid = VARIANT_FALSE;
  return Guarded([&]() -> HRESULT {
    bool valid = false;
    switch (eCatalogType) {
      case veskOXCatalogVPF: {
        // The query leaves fc empty when the table is no feature class, and the check then
        // receives a null pointer.
        CComQIPtr<IFeatureClass> fc(pTable);
        valid = IsValidVpfCatalog(fc);
        break;
      }
      case veskOXCatalogDTED: valid = IsValidDtedCatalog(pTable); break;
      case veskOXCatalogRPF: valid = IsValidRpfCatalog(pTable); break;
      case veskOXCatalogGDBVPF: valid = IsValidGdbVpfCatalog(pTable); break;
      default: return E_INVALIDARG;
    }
    if (valid) *pvbValid = VARIANT_TRUE;
    return S_OK;
  });
}

STDMETHODIMP DataManager::LoadCatalog(ITable* pTable, BSTR bstrFolder, veskOXCatalogTypeEnum eCatalogType,
                                      ITrackCancel* pCancelTracker) {
  return LoadCatalogEx(pTable, bstrFolder, eCatalogType, VARIANT_TRUE, pCancelTracker);
}

STDMETHODIMP DataManager::LoadCatalogEx(ITable* pTable, BSTR bstrFolder, veskOXCatalogTypeEnum eCatalogType,
                                        VARIANT_BOOL vbRecursive, ITrackCancel* pCancelTracker) {
  // Returns ahead of Guarded and Reported, so a refused kind sends no event. With these kinds
  // gone, the switch below can leave RPF to its default branch.
  if (!IsKnownKind(eCatalogType) || eCatalogType == veskOXCatalogGDBVPF || eCatalogType == veskOXCatalogReferencedRPF)
    return E_INVALIDARG;
  m_bErrorSent = false;
  std::wstring why;
  const HRESULT hrLoad = Guarded(
      [&]() -> HRESULT {
        // Only VARIANT_TRUE, which is -1, turns recursion on; any other value, 1 included, leaves
        // it off.
        const bool bRecursive = vbRecursive == VARIANT_TRUE;
        HRESULT hr = S_OK;
        switch (eCatalogType) {
          case veskOXCatalogVPF: {
            CComQIPtr<IFeatureClass> fc(pTable);
            // The false says that the catalog has not been validated: the table comes from the
            // caller. The generators pass true for a catalog they have just created.
            hr = LoadVectorCatalog(bstrFolder, fc, false, bRecursive, pCancelTracker);
            break;
          }
          case veskOXCatalogDTED: {
            if (pTable == nullptr) return E_POINTER;
            // Taken before the load, this marks where the old rows end, so that the statistics can
            // pass over them. If the last row read has id 40, only rows from 41 on are computed;
            // an empty table leaves the variant empty and every row counts.
            CComVariant lastObjectId;
            if (bRecursive) {
              LONG field = -1;
              HRESULT hrField = pTable->FindField(CComBSTR(L"ObjectID"), &field);
              if (FAILED(hrField)) return hrField;
              CComPtr<ICursor> cursor;
              HRESULT hrSearch = pTable->Search(nullptr, VARIANT_TRUE, &cursor);
              if (FAILED(hrSearch)) return hrSearch;
              for (;;) {
                CComPtr<IRow> row;
                if (cursor->NextRow(&row) != S_OK || !row) break;
                lastObjectId.Clear();
                if (field >= 0) row->get_Value(field, &lastObjectId);
              }
            }
            hr = LoadDtedCatalog(bstrFolder, CComQIPtr<IRasterCatalog>(pTable), false, bRecursive, pCancelTracker);
            // The statistics run whatever hr holds, since a load that failed may still have stored
            // cells, and they do not change hr. A load that ends with an exception never gets
            // here.
            if (bRecursive) StatsAfterLoad(CComQIPtr<IRasterCatalog>(pTable), pCancelTracker, &lastObjectId);
            break;
          }
          default: {
            // The table itself decides between the two RPF flavours: one that offers
            // IRasterCatalog is loaded as managed, any other as referenced. The null argument
            // stands for the second catalog, which only separate map and imagery catalogs have.
            CComQIPtr<IRasterCatalog> catalog(pTable);
            if (catalog)
              hr = LoadRasterCatalog(bstrFolder, catalog, nullptr, false, bRecursive, pCancelTracker);
            else
              hr = LoadReferencedRasterCatalog(bstrFolder, CComQIPtr<IFeatureClass>(pTable), nullptr, false, bRecursive,
                                               pCancelTracker);
            break;
          }
        }
        if (SUCCEEDED(hr)) FireMessage(IDS_FINISHED, veskGPMessageTypeProcessStop);
        return hr;
      },
      &why);
  return Reported(hrLoad, why);
}

// A failed operation has told its listeners why: an error event, unless one
// was sent already.
HRESULT DataManager::Reported(HRESULT hr, const std::wstring& why) {
  if (SUCCEEDED(hr) || m_bErrorSent) return hr;
  // Running out of memory leaves why empty, so the text then ends in the code, 0x8007000E.
  std::wstring text = L"The catalog could not be loaded: " + (why.empty() ? CodeText(hr) : why);
  FireMessage(CComBSTR(text.c_str()), veskGPMessageTypeError);
  return hr;
}

// ---------------------------------------------------------------------------
// Events.

void DataManager::FireMessage(UINT nMessageID, veskGPMessageType eType) {
  static std::wstring sEscape;
  static bool bLoaded = false;
  // The hint is read once for the life of the process. A flag decides, not an empty text, so that
  // a missing hint is not looked up again for every message.
  if (!bLoaded) {
    sEscape = LoadResourceText(IDS_ESCAPE_HINT);
    bLoaded = true;
  }
  std::wstring text = LoadResourceText(nMessageID);
  if (TakesHint(eType)) text += sEscape;
  CComBSTR message(text);
  Deliver(message, eType);
}

void DataManager::FireMessage(CComBSTR bsMessage, veskGPMessageType eType) {
  static std::wstring sEscape;
  static bool bLoaded = false;
  if (!bLoaded) {
    sEscape = LoadResourceText(IDS_ESCAPE_HINT);
    bLoaded = true;
  }
  // A null message becomes an empty text. The length comes from the BSTR itself, so a null
  // character inside does not cut it short.
  std::wstring text = bsMessage.m_str ? std::wstring(bsMessage.m_str, bsMessage.Length()) : std::wstring();
  if (TakesHint(eType)) text += sEscape;
  CComBSTR message(text);
  Deliver(message, eType);
}

void DataManager::Deliver(BSTR bsMessage, veskGPMessageType eType) {
  // Only the error kind counts as told. After a warning or an abort message, a failing operation
  // still gets its error event from Reported.
  if (eType == veskGPMessageTypeError) m_bErrorSent = true;
  CProxyIDataManagerEvents<DataManager>::Fire_OnEvent(bsMessage, eType);
  CProxyIDataManagerEventsDisp<DataManager>::Fire_OnEvent(bsMessage, eType);
}

IDatasetPtr DataManager::GetClass(IFeatureDatasetPtr ipFD, CComBSTR sName) {
  if (ipFD == nullptr) return nullptr;
  CComPtr<IEnumDataset> subsets;
  if (FAILED(ipFD->get_Subsets(&subsets)) || !subsets) return nullptr;
  for (;;) {
    IDatasetPtr dataset;
    // The end of the list and a failing enumeration give the same empty answer, so a caller cannot
    // tell them apart. The comparison below is case-sensitive.
    if (subsets->Next(&dataset) != S_OK || dataset == nullptr) return nullptr;
    CComBSTR name;
    dataset->get_Name(&name);
    if (name == sName) return dataset;
  }
}

// ---------------------------------------------------------------------------
// Generators.

HRESULT DataManager::GenerateVectorCatalog(BSTR bstrFolder, BSTR bstrNameString, bool bEmptyOnly,
                                           ITrackCancel* pCancelTracker) {
  FireMessage(IDS_CREATING_CATALOG, veskGPMessageTypeInformative);
  IFeatureClassPtr catalog = CreateVectorCatalog(bstrNameString);
  if (catalog == nullptr) {
    // This error event sets m_bErrorSent, so the E_FAIL below reaches the caller without a second
    // message from Reported.
    FireMessage(IDS_TABLE_NOT_CREATED, veskGPMessageTypeError);
    return E_FAIL;
  }
  if (bEmptyOnly) return S_OK;
  return LoadVectorCatalog(bstrFolder, catalog, true, true, pCancelTracker);
}

HRESULT DataManager::GenerateDTEDCatalog(BSTR bstrFolder, BSTR bstrNameString, bool bEmptyOnly,
                                         ITrackCancel* pCancelTracker) {
  FireMessage(IDS_CREATING_CATALOG, veskGPMessageTypeInformative);
  IRasterCatalogPtr catalog = CreateRasterCatalog(veskOXCatalogDTED, bstrNameString);
  if (catalog == nullptr) {
    FireMessage(IDS_TABLE_NOT_CREATED, veskGPMessageTypeError);
    return E_FAIL;
  }
  if (bEmptyOnly) return S_OK;
  // A load that fails leaves the new catalog as far as it was filled.
  const HRESULT hr = LoadDtedCatalog(bstrFolder, catalog, true, true, pCancelTracker);
  // An empty variant sets no lower limit: the catalog is new, so every row in it needs statistics.
  CComVariant all;
  StatsAfterLoad(catalog, pCancelTracker, &all);
  return hr;
}

HRESULT DataManager::GenerateRasterCatalog(BSTR bstrFolder, BSTR bstrNameString, bool bEmptyOnly, bool bRPFSepCatalogs,
                                           bool bManagedCatalogs, ITrackCancel* pCancelTracker) {
  // Both flavours are handed back as IUnknown so that one creation and one null check serve them;
  // the load calls at the end query for the real interface again.
  auto create = [&](BSTR name) -> IUnknownPtr {
    if (bManagedCatalogs) return CreateRasterCatalog(veskOXCatalogRPF, name);
    IFeatureClassPtr fc = CreateReferencedRasterCatalog(name);
    return IUnknownPtr(fc);
  };
  IUnknownPtr first, second;
  if (!bRPFSepCatalogs) {
    first = create(bstrNameString);
  } else {
    // The base name "area" gives "area_maps" and "area_imagery". The map catalog is passed to the
    // loaders first and the imagery catalog second.
    CComBSTR maps(bstrNameString), imagery(bstrNameString);
    maps.Append(L"_maps");
    imagery.Append(L"_imagery");
    // Both are attempted; a "_maps" table stays when its "_imagery" partner fails.
    first = create(maps);
    second = create(imagery);
  }
  // A missing second catalog is an error only when two were asked for. Otherwise it stays null and
  // tells the loader that there is just one.
  if (first == nullptr || (bRPFSepCatalogs && second == nullptr)) {
    FireMessage(IDS_TABLE_NOT_CREATED, veskGPMessageTypeError);
    return E_FAIL;
  }
  if (bEmptyOnly) return S_OK;
  if (bManagedCatalogs)
    return LoadRasterCatalog(bstrFolder, IRasterCatalogPtr(first), IRasterCatalogPtr(second), true, true,
                             pCancelTracker);
  return LoadReferencedRasterCatalog(bstrFolder, IFeatureClassPtr(first), IFeatureClassPtr(second), true, true,
                                     pCancelTracker);
}

HRESULT DataManager::GenerateReferencedRasterCatalog(BSTR bstrFolder, BSTR bstrNameString, bool bEmptyOnly,
                                                     ITrackCancel* pCancelTracker) {
  FireMessage(IDS_CREATING_CATALOG, veskGPMessageTypeInformative);
  IFeatureClassPtr catalog = CreateReferencedRasterCatalog(bstrNameString);
  if (catalog == nullptr) {
    FireMessage(IDS_TABLE_NOT_CREATED, veskGPMessageTypeError);
    return E_FAIL;
  }
  if (bEmptyOnly) return S_OK;
  return LoadReferencedRasterCatalog(bstrFolder, catalog, nullptr, true, true, pCancelTracker);
}

std::wstring DataManager::LoadDatasetErrorText() { return LoadResourceText(IDS_DATASET_FAILED); }

// ---------------------------------------------------------------------------
// What a load could not do.

namespace {

// The description a failing platform call left, or the code.
std::wstring FailureText(HRESULT hr) {
  CComPtr<IErrorInfo> info;
  CComBSTR text;
  // GetErrorInfo hands over the thread's error object and clears it, so the description can be
  // read once, and only before another call replaces it. A second query about the same failure
  // gets the code.
  if (GetErrorInfo(0, &info) == S_OK && info) info->GetDescription(&text);
  if (text.Length() > 0) return std::wstring(text.m_str, text.Length());
  return CodeText(hr);
}

}  // namespace

void DataManager::BeginLoad(const wchar_t* szRowsName) {
  m_setUnsearched.clear();
  m_nRowsStored = 0;
  m_nRowsCommitted = 0;
  m_nRowsRefused = 0;
  // Only the pointer is kept, so the name must outlive the load, as a string literal does.
  m_szRowsName = szRowsName;
}

HRESULT DataManager::LoadRefused(const std::wstring& sWhy) {
  FireMessage(CComBSTR(sWhy.c_str()), veskGPMessageTypeError);
  return E_INVALIDARG;
}

HRESULT DataManager::FolderRefused(const std::string& sFolder) {
  struct stat st {};
  // The loader has already found that this is no folder, so a path that exists here is something
  // else, such as a file.
  const bool exists = !sFolder.empty() && stat(sFolder.c_str(), &st) == 0;
  const std::wstring folder = oxrt::FromUtf8(sFolder);
  return LoadRefused(exists ? L"The data folder " + folder + L" is not a folder."
                            : L"The data folder " + folder + L" does not exist.");
}

void DataManager::WarnUnsearched(const std::vector<std::string>& vFolders) {
  for (const std::string& folder : vFolders) {
    // One load can search the same folder several times with different patterns; the set lets only
    // the first search warn.
    if (!m_setUnsearched.insert(folder).second) continue;
    FireMessage(CComBSTR(oxrt::FromUtf8("The path of the folder " + folder +
                                        " is too long to search it whole: its data may be missing")
                             .c_str()),
                veskGPMessageTypeWarning);
  }
}

void DataManager::RowRefused(const std::string& sWhat) {
  ++m_nRowsRefused;
  std::wstring text = L"The catalog did not take " + oxrt::FromUtf8(sWhat) + L": " + FailureText(E_FAIL);
  FireMessage(CComBSTR(text.c_str()), veskGPMessageTypeWarning);
}

// After the rows of a load: a summary when rows were refused, and a failure
// when none of them was stored.
HRESULT DataManager::EndLoad(const wchar_t* szRowsName) {
  // With 3 rows refused and 97 stored the listeners get a warning, "3 of 100", and the load
  // succeeds. With 3 refused and none stored it is an error and E_FAIL. A load that met no rows at
  // all succeeds.
  if (m_nRowsRefused == 0) return S_OK;
  wchar_t text[200];
  swprintf(text, 200, L"%ld of %ld %ls could not be stored in the catalog", m_nRowsRefused,
           m_nRowsRefused + m_nRowsStored, szRowsName);
  FireMessage(CComBSTR(text), m_nRowsStored == 0 ? veskGPMessageTypeError : veskGPMessageTypeWarning);
  return m_nRowsStored == 0 ? E_FAIL : S_OK;
}

// Rows that cannot be written (a read-only catalog, a full disk) end the
// load: the error is told at once, the failure answered for raising.
HRESULT DataManager::WriteFailed(HRESULT hr, std::initializer_list<IFeatureCursor*> pending) {
  // The description is fetched before the cursors are flushed, because a flush may replace the
  // error object.
  std::wstring text = L"The catalog could not be written: " + FailureText(hr);
  // The rows inserted before the failure stay when their commit succeeds.
  bool committed = pending.size() > 0;
  for (IFeatureCursor* cursor : pending)
    if (cursor && FAILED(cursor->Flush())) committed = false;
  // The count moves up only if every cursor given could be flushed. With 50 rows committed and 30
  // more inserted, the message names 80 after a good flush and 50 after a bad one; without cursors
  // it stays at the last commit.
  if (committed) RowsCommitted();
  if (m_szRowsName) {
    wchar_t kept[120];
    swprintf(kept, 120, L"; %ld %ls were committed before the failure", m_nRowsCommitted, m_szRowsName);
    text += kept;
  }
  FireMessage(CComBSTR(text.c_str()), veskGPMessageTypeError);
  // Callers raise this value as an exception to leave the load, so it must be a failure code. The
  // error event above keeps Reported from telling it twice.
  return FAILED(hr) ? hr : E_FAIL;
}

// The statistics that follow a load do not change the load's result; a
// failure is told as a warning.
void DataManager::StatsAfterLoad(IRasterCatalog* pRasterCatalog, ITrackCancel* pCancelTracker, VARIANT* Val) {
  std::wstring why;
  // A Guarded of its own stops exceptions here, before they reach the one around the whole
  // operation and replace the load's result.
  const HRESULT hr = Guarded(
      [&]() -> HRESULT {
        CalculateStats(pRasterCatalog, pCancelTracker, Val);
        return S_OK;
      },
      &why);
  if (SUCCEEDED(hr)) return;
  const std::wstring text = L"The band statistics could not be computed: " + (why.empty() ? CodeText(hr) : why);
  FireMessage(CComBSTR(text.c_str()), veskGPMessageTypeWarning);
}
