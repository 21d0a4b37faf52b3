# Pixel-format conversions: the dispatcher, its entries, the rectangle forms,
# shrunk luma and the Bayer converters on images of any format and geometry.
fen_add_fuzzer(fuzz_image_convert SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/image_convert.cpp LINK fen_zoomlane_objs)
