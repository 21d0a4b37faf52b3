# Face correction interface: the camera host's calls in order and out of it,
# with fuzzed sizes, host rectangles, ratios, strengths and settings, the
# build's generated networks and Mesa's GL; the interface's result-code
# promises and a written-output check as the oracle.
if(TARGET fennic_virore AND TARGET face_network_files)
  fen_add_fuzzer(fuzz_face_interface SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/face_interface.cpp
                 LINK fen_base_headers fen_virore_headers fennic_virore)
  add_dependencies(fuzz_face_interface face_network_files)
endif()
