# Factory daemon: the packet parsers of the property and traceability handlers.
fen_add_fuzzer(fuzz_factory_diagd_packets SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/factory_diagd_packets.cpp
  LINK kvox_factory_diagd_core)
