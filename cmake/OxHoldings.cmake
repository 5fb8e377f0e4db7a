# The writers of DTED cells, RPF frames and VPF databases, shared by the tests,
# the demo's holdings program and the catalog benchmarks.
include_guard(GLOBAL)
add_library(oxholdings STATIC ${CMAKE_SOURCE_DIR}/tests/fixtures/fixtures.cpp)
target_include_directories(oxholdings PUBLIC ${CMAKE_SOURCE_DIR}/tests/fixtures)
target_link_libraries(oxholdings PUBLIC GDAL::GDAL)
target_compile_options(oxholdings PRIVATE ${OX_WARNINGS})
# The frames' pixels and the cells' posts, millions of calls: optimised in a
# sanitized (Debug) build too, where the sanitizers still check each.
if(OX_SANITIZE)
  target_compile_options(oxholdings PRIVATE -O2)
endif()
