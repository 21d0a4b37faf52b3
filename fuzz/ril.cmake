# Every reader of the RIL marshalling library over random records.
fen_add_fuzzer(fuzz_ril_codecs SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ril_codecs.cpp LINK vnrilHalMarshal)
