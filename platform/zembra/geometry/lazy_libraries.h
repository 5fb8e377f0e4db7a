// PROJ and GEOS are loaded on the first call into them, not with the server:
// a run that only measures on WGS 84 never projects or tests topology, and
// loading both with their own dependencies costs more than such a run.
// Every function the server calls is named here; a call site reads the
// library's address once (per site) and calls through it. A function left
// out of the list fails the server's link, which allows no undefined names.
#pragma once

#include <geos_c.h>
#include <proj.h>
#include <sqlite3.h>

namespace vg {
// Puts a lazily resolved function pointer behind the ordinary PROJ, GEOS and SQLite names, so that
// calling code is written as if it were linked to them directly. The macros below replace a name
// such as proj_destroy by an expression that yields the function's address, and the argument list
// in the source then calls through it. Resolution goes from the name's macro through VG_PROJ,
// VG_GEOS or VG_SQLITE to VG_LAZY, which asks LazyFunction for the address, giving the library by
// this enum and the function by its text. Constants and types still come straight from the
// included headers.
enum class LazyLibrary { kProj, kGeos };
// The library's function; a library or function that cannot be found ends
// the process with its name, as a missing dependency would have at start.
void* LazyFunction(LazyLibrary library, const char* name);
}  // namespace vg

// Yields the address of one function. The static lives in a lambda, and the lambda written by an
// expansion is a type of its own, so a call site has its own static, initialised once even when
// threads reach it together. decltype does not evaluate its operand: it takes the function's type
// from the header without referring to the symbol, so the linker needs no definition. The #
// operator takes the name as text, so VG_LAZY(::vg::LazyLibrary::kProj, proj_create) asks for
// "proj_create" and gets a pointer with that function's exact signature.
#define VG_LAZY(library, function)                                                                               \
  ([] {                                                                                                          \
    static const auto address = reinterpret_cast<decltype(&::function)>(::vg::LazyFunction(library, #function)); \
    return address;                                                                                              \
  }())
// This and the next macro fix the library argument, so that an entry in the list below states
// which library its function is looked up in and nothing more.
#define VG_PROJ(function) VG_LAZY(::vg::LazyLibrary::kProj, function)
#define VG_GEOS(function) VG_LAZY(::vg::LazyLibrary::kGeos, function)
// SQLite is PROJ's own dependency: its functions are found through PROJ's
// handle, and only the projection database is read with them.
#define VG_SQLITE(function) VG_LAZY(::vg::LazyLibrary::kProj, function)

// A macro name met again inside its own expansion is not replaced a second time, so GEOSBoundary_r
// becomes VG_GEOS(GEOSBoundary_r) and stops there, with the plain name reaching decltype and #.
// These definitions must follow the includes above: were they seen first, the declarations in the
// library headers would be rewritten too. They take no parameters, so a name is replaced wherever
// it stands, also where it is not called.
#define GEOSBoundary_r VG_GEOS(GEOSBoundary_r)
#define GEOSBuffer_r VG_GEOS(GEOSBuffer_r)
#define GEOSContains_r VG_GEOS(GEOSContains_r)
#define GEOSContext_setErrorMessageHandler_r VG_GEOS(GEOSContext_setErrorMessageHandler_r)
#define GEOSContext_setNoticeMessageHandler_r VG_GEOS(GEOSContext_setNoticeMessageHandler_r)
#define GEOSConvexHull_r VG_GEOS(GEOSConvexHull_r)
#define GEOSCoordSeq_copyFromBuffer_r VG_GEOS(GEOSCoordSeq_copyFromBuffer_r)
#define GEOSCoordSeq_destroy_r VG_GEOS(GEOSCoordSeq_destroy_r)
#define GEOSCoordSeq_getSize_r VG_GEOS(GEOSCoordSeq_getSize_r)
#define GEOSCoordSeq_getXY_r VG_GEOS(GEOSCoordSeq_getXY_r)
#define GEOSCrosses_r VG_GEOS(GEOSCrosses_r)
#define GEOSDifference_r VG_GEOS(GEOSDifference_r)
#define GEOSDisjoint_r VG_GEOS(GEOSDisjoint_r)
#define GEOSDistance_r VG_GEOS(GEOSDistance_r)
#define GEOSEquals_r VG_GEOS(GEOSEquals_r)
#define GEOSGeomTypeId_r VG_GEOS(GEOSGeomTypeId_r)
#define GEOSGeom_clone_r VG_GEOS(GEOSGeom_clone_r)
#define GEOSGeom_createCollection_r VG_GEOS(GEOSGeom_createCollection_r)
#define GEOSGeom_createEmptyPoint_r VG_GEOS(GEOSGeom_createEmptyPoint_r)
#define GEOSGeom_createEmptyPolygon_r VG_GEOS(GEOSGeom_createEmptyPolygon_r)
#define GEOSGeom_createLineString_r VG_GEOS(GEOSGeom_createLineString_r)
#define GEOSGeom_createLinearRing_r VG_GEOS(GEOSGeom_createLinearRing_r)
#define GEOSGeom_createPointFromXY_r VG_GEOS(GEOSGeom_createPointFromXY_r)
#define GEOSGeom_createPolygon_r VG_GEOS(GEOSGeom_createPolygon_r)
#define GEOSGeom_createRectangle_r VG_GEOS(GEOSGeom_createRectangle_r)
#define GEOSGeom_destroy_r VG_GEOS(GEOSGeom_destroy_r)
#define GEOSGeom_getCoordSeq_r VG_GEOS(GEOSGeom_getCoordSeq_r)
#define GEOSGetExteriorRing_r VG_GEOS(GEOSGetExteriorRing_r)
#define GEOSGetGeometryN_r VG_GEOS(GEOSGetGeometryN_r)
#define GEOSGetInteriorRingN_r VG_GEOS(GEOSGetInteriorRingN_r)
#define GEOSGetNumGeometries_r VG_GEOS(GEOSGetNumGeometries_r)
#define GEOSGetNumInteriorRings_r VG_GEOS(GEOSGetNumInteriorRings_r)
#define GEOSIntersection_r VG_GEOS(GEOSIntersection_r)
#define GEOSIntersects_r VG_GEOS(GEOSIntersects_r)
#define GEOSMakeValid_r VG_GEOS(GEOSMakeValid_r)
#define GEOSNearestPoints_r VG_GEOS(GEOSNearestPoints_r)
#define GEOSOverlaps_r VG_GEOS(GEOSOverlaps_r)
#define GEOSPointOnSurface_r VG_GEOS(GEOSPointOnSurface_r)
#define GEOSPolygonize_r VG_GEOS(GEOSPolygonize_r)
#define GEOSSymDifference_r VG_GEOS(GEOSSymDifference_r)
#define GEOSTouches_r VG_GEOS(GEOSTouches_r)
#define GEOSUnaryUnion_r VG_GEOS(GEOSUnaryUnion_r)
#define GEOSUnion_r VG_GEOS(GEOSUnion_r)
#define GEOSWithin_r VG_GEOS(GEOSWithin_r)
// The GEOS names listed here end in _r: they are the functions that work on an explicit context
// handle. GEOS_init_r makes that handle and GEOS_finish_r ends it.
#define GEOS_finish_r VG_GEOS(GEOS_finish_r)
#define GEOS_init_r VG_GEOS(GEOS_init_r)
#define GEOSisEmpty_r VG_GEOS(GEOSisEmpty_r)
#define GEOSisValid_r VG_GEOS(GEOSisValid_r)
#define proj_as_proj_string VG_PROJ(proj_as_proj_string)
#define proj_as_projjson VG_PROJ(proj_as_projjson)
#define proj_as_wkt VG_PROJ(proj_as_wkt)
#define proj_context_create VG_PROJ(proj_context_create)
#define proj_context_destroy VG_PROJ(proj_context_destroy)
#define proj_context_errno_string VG_PROJ(proj_context_errno_string)
#define proj_context_get_database_path VG_PROJ(proj_context_get_database_path)
#define proj_coordoperation_get_grid_used VG_PROJ(proj_coordoperation_get_grid_used)
#define proj_coordoperation_get_grid_used_count VG_PROJ(proj_coordoperation_get_grid_used_count)
#define proj_coordoperation_get_method_info VG_PROJ(proj_coordoperation_get_method_info)
#define proj_coordoperation_get_param VG_PROJ(proj_coordoperation_get_param)
#define proj_coordoperation_get_param_index VG_PROJ(proj_coordoperation_get_param_index)
#define proj_create VG_PROJ(proj_create)
#define proj_create_crs_to_crs_from_pj VG_PROJ(proj_create_crs_to_crs_from_pj)
#define proj_create_from_database VG_PROJ(proj_create_from_database)
#define proj_crs_get_coordinate_system VG_PROJ(proj_crs_get_coordinate_system)
#define proj_crs_get_coordoperation VG_PROJ(proj_crs_get_coordoperation)
#define proj_crs_get_datum_forced VG_PROJ(proj_crs_get_datum_forced)
#define proj_crs_get_geodetic_crs VG_PROJ(proj_crs_get_geodetic_crs)
#define proj_cs_get_axis_info VG_PROJ(proj_cs_get_axis_info)
#define proj_destroy VG_PROJ(proj_destroy)
#define proj_ellipsoid_get_parameters VG_PROJ(proj_ellipsoid_get_parameters)
#define proj_errno VG_PROJ(proj_errno)
#define proj_errno_reset VG_PROJ(proj_errno_reset)
#define proj_get_area_of_use VG_PROJ(proj_get_area_of_use)
#define proj_get_authorities_from_database VG_PROJ(proj_get_authorities_from_database)
#define proj_get_codes_from_database VG_PROJ(proj_get_codes_from_database)
#define proj_get_ellipsoid VG_PROJ(proj_get_ellipsoid)
#define proj_get_id_auth_name VG_PROJ(proj_get_id_auth_name)
#define proj_get_id_code VG_PROJ(proj_get_id_code)
#define proj_get_name VG_PROJ(proj_get_name)
#define proj_get_prime_meridian VG_PROJ(proj_get_prime_meridian)
#define proj_get_source_crs VG_PROJ(proj_get_source_crs)
#define proj_get_target_crs VG_PROJ(proj_get_target_crs)
#define proj_get_type VG_PROJ(proj_get_type)
#define proj_identify VG_PROJ(proj_identify)
// PROJ frees its kinds of result by different functions: proj_destroy for a single object, this
// one for the confidence array of proj_identify, proj_list_destroy for the object list of the same
// call, and proj_string_list_destroy for lists of authorities and codes.
#define proj_int_list_destroy VG_PROJ(proj_int_list_destroy)
#define proj_is_equivalent_to VG_PROJ(proj_is_equivalent_to)
#define proj_list_destroy VG_PROJ(proj_list_destroy)
#define proj_list_get VG_PROJ(proj_list_get)
#define proj_list_get_count VG_PROJ(proj_list_get_count)
#define proj_log_func VG_PROJ(proj_log_func)
#define proj_log_level VG_PROJ(proj_log_level)
#define proj_normalize_for_visualization VG_PROJ(proj_normalize_for_visualization)
#define proj_prime_meridian_get_parameters VG_PROJ(proj_prime_meridian_get_parameters)
#define proj_string_list_destroy VG_PROJ(proj_string_list_destroy)
#define proj_trans_generic VG_PROJ(proj_trans_generic)
#define proj_uom_get_info_from_database VG_PROJ(proj_uom_get_info_from_database)

// SQLITE_OK and the other constants used with these functions are macros of sqlite3.h and need no
// look-up; just the functions go through PROJ's handle.
#define sqlite3_close VG_SQLITE(sqlite3_close)
#define sqlite3_column_int VG_SQLITE(sqlite3_column_int)
#define sqlite3_column_text VG_SQLITE(sqlite3_column_text)
#define sqlite3_finalize VG_SQLITE(sqlite3_finalize)
#define sqlite3_open_v2 VG_SQLITE(sqlite3_open_v2)
#define sqlite3_prepare_v2 VG_SQLITE(sqlite3_prepare_v2)
#define sqlite3_step VG_SQLITE(sqlite3_step)
