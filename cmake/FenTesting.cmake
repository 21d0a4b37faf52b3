# GoogleTest: the distribution's build on the host, the source package
# (/usr/src/googletest) for the cross build.
if(CMAKE_CROSSCOMPILING)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # googletest's own build already provides the GTest:: aliases.
else()
  find_package(GTest REQUIRED)
endif()

# Flags every test executable compiles with: the tests' own code is not
# optimised (-O0) and left out of the fuzzers' coverage, so it compiles in
# half the time while the code under test keeps the build's optimisation and
# instrumentation. A test whose own models do the heavy work (whole images
# through a reference model) says OPTIMIZED: -O1 outside the sanitizer build,
# where -O0 would make it two to six times slower under qemu.
#
# Under the sanitizers the tests' own code carries no line tables (-g0): the
# sanitizers name the failing check's file and line themselves and a stack
# frame in a test by its function; the code under test keeps its tables.
# The tests' own code also leaves out the undefined-behaviour checks on
# pointers (null, alignment, pointer overflow, dynamic types), a fifth of its
# compile time: the address checker still catches a bad access there, and the
# code under test keeps every check.
set(_fen_test_unchecked vptr,function,pointer-overflow,alignment,null,nonnull-attribute,returns-nonnull-attribute)
function(_fen_test_flags name)
  target_compile_options(${name} PRIVATE -O0 $<$<BOOL:${FEN_SANITIZE}>:-g0>
    $<$<BOOL:${FEN_SANITIZE}>:-fno-sanitize=${_fen_test_unchecked}>
    $<$<BOOL:${FEN_BUILD_FUZZ}>:-fno-sanitize=fuzzer-no-link>)
  target_link_libraries(${name} PRIVATE GTest::gtest_main GTest::gmock Threads::Threads)
  target_include_directories(${name} PRIVATE ${FEN_SOURCE_ROOT}/tests/support)
  # The compiler cache takes objects built with the shared header only when
  # told to trust its macros and fresh timestamps, and to hash the header's
  # folder-free digest (below) instead of its binary.
  if(FEN_TEST_PCH AND CCACHE_PROGRAM)
    set_target_properties(${name} PROPERTIES CXX_COMPILER_LAUNCHER
      "env;CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime;CCACHE_PCH_EXTSUM=true;${CCACHE_PROGRAM}")
  endif()
endfunction()

# One precompiled header shared by every test: GoogleTest and the standard
# headers most tests include, whose parsing cost every test source one to
# two seconds of compile time. The header is compiled once, in an executable
# of its own whose flags are those of the tests.
option(FEN_TEST_PCH "Compile the tests with one shared precompiled header" ON)
if(FEN_TEST_PCH)
  add_executable(fen_test_pch ${FEN_SOURCE_ROOT}/tests/support/fen_test_pch.cpp)
  _fen_test_flags(fen_test_pch)
  target_precompile_headers(fen_test_pch PRIVATE
    <gtest/gtest.h> <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstring>
    <functional> <map> <memory> <random> <set> <string> <thread> <vector>)
  # The digest the compiler cache hashes in place of the binary header
  # (cmake/FenPchSum.cmake), written beside it.
  set(pch_dir ${CMAKE_BINARY_DIR}/CMakeFiles/fen_test_pch.dir)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(pch_file ${pch_dir}/cmake_pch.hxx.pch)
  else()
    set(pch_file ${pch_dir}/cmake_pch.hxx.gch)
  endif()
  string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
  set(t fen_test_pch)
  set(defs $<TARGET_PROPERTY:${t},COMPILE_DEFINITIONS>)
  set(incs $<TARGET_PROPERTY:${t},INCLUDE_DIRECTORIES>)
  set(pch_flags "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${config}} -std=c++${CMAKE_CXX_STANDARD} \
$<JOIN:$<TARGET_PROPERTY:${t},COMPILE_OPTIONS>, > $<$<BOOL:${defs}>:-D$<JOIN:${defs}, -D>> \
$<$<BOOL:${incs}>:-I$<JOIN:${incs}, -I>>")
  add_custom_command(OUTPUT ${pch_dir}/digest.stamp
    COMMAND ${CMAKE_COMMAND} -DCXX=${CMAKE_CXX_COMPILER} -DROOT=${CMAKE_SOURCE_DIR} -DBIN=${CMAKE_BINARY_DIR}
            -DHEADER=${pch_dir}/cmake_pch.hxx -DOUT=${pch_file}.sum "-DFLAGS=${pch_flags}"
            -P ${FEN_SOURCE_ROOT}/cmake/FenPchSum.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${pch_dir}/digest.stamp
    DEPENDS ${pch_file} ${FEN_SOURCE_ROOT}/cmake/FenPchSum.cmake
    VERBATIM)
  add_custom_target(fen_test_pch_digest DEPENDS ${pch_dir}/digest.stamp)
  add_dependencies(fen_test_pch_digest fen_test_pch)
  set(FEN_TEST_PCH_FILE ${pch_file})
endif()

# fen_add_test(<name> SOURCES <src>... [LINK <lib>...] [ENV <VAR=value>...] [LABELS ...] [NO_PCH] [OPTIMIZED])
# One test executable, run by CTest (under qemu-aarch64 in the cross build).
# NO_PCH: its sources compile with flags the shared header was not built with.
# OPTIMIZED: its own code is optimised outside the sanitizer build (above).
# In a ThreadSanitizer build every test reads the suppressions of
# tests/support/tsan.supp (other projects' libraries only) and has Mesa draw
# on the calling thread.
function(fen_add_test name)
  cmake_parse_arguments(T "NO_PCH;OPTIMIZED" "TIMEOUT" "SOURCES;LINK;ENV;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  _fen_test_flags(${name})
  target_link_libraries(${name} PRIVATE ${T_LINK})
  if(T_OPTIMIZED AND NOT FEN_SANITIZE)
    # The shared header is built unoptimised, which the compiler checks.
    target_compile_options(${name} PRIVATE -O1)
    set(T_NO_PCH TRUE)
  endif()
  if(FEN_TEST_PCH AND NOT T_NO_PCH)
    # clang gets the binary header alone: the flags CMake adds for it name
    # the header's text by an absolute path the compiler cache cannot make
    # relative, which would keep a clone in another folder from hitting it.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      target_compile_options(${name} PRIVATE "SHELL:-include-pch ${FEN_TEST_PCH_FILE}")
      set_source_files_properties(${T_SOURCES} PROPERTIES OBJECT_DEPENDS ${FEN_TEST_PCH_FILE})
    else()
      target_precompile_headers(${name} REUSE_FROM fen_test_pch)
    endif()
    add_dependencies(${name} fen_test_pch_digest)
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 900)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "FEN_TEST_BINARY_DIR=${CMAKE_BINARY_DIR};${T_ENV}")
  if(FEN_TSAN)
    # The suppressions come first, so that the options after them (the
    # test's ENV, else the caller's TSAN_OPTIONS) win where they differ.
    # Mesa's llvmpipe rasterises on the calling thread: its own workers meet
    # through Mesa's futex fences, which the sanitizer cannot see, so each
    # of their hand-overs would be reported as a race.
    set_tests_properties(${name} PROPERTIES ENVIRONMENT_MODIFICATION
      "TSAN_OPTIONS=path_list_prepend:suppressions=${FEN_SOURCE_ROOT}/tests/support/tsan.supp;LP_NUM_THREADS=set:0")
  endif()
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
