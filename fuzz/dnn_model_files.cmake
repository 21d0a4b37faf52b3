fen_add_fuzzer(fuzz_dnn_model_files SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/dnn_model_files.cpp LINK fen_virore_objs)
