# Video stabiliser: the exported calls in the order the camera host makes
# them, with fuzzed settings, sensor samples and frames (CPU rendering only),
# in the built library.
if(TARGET fennic_movie_stabilizer6)
  fen_add_fuzzer(fuzz_stabilizer_interface SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/stabilizer_interface.cpp
                 LINK fennic_movie_stabilizer6 fen_config_mstab6 ${FEN_EGL_LIBRARY})
endif()
