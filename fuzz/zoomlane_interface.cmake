# Zoom preview interface: the camera host's calls in order and out of it,
# with fuzzed sizes, lenses, settings, samples and frames on exactly sized
# planes; the interface's result-code promises as the oracle (which reads
# a frame's grid from the state, laid out as the zoom build lays it).
fen_add_fuzzer(fuzz_zoomlane_interface SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/zoomlane_interface.cpp
               LINK fen_base_headers fen_config_zoomlane fennic_zoomlane)
