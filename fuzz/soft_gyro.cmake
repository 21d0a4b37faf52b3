# The SoftGyro tracker's feature-data reload with altered, cut and
# arbitrary dumps.
fen_add_fuzzer(fuzz_soft_gyro_dump SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/soft_gyro_dump.cpp LINK fen_zoomlane_objs)
