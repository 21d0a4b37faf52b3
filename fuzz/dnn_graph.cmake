fen_add_fuzzer(fuzz_dnn_graph_params SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/dnn_graph_params.cpp LINK fen_virore_objs)
