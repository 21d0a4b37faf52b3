# ImageProc: the filters, conversions and pixel arithmetic on arbitrary sizes, formats and pitches.
fen_add_fuzzer(fuzz_image_proc_ops SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/image_proc_ops.cpp LINK fen_rectiline_objs)
