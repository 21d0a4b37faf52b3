# The fuzzers' starting inputs: fen_fuzz_seeds writes them at the start of
# every fuzzing run (scripts/common.sh, fen_run_fuzzers), with this project's
# writers and libjpeg-turbo's encoder.
find_package(JPEG REQUIRED)
add_executable(fen_fuzz_seeds
  ${CMAKE_CURRENT_SOURCE_DIR}/seeds/main.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/seeds/jpeg_files.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/seeds/exif_segments.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/seeds/dnn_files.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/seeds/ril_records.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/seeds/sessions.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/seeds/pressjet_exif_sessions.cpp)
target_link_libraries(fen_fuzz_seeds PRIVATE JPEG::JPEG fen_virore_objs vnrilHalMarshal)
# The tests' libjpeg-turbo encoder helper.
target_include_directories(fen_fuzz_seeds PRIVATE ${PROJECT_SOURCE_DIR}/tests/src_tmp)
add_dependencies(fen_fuzzers fen_fuzz_seeds)
add_test(NAME test_fuzz_seeds COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/seeds/check_seeds.sh ${CMAKE_CURRENT_BINARY_DIR})
