# Lens correction interface: the camera stack's call sequence with fuzzed
# parameters, settings and frames, checked against the interface's promises.
fen_add_fuzzer(fuzz_rectiline_interface SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/rectiline_interface.cpp
  LINK fen_rectiline_objs)
