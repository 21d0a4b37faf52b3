# Factory daemon: the handlers of the property and traceability commands and
# those with side effects, on a temporary device root.
fen_add_fuzzer(fuzz_factory_diagd_packets SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/factory_diagd_packets.cpp
  LINK kvox_factory_diagd_core)
