// Steps the engine's table-to-feature routine shares with the tools' grouped-row builder.
#include <oxrt/utf8.h>

#include <charconv>
#include <cwctype>
#include <filesystem>
#include <string>
#include <system_error>

#include "GIUtilities.h"
#include "GIUtilitiesImpl.h"
#include "Logger.h"
#include "ResourceText.h"

namespace giutil {

// Turns a value into text for a message or key. Floats are written in fixed notation with the
// shortest digits that read back to the same number, with no exponent and no locale's decimal
// comma. A VT_R4 goes through the float overload, so 0.1f gives "0.1" and not the longer digits it
// would show once widened to double. On false, *pText is left as it was.
bool ValueText(const VARIANT& value, CString* pText) {
  if (value.vt == VT_R4 || value.vt == VT_R8) {
    // Fixed notation can be long: the largest double has 309 digits before the point and the
    // smallest needs over 320 characters, so 400 holds either with its sign.
    char text[400];
    const auto result = value.vt == VT_R4
                            ? std::to_chars(text, text + sizeof text, value.fltVal, std::chars_format::fixed)
                            : std::to_chars(text, text + sizeof text, value.dblVal, std::chars_format::fixed);
    // to_chars writes no terminator; the end of the text is result.ptr, which is why the string is
    // built from the two pointers.
    if (result.ec != std::errc()) return false;
    *pText = CString(std::string(text, result.ptr).c_str());
    return true;
  }
  if (value.vt == VT_BSTR) {
    *pText = Text(value.bstrVal);
    return true;
  }
  CComVariant converted;
  if (FAILED(VariantChangeType(&converted, &value, 0, VT_BSTR)) || converted.vt != VT_BSTR) return false;
  *pText = Text(converted.bstrVal);
  return true;
}

namespace {

// The leading part of a path that is missing on disk ("a/out.gdb" of
// "a/out.gdb/fds"); empty when the whole path is there.
CString MissingPart(const CString& path) {
  std::error_code ec;
  std::filesystem::path sofar;
  for (const std::filesystem::path& part : std::filesystem::path(oxrt::ToUtf8(path.GetString()))) {
    // The path grows from its root one part at a time, so the first part that fails the test is
    // the shortest missing one. An empty path has no parts and gives an empty answer.
    // symlink_status looks at a link itself, so a link whose target is gone still counts as there.
    sofar /= part;
    if (!std::filesystem::exists(std::filesystem::symlink_status(sofar, ec)))
      return CString(oxrt::FromUtf8(sofar.string()).c_str());
  }
  return CString();
}

// The description of the thread's error object, which is cleared; empty when none.
CString TakenErrorText() {
  IErrorInfoPtr ipInfo;
  CComBSTR text;
  // GetErrorInfo answers S_FALSE, a success code, when the thread has no error object, hence the
  // comparison with S_OK.
  if (GetErrorInfo(0, &ipInfo) == S_OK && ipInfo) ipInfo->GetDescription(&text);
  return text.Length() > 0 ? CString(text) : CString();
}

}  // namespace

// Tells the user through pMessages when there is one, and writes the log either way, so a caller
// without a message list still leaves a trace.
void Error(IGPMessages* pMessages, const CString& text) {
  if (pMessages) pMessages->AddError(0, CComBSTR(text));
  Logger::Warning(L"%ls", text.GetString());
}

IFieldPtr NewField(const CString& name, veskFieldType type, IGeometryDef* pGeometryDef) {
  IFieldEditPtr ipField = Create<IFieldEditPtr>(CLSID_Field);
  ipField->put_Name(CComBSTR(name));
  ipField->put_Type(type);
  if (pGeometryDef) ipField->putref_GeometryDef(pGeometryDef);
  return IFieldPtr(ipField);
}

// Gives an empty pointer when pDataset is null or is not a dataset, so callers must test the
// result.
IWorkspacePtr WorkspaceOf(IUnknown* pDataset) {
  IWorkspacePtr ipWorkspace;
  if (IDatasetPtr ipDataset = pDataset) ipDataset->get_Workspace(&ipWorkspace);
  return ipWorkspace;
}

// Splits the output parameter into directory and file name, then finds the workspace to write to
// in three steps: the directory opened as a workspace itself, the workspace of the dataset opened
// there, and last the engine's own GetWorkspace. On S_OK, container may still be empty;
// CreateOutput then goes straight to the workspace.
HRESULT FindOutput(GIUtilities& engine, IGPUtilities* pUtility, IArray* paramvalues, const CString& csOutputPath,
                   veskGeometryType eGeometryType, IGPMessages* message, Output* pOutput) {
  IGPValuePtr ipOutput;
  HRESULT hr = engine.UnpackGPValue(paramvalues, 1, &ipOutput);
  if (FAILED(hr)) return hr;
  if (IDEFeatureClassPtr ipDEFeatureClass = ipOutput) {
    IDataElementPtr ipElement(ipOutput);
    CComBSTR path, name;
    if (ipElement) {
      ipElement->get_FilePath(&path);
      ipElement->get_FileName(&name);
    }
    pOutput->directory = Text(path);
    pOutput->filename = Text(name);
  }
  if (pUtility == nullptr) _com_issue_error(E_POINTER);
  // The result is not tested because an empty container is the sign of failure, and the engine's
  // lookup below takes over.
  pUtility->OpenDatasetFromLocation(CComBSTR(pOutput->directory), &pOutput->container);
  // This assignment is an interface query: it yields null when the container is not itself a
  // workspace, for example a feature dataset, and the next line then asks the container for its
  // workspace.
  pOutput->workspace = pOutput->container;
  if (!pOutput->workspace && pOutput->container) pOutput->workspace = WorkspaceOf(pOutput->container);
  if (!pOutput->workspace) {
    // Clears any error object the failed open left behind, so that TakenErrorText below can report
    // only what GetWorkspace set.
    SetErrorInfo(0, nullptr);
    hr = engine.GetWorkspace(csOutputPath, pOutput->directory, eGeometryType, message, &pOutput->workspace,
                             &pOutput->existing);
    if (FAILED(hr)) {
      // Said with the part of the path that is not there, when one is not;
      // else with the workspace's own reason, taken so it is said once.
      CString text = oxgp::LoadWholeString(138);
      const CString missing = MissingPart(pOutput->directory);
      if (!missing.IsEmpty()) {
        CString reason;
        reason.FormatMessage(240, missing.GetString());
        text += L" " + reason;
      } else if (CString reason = TakenErrorText(); !reason.IsEmpty()) {
        // The index is valid because the branch is entered only with a non-empty reason. "Disk
        // full" becomes "Disk full." and a reason that already ends in a full stop stays as it is.
        if (reason[reason.GetLength() - 1] != L'.') reason += L".";
        text += L" " + reason;
      }
      Error(message, text);
      return hr;
    }
  }
  return S_OK;
}

// Builds the shape description for the output from the environment settings. The caller's pSpatRef
// is itself changed: its domain becomes -180 to 180 by -90 to 90, so it must be a reference the
// caller can let go of in that state.
IGeometryDefEditPtr OutputGeometryDef(GIUtilities& engine, IGPEnvironmentManager* envMgr, ISpatialReference* pSpatRef,
                                      veskGeometryType eGeometryType) {
  if (pSpatRef == nullptr) _com_issue_error(E_POINTER);
  IGeometryDefEditPtr ipGeometryDef = Create<IGeometryDefEditPtr>(CLSID_GeometryDef);
  ipGeometryDef->put_GeometryType(eGeometryType);
  pSpatRef->SetDomain(-180, 180, -90, 90);
  long gridCount = 0;
  double grids[3] = {0, 0, 0};
  engine.GetEnvSpatialGrids(envMgr, &gridCount, &grids[0], &grids[1], &grids[2]);
  // The count goes in before the sizes. All three sizes are written whatever the count is, and one
  // the environment did not fill is 0 from the initialiser.
  ipGeometryDef->put_GridCount(LONG(gridCount));
  for (LONG g = 0; g < 3; ++g) ipGeometryDef->put_GridSize(g, grids[g]);
  // Exactly "Enabled" turns M or Z on.
  IGPValuePtr ipM, ipZ;
  engine.GetEnvGPValue(envMgr, L"outputMFlag", &ipM);
  engine.GetEnvGPValue(envMgr, L"outputZFlag", &ipZ);
  // A flag whose setting was not found counts as off.
  ipGeometryDef->put_HasM(ipM && TextOf(ipM) == L"Enabled" ? VARIANT_TRUE : VARIANT_FALSE);
  ipGeometryDef->put_HasZ(ipZ && TextOf(ipZ) == L"Enabled" ? VARIANT_TRUE : VARIANT_FALSE);
  ipGeometryDef->putref_SpatialReference(pSpatRef);
  return ipGeometryDef;
}

namespace {

// A workspace kept in one SQLite file (a GeoPackage), by its file's extension.
bool InSqliteFile(IWorkspace* pWorkspace) {
  // The last dot or slash decides, so a dot in a folder name is not taken for an extension:
  // "/data.v2/store" stops at the slash and gives false, while "/data/out.GPKG" gives "gpkg" and
  // true. A null workspace or path gives false.
  CComBSTR path;
  if (!pWorkspace || FAILED(pWorkspace->get_PathName(&path)) || !path) return false;
  const std::wstring text(path.m_str, path.Length());
  const size_t dot = text.find_last_of(L"./");
  if (dot == std::wstring::npos || text[dot] != L'.') return false;
  std::wstring extension = text.substr(dot + 1);
  for (wchar_t& c : extension) c = wchar_t(std::towlower(wint_t(c)));
  return extension == L"gpkg" || extension == L"sqlite" || extension == L"mdb";
}

}  // namespace

// Makes the output class, trying in turn the feature dataset, the engine's low-precision variant
// there, the workspace itself, and the low-precision variant there. *pCreated is written only on
// success.
HRESULT CreateOutput(GIUtilities& engine, const Output& output, IFields* pFields, veskGeometryType eGeometryType,
                     ITable* pInput, IGPEnvironmentManager* envMgr, IGPMessages* message, IFeatureClassPtr* pCreated) {
  IFeatureWorkspacePtr ipFWS(output.workspace);
  if (!ipFWS) _com_issue_error(E_POINTER);
  IGPValuePtr ipKeyword;
  engine.GetEnvGPValue(envMgr, L"configKeyword", &ipKeyword);
  if (!ipKeyword) _com_issue_error(E_POINTER);
  const CString keyword = TextOf(ipKeyword);
  const CString shapeFieldName = oxgp::LoadWholeString(137);
  const CComBSTR name(output.filename);

  // A GeoPackage's table holds at most SQLite's 2,000 columns: refused
  // before anything is made or replaced.
  constexpr LONG c_sqliteColumns = 2000;
  LONG fieldCount = 0;
  if (pFields) pFields->get_FieldCount(&fieldCount);
  // Exactly 2,000 fields pass and 2,001 are refused. With null pFields the count stays 0 and the
  // test passes.
  if (fieldCount > c_sqliteColumns && InSqliteFile(output.workspace)) {
    CString text;
    text.Format(L"A GeoPackage table holds at most 2,000 fields; the output would have %ld.", long(fieldCount));
    Error(message, text);
    return E_INVALIDARG;
  }

  IFeatureClassPtr ipOld;
  if (ipFWS->OpenFeatureClass(name, &ipOld) == S_OK && ipOld) {
    // Never the table being read, and only when outputs may be overwritten.
    HRESULT hr = GIUtilities::CheckReplaceable(ipOld, pInput, envMgr, message);
    if (FAILED(hr)) return hr;
    IDatasetPtr(ipOld)->Delete();
  }
  IFeatureClassPtr ipFC;
  // Whatever reason is told after a failed creation is the creation's own.
  SetErrorInfo(0, nullptr);
  if (output.container) {
    IFeatureDatasetPtr ipFDS(output.container);
    // A container that is not a feature dataset leaves ipFDS empty, so the directory is tried as a
    // dataset name. If that finds none either, creation falls through to the workspace.
    if (!ipFDS) ipFWS->OpenFeatureDataset(CComBSTR(output.directory), &ipFDS);
    if (ipFDS && FAILED(ipFDS->CreateFeatureClass(name, pFields, nullptr, nullptr, veskFTSimple,
                                                  CComBSTR(shapeFieldName), CComBSTR(keyword), &ipFC)))
      engine.CreateFCDSWithLowPSpat(message, ipFDS, pFields, eGeometryType, shapeFieldName, keyword, output.filename,
                                    &ipFC);
  }
  // Drops what the dataset attempts left, so a remaining error object belongs to the workspace
  // attempt.
  if (!ipFC) SetErrorInfo(0, nullptr);
  if (!ipFC && FAILED(ipFWS->CreateFeatureClass(name, pFields, nullptr, nullptr, veskFTSimple, CComBSTR(shapeFieldName),
                                                CComBSTR(keyword), &ipFC)))
    engine.CreateFCWithLowPSpat(message, ipFWS, pFields, eGeometryType, shapeFieldName, keyword, output.filename,
                                &ipFC);
  // The low-precision helpers' results are not looked at, so ipFC is the one sign that some
  // attempt worked.
  if (!ipFC) {
    Error(message, oxgp::LoadWholeString(141));
    return E_FAIL;
  }
  if (message) message->AddMessage(CComBSTR(oxgp::LoadWholeString(140)));
  *pCreated = ipFC;
  return S_OK;
}

}  // namespace giutil
