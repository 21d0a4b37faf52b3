# Fingerprint HAL: random answers of the trusted application through the
# transport's framing into the command parsers and the TA proxy.
fen_add_fuzzer(fuzz_fingerprint_ta_answers SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fingerprint_ta_answers.cpp
  LINK tactra_fingerprint_static vseecom device_paths)
