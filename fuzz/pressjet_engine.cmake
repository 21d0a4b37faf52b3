# JPEG engine: decodes from memory through the exported calls, from three
# small seeds the engine wrote (damaged by the input) or from any file, with
# fuzzed output format, size, fit, rotation and target rectangle, through
# the drawer, the strips and the EXIF and segment getters.
fen_add_fuzzer(fuzz_pressjet_engine SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/pressjet_engine.cpp
               LINK fen_base_headers fennic_zoomlane)
