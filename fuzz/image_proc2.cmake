# ImageProc2: every operation on arbitrary sizes, formats, pitches and parameters.
fen_add_fuzzer(fuzz_image_proc2_ops SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/image_proc2_ops.cpp LINK fen_mstab6_objs)
