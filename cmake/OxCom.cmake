# Helpers for COM servers, resource modules, tests and benchmarks.

# Compiles a resource script (.rc: STRINGTABLE, REGISTRY, BITMAP entries) into the target.
function(ox_target_resources target rcfile)
  get_filename_component(rc_abs ${rcfile} ABSOLUTE)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND oxrc ${rc_abs} ${out} ${out}.d
    DEPENDS oxrc ${rc_abs}
    DEPFILE ${out}.d
    COMMENT "Compiling resources ${rcfile}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
  # The table's declarations, also for resource-only modules that do not link the runtime.
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/platform/runtime/include)
endfunction()

# ox_add_com_server(NAME SOURCES ... [RC file.rc] [LIBS ...])
# A COM in-process server: NAME.so, no lib prefix, only its entry points exported.
function(ox_add_com_server name)
  cmake_parse_arguments(A "" "RC" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${A_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_compile_options(${name} PRIVATE ${OX_WARNINGS})
  target_link_libraries(${name} PRIVATE oxrt ${A_LIBS})
  target_link_options(${name} PRIVATE -Wl,-Bsymbolic)
  # clang keeps the sanitizer runtime in the program, so a fuzz build's
  # servers leave its symbols to the program that loads them.
  if(NOT OX_FUZZ)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  if(A_RC)
    ox_target_resources(${name} ${A_RC})
  endif()
endfunction()

# ox_add_resource_module(BASE RC file.rc): the localized module res<BASE>.dll.
function(ox_add_resource_module base)
  cmake_parse_arguments(A "" "RC" "" ${ARGN})
  set(t res${base})
  add_library(${t} MODULE)
  set_target_properties(${t} PROPERTIES PREFIX "" SUFFIX ".dll" OUTPUT_NAME res${base}
                                        CXX_VISIBILITY_PRESET hidden)
  ox_target_resources(${t} ${A_RC})
endfunction()

# ox_add_test(NAME [PLAIN] SOURCES ... [LIBS ...] [DEPENDS servers...])
# A GoogleTest program; each case becomes a CTest test. PLAIN: some of its
# checks hold only without the sanitizers (a peak of memory, where their
# allocator's quarantine and shadow count too); its cases carry the label
# "plain" and the target ox_plain_tests builds it, so that CI, whose suite runs
# sanitized, runs them in the plain build as well.
function(ox_add_test name)
  cmake_parse_arguments(A "PLAIN" "" "SOURCES;LIBS;DEPENDS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${OX_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock)
  if(TARGET oxtest_support)
    target_link_libraries(${name} PRIVATE oxtest_support)
  endif()
  if(NOT TARGET GTest::gtest_main)
    message(FATAL_ERROR "GTest::gtest_main missing")
  endif()
  target_link_libraries(${name} PRIVATE GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE OX_BIN_DIR="${OX_BIN_DIR}"
                                             OX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(A_DEPENDS)
    add_dependencies(${name} ${A_DEPENDS})
  endif()
  set(props ENVIRONMENT "OX_BIN_DIR=${OX_BIN_DIR}")
  if(A_PLAIN)
    list(APPEND props LABELS plain)
    if(NOT TARGET ox_plain_tests)
      add_custom_target(ox_plain_tests)
    endif()
    add_dependencies(ox_plain_tests ${name})
  endif()
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# ox_add_bench(NAME SOURCES ... [LIBS ...])
function(ox_add_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${OX_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark)
  target_compile_definitions(${name} PRIVATE OX_BIN_DIR="${OX_BIN_DIR}")
  set_property(GLOBAL APPEND PROPERTY OX_BENCHES ${name})
endfunction()

# ox_add_fuzz(NAME SOURCES ... [LIBS ...] SEEDS <dir> [SECONDS s] [DEPENDS targets...])
# A fuzz driver (NAME is fuzz_... by custom). Its sources define
#   extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
# and may define LLVMFuzzerInitialize(int*, char***) for one-time set-up (e.g.
# CoInitialize); the function returns 0 and must not leak. "oxfuzz.h" declares
# both and ox::fuzz::ScratchDir(), a private folder that also holds the
# driver's own registry file. The shared main (tests/support/fuzz_main.cpp) runs
# every file under SEEDS, then inputs mutated from them (truncations, bit flips,
# repeated ranges, splices; fixed seed, so a run repeats) for SECONDS (default
# 3). The CTest test NAME fails on a crash, a sanitizer report, an abort or an
# input running over 25 s, and writes that input to <build dir of the
# CMakeLists>/NAME-crash-<hash>; `make test SAN=1` runs it under ASan+UBSan.
# Replay a finding: bin/NAME <file>. Fuzz longer: OX_FUZZ_SECONDS=600 bin/NAME
# <seed dir>. Each input that once failed goes into SEEDS.
# With OX_FUZZ (`make fuzz`, clang) the same sources link libFuzzer instead of
# the shared main, the driver's seed folder is listed in the build's
# fuzz-drivers.txt for scripts/fuzz, and no CTest test is added.
function(ox_add_fuzz name)
  cmake_parse_arguments(A "" "SEEDS;SECONDS" "SOURCES;LIBS;DEPENDS" ${ARGN})
  if(NOT A_SEEDS)
    message(FATAL_ERROR "ox_add_fuzz(${name}): SEEDS <dir> is required")
  endif()
  if(NOT A_SECONDS)
    set(A_SECONDS 3)
  endif()
  get_filename_component(seeds ${A_SEEDS} ABSOLUTE)
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${OX_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_LIBS} oxfuzz_main)
  target_compile_definitions(${name} PRIVATE OX_BIN_DIR="${OX_BIN_DIR}" OX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(A_DEPENDS)
    add_dependencies(${name} ${A_DEPENDS})
  endif()
  if(OX_FUZZ)
    # The engine calls the adapter's initialisation, which makes the scratch
    # folder first and then calls the driver's own.
    target_compile_definitions(${name} PRIVATE LLVMFuzzerInitialize=OxFuzzDriverInitialize)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(ox_fuzz_drivers ${name})
    file(APPEND ${CMAKE_BINARY_DIR}/fuzz-drivers.txt "${name} ${seeds}\n")
    return()
  endif()
  add_test(NAME ${name}
           COMMAND ${name} -max_total_time=${A_SECONDS} -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/${name}- ${seeds})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "OX_BIN_DIR=${OX_BIN_DIR}" LABELS fuzz)
endfunction()
