// The data manager's free helpers: the folder search every loader uses, the
// field builders of the catalog schemas and the raster value of a catalog row.
#pragma once

#include <atlbase.h>
#include <atlcom.h>

#include <zembra/geodatabase.h>
#include <zembra/geometry.h>
#include <zembra/raster.h>
#include <zembra/system.h>
#include <zembra/transactions.h>

#include <string>
#include <vector>

// Folder search flags.
extern const unsigned int _OX_S_UNDEFINED;
extern const unsigned int _OX_S_RECURSIVE;
extern const unsigned int _OX_S_GET_FILE;
extern const unsigned int _OX_S_GET_FOLDER;

// Path building.
extern const char OS_SEP_CHAR;
extern const char* const OS_SEP_STRING;
extern const char* const OS_WILDCARD_STRING;

// Longest search path and sub-folder path (characters), and longest result entry.
inline constexpr size_t c_searchSpecChars = 255;
inline constexpr size_t c_searchResultChars = 510;

// Appends to results the full paths of the entries of szPath whose names match
// szPattern ('*' and '?', without regard to case): files with _OX_S_GET_FILE,
// folders with _OX_S_GET_FOLDER; with _OX_S_RECURSIVE every sub-folder is
// searched too, depth first after the folder's own matches. Hidden folders
// (a leading '.') are neither reported nor entered, and links to folders are
// neither reported nor followed; what is neither a file nor a folder is left
// out. The tracker is asked once per folder.
void LocalFileSearch(std::vector<std::string>& results, char* szPath, char* szPattern, unsigned int attrib,
                     ITrackCancel* pCancelTracker);

// The same, also appending to pUnsearched every folder whose search path was
// cut: its matches may be missing from the results.
void LocalFileSearch(std::vector<std::string>& results, char* szPath, char* szPattern, unsigned int attrib,
                     ITrackCancel* pCancelTracker, std::vector<std::string>* pUnsearched);

// The result entry of a listed name: the folder as the caller gave it, the
// separator and the name, cut to c_searchResultChars. (A name of at most 255
// characters in a folder whose search path is whole stays below the cut here.)
std::string SearchResultEntry(const std::string& folder, const char* name);

// Field builders: each adds one field to the list; failures leave the list as it was.
HRESULT AddOIDField(IFieldsEdit* pFieldsEdit, BSTR sOIDFldName);
HRESULT AddGUIDField(IFieldsEdit* pFieldsEdit, BSTR fieldName);
HRESULT AddStringField(IFieldsEdit* pFieldsEdit, BSTR fieldName, long fieldLength);
HRESULT AddIntegerField(IFieldsEdit* pFieldsEdit, BSTR fieldName, bool bSmallPlease);
HRESULT AddStandardGeometryDef(IFieldsEdit* pFieldsEdit, BSTR ShapeFieldName);
HRESULT AddLowPrecisionGeometryDef(IFieldsEdit* pFieldsEdit, BSTR ShapeFieldName);
HRESULT AddStandardGeometryDef2(IFieldsEdit* pFieldsEdit, BSTR ShapeFieldName);
HRESULT AddRasterField(IFieldsEdit* pFieldsEdit, BSTR sRasterFldName, VARIANT_BOOL bIsManaged,
                       ISpatialReference* pSpatialRef);
HRESULT AddShapeField(IFieldsEdit* pFieldsEdit, BSTR ShapeFieldName, ISpatialReference* pSpatialRef);

// The catalogs' coordinate system: geographic WGS 1984 with the catalogs' XY domain.
HRESULT CreateCatalogSpatialReference(bool bLowPrecision, ISpatialReference** ppSpatialRef);

// The value a RASTER field of a catalog row takes: the dataset, stored with
// lossless compression, nearest-neighbour pyramids at every level.
IRasterValuePtr CreateRasterValue(IRasterDataset* pRasterDS);

// Whether the workspace (or the table's) is a file geodatabase.
bool IsFileGDB(IWorkspacePtr ipWorkspace);
bool IsFileGDB(ITablePtr ipTable);

// A transaction on a catalog's workspace (or on the workspace given) around
// the making of a catalog (its table, records and class extension), so a
// catalog is there whole or not at all. Loads run without one: their flushes
// commit.
class CCatalogTransaction {
 public:
  explicit CCatalogTransaction(IUnknown* pCatalog);
  ~CCatalogTransaction();
  CCatalogTransaction(const CCatalogTransaction&) = delete;
  CCatalogTransaction& operator=(const CCatalogTransaction&) = delete;
  // Commits now, so a failure (a full disk) is the load's to report; the
  // destructor commits only what an early exit left open.
  HRESULT Commit();

 private:
  CComPtr<ITransactions> m_ccpiTransactions;
};
