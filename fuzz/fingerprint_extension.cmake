# Fingerprint HAL: command frames of local clients through the extension
# socket service, calls of a service library into the second bridge, and ini
# files of any contents through the HAL's parser.
fen_add_fuzzer(fuzz_fingerprint_extension SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fingerprint_extension.cpp
  LINK tactra_fingerprint_static vseecom device_paths device_nodes)
target_include_directories(fuzz_fingerprint_extension PRIVATE ${PROJECT_SOURCE_DIR}/tests/fingerprint)
