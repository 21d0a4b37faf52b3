# JPEG engine: encodes through the exported calls with fuzzed picture size,
# format, MCU shape, quality, thumbnail, APPn segments, output kind and work
# buffer, checking the engine's own output against a caller's buffer.
fen_add_fuzzer(fuzz_pressjet_encode SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/pressjet_encode.cpp
               LINK fen_base_headers fennic_zoomlane)
