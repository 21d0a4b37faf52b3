# Factory daemon: the request and reply lengths of secure-data provisioning.
fen_add_fuzzer(fuzz_factory_diagd_rdata SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/factory_diagd_rdata.cpp
  LINK kvox_factory_diagd_core binder)
