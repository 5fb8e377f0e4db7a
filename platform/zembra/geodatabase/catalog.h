// Raster catalogs: tables of a geodatabase whose rows each hold one raster in
// a raster field (kept in the workspace, or referenced by path, after the
// field's managed flag) and the raster's footprint as their polygon.
#pragma once

#include "gdb.h"

namespace gdb {

// The raster field of a catalog's schema takes its type and definition from
// the catalog's record (nothing for other tables).
void ApplyRasterCatalog(Store& store, ClassSchema* schema);
// Values of a raster field in a store feature.
HRESULT ReadRasterCell(OGRFeatureH f, const FieldSpec& field, VARIANT* v);
// Sets the raster and, from its extent in the shape's reference, the footprint.
HRESULT WriteRasterCell(OGRFeatureH f, const FieldSpec& field, const VARIANT& v, const std::string& table);

// IRasterCatalog of a table, IRasterCatalogItem of one of its rows: tear-offs
// answering through their owner for every other interface.
HRESULT CatalogTearOff(IUnknown* owner, const std::shared_ptr<Store>& store, const std::string& table, void** ppv);
HRESULT CatalogItemTearOff(IUnknown* owner, const std::shared_ptr<Store>& store, const std::string& table, void** ppv);

// IRasterWorkspaceEx of a geodatabase workspace.
HRESULT CreateRasterCatalogIn(const std::shared_ptr<Store>& store, IWorkspace* ws, BSTR name, IFields* fields,
                              BSTR shapeField, BSTR rasterField, IRasterCatalog** out);
HRESULT OpenRasterCatalogIn(const std::shared_ptr<Store>& store, IWorkspace* ws, BSTR name, IRasterCatalog** out);
bool IsRasterCatalog(Store& store, const std::string& table);

}  // namespace gdb
