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

# fen_add_test(<name> SOURCES <src>... [LINK <lib>...] [ENV <VAR=value>...] [LABELS ...])
# One test executable, run by CTest (under qemu-aarch64 in the cross build).
function(fen_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LINK;ENV;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  # The tests' own code is optimised less and left out of the fuzzers'
  # coverage: it compiles in half the time, while the code under test keeps
  # the build's optimisation and instrumentation.
  # -O0 under the sanitizers saves more compile CPU than it costs in run time; -O1 elsewhere (qemu runs -O0 tests twice as slowly).
  target_compile_options(${name} PRIVATE $<IF:$<BOOL:${FEN_SANITIZE}>,-O0,-O1>
    $<$<BOOL:${FEN_BUILD_FUZZ}>:-fno-sanitize=fuzzer-no-link>)
  target_link_libraries(${name} PRIVATE GTest::gtest_main GTest::gmock Threads::Threads ${T_LINK})
  target_include_directories(${name} PRIVATE ${FEN_SOURCE_ROOT}/tests/support)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 900)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "FEN_TEST_BINARY_DIR=${CMAKE_BINARY_DIR};${T_ENV}")
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
