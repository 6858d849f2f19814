# Shared build helpers for every component.

# The code tables (JSON) that the MPEG, VC-1, WMV and WMA table sources are generated from; their
# format is described in the folder's README.
set(QUIBREL_CODE_TABLES_DIR ${PROJECT_SOURCE_DIR}/tools/gen-tables/tables)

set(QUIBREL_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Woverloaded-virtual -Wimplicit-fallthrough -Werror)

# quibrel_add_library(<name> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A static, position-independent library; headers are included as "<component>/<file>.h".
function(quibrel_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
  target_compile_options(${name} PRIVATE ${QUIBREL_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
endfunction()

# The program that runs this build's programs on the build machine: empty natively, qemu-user in
# the arm64 cross build. Tests that start a program of the tree as a child process start it through
# this (C++: quibrel-test/tool_command.h; CTest scripts: -DEMULATOR=${QUIBREL_EMULATOR}).
set(QUIBREL_EMULATOR "${CMAKE_CROSSCOMPILING_EMULATOR}")

# quibrel_add_test(<name> SOURCES ... [LIBS ...])
# A GoogleTest executable whose cases are discovered by CTest. Cases that start threads live in a
# test suite whose name ends in "Threads" (TEST(VfsRingThreads, ...)); they get the CTest label
# "threads", and an executable with such a suite (found in its sources when CMake configures) joins
# the target tsan_tests, so that the ThreadSanitizer run (label threads or tsan) finds it built.
function(quibrel_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(QUIBREL_FUZZ)
    # The fuzz build makes only the fuzz targets; tests exist (for their properties) but are
    # neither built by default nor registered.
    add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  foreach(src IN LISTS ARG_SOURCES)
    get_filename_component(src_path ${src} ABSOLUTE)
    if(NOT EXISTS ${src_path})
      continue()
    endif()
    file(STRINGS ${src_path} threaded_suites REGEX "^[ \t]*TEST(_F|_P)?\\([A-Za-z0-9_]*Threads,")
    if(threaded_suites)
      add_dependencies(tsan_tests ${name})
      break()
    endif()
  endforeach()
  # The library under test keeps its build's optimisation; the test code itself is built at -Og in
  # the optimised builds, which compiles it in about half the time.
  target_compile_options(${name} PRIVATE ${QUIBREL_WARNINGS} $<$<CONFIG:RelWithDebInfo,Release>:-Og>)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/tests/support)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
      QUIBREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      QUIBREL_TABLES_DIR="${QUIBREL_CODE_TABLES_DIR}"
      QUIBREL_EMULATOR="${QUIBREL_EMULATOR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 TEST_FILTER "-*Threads.*"
      PROPERTIES ENVIRONMENT "QUIBREL_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 TEST_FILTER "*Threads.*"
      PROPERTIES ENVIRONMENT "QUIBREL_SOURCE_DIR=${PROJECT_SOURCE_DIR}" LABELS threads)
endfunction()

# quibrel_add_fuzz(<name> SOURCES ... [LIBS ...] [CORPUS <dir>])
# With QUIBREL_FUZZ the target is a real libFuzzer binary; otherwise it is linked to a small
# replay main that feeds it every file of its seed corpus, and that replay is a test.
function(quibrel_add_fuzz name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_CORPUS)
    set(ARG_CORPUS ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
  endif()
  if(QUIBREL_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_property(GLOBAL APPEND PROPERTY QUIBREL_FUZZ_TARGETS ${name})
  else()
    add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
    if(QUIBREL_TESTS)
      add_test(NAME fuzz_replay.${name} COMMAND ${name} ${ARG_CORPUS})
    endif()
  endif()
  target_compile_options(${name} PRIVATE ${QUIBREL_WARNINGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
endfunction()

# quibrel_add_bench(<name> SOURCES ... [LIBS ...])
function(quibrel_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${QUIBREL_WARNINGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/bench)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
