// Loading DTED cells into a DTED catalog: cells are recognised by their file
// and folder names and their header, written in batches through a buffered
// insert cursor, and (in an enterprise workspace) given raster statistics.
#include "DataManager.h"
#include "LoaderSupport.h"
#include "Utility.h"

#include <comdef.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// An upper limit for the cells handed to one insert cursor: 250 accepted cells of a folder are
// written as 100, 100 and 50.
constexpr size_t c_batchCells = 100;
constexpr int c_flushRows = 50;
constexpr size_t c_headerBytes = 150;
// The level byte at offset 143 is the last one needed, so 144 bytes must have been read; the rest
// of the 150 may be missing.
constexpr size_t c_minimumHeaderBytes = 144;
constexpr size_t c_levelOffset = 143;
constexpr int c_highestLevel = 2;

using namespace oxloader;

// Folder (with its trailing separator), base name and extension (with its dot).
void SplitPath(const std::string& path, std::string& folder, std::string& base, std::string& ext) {
  const size_t slash = path.find_last_of("/\\");
  folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // The dot is looked for in the name alone, so a dot in a folder name does no harm.
  // "d/e010/n45.dt1" gives "d/e010/", "n45" and ".dt1".
  const size_t dot = name.find_last_of('.');
  base = dot == std::string::npos ? name : name.substr(0, dot);
  ext = dot == std::string::npos ? std::string() : name.substr(dot);
}

// The digits after the hemisphere letter as a number no larger than limit.
bool Degrees(const std::string& digits, long limit, long& value) {
  // Signs and blanks, which strtol would take, are refused first. Base 10 is explicit because of
  // leading zeros: "010" is 10, not an octal 8. The limit itself is allowed.
  if (digits.empty()) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  value = std::strtol(digits.c_str(), nullptr, 10);
  return value <= limit;
}

bool HasFieldNamed(IFields* fields, const wchar_t* name, LONG& index) {
  // Reset first, so that a field that is not found leaves -1 and not an older index.
  index = -1;
  return fields && SUCCEEDED(fields->FindField(CComBSTR(name), &index)) && index >= 0;
}

}  // namespace

// The cheap tests of the names come first, and the file is opened only when they pass. info is
// written at the very end, so a refused file leaves it untouched.
bool DataManager::IsValidDtedFile(const char* szFullName, stDtedInfo& info) {
  if (szFullName == nullptr) return false;
  std::string folder, base, ext;
  SplitPath(szFullName, folder, base, ext);
  // A letter and two digits, then a dot and three characters, as in "n45.dt1".
  if (base.size() != 3 || ext.size() != 4) return false;
  if (base[0] != 'N' && base[0] != 'S' && base[0] != 'n' && base[0] != 's') return false;
  long south = 0;
  if (!Degrees(base.substr(1), 90, south)) return false;

  std::string lonFolder = folder;
  // Without its trailing separator the folder splits once more, and its last part, such as "e010",
  // becomes lonBase. A path without a folder leaves it empty and fails the length test.
  if (!lonFolder.empty()) lonFolder.pop_back();
  std::string parent, lonBase, lonExt;
  SplitPath(lonFolder, parent, lonBase, lonExt);
  if (lonBase.size() != 4) return false;
  if (lonBase[0] != 'E' && lonBase[0] != 'W' && lonBase[0] != 'e' && lonBase[0] != 'w') return false;
  long west = 0;
  if (!Degrees(lonBase.substr(1), 180, west)) return false;

  unsigned char header[c_headerBytes] = {};
  FILE* file = std::fopen(szFullName, "rb");
  if (file == nullptr) return false;
  const size_t got = std::fread(header, 1, c_headerBytes, file);
  std::fclose(file);
  // A shorter file would be judged by the zeros the buffer was filled with.
  if (got < c_minimumHeaderBytes) return false;
  if (std::memcmp(header, "UHL", 3) != 0 || std::memcmp(header + 80, "DSI", 3) != 0 ||
      std::memcmp(header + 139, "DTED", 4) != 0)
    return false;
  // DTED has levels 0 to 2 only; any other level byte is no cell.
  const int level = int(header[c_levelOffset]) - '0';
  // The level is taken from the header and not from the extension: the character '1' gives 1,
  // while '3' or a blank falls outside the range.
  if (level < 0 || level > c_highestLevel) return false;

  info.m_south = south;
  info.m_west = west;
  info.m_level = level;
  info.m_path = folder;
  info.m_file = base + ext;
  return true;
}

HRESULT DataManager::LoadDtedCatalog(BSTR bstrFolder, IRasterCatalog* pRasterCatalog, bool bValidatedCatalog,
                                     bool bRecursive, ITrackCancel* pCancelTracker) {
  FireMessage(IDS_LOADING_CATALOG, veskGPMessageTypeInformative);
  // The null test stands apart because a validated catalog skips the check before it.
  if ((!bValidatedCatalog && !IsValidDtedCatalog(CComQIPtr<ITable>(pRasterCatalog))) || pRasterCatalog == nullptr)
    return LoadRefused(L"The table is not a DTED catalog.");
  // A trailing separator would double in every path found and fail the
  // longitude-folder check of the cells lying in the folder itself.
  std::string folder = WithoutTrailingSeparators(Narrow(bstrFolder));
  if (!IsFolder(folder)) return FolderRefused(folder);

  // The counters start afresh only after the refusals above, and before the first search, whose
  // warnings belong to this load.
  BeginLoad(L"cells");
  FireMessage(IDS_SEARCHING_FOLDER, veskGPMessageTypeInformative);
  // No transaction around the load: each flush of the insert cursor commits,
  // so a load that is killed keeps every batch flushed before.
  ProcessDtedFolder(folder.data(), pRasterCatalog, pCancelTracker);
  if (bRecursive) {
    // The recursive search only collects folders named like a longitude; each is then searched for
    // cells on its own, without its subfolders. Cells lying directly in the start folder were
    // covered by the call above.
    for (const char* pattern : {"e???", "w???"}) {
      std::vector<std::string> folders, unsearched;
      std::string pat = pattern;
      LocalFileSearch(folders, folder.data(), pat.data(), _OX_S_GET_FOLDER | _OX_S_RECURSIVE, pCancelTracker,
                      &unsearched);
      WarnUnsearched(unsearched);
      for (std::string& sub : folders) {
        if (!KeepGoing(pCancelTracker)) {
          FireMessage(IDS_CANCELLED, veskGPMessageTypeAbort);
          break;
        }
        ProcessDtedFolder(sub.data(), pRasterCatalog, pCancelTracker);
      }
    }
  }
  // Cancelling is no failure: the result still depends only on the rows refused and stored so far.
  return EndLoad(L"cells");
}

void DataManager::ProcessDtedFolder(char* szFolder, IRasterCatalog* pRasterCatalog, ITrackCancel* pCancelTracker) {
  std::vector<std::string> candidates, unsearched;
  std::string north = "n??.dt*", south = "s??.dt*";
  // The patterns are wider than the rule for a cell; IsValidDtedFile drops what does not fit.
  LocalFileSearch(candidates, szFolder, north.data(), _OX_S_GET_FILE, pCancelTracker, &unsearched);
  LocalFileSearch(candidates, szFolder, south.data(), _OX_S_GET_FILE, pCancelTracker, &unsearched);
  WarnUnsearched(unsearched);

  std::vector<stDtedInfo> batch;
  batch.reserve(c_batchCells);
  for (const std::string& candidate : candidates) {
    FireMessage(Wide(candidate), veskGPMessageTypeInformative);
    if (!KeepGoing(pCancelTracker)) {
      FireMessage(IDS_CANCELLED, veskGPMessageTypeAbort);
      break;
    }
    stDtedInfo info;
    // A file that is no cell is passed over without a warning and does not count as refused.
    if (!IsValidDtedFile(candidate.c_str(), info)) continue;
    batch.push_back(info);
    if (batch.size() == c_batchCells) {
      FillRasterCatalog(pRasterCatalog, batch, pCancelTracker);
      // Without this the same cells would be inserted again with the next batch.
      batch.clear();
    }
  }
  // Writes what is left of the last batch, after a cancel too. The batch may be empty; the insert
  // cursor is opened all the same, so a catalog that refuses it fails the load even without cells.
  FillRasterCatalog(pRasterCatalog, batch, pCancelTracker);
}

void DataManager::FillRasterCatalog(IRasterCatalog* pRasterCatalog, std::vector<stDtedInfo>& vDtedInfos,
                                    ITrackCancel* pCancelTracker) {
  Require(pRasterCatalog);
  IFeatureClassPtr fc(pRasterCatalog);
  Require(fc);
  IFeatureCursorPtr cursor;
  const HRESULT hrInsert = fc->Insert(VARIANT_TRUE, &cursor);
  // There is no cursor to flush yet, so the message counts only the rows that earlier batches
  // committed.
  if (FAILED(hrInsert)) _com_issue_error(WriteFailed(hrInsert));
  Require(cursor);
  IFieldsPtr fields;
  Check(cursor->get_Fields(&fields));
  LONG nameIndex = -1, fullNameIndex = -1, typeIndex = -1, rasterIndex = -1;
  HasFieldNamed(fields, L"NAME", nameIndex);
  HasFieldNamed(fields, L"FULL_NAME", fullNameIndex);
  HasFieldNamed(fields, L"DTED_TYPE", typeIndex);
  Check(pRasterCatalog->get_RasterFieldIndex(&rasterIndex));
  IWorkspaceFactoryPtr factory;
  Check(factory.CreateInstance(CLSID_RasterWorkspaceFactory));

  int rows = 0;
  // Cells of one folder come one after another: its workspace serves them all.
  IWorkspacePtr workspace;
  std::string workspaceFolder;
  for (const stDtedInfo& info : vDtedInfos) {
    // A new workspace is opened only when the folder changes, and for the first cell.
    if (workspace == nullptr || info.m_path != workspaceFolder) {
      workspace = nullptr;
      Check(factory->OpenFromFile(Wide(info.m_path), 0, &workspace));
      Require(workspace);
      workspaceFolder = info.m_path;
    }
    const std::string fullPath = info.m_path + info.m_file;
    FireMessage(Wide(fullPath), veskGPMessageTypeInformative);
    IRasterWorkspacePtr rasters(workspace);
    Require(rasters);
    IRasterDatasetPtr dataset;
    if (SUCCEEDED(rasters->OpenRasterDataset(Wide(info.m_file), &dataset)) && dataset != nullptr) {
      IFeatureBufferPtr buffer;
      Check(fc->CreateFeatureBuffer(&buffer));
      Require(buffer);
      wchar_t level[100];
      swprintf(level, 100, L"DTED Level %ld", info.m_level);
      CComBSTR completeName;
      dataset->get_CompleteName(&completeName);
      IRasterValuePtr value = CreateRasterValue(dataset);
      buffer->put_Value(typeIndex, CComVariant(level));
      CComVariant raster(static_cast<IUnknown*>(value.GetInterfacePtr()));
      buffer->put_Value(rasterIndex, raster);
      buffer->put_Value(fullNameIndex, CComVariant(completeName));
      buffer->put_Value(nameIndex, CComVariant(Wide(info.m_file)));
      CComVariant oid;
      const HRESULT hrRow = cursor->InsertFeature(buffer, &oid);
      // Tested before the plain failure: a catalog that takes no more rows ends the load here
      // instead of giving a warning for each remaining cell. The cursor is passed along so that
      // the rows it already holds can still be committed.
      if (CannotWrite(hrRow)) _com_issue_error(WriteFailed(hrRow, {cursor}));
      if (FAILED(hrRow)) {
        RowRefused("the cell " + fullPath);
      } else {
        // Counted before the flush, because RowsCommitted copies this count; the other way round,
        // the 50th row would be missing from it.
        RowStored();
        if (++rows % c_flushRows == 0) FlushOrFail(cursor);
      }
    } else {
      // A cell that cannot be opened is skipped and the load goes on. It is not a refused row, so
      // the summary of EndLoad leaves it out.
      CComBSTR text(L"Could not process ");
      text.Append(Wide(fullPath));
      FireMessage(text, veskGPMessageTypeError);
    }
    if (!KeepGoing(pCancelTracker)) {
      FireMessage(IDS_CANCELLED, veskGPMessageTypeAbort);
      break;
    }
  }
  // Commits the rows since the last multiple of 50, also after a cancel.
  FlushOrFail(cursor);
}

void DataManager::FlushOrFail(IFeatureCursor* pCursor) {
  const HRESULT hr = pCursor->Flush();
  // No cursor is passed, since its flush has just failed; the count in the message stays at the
  // last flush that worked. The exception ends the load.
  if (FAILED(hr)) _com_issue_error(WriteFailed(hr));
  RowsCommitted();
}

void DataManager::CalculateStats(IRasterCatalog* pRasterCatalog, ITrackCancel* pCancelTracker, VARIANT* Val) {
  Require(pRasterCatalog);
  IDatasetPtr dataset(pRasterCatalog);
  Require(dataset);
  IWorkspacePtr workspace;
  Check(dataset->get_Workspace(&workspace));
  Require(workspace);
  veskWorkspaceType type = veskFileSystemWorkspace;
  Check(workspace->get_Type(&type));
  // Other workspaces get no statistics, and that is not a failure.
  if (type != veskRemoteDatabaseWorkspace) return;

  CComPtr<IGPComHelper> gp;
  Check(gp.CoCreateInstance(CLSID_GpDispatch));
  CComPtr<IGPEnvironmentManager> environments;
  Check(gp->get_EnvironmentManager(&environments));
  Require(environments);
  CComPtr<IGPEnvironment> environment;
  Check(environments->FindEnvironment(CComBSTR(L"rasterStatistics"), &environment));
  Require(environment);
  CComPtr<IGPValue> value;
  Check(environment->get_Value(&value));
  CComQIPtr<IGPRasterGDBEnvStatistics> settings(value);
  Require(settings);
  VARIANT_BOOL build = VARIANT_FALSE;
  settings->get_BuildStatistics(&build);
  if (build != VARIANT_TRUE) return;

  FireMessage(IDS_COMPUTING_STATISTICS, veskGPMessageTypeInformative);
  LONG skipX = 1, skipY = 1;
  settings->get_SkipFactorX(&skipX);
  settings->get_SkipFactorY(&skipY);
  CComBSTR ignoreText;
  settings->get_IgnoreValue(&ignoreText);
  CComVariant ignore;
  // A text that is no number leaves ignore empty, and then no ignored value is set on the bands:
  // "-32767" is used, "none" is not.
  if (ignoreText.Length() > 0) {
    CComVariant number(ignoreText);
    if (SUCCEEDED(number.ChangeType(VT_R8))) ignore = number;
  }
  LONG after = 0;
  // Without a limit every row is computed; this is how a new catalog is handled.
  const bool skipOld = Val != nullptr && Val->vt != VT_EMPTY && Val->vt != VT_NULL;
  if (skipOld) {
    CComVariant limit(*Val);
    Check(limit.ChangeType(VT_I4));
    after = limit.lVal;
  }

  ITablePtr table(pRasterCatalog);
  Require(table);
  LONG oidIndex = -1;
  Check(table->FindField(CComBSTR(L"ObjectID"), &oidIndex));
  ICursorPtr rows;
  Check(table->Search(nullptr, VARIANT_TRUE, &rows));
  Require(rows);
  for (;;) {
    IRowPtr row;
    if (rows->NextRow(&row) != S_OK || row == nullptr) break;
    if (skipOld) {
      CComVariant oid;
      row->get_Value(oidIndex, &oid);
      // With a limit of 40, row 40 is skipped and row 41 computed. A row whose id does not convert
      // is computed as well.
      if (SUCCEEDED(oid.ChangeType(VT_I4)) && oid.lVal <= after) continue;
    }
    if (!KeepGoing(pCancelTracker)) {
      FireMessage(IDS_CANCELLED, veskGPMessageTypeAbort);
      break;
    }
    IRasterCatalogItemPtr item(row);
    if (item == nullptr) continue;
    IRasterDatasetPtr raster;
    Check(item->get_RasterDataset(&raster));
    IRasterBandCollectionPtr bands(raster);
    Require(bands);
    LONG count = 0;
    bands->get_Count(&count);
    for (LONG i = 0; i < count; ++i) {
      IRasterBandPtr band;
      // A band that cannot be read is passed over, and the other bands of the raster still get
      // their statistics.
      if (FAILED(bands->Item(i, &band)) || band == nullptr) continue;
      IRasterStatisticsPtr stats;
      VARIANT_BOOL has = VARIANT_FALSE;
      band->HasStatistics(&has);
      if (has == VARIANT_TRUE) band->get_Statistics(&stats);
      // Also covers a band that reports statistics but does not hand them over.
      if (stats == nullptr) Check(stats.CreateInstance(CLSID_RasterStatistics));
      stats->putref_Band(band);
      stats->put_SkipFactorX(skipX);
      stats->put_SkipFactorY(skipY);
      if (ignore.vt != VT_EMPTY) stats->put_IgnoredValue(ignore);
      // Comes last, once the band, the skip factors and the ignored value are set for it to use.
      stats->Recalculate();
    }
  }
}
