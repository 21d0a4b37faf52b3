# Motion models, accumulators and the multi-image solvers behind their
# dispatcher, with arbitrary operations, ids and values.
fen_add_fuzzer(fuzz_mvec_solvers SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/mvec_solvers.cpp LINK fen_mstab6_objs)
