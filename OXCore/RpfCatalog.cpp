// Loading RPF frames into managed RPF catalogs (the frames kept as raster
// values) and referenced ones (the frames left on disk, each row carrying the
// frame's footprint), with the product index tables beside them.
#include "DataManager.h"
#include "LoaderSupport.h"
#include "OXUtils.h"
#include "RpfDefinitions.h"
#include "Utility.h"

#include <comdef.h>

#include <sys/stat.h>

namespace {

// The count runs over both catalogs of a pair. A larger value means fewer commits, but more frames
// lost when the load is killed between two flushes.
constexpr int c_flushFrames = 50;

using namespace oxloader;

// Positions are read from the insert cursor once per load, so the frame loop can write its values
// by index without a lookup for each row.
LONG FieldOf(IFeatureCursor* cursor, const wchar_t* name) {
  LONG index = -1;
  cursor->FindField(CComBSTR(name), &index);
  return index;
}

// The search resumes behind the inserted text, so a replacement that itself contains the searched
// text is not replaced again. In "a_maps", "_maps" is found at 1, gives "a_imagery", and the next
// search starts at 1 + 8 = 9. The searched text must not be empty, because an empty string is
// found at every position.
std::wstring ReplaceAll(std::wstring text, const std::wstring& from, const std::wstring& to) {
  for (size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The frame's extent as a closed polygon, carried into the catalog's system
// when the frame has another one.
IGeometryPtr Footprint(IRasterDataset* dataset, ISpatialReference* catalogSr) {
  // Null means that the dataset has no usable extent. The caller then stores a referenced frame's
  // row without a shape and warns, instead of giving up the frame.
  IGeoDatasetPtr geo(dataset);
  if (geo == nullptr) return nullptr;
  IEnvelopePtr extent;
  if (FAILED(geo->get_Extent(&extent)) || extent == nullptr) return nullptr;
  IPointCollectionPtr points;
  Check(points.CreateInstance(CLSID_Polygon));
  // The getters hand out references through these raw pointers, so the loop below must release
  // each corner itself. Lower left, upper left, upper right, lower right walks around the
  // rectangle; another order could make the edges cross. Close then joins the last corner to the
  // first.
  IPoint* corners[4] = {};
  extent->get_LowerLeft(&corners[0]);
  extent->get_UpperLeft(&corners[1]);
  extent->get_UpperRight(&corners[2]);
  extent->get_LowerRight(&corners[3]);
  for (IPoint*& corner : corners) {
    if (corner) points->AddPoint(corner, nullptr, nullptr);
    if (corner) corner->Release();
    corner = nullptr;
  }
  IPolygonPtr polygon(points);
  Require(polygon);
  polygon->Close();
  IGeometryPtr shape(polygon);
  ISpatialReferencePtr frameSr;
  geo->get_SpatialReference(&frameSr);
  if (frameSr != nullptr && catalogSr != nullptr) {
    // The corners are still in the frame's coordinates, so the shape must be given the frame's
    // system before Project can convert it to the catalog's. When either system is missing, the
    // coordinates go back as they were read.
    shape->putref_SpatialReference(frameSr);
    shape->Project(catalogSr);
  }
  return shape;
}

}  // namespace

// One catalog of a load: its insert cursor, field indices and product index.
struct DataManager::RpfTarget {
  IFeatureClassPtr fc;
  // Set for managed catalogs alone, where it supplies the index of the raster field. In a
  // referenced load it stays null.
  IRasterCatalogPtr raster;
  IFeatureCursorPtr cursor;
  // Null when the catalog has no index table beside it; frames are then loaded without their
  // products being recorded.
  ITablePtr index;
  // Products the index table already lists. It is filled before the first frame and grows with
  // each product added, so the table need not be searched again.
  std::set<CString> prods;
  // The system footprints are projected into. It is read for referenced catalogs only, as managed
  // rows get no footprint here.
  ISpatialReferencePtr sr;
  LONG name = -1, fullName = -1, product = -1, scale = -1, series = -1, rasterField = -1;
  int pending = 0;  // rows inserted since the cursor was last flushed
};

// ---------------------------------------------------------------------------
// Product index tables.

ITablePtr DataManager::GetAssociatedRasterTable(ITable* pTable) {
  // The index table lives in the catalog's own workspace under the catalog's name plus "_uids", so
  // "north" has "north_uids". Renaming one without the other breaks the link.
  IDatasetPtr dataset(pTable);
  Require(dataset);
  IWorkspacePtr workspace;
  Check(dataset->get_Workspace(&workspace));
  CComBSTR name;
  Check(dataset->get_Name(&name));
  name.Append(L"_uids");
  IWorkspace2Ptr workspace2(workspace);
  Require(workspace2);
  VARIANT_BOOL exists = VARIANT_FALSE;
  Check(workspace2->get_NameExists(veskDTTable, name, &exists));
  // A missing table is an ordinary answer, not an error: null tells the loader to keep no index. A
  // table that exists but does not open gives null too, while a failure of the steps before
  // throws.
  if (exists != VARIANT_TRUE) return nullptr;
  IFeatureWorkspacePtr fws(workspace);
  Require(fws);
  ITablePtr table;
  if (FAILED(fws->OpenTable(name, &table))) return nullptr;
  return table;
}

void DataManager::QueryRasterTable(ITable* pTable, std::set<CString>& prods) {
  Require(pTable);
  IQueryFilterPtr filter;
  Check(filter.CreateInstance(CLSID_QueryFilter));
  Check(filter->put_SubFields(CComBSTR(L"PRODUCT")));
  ICursorPtr cursor;
  Check(pTable->Search(filter, VARIANT_TRUE, &cursor));
  Require(cursor);
  LONG index = -1;
  Check(pTable->FindField(CComBSTR(L"PRODUCT"), &index));
  for (;;) {
    IRowPtr row;
    // Anything but S_OK ends the loop. The test is not FAILED, because S_FALSE, the usual COM
    // answer at the end of an enumeration, counts as success.
    if (cursor->NextRow(&row) != S_OK || row == nullptr) break;
    CComVariant value;
    row->get_Value(index, &value);
    // A value that does not convert to text, such as VT_NULL, is left out of the set.
    if (SUCCEEDED(value.ChangeType(VT_BSTR))) prods.insert(CString(value.bstrVal));
  }
}

void DataManager::AddProductToRasterTable(ITable* ipRTable, std::set<CString>& prods, CString prod, CComVariant scale) {
  // The set decides whether a product is new, not the table, so QueryRasterTable must have filled
  // it first. A product gets one row, with the scale of the first frame that brought it; later
  // frames of that product return here.
  if (prods.count(prod)) return;
  Require(ipRTable);
  IRowPtr row;
  Check(ipRTable->CreateRow(&row));
  Require(row);
  LONG productIndex = -1, scaleIndex = -1;
  ipRTable->FindField(CComBSTR(L"PRODUCT"), &productIndex);
  ipRTable->FindField(CComBSTR(L"SCALE"), &scaleIndex);
  row->put_Value(productIndex, CComVariant(prod.GetString()));
  row->put_Value(scaleIndex, scale);
  row->Store();
  prods.insert(prod);
}

// ---------------------------------------------------------------------------
// Loading.

HRESULT DataManager::LoadRasterCatalog(BSTR bstrFolder, IRasterCatalog* pRasterCatalog1,
                                       IRasterCatalog* pRasterCatalog2, bool bValidatedCatalog, bool bRecursive,
                                       ITrackCancel* pCancelTracker) {
  FireMessage(IDS_LOADING_CATALOG, veskGPMessageTypeInformative);
  // The caller's flag vouches for the first catalog only. A second catalog is checked in any case,
  // and a null first one is refused even when the flag is set.
  if ((!bValidatedCatalog && !IsValidRpfCatalog(CComQIPtr<ITable>(pRasterCatalog1))) || pRasterCatalog1 == nullptr ||
      (pRasterCatalog2 && !IsValidRpfCatalog(CComQIPtr<ITable>(pRasterCatalog2))))
    return LoadRefused(L"The table is not an RPF catalog.");
  RpfTarget first, second;
  // Both members point to the same catalog through different interfaces: one gives the raster
  // field's index, the other the cursor and the feature buffers.
  first.raster = pRasterCatalog1;
  first.fc = pRasterCatalog1;
  if (pRasterCatalog2) {
    second.raster = pRasterCatalog2;
    second.fc = pRasterCatalog2;
  }
  return LoadRpfFrames(bstrFolder, first, pRasterCatalog2 ? &second : nullptr, true, RpfFilter::None, bRecursive,
                       pCancelTracker);
}

HRESULT DataManager::LoadReferencedRasterCatalog(BSTR bstrFolder, IFeatureClass* pFC, IFeatureClass* pFCImagery,
                                                 bool bValidatedCatalog, bool bRecursive,
                                                 ITrackCancel* pCancelTracker) {
  FireMessage(IDS_LOADING_CATALOG, veskGPMessageTypeInformative);
  IFeatureClassPtr first(pFC), second(pFCImagery);
  RpfFilter filter = RpfFilter::None;
  // The partner is looked up by name only when the caller gave a single table. With two tables
  // given, their order is taken as it stands: maps first, imagery second.
  if (first != nullptr && second == nullptr) {
    IDatasetPtr dataset(first);
    CComBSTR name;
    if (dataset != nullptr) dataset->get_Name(&name);
    const std::wstring text = name.m_str ? std::wstring(name.m_str, name.Length()) : std::wstring();
    const bool maps = text.find(L"_maps") != std::wstring::npos;
    // A name that holds both marks counts as a maps catalog, so the two flags are never true
    // together.
    const bool imagery = !maps && text.find(L"_imagery") != std::wstring::npos;
    if (maps || imagery) {
      IWorkspacePtr workspace;
      Check(dataset->get_Workspace(&workspace));
      IFeatureWorkspacePtr fws(workspace);
      Require(fws);
      const std::wstring partnerName =
          maps ? ReplaceAll(text, L"_maps", L"_imagery") : ReplaceAll(text, L"_imagery", L"_maps");
      IFeatureClassPtr partner;
      // A partner that does not open is no failure; the load goes on with one catalog and a
      // filter.
      if (FAILED(fws->OpenFeatureClass(CComBSTR(partnerName.c_str()), &partner))) partner = nullptr;
      if (partner != nullptr) {
        // LoadRpfFrames sends CADRG frames to its first target and the others to its second, so
        // the maps catalog must come first whichever of the two the caller passed. Given
        // "north_imagery", the opened "north_maps" becomes the first and the given table moves to
        // second.
        if (maps) {
          second = partner;
        } else {
          second = first;
          first = partner;
        }
      } else {
        // Half of a pair without its partner takes only its own kind of frame. A catalog whose
        // name has neither mark keeps the filter None and takes both kinds.
        filter = maps ? RpfFilter::MapsOnly : RpfFilter::ImageryOnly;
      }
    }
  }
  if (first == nullptr || (!bValidatedCatalog && !IsValidReferencedRpfCatalog(CComQIPtr<ITable>(first))) ||
      (second != nullptr && !IsValidReferencedRpfCatalog(CComQIPtr<ITable>(second))))
    return LoadRefused(L"The table is not an RPF catalog.");
  RpfTarget one, two;
  one.fc = first;
  two.fc = second;
  return LoadRpfFrames(bstrFolder, one, second != nullptr ? &two : nullptr, false, filter, bRecursive, pCancelTracker);
}

void DataManager::DatasetFailed(const std::string& sFolder) {
  CComBSTR text;
  // Detach gives up the temporary's string and Attach takes it over, so it is neither copied again
  // nor freed twice.
  text.Attach(CComBSTR(LoadDatasetErrorText().c_str()).Detach());
  text.Append(L" Dataset:");
  text.Append(Wide(sFolder));
  FireMessage(text, veskGPMessageTypeError);
}

HRESULT DataManager::LoadRpfFrames(BSTR bstrFolder, RpfTarget& first, RpfTarget* second, bool bManaged,
                                   RpfFilter filter, bool bRecursive, ITrackCancel* pCancelTracker) {
  std::string folder = Narrow(bstrFolder);
  if (!IsFolder(folder)) return FolderRefused(folder);

  // No transaction around the load: the flushes commit, so a load that is
  // killed keeps every frame flushed before.
  RpfTarget* targets[2] = {&first, second};
  // The known products must be complete before the first frame arrives, or AddProductToRasterTable
  // would add rows for products the table already has.
  for (RpfTarget* t : targets) {
    if (t == nullptr) continue;
    t->index = GetAssociatedRasterTable(ITablePtr(t->fc));
    if (t->index != nullptr) QueryRasterTable(t->index, t->prods);
  }
  BeginLoad(L"frames");
  for (RpfTarget* t : targets) {
    if (t == nullptr) continue;
    const HRESULT hrInsert = t->fc->Insert(VARIANT_TRUE, &t->cursor);
    if (FAILED(hrInsert)) _com_issue_error(WriteFailed(hrInsert));
    Require(t->cursor);
    t->name = FieldOf(t->cursor, L"NAME");
    t->fullName = FieldOf(t->cursor, L"FULL_NAME");
    t->product = FieldOf(t->cursor, L"PRODUCT");
    t->scale = FieldOf(t->cursor, L"SCALE");
    t->series = FieldOf(t->cursor, L"SERIES");
    // The two kinds of load need different things from the catalog: a managed one the place for
    // the raster value, a referenced one the system for its footprints.
    if (bManaged) {
      Check(t->raster->get_RasterFieldIndex(&t->rasterField));
    } else {
      IGeoDatasetPtr geo(t->fc);
      if (geo != nullptr) geo->get_SpatialReference(&t->sr);
    }
  }
  FireMessage(IDS_SEARCHING_FOLDER, veskGPMessageTypeInformative);

  // The list starts with the given folder itself, which is the only one searched when the load is
  // not recursive.
  std::vector<std::string> folders{folder}, unsearched;
  if (bRecursive) {
    std::string pattern = OS_WILDCARD_STRING;
    LocalFileSearch(folders, folder.data(), pattern.data(), _OX_S_GET_FOLDER | _OX_S_RECURSIVE, pCancelTracker,
                    &unsearched);
  }
  WarnUnsearched(unsearched);
  IWorkspaceFactoryPtr factory;
  Check(factory.CreateInstance(CLSID_RasterWorkspaceFactory));

  int iCounter = 0;
  HRESULT hrWrite = S_OK;
  for (std::string& current : folders) {
    // An exception costs the rest of one folder: it is reported with the folder's name and the
    // loop takes up the next. Rows already inserted from that folder stay pending and go out with
    // a later flush.
    try {
      FireMessage(Wide(current), veskGPMessageTypeInformative);
      IWorkspacePtr workspace;
      if (FAILED(factory->OpenFromFile(Wide(current), 0, &workspace)) || workspace == nullptr) continue;
      IRasterWorkspacePtr rasters(workspace);
      Require(rasters);
      std::vector<std::string> files;
      std::string pattern = OS_WILDCARD_STRING;
      std::vector<std::string> cut;
      LocalFileSearch(files, current.data(), pattern.data(), _OX_S_GET_FILE, pCancelTracker, &cut);
      WarnUnsearched(cut);
      for (const std::string& file : files) {
        CComBSTR fullName = Wide(file);
        FireMessage(fullName, veskGPMessageTypeInformative);
        // The break leaves only the file loop. The tracker is asked again after the try block to
        // leave the folder loop as well.
        if (!KeepGoing(pCancelTracker)) {
          FireMessage(IDS_CANCELLED, veskGPMessageTypeAbort);
          break;
        }
        const CString name = FileSystemPath(CString(fullName.m_str)).GetFile();
        CComBSTR nameText(name.GetString());
        CComBSTR code;
        VARIANT_BOOL isFrame = VARIANT_FALSE;
        // The HRESULT is S_OK for a foreign file too, so the flag has to be tested. Files that are
        // no frames are skipped without a message.
        InternalRpfInfo::s_IsRpfFrameFile(nameText, &code, &isFrame);
        if (isFrame != VARIANT_TRUE) continue;
        CComBSTR abbr, description, rpfType;
        long scale = 0;
        VARIANT_BOOL known = VARIANT_FALSE;
        InternalRpfInfo::s_DataSeriesInfo(code, &abbr, &description, &rpfType, &scale, &known);
        if (known != VARIANT_TRUE) continue;
        const std::wstring type = rpfType.m_str ? std::wstring(rpfType.m_str) : std::wstring();
        if (filter == RpfFilter::MapsOnly && type != L"CADRG") continue;
        if (filter == RpfFilter::ImageryOnly && type != L"CIB") continue;
        // A single catalog takes whatever the filter let through. With a pair, CADRG goes to the
        // first and any other type to the second.
        RpfTarget& target = (second == nullptr || type == L"CADRG") ? first : *second;

        // Managed catalogs keep the frame itself: a frame that does not open has no row.
        IRasterDatasetPtr dataset;
        // A failed open becomes a null dataset instead of an exception, which would skip the
        // folder's remaining frames.
        if (FAILED(rasters->OpenRasterDataset(nameText, &dataset))) dataset = nullptr;
        if (bManaged && dataset == nullptr) {
          CComBSTR text(L"Could not process ");
          text.Append(fullName);
          FireMessage(text, veskGPMessageTypeError);
        } else {
          // The product is the type and the series' abbreviation joined by "$": type "CIB" with
          // abbreviation "A" gives "CIB$A". The index table and the row's PRODUCT field must get
          // the same text for the two to match.
          CString product(rpfType.m_str);
          product += L"$";
          product += abbr.m_str;
          const CComVariant scaleValue{LONG(scale)};
          if (target.index != nullptr) AddProductToRasterTable(target.index, target.prods, product, scaleValue);
          IFeatureBufferPtr buffer;
          Check(target.fc->CreateFeatureBuffer(&buffer));
          Require(buffer);
          buffer->put_Value(target.name, CComVariant(nameText));
          buffer->put_Value(target.fullName, CComVariant(fullName));
          buffer->put_Value(target.product, CComVariant(product.GetString()));
          buffer->put_Value(target.series, CComVariant(code));
          buffer->put_Value(target.scale, scaleValue);
          // A referenced frame keeps its row without a footprint, which no view
          // finds: the load goes on, and warns so that the user knows which.
          const wchar_t* noFootprint = nullptr;
          if (bManaged) {
            IRasterValuePtr value = CreateRasterValue(dataset);
            buffer->put_Value(target.rasterField, CComVariant(static_cast<IUnknown*>(value.GetInterfacePtr())));
          } else if (dataset == nullptr) {
            noFootprint = L" cannot be read: its row has no footprint";
          } else if (IGeometryPtr shape = Footprint(dataset, target.sr); shape != nullptr) {
            buffer->putref_Shape(shape);
          } else {
            noFootprint = L" has no place on the earth: its row has no footprint";
          }
          CComVariant oid;
          const HRESULT hrRow = target.cursor->InsertFeature(buffer, &oid);
          // A failure of the whole store stops the load through hrWrite, whereas a refused row is
          // reported and the next frame is tried.
          if (CannotWrite(hrRow)) {
            hrWrite = WriteFailed(hrRow, {first.cursor, second ? second->cursor.GetInterfacePtr() : nullptr});
            break;
          }
          if (FAILED(hrRow)) {
            RowRefused("the frame " + file);
          } else {
            RowStored();
            // The warning waits until the row is stored, since a refused row has its own report
            // and would make this text untrue.
            if (noFootprint) {
              CComBSTR text(L"The frame ");
              text.Append(fullName);
              text.Append(noFootprint);
              FireMessage(text, veskGPMessageTypeWarning);
            }
            ++target.pending;
            // The two catalogs of a pair share their store's transaction: it
            // commits once both cursors are flushed.
            if (++iCounter % c_flushFrames == 0) {
              for (RpfTarget* t : targets) {
                // After one failed flush the other cursor is left alone, which also keeps the
                // first failure in hrWrite.
                if (t == nullptr || t->pending == 0 || FAILED(hrWrite)) continue;
                const HRESULT hr = t->cursor->Flush();
                if (FAILED(hr)) hrWrite = WriteFailed(hr);
                t->pending = 0;
              }
              // Rows count as committed only when no flush failed, so this test has to come before
              // RowsCommitted.
              if (FAILED(hrWrite)) break;
              RowsCommitted();
            }
          }
        }
        if (!KeepGoing(pCancelTracker)) {
          FireMessage(IDS_CANCELLED, veskGPMessageTypeAbort);
          break;
        }
      }
    } catch (const _com_error& e) {
      // A catalog that cannot be written ends the load, not only this folder.
      if (CannotWrite(e.Error())) throw;
      DatasetFailed(current);
      continue;
    } catch (...) {
      DatasetFailed(current);
      continue;
    }
    // Thrown outside the try block on purpose of control flow: inside it, the catch-all handlers
    // could take the failure for one folder's.
    if (FAILED(hrWrite)) _com_issue_error(hrWrite);
    if (!KeepGoing(pCancelTracker)) {
      FireMessage(IDS_CANCELLED, veskGPMessageTypeAbort);
      break;
    }
  }
  // Writes what the last full batch left over: of 120 frames, 100 were flushed in the loop and 20
  // go out here. A cancelled load comes through here too, so the frames it had inserted are kept.
  for (RpfTarget* t : targets) {
    if (t == nullptr) continue;
    const HRESULT hr = t->cursor->Flush();
    if (FAILED(hr)) _com_issue_error(WriteFailed(hr));
  }
  RowsCommitted();
  return EndLoad(L"frames");
}
