fen_add_fuzzer(fuzz_dnn_layers SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/dnn_layers.cpp LINK fen_virore_objs)
