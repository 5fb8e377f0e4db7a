// Private interfaces between the server's own objects: a workspace hands out
// its store, a row buffer its values, without casts across the COM boundary.
#pragma once

#include "gdb.h"

namespace gdb {

struct RowData {
  std::vector<CComVariant> values;
  std::vector<bool> dirty;
  CComPtr<IGeometry> shape;
  bool shapeDirty = false;
  bool shapeLoaded = true;  // false when a cursor left the shape out
  LONG oid = -1;
  bool unstored = false;  // created empty in the store and not stored since
};

}  // namespace gdb

OX_DEFINE_IID(IGdbWorkspacePrivate, "ABE47C3B-EB04-4C76-AF61-D2278CB48213");
struct IGdbWorkspacePrivate : public IUnknown {
  virtual std::shared_ptr<gdb::Store> GetStore() = 0;
};
OX_DEFINE_IID(IGdbRowPrivate, "6795AAAC-F44D-4545-8B29-E2A0634C7B1B");
struct IGdbRowPrivate : public IUnknown {
  virtual gdb::RowData* Data() = 0;
  virtual const void* Core() = 0;
};

namespace gdb {

// Internal access to the store of a workspace (null when it is not ours).
std::shared_ptr<Store> StoreOf(IUnknown* workspace);

// Name objects of datasets and workspaces.
HRESULT MakeWorkspaceName(WsKind kind, const std::string& path, IWorkspaceName** out);
// The name of a workspace opened by a factory (named by its class identifier) from a path.
HRESULT MakeFactoryWorkspaceName(const CLSID& factory, const std::string& path, IWorkspaceName** out);
// The name of a raster of a raster folder (opened through IRasterWorkspace).
HRESULT MakeRasterDatasetName(IWorkspaceName* workspace, const std::string& name, IDatasetName** out);
HRESULT MakeDatasetName(WsKind kind, const std::string& path, const std::string& name, veskDatasetType type,
                        const std::string& featureDataset, IDatasetName** out);
// The same, as the IName that a FullName property hands out.
HRESULT MakeWorkspaceFullName(WsKind kind, const std::string& path, IName** out);
HRESULT MakeDatasetFullName(WsKind kind, const std::string& path, const std::string& name, veskDatasetType type,
                            const std::string& featureDataset, IName** out);

// Dataset categories shown to people ("Shapefile Feature Class", ...).
std::string CategoryOf(WsKind kind, veskDatasetType type);

// Enumerators.
HRESULT MakeEnumDataset(const std::vector<CComPtr<IDataset>>& items, IEnumDataset** out);
HRESULT MakeEnumDatasetName(const std::vector<CComPtr<IDatasetName>>& items, IEnumDatasetName** out);

// Property sets to and from text.
HRESULT PropsToXml(IPropertySet* ps, std::string* xml);
HRESULT PropsFromXml(const std::string& xml, IPropertySet** out);

}  // namespace gdb
