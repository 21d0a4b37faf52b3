# JPEG codec: the EXIF reader over arbitrary APP1 payloads, and the writer
# over what it read.
fen_add_fuzzer(fuzz_jpeg_exif SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/jpeg_exif.cpp LINK fen_jio_objs)
