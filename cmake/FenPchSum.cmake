# Writes OUT: a digest of what the tests' precompiled header holds, free of
# the folder the tree sits in. The compiler cache hashes this file in place
# of the header's binary (pch_external_checksum), whose embedded paths differ
# in every clone; so a clone in another folder still hits the cache for the
# test objects.
#   cmake -DCXX=<compiler> -DROOT=<source root> -DBIN=<build folder>
#         -DHEADER=<header> -DOUT=<file> -DFLAGS=<flags...> -P FenPchSum.cmake
# The digest covers the compiler's version, the flags and the preprocessed
# text of the header, so any change to a header or a flag changes it.
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
execute_process(COMMAND ${CXX} ${flags} -x c++ -E -P ${HEADER}
                OUTPUT_VARIABLE text ERROR_VARIABLE error RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "preprocessing ${HEADER} failed:\n${error}")
endif()
execute_process(COMMAND ${CXX} --version OUTPUT_VARIABLE version)
string(REPLACE "${BIN}" "<build>" flags_text "${FLAGS}")
string(REPLACE "${ROOT}/cmake/.." "<root>" flags_text "${flags_text}")
string(REPLACE "${ROOT}" "<root>" flags_text "${flags_text}")
string(SHA256 digest "${version}\n${flags_text}\n${text}")
file(WRITE ${OUT} "${digest}\n")
