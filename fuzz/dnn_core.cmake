fen_add_fuzzer(fuzz_dnn_core_texts SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/dnn_core_texts.cpp LINK fen_virore_objs)
