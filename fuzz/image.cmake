# Image model: images, views, copies and fills of any format and geometry.
fen_add_fuzzer(fuzz_image_model SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/image_model.cpp LINK fen_zoomlane_objs)
