// Small helpers the calculators share: platform object creation, copies,
// projection and angle folding.
#pragma once

#include <ComException.h>
#include <atlbase.h>
#include <zembra/geometry.h>

#include <vector>

namespace oxgeo {

// Most vertices one build may generate; a smaller step or a larger count is
// refused instead of exhausting memory, down to steps whose piece count would
// not fit 32 bits (the densifier would otherwise fall back to two pieces).
inline constexpr long long c_nMaxGeneratedPoints = 4'000'000;

// Raises hr (with the empty text) when it is a failure; returns it otherwise.
inline HRESULT Check(HRESULT hr) { return CComException::Check(hr, L""); }

CComPtr<IPoint> NewPoint();
// An independent copy through IClone, queried for Q.
template <class Q>
CComPtr<Q> CloneAs(IUnknown* piSource) {
  CComQIPtr<IClone> ccpiClone(piSource);
  if (!ccpiClone) CComException::Check(E_NOINTERFACE, L"");
  CComPtr<IClone> ccpiCopy;
  Check(ccpiClone->Clone(&ccpiCopy));
  CComPtr<Q> ccpiOut;
  if (!ccpiCopy) CComException::Check(E_FAIL, L"");
  Check(ccpiCopy->QueryInterface(__uuidof(Q), reinterpret_cast<void**>(&ccpiOut)));
  return ccpiOut;
}
// Projects in place; a null target leaves the geometry as it is.
void ProjectInto(IGeometry* piGeometry, ISpatialReference* piTarget);
CComPtr<ISpatialReference> SpatialReferenceOf(IGeometry* piGeometry);
// Appends vertices to a part in one call.
void AppendPoints(IPointCollection* piPart, std::vector<WKSPoint>& points);

// Folds by whole turns into [-360, 360]; 360 and -360 themselves stay.
double FoldTurns360(double dAngle);
// Folds by whole turns into [-180, 180].
double FoldHalfTurn(double dAngle);
// A ring that runs once around in longitude encloses a pole: on the map it
// is no closed ring at all, and closing it straight back makes it cross
// itself. For such a ring (its vertices in order, without a closing repeat)
// this makes the longitudes run on without a jump, adds the first vertex
// again one turn on, goes up to the pole (north for a positive dPoleSide,
// else south) at that longitude and back at the first one, and closes the
// ring: the cap around the pole. Answers false, changing nothing, for any
// other ring.
bool CloseAroundPole(std::vector<WKSPoint>& ring, double dPoleSide);

// Keeps consecutive longitudes on one side of the 180th meridian.
inline double AdjustLongitude(double dLast, double dCurrent) {
  double d = dLast - dCurrent;
  if (d > 270 || d < -270) return dLast >= 0 ? dCurrent + 360 : dCurrent - 360;
  return dCurrent;
}

}  // namespace oxgeo
