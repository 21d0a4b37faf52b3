# The motion modules: sensor streams, grid operations, motion values,
# shrinker, feature points and matching with arbitrary inputs.
fen_add_fuzzer(fuzz_motion_modules SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/motion_modules.cpp LINK fen_mstab6_objs)
