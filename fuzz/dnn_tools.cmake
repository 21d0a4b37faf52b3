fen_add_fuzzer(fuzz_dnn_tools SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/dnn_tools.cpp LINK fen_virore_objs)
