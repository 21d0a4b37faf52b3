# JPEG engine: the EXIF writing calls with fuzzed tags, types, counts, byte
# order, maker notes, thumbnails and APPn segments, each result against a
# model of the segment's room; every file read back by the engine and by
# libjpeg-turbo with every tag as it was set.
find_package(JPEG REQUIRED)
fen_add_fuzzer(fuzz_pressjet_exif SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/pressjet_exif.cpp
               LINK fen_base_headers fennic_zoomlane JPEG::JPEG)
