# JPEG codec: the decoder over arbitrary files, entropy data through the
# coefficient path, the MCU rows and clones at restart points.
fen_add_fuzzer(fuzz_jpeg_dec SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/jpeg_dec.cpp LINK fen_jio_objs)
