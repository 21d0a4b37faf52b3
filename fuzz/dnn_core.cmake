fen_add_fuzzer(fuzz_dnn_core_texts SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/dnn_core_texts.cpp LINK fen_virore_objs)
fen_add_fuzzer(fuzz_dnn_core_json SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/dnn_core_json.cpp LINK fen_virore_objs)
