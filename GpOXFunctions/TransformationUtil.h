// TransformationUtil: the process-wide catalogue of geographic (datum)
// transformations, by name and by the geographic systems they join, filled
// lazily from the factory codes the platform can build, its predefined set
// and a map's own transformations; and the point conversion unproject ->
// transform -> project.
#pragma once

#include <atlbase.h>

#include <AOArray.h>

#include <string>
#include <vector>

#include "OxGpPtrs.h"

struct IMap;

namespace TransformationUtil {

// Factory codes of the platform's predefined geographic transformations
// (generated from the projection database when the library is built).
extern const LONG c_factoryCodes[];
extern const size_t c_factoryCodeCount;

HRESULT GetCoordinateSystems(ISpatialReference* pSpatialReference, IGeographicCoordinateSystem** ppGCS,
                             IProjectedCoordinateSystem** ppPCS);
bool NameEqual(const IGeographicCoordinateSystemPtr& ipGCS1, const IGeographicCoordinateSystemPtr& ipGCS2);
HRESULT Transform(double& x, double& y, IGeoTransformation* pGeoTrans, veskTransformDirection direction,
                  IProjectedCoordinateSystem* pFromPCS, IProjectedCoordinateSystem* pToPCS);
HRESULT Transform(IPoint* pPoint, IGeoTransformation* pGeoTrans, veskTransformDirection direction,
                  IProjectedCoordinateSystem* pFromPCS, IProjectedCoordinateSystem* pToPCS);
void AddTransformation(const IGeoTransformationPtr& ipGeoTrans);
void UpdateMaps(IMap* pMap);
HRESULT LookupByName(const std::wstring& name, IGeoTransformation** ppGeoTrans, veskTransformDirection* pDirection,
                     IGeographicCoordinateSystem* pFromGCS);
HRESULT FindGeoTrans(const std::wstring& fromName, const std::wstring& toName,
                     AOArray<IGeoTransformationPtr>& transformations, std::vector<veskTransformDirection>& directions,
                     IMap* pMap);
HRESULT FindGeoTrans(IGeographicCoordinateSystem* pFrom, IGeographicCoordinateSystem* pTo,
                     AOArray<IGeoTransformationPtr>& transformations, std::vector<veskTransformDirection>& directions,
                     IMap* pMap);
HRESULT FindGeoTrans(ISpatialReference* pFrom, ISpatialReference* pTo, AOArray<IGeoTransformationPtr>& transformations,
                     std::vector<veskTransformDirection>& directions, IMap* pMap);

// Sizes of the catalogue (transformations, geographic systems).
size_t TransformationCount();
size_t SystemCount();

}  // namespace TransformationUtil
