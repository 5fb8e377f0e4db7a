// The catalog schemas: every table, feature class and raster catalog the data
// manager creates, with its fields in creation order.
#include "DataManager.h"
#include "Utility.h"

#include <optional>

namespace {

// Each name is used twice in a creation: for the field itself and in the store call that says
// which column holds the shape or raster. IsValidReferencedRpfCatalog looks for RASTER by its own
// literal, so a rename must reach it too.
const wchar_t c_shapeField[] = L"SHAPE";
const wchar_t c_rasterField[] = L"RASTER";

HRESULT NewFields(IFieldsEdit** ppFields) {
  return CoCreateInstance(CLSID_Fields, nullptr, CLSCTX_INPROC_SERVER, IID_IFieldsEdit,
                          reinterpret_cast<void**>(ppFields));
}

// Runs the field builders in order; the first failure ends the list.
class FieldList {
 public:
  // If the collection cannot be created, m_hr keeps the error and the builder calls that follow do
  // nothing, so callers need test only ok() at the end.
  FieldList() { m_hr = NewFields(&m_fields); }
  FieldList& OID(const wchar_t* name) {
    return Add([&] { return AddOIDField(m_fields, CComBSTR(name)); });
  }
  FieldList& String(const wchar_t* name, long width) {
    return Add([&] { return AddStringField(m_fields, CComBSTR(name), width); });
  }
  FieldList& Long(const wchar_t* name) {
    return Add([&] { return AddIntegerField(m_fields, CComBSTR(name), false); });
  }
  FieldList& Guid(const wchar_t* name) {
    return Add([&] { return AddGUIDField(m_fields, CComBSTR(name)); });
  }
  FieldList& Shape(bool bLowPrecision) {
    return Add([&] {
      return bLowPrecision ? AddLowPrecisionGeometryDef(m_fields, CComBSTR(c_shapeField))
                           : AddStandardGeometryDef(m_fields, CComBSTR(c_shapeField));
    });
  }
  FieldList& Raster(VARIANT_BOOL bManaged, ISpatialReference* sr) {
    return Add([&] { return AddRasterField(m_fields, CComBSTR(c_rasterField), bManaged, sr); });
  }
  bool ok() const { return SUCCEEDED(m_hr) && m_fields; }
  // Lets a builder give up early and still return a FieldList. Its ok() is false even when the
  // collection exists, so the create step never reaches the store.
  static FieldList Failed() {
    FieldList f;
    f.m_hr = E_FAIL;
    return f;
  }
  // The pointer is borrowed: it is valid only while this list lives, so the list must outlast the
  // create call.
  IFields* fields() const { return m_fields; }

 private:
  template <class F>
  FieldList& Add(F&& add) {
    // Keeps the first error. If String fails, a chained Long is not run and m_hr still holds the
    // code from String.
    if (SUCCEEDED(m_hr) && m_fields) m_hr = add();
    return *this;
  }
  CComPtr<IFieldsEdit> m_fields;
  HRESULT m_hr = S_OK;
};

// Schema 3: frames left on disk, referenced by the rows of a feature class.
FieldList ReferencedRpfFields() {
  // The columns of the RPF form in CreateRasterCatalog, less RASTER. IsValidReferencedRpfCatalog
  // tells the two apart by that missing column.
  FieldList f;
  f.OID(L"ObjectID").String(L"NAME", 25).String(L"FULL_NAME", 255).Shape(false);
  f.String(L"PRODUCT", 25).String(L"SERIES", 5).Long(L"SCALE").Guid(L"TASK_ID");
  return f;
}

// Schema 5: one row per VPF library or tile.
FieldList VpfCatalogFields(bool bLowPrecision) {
  FieldList f;
  f.Shape(bLowPrecision).OID(L"OID").String(L"PRODUCT", 25).String(L"LIBRARY", 20).Long(L"SCALE").Long(L"TILE_ID");
  return f;
}

// Schema 6: one row per feature class of a VPF coverage.
FieldList VpfFeatureFields() {
  // IsValidVpfCatalog asks for each of these columns except OID by name, so a column renamed here
  // makes new catalogs fail that check.
  FieldList f;
  f.OID(L"OID").String(L"PRODUCT", 25).String(L"PATH", 255).String(L"LIBRARY", 20).String(L"COVERAGE", 15);
  f.String(L"FEAT_CLS", 10).String(L"COV_DESC", 100).String(L"FC_DESC", 100).String(L"FC_TYPE", 1);
  f.Long(L"GEOSYM_PID").String(L"FAC_CODES", 100);
  return f;
}

// Schema 4: one row per distinct RPF product.
FieldList RpfIndexFields() {
  FieldList f;
  f.OID(L"OID").String(L"PRODUCT", 25).Long(L"SCALE");
  return f;
}

// Failures come back as null, without the HRESULT, which is what lets callers simply try again
// with other fields.
IFeatureClassPtr CreateSimpleFeatureClass(IFeatureWorkspace* pFWS, BSTR name, IFields* fields) {
  if (pFWS == nullptr || fields == nullptr) return nullptr;
  IFeatureClassPtr fc;
  if (FAILED(pFWS->CreateFeatureClass(name, fields, nullptr, nullptr, veskFTSimple, CComBSTR(c_shapeField),
                                      CComBSTR(L""), &fc)))
    return nullptr;
  return fc;
}

// The table is named after its catalog: base name "roads" with suffix "_features" gives
// "roads_features". The name is a copy, so the caller's BSTR is unchanged.
ITablePtr CreatePlainTable(IFeatureWorkspace* pFWS, BSTR baseName, const wchar_t* suffix, IFields* fields) {
  if (pFWS == nullptr || fields == nullptr) return nullptr;
  CComBSTR name(baseName);
  name.Append(suffix);
  ITablePtr table;
  if (FAILED(pFWS->CreateTable(name, fields, nullptr, nullptr, CComBSTR(L""), &table))) return nullptr;
  return table;
}

// A null workspace or a failed type query counts as not remote, which selects unmanaged rasters
// and no low-precision retry.
bool IsRemote(IWorkspace* pWorkspace) {
  veskWorkspaceType type = veskFileSystemWorkspace;
  return pWorkspace && SUCCEEDED(pWorkspace->get_Type(&type)) && type == veskRemoteDatabaseWorkspace;
}

}  // namespace

// Builds the field list, creates the catalog, then adds what its type needs: a class extension for
// DTED, an index table for RPF. Null means that no catalog was made or that the commit failed.
IRasterCatalogPtr DataManager::CreateRasterCatalog(veskOXCatalogTypeEnum eType, BSTR bstrNameString) {
  // Only an enterprise database keeps the rasters themselves.
  const bool managed = IsRemote(m_ipWorkspace);
  // Holds WGS 1984 for the raster column. It stays null if the factory or the system cannot be
  // had.
  CComPtr<ISpatialReference> rasterSr;
  {
    CComPtr<ISpatialReferenceFactory> factory;
    CComPtr<IGeographicCoordinateSystem> gcs;
    if (SUCCEEDED(factory.CoCreateInstance(CLSID_SpatialReferenceEnvironment)) &&
        SUCCEEDED(factory->CreateGeographicCoordinateSystem(veskSRGeoCS_WGS1984, &gcs)))
      rasterSr = gcs;
  }
  // Builds a new list on each call, because the precision is fixed when the shape field is added
  // and the second attempt needs a different one.
  auto build = [&](bool bLowPrecision) {
    FieldList f;
    f.OID(L"ObjectID").String(L"NAME", 25).String(L"FULL_NAME", 255);
    // Without a reference system there is no raster column to define, so the list is marked failed
    // and create returns null.
    if (!rasterSr) return FieldList::Failed();
    f.Raster(managed ? VARIANT_TRUE : VARIANT_FALSE, rasterSr).Shape(bLowPrecision);
    if (eType == veskOXCatalogRPF)
      f.String(L"PRODUCT", 25).String(L"SERIES", 5).Long(L"SCALE").Guid(L"TASK_ID");
    else
      f.String(L"DTED_TYPE", 15).Guid(L"TASK_ID");
    return f;
  };
  // The table, its records and its class extension in one commit; an
  // enterprise database makes its tables outside any transaction.
  std::optional<CCatalogTransaction> transaction;
  // The optional stays empty for an enterprise database, and the commit at the end is then
  // skipped.
  if (!managed) transaction.emplace(static_cast<IUnknown*>(m_ipWorkspace));
  IRasterWorkspaceExPtr rws(m_ipWorkspace);
  auto create = [&](const FieldList& fields) -> IRasterCatalogPtr {
    IRasterCatalogPtr made;
    if (rws == nullptr || !fields.ok()) return nullptr;
    if (FAILED(rws->CreateRasterCatalog(bstrNameString, fields.fields(), CComBSTR(c_shapeField),
                                        CComBSTR(c_rasterField), CComBSTR(L""), &made)))
      return nullptr;
    return made;
  };
  IRasterCatalogPtr catalog = create(build(false));
  // Only an enterprise database gets a second attempt, with the low-precision shape definition.
  if (catalog == nullptr && managed) catalog = create(build(true));

  FireMessage(IDS_CREATING_CATALOG, veskGPMessageTypeInformative);

  if (eType == veskOXCatalogDTED && catalog != nullptr) {
    // The class extension marks the table as a DTED catalog of this system.
    ISchemaLockPtr lock(catalog);
    // The schema is altered under an exclusive lock, which is lowered to shared afterwards whether
    // or not the change worked. The extension's results are not checked, so a failure there still
    // leaves the catalog to be returned.
    if (lock != nullptr) lock->ChangeSchemaLock(veskExclusiveSchemaLock);
    OLECHAR clsid[64] = {};
    // StringFromGUID2 returns 0 when the buffer is too small. A GUID in braces takes 39 characters
    // with its terminator, so 64 are enough.
    if (StringFromGUID2(CLSID_OXClassExtension, clsid, 64) > 0) {
      CComPtr<IUID> uid;
      IClassSchemaEditPtr schema(catalog);
      if (SUCCEEDED(uid.CoCreateInstance(CLSID_UID)) && SUCCEEDED(uid->put_Value(CComVariant(clsid))) &&
          schema != nullptr)
        schema->AlterClassExtensionCLSID(uid, nullptr);
    }
    if (lock != nullptr) lock->ChangeSchemaLock(veskSharedSchemaLock);
  }
  if (eType == veskOXCatalogRPF) {
    IFeatureWorkspacePtr fws(m_ipWorkspace);
    CreateRpfIndexTable(fws, bstrNameString);
  }
  // A catalog the store could not write is no catalog.
  if (transaction && FAILED(transaction->Commit())) return nullptr;
  return catalog;
}

// The frames stay on disk, so this makes a plain feature class without a raster column. The result
// of the index table is not examined.
IFeatureClassPtr DataManager::CreateReferencedRasterCatalog(BSTR bstrNameString) {
  IFeatureWorkspacePtr fws(m_ipWorkspace);
  FieldList fields = ReferencedRpfFields();
  IFeatureClassPtr fc = fields.ok() ? CreateSimpleFeatureClass(fws, bstrNameString, fields.fields()) : nullptr;
  FireMessage(IDS_CREATING_CATALOG, veskGPMessageTypeInformative);
  CreateRpfIndexTable(fws, bstrNameString);
  return fc;
}

// Feature class and feature table are made as a pair: when the table fails, the class just created
// is deleted and the caller gets null.
IFeatureClassPtr DataManager::CreateVectorCatalog(BSTR bstrNameString) {
  IFeatureWorkspacePtr fws(m_ipWorkspace);
  if (fws == nullptr) return nullptr;
  IFeatureClassPtr fc = CreateVpfCoverageFC(fws, bstrNameString);
  if (fc == nullptr) return nullptr;
  if (CreateVpfCoverageTable(fws, bstrNameString) == nullptr) {
    // No VPF catalog exists without its feature table.
    if (IDatasetPtr dataset = fc) dataset->Delete();
    return nullptr;
  }
  return fc;
}

// Tries the standard shape definition first. Only a remote database gets a second try, with a
// fresh low-precision list; elsewhere the first failure is final.
IFeatureClassPtr DataManager::CreateVpfCoverageFC(IFeatureWorkspace* pFWS, BSTR bstrNameString) {
  if (pFWS == nullptr) return nullptr;
  FieldList fields = VpfCatalogFields(false);
  IFeatureClassPtr fc = fields.ok() ? CreateSimpleFeatureClass(pFWS, bstrNameString, fields.fields()) : nullptr;
  if (fc != nullptr) return fc;
  IWorkspacePtr workspace(pFWS);
  if (!IsRemote(workspace)) return nullptr;
  FieldList low = VpfCatalogFields(true);
  return low.ok() ? CreateSimpleFeatureClass(pFWS, bstrNameString, low.fields()) : nullptr;
}

// The suffix must stay the same as in GetAssociatedVpfTable, which finds this table again by name
// alone.
ITablePtr DataManager::CreateVpfCoverageTable(IFeatureWorkspace* pFWS, BSTR baseName) {
  FieldList fields = VpfFeatureFields();
  return fields.ok() ? CreatePlainTable(pFWS, baseName, L"_features", fields.fields()) : nullptr;
}

ITablePtr DataManager::CreateRpfIndexTable(IFeatureWorkspace* pFWS, BSTR baseName) {
  FieldList fields = RpfIndexFields();
  return fields.ok() ? CreatePlainTable(pFWS, baseName, L"_uids", fields.fields()) : nullptr;
}
