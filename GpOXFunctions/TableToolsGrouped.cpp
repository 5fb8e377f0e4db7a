// The grouped-row builder of TableToPolygon and TableToPolyline: one shape
// per distinct id, its vertices the rows of that id in sort order; without
// an id field, one shape of all rows.
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

#include "GIUtilitiesImpl.h"
#include "Logger.h"
#include "RowGroups.h"
#include "OxGpUtils.h"
#include "ResourceText.h"
#include "TableTools.h"

_COM_SMARTPTR_TYPEDEF(IGeoPolygon, __uuidof(IGeoPolygon));
_COM_SMARTPTR_TYPEDEF(IPointCollection, __uuidof(IPointCollection));
_COM_SMARTPTR_TYPEDEF(ITopologicalOperator, __uuidof(ITopologicalOperator));

namespace {

using giutil::Create;
using giutil::Error;
using giutil::NewField;
using giutil::Text;
using giutil::TextOf;

// A new shape of the builder's kind, its points collection and geometry.
struct Shape {
  IGeometryPtr geometry;
  IPointCollectionPtr points;
};

Shape NewShape(bool polygon) {
  Shape shape;
  shape.geometry =
      polygon ? IGeometryPtr(Create<IPolygonPtr>(CLSID_Polygon)) : IGeometryPtr(Create<IPolylinePtr>(CLSID_Polyline));
  shape.points = shape.geometry;
  if (!shape.points) _com_issue_error(E_NOINTERFACE);
  return shape;
}

// Closes and simplifies a polygon; a polyline keeps its vertices as read.
void Finish(bool polygon, const Shape& shape) {
  if (!polygon) return;
  IPolygonPtr(shape.geometry)->Close();
  if (ITopologicalOperatorPtr ipTopo = shape.geometry) ipTopo->Simplify();
}

// The id field's name: the first of the new output's fields.
CString IdFieldName(IFields* pFields) {
  IFieldPtr ipField;
  pFields->get_Field(0, &ipField);
  CComBSTR name;
  if (ipField) ipField->get_Name(&name);
  return Text(name);
}

// The name the output would give the id field; placed after the output's own
// fields, so that a clash with one of their names renames the id field.
CString CheckedIdName(ITable* pTable, IWorkspace* pOutputWorkspace, IFields* pFields, bool idLast) {
  IFieldsEditPtr ipProbe = Create<IFieldsEditPtr>(CLSID_Fields);
  LONG count = 0;
  pFields->get_FieldCount(&count);
  for (LONG k = 0; k < count; ++k) {
    IFieldPtr ipField;
    pFields->get_Field(idLast ? (k + 1) % count : k, &ipField);
    ipProbe->AddField(ipField);
  }
  IFieldCheckerPtr ipChecker = Create<IFieldCheckerPtr>(CLSID_FieldChecker);
  ipChecker->putref_InputWorkspace(giutil::WorkspaceOf(pTable));
  ipChecker->putref_ValidateWorkspace(pOutputWorkspace);
  IEnumFieldErrorPtr ipErrors;
  IFieldsPtr ipValidated;
  ipChecker->Validate(IFieldsPtr(ipProbe), &ipErrors, &ipValidated);
  if (!ipValidated) return IdFieldName(pFields);
  IFieldPtr ipField;
  ipValidated->get_Field(idLast ? count - 1 : 0, &ipField);
  CComBSTR name;
  if (ipField) ipField->get_Name(&name);
  return Text(name);
}

CString IdFieldRefused(const CString& name, const CString& checked) {
  CString text;
  text.FormatMessage(238, name.GetString(), checked.GetString());
  return text;
}

// Inserts one shape and hands it to the store, which makes it lasting with
// its group; a store that fails fails the run with its reason.
void StoreShape(IFeatureCursor* pInsert, IFeatureBuffer* pBuffer, CRowGroups& groups) {
  HRESULT hr = pInsert->InsertFeature(pBuffer, nullptr);
  if (SUCCEEDED(hr)) hr = pInsert->Flush();
  if (FAILED(hr)) CRowGroups::Raise(hr);
  groups.Stored();
}

// Distinct id texts in the order of each one's last occurrence, with the
// value it was last read from; a text seen again moves to the end.
class LastOccurrences {
 public:
  using Entry = std::pair<CString, CComVariant>;
  void Add(const CString& id, const CComVariant& value) {
    const std::wstring key(id.GetString(), size_t(id.GetLength()));
    if (auto it = m_where.find(key); it != m_where.end()) m_order.erase(it->second);
    m_order.emplace_back(id, value);
    m_where[key] = std::prev(m_order.end());
  }
  const std::list<Entry>& Order() const { return m_order; }

 private:
  std::list<Entry> m_order;
  std::unordered_map<std::wstring, std::list<Entry>::iterator> m_where;
};

// After a failure: the shapes of the committed groups stay, and the run says how many.
void KeepStored(CRowGroups* pGroups, bool storing, IGPMessages* message) {
  if (!pGroups) return;
  pGroups->Abandon();
  if (storing) pGroups->ReportKept(message);
}

}  // namespace

HRESULT BuildGroupedShapes(bool polygon, GIUtilities& engine, IGPUtilities2* pUtility, ITable* pTable,
                           CString csOutputPath, IGPMessages* message, IArray* paramvalues,
                           IGPEnvironmentManager* envMgr, ISpatialReference* pTargetSpatRef,
                           veskGeometryType eGeometryType, IFeatureClass** pFC) {
  const wchar_t* const name = polygon ? L"TableToPolygon" : L"TableToPolyline";
  Logger::Debug(L"Entering %ls::GetFeatureClassFromTable method...", name);
  if (pFC == nullptr) return E_POINTER;
  *pFC = nullptr;
  // What is written is made lasting a group of shapes at a time, the class
  // with the first group.
  std::unique_ptr<CRowGroups> groups;
  bool storing = false;  // a failure from here on may leave shapes stored
  try {
    engine.m_NumInvalidCoords = 0;
    giutil::Output output;
    HRESULT hr = giutil::FindOutput(engine, pUtility, paramvalues, csOutputPath, eGeometryType, message, &output);
    if (FAILED(hr)) return hr;
    ISpatialReferencePtr ipSrcSpatRef;
    engine.GetSpatialReference(nullptr, &ipSrcSpatRef);
    if (pTable == nullptr) _com_issue_error(E_POINTER);
    IFieldsPtr ipTableFields;
    pTable->get_Fields(&ipTableFields);
    if (!ipTableFields) _com_issue_error(E_POINTER);
    IFieldsEditPtr ipNewFields = Create<IFieldsEditPtr>(CLSID_Fields);
    IFeatureClassPtr ipTempFC = output.existing;

    ISpatialReferencePtr ipSpatRef(pTargetSpatRef);
    if (!ipSpatRef) engine.GetSpatialReference(nullptr, &ipSpatRef);
    IGeometryDefEditPtr ipGeometryDef =
        giutil::OutputGeometryDef(engine, envMgr, ipSpatRef, polygon ? veskGeometryPolygon : veskGeometryPolyline);

    IGPValuePtr ipIdValue, ipSortValue;
    if (FAILED(hr = engine.UnpackGPValue(paramvalues, 5, &ipIdValue))) return hr;
    if (FAILED(hr = engine.UnpackGPValue(paramvalues, 6, &ipSortValue))) return hr;
    LONG fieldCount = 0;
    ipTableFields->get_FieldCount(&fieldCount);
    const CString csTempID = TextOf(ipIdValue);
    CString idname = csTempID;
    idname.MakeLower();
    const CString csIDFieldName = idname;
    const CString csSortName = TextOf(ipSortValue);
    // Searches name a field as the table spells it: a quoted name is taken
    // letter for letter by some stores.
    auto searchName = [&](const CString& field) {
      LONG at = -1;
      ipTableFields->FindField(CComBSTR(field), &at);
      IFieldPtr ipField;
      if (at >= 0) ipTableFields->get_Field(at, &ipField);
      CComBSTR own;
      if (ipField) ipField->get_Name(&own);
      return OxGpUtils::MakeSQLName(own ? Text(own) : field);
    };
    const CString idSearch = searchName(csIDFieldName), sortSearch = searchName(csSortName);

    if (!csTempID.IsEmpty()) {
      for (LONG i = 0; i < fieldCount; ++i) {
        IFieldPtr ipField;
        ipTableFields->get_Field(i, &ipField);
        CComBSTR fieldName;
        if (ipField) ipField->get_Name(&fieldName);
        CString lower = Text(fieldName);
        lower.MakeLower();
        if (lower != idname) continue;
        IClonePtr ipClone;
        IClonePtr(ipField)->Clone(&ipClone);
        IFieldPtr ipCopy(ipClone);
        if (!ipTempFC) {
          ipNewFields->AddField(ipCopy);
        } else {
          LONG at = -1;
          ipTempFC->FindField(fieldName, &at);
          if (at < 0) ipTempFC->AddField(ipCopy);
        }
      }
    }

    groups = std::make_unique<CRowGroups>(output.workspace ? IUnknownPtr(output.workspace) : IUnknownPtr(ipTempFC));
    if (!ipTempFC && IFeatureWorkspacePtr(output.workspace)) {
      ipNewFields->AddField(NewField(oxgp::LoadWholeString(136), veskFieldTypeOID));
      ipNewFields->AddField(NewField(oxgp::LoadWholeString(137), veskFieldTypeGeometry, ipGeometryDef));
      // The id field is looked up by its own name later: an output that
      // would rename it (too long, a character or word it refuses) cannot
      // take it, and is not made.
      LONG idCount = 0;
      ipNewFields->get_FieldCount(&idCount);
      const bool hasId = idCount > 2;
      if (hasId) {
        const CString checked = CheckedIdName(pTable, output.workspace, IFieldsPtr(ipNewFields), false);
        if (checked != IdFieldName(IFieldsPtr(ipNewFields))) {
          Error(message, IdFieldRefused(IdFieldName(IFieldsPtr(ipNewFields)), checked));
          return E_INVALIDARG;
        }
      }
      groups->Begin();
      hr = giutil::CreateOutput(engine, output, IFieldsPtr(ipNewFields), eGeometryType, pTable, envMgr, message,
                                std::addressof(ipTempFC));
      // Failed for a field of the output's own of the same name.
      if (FAILED(hr) && hasId) {
        const CString checked = CheckedIdName(pTable, output.workspace, IFieldsPtr(ipNewFields), true);
        if (checked != IdFieldName(IFieldsPtr(ipNewFields)))
          Error(message, IdFieldRefused(IdFieldName(IFieldsPtr(ipNewFields)), checked));
      }
      if (FAILED(hr)) return hr;
    }
    if (!ipTempFC) {
      Error(message, oxgp::LoadWholeString(141));
      return E_FAIL;
    }
    groups->Begin();

    bool usingTableWindow = false;
    if (!csIDFieldName.IsEmpty()) {
      LastOccurrences ids;
      ICursorPtr ipCursor;
      engine.GetCursorFromTable(pTable, nullptr, &usingTableWindow, &ipCursor);
      if (!ipCursor) _com_issue_error(E_POINTER);
      IRowPtr ipRow;
      while (ipCursor->NextRow(&ipRow) == S_OK && ipRow) {
        IFieldsPtr ipRowFields;
        ipRow->get_Fields(&ipRowFields);
        LONG at = -1;
        if (ipRowFields) ipRowFields->FindField(CComBSTR(csIDFieldName), &at);
        if (at >= 0) {
          CComVariant value;
          ipRow->get_Value(at, &value);
          CString id;
          giutil::ValueText(value, &id);
          ids.Add(id, value);
        }
        ipRow = nullptr;
      }
      ipCursor = nullptr;

      storing = true;
      for (const auto& [id, idValue] : ids.Order()) {
        CString where = idSearch + L" = " + OxGpUtils::MakeSQLTextLiteral(CComVariant(id));
        if (!csSortName.IsEmpty()) where += L" ORDER BY " + sortSearch;
        IQueryFilterPtr ipFilter = Create<IQueryFilterPtr>(CLSID_QueryFilter);
        ipFilter->put_WhereClause(CComBSTR(where));
        ICursorPtr ipGroup;
        engine.GetCursorFromTable(pTable, ipFilter, &usingTableWindow, &ipGroup);
        if (!ipGroup) _com_issue_error(E_POINTER);
        IFeatureCursorPtr ipInsert;
        ipTempFC->Insert(VARIANT_TRUE, &ipInsert);
        IFeatureBufferPtr ipBuffer;
        ipTempFC->CreateFeatureBuffer(&ipBuffer);
        if (!ipInsert || !ipBuffer) _com_issue_error(E_POINTER);
        LONG idIndex = -1;
        ipTempFC->FindField(CComBSTR(csIDFieldName), &idIndex);
        // A number stays the number it was, and text gets the id's text, whatever the locale makes of it.
        IFieldsPtr ipOutputFields;
        ipTempFC->get_Fields(&ipOutputFields);
        IFieldPtr ipIdField;
        if (ipOutputFields && idIndex >= 0) ipOutputFields->get_Field(idIndex, &ipIdField);
        veskFieldType idType = veskFieldTypeString;
        if (ipIdField) ipIdField->get_Type(&idType);
        const bool asText = idType == veskFieldTypeString || idValue.vt == VT_NULL || idValue.vt == VT_EMPTY;
        ipBuffer->put_Value(idIndex, asText ? CComVariant(id) : idValue);
        IGeoPolygonPtr ipGeoPolygon;
        Shape shape = NewShape(polygon);
        if (polygon) {
          ipGeoPolygon = Create<IGeoPolygonPtr>(CLSID_GeoPolygon);
          ipGeoPolygon->put_Polygon(IPolygonPtr(shape.geometry));
          ipGeoPolygon->putref_BaseSpatialReference(ipSrcSpatRef);
        } else {
          shape.geometry->putref_SpatialReference(ipSrcSpatRef);
        }
        bool bad = false;
        IRowPtr ipGroupRow;
        while (ipGroup->NextRow(&ipGroupRow) == S_OK && ipGroupRow) {
          IPointPtr ipPoint;
          if (engine.GetPoint(ipGroupRow, paramvalues, 3, 4, &ipPoint) != S_OK || !ipPoint) {
            bad = true;
            break;
          }
          shape.points->AddPoint(ipPoint, nullptr, nullptr);
          ipGroupRow = nullptr;
        }
        if (bad) {
          engine.PostBadGeometryMessage(message, -1);
          continue;
        }
        Finish(polygon, shape);
        ipBuffer->putref_Shape(shape.geometry);
        StoreShape(ipInsert, ipBuffer, *groups);
      }
    } else {
      CString where;
      if (!csSortName.IsEmpty()) where = sortSearch + L" IS NOT NULL ORDER BY " + sortSearch;
      IQueryFilterPtr ipFilter = Create<IQueryFilterPtr>(CLSID_QueryFilter);
      ipFilter->put_WhereClause(CComBSTR(where));
      ICursorPtr ipCursor;
      engine.GetCursorFromTable(pTable, ipFilter, &usingTableWindow, &ipCursor);
      if (!ipCursor) _com_issue_error(E_POINTER);
      IFeatureCursorPtr ipInsert;
      ipTempFC->Insert(VARIANT_TRUE, &ipInsert);
      IFeatureBufferPtr ipBuffer;
      ipTempFC->CreateFeatureBuffer(&ipBuffer);
      if (!ipInsert || !ipBuffer) _com_issue_error(E_POINTER);
      Shape shape = NewShape(polygon);
      shape.geometry->putref_SpatialReference(ipSrcSpatRef);
      long row = 0;
      IRowPtr ipRow;
      while (ipCursor->NextRow(&ipRow) == S_OK && ipRow) {
        ++row;
        IPointPtr ipPoint;
        if (engine.GetPoint(ipRow, paramvalues, 3, 4, &ipPoint) != S_OK || !ipPoint) {
          engine.PostBadGeometryMessage(message, row);
          return E_FAIL;
        }
        shape.points->AddPoint(ipPoint, nullptr, nullptr);
        ipRow = nullptr;
      }
      Finish(polygon, shape);
      ipBuffer->putref_Shape(shape.geometry);
      storing = true;
      StoreShape(ipInsert, ipBuffer, *groups);
    }
    if (FAILED(hr = groups->Commit())) CRowGroups::Raise(hr);
    *pFC = ipTempFC.Detach();

    if (engine.m_NumInvalidCoords > 0) {
      CString text;
      text.FormatMessage(153, std::to_wstring(engine.m_NumInvalidCoords).c_str());
      Error(message, text);
    }
    if (message) message->AddMessage(CComBSTR(oxgp::LoadWholeString(145)));
    Logger::Debug(L"Exiting %ls::GetFeatureClassFromTable method...", name);
    return S_OK;
  } catch (_com_error& e) {
    Logger::Warning(L"*** Exception in %ls::GetFeatureClassFromTable method!", name);
    Logger::Debug(L"Exiting %ls::GetFeatureClassFromTable method...", name);
    if (message) OxGpUtils::ReportComError(message, e);
    KeepStored(groups.get(), storing, message);
    return FAILED(e.Error()) ? e.Error() : E_FAIL;
  } catch (...) {
    Logger::Warning(L"*** Exception in %ls::GetFeatureClassFromTable method!", name);
    Logger::Debug(L"Exiting %ls::GetFeatureClassFromTable method...", name);
    if (message) OxGpUtils::ReportExecutionError(message);
    KeepStored(groups.get(), storing, message);
    return E_FAIL;
  }
}
