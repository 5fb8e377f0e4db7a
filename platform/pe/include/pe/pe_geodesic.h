// Geodesic functions of the projection engine: the inverse and the direct
// problem on an ellipsoid of revolution (or a sphere), exact to a few
// nanometres and robust for nearly antipodal points.
//
// Conventions shared by both functions:
//   a    semi-major axis, any linear unit (distances come back in that unit);
//        must be finite and > 0.
//   e2   square of the first eccentricity, e2 = f (2 - f); 0 is the sphere of
//        radius a. Must be finite, >= 0 and < 1 (prolate ellipsoids, e2 < 0,
//        are refused).
//   Angles are in radians. Longitudes (lam) east-positive, latitudes (phi)
//   north-positive, |phi| <= pi/2. Azimuths clockwise from north.
//
// An invalid earth model or argument (NaN, infinite, out of range) writes NaN
// to every output; nothing is raised and nothing is logged. A null output
// pointer is skipped, so a caller may ask for part of the results only.
// Both functions are reentrant and thread-safe.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Inverse problem: from (lam1, phi1) to (lam2, phi2).
//   *dist  geodesic distance, >= 0, in the unit of a.
//   *az12  azimuth at point 1 towards point 2, in [-pi, pi].
//   *az21  back azimuth: azimuth at point 2 towards point 1, in [-pi, pi].
// For coincident points dist is 0 and the degenerate line runs along the
// meridian: az12 is 0 or pi and az21 the opposite one. At a pole the azimuths
// follow the longitude given for it (the meridian of lam).
void pe_geodesic_distance(double a, double e2, double lam1, double phi1, double lam2, double phi2, double* dist,
                          double* az12, double* az21);

// Direct problem: the point at distance dist along azimuth az12 from
// (lam1, phi1).
//   *lam2  longitude of the end point, in [-pi, pi).
//   *phi2  latitude of the end point, in [-pi/2, pi/2].
// dist may be negative (the point lies behind the start along az12 + pi) or
// larger than half the circumference (the line continues around the earth).
void pe_geodesic_coordinate(double a, double e2, double lam1, double phi1, double dist, double az12, double* lam2,
                            double* phi2);

// The direct problem with the back azimuth: *az21 is the azimuth at the end
// point towards the start along this same line, in [-pi, pi].
void pe_geodesic_coordinate_azimuth(double a, double e2, double lam1, double phi1, double dist, double az12,
                                    double* lam2, double* phi2, double* az21);

// The direct problem for n distances along one line from (lam1, phi1) at
// az12: lam2[i], phi2[i] for dist[i], as pe_geodesic_coordinate gives them.
void pe_geodesic_coordinates(double a, double e2, double lam1, double phi1, double az12, long n, const double* dist,
                             double* lam2, double* phi2);

#ifdef __cplusplus
}
#endif
