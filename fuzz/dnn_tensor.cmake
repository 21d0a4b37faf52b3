fen_add_fuzzer(fuzz_dnn_tensor_ops SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/dnn_tensor_ops.cpp LINK fen_virore_objs)
