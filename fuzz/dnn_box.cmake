fen_add_fuzzer(fuzz_dnn_box SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/dnn_box_reader.cpp LINK fen_virore_objs)
