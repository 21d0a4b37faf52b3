# Script: cmake -DCXX= -DNM= -DOBJCOPY= -DARCHIVE= -DPREFIX= -DOUT= -P FenRename.cmake
# Links the archive into one relocatable object, renames every symbol that
# starts with fen_ to PREFIX, and makes every hidden symbol local, so that
# two builds of the base can sit in one shared library, each keeping its code
# to itself. The relocatable link already keeps one copy of each inline
# function, inline variable and template instance (COMDAT group) of the
# build, and dissolves the groups: a group left in the object would be
# merged by name with the other build's copy in the final link.
get_filename_component(dir ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
set(combined ${OUT}.combined.o)
# GNU ld through the compiler driver (lld cannot dissolve groups).
if(TARGET)
  set(target_flag --target=${TARGET})
endif()
execute_process(COMMAND ${CXX} ${target_flag} -fuse-ld=bfd -nostdlib -r -Wl,--force-group-allocation -o ${combined}
                        -Wl,--whole-archive ${ARCHIVE} RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "ld -r failed: ${rc}")
endif()
execute_process(COMMAND ${NM} ${combined} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "nm failed: ${rc}")
endif()
string(REGEX MATCHALL "[ \n]fen_[A-Za-z0-9_]+" names "${listing}")
set(map "")
list(TRANSFORM names STRIP)
list(REMOVE_DUPLICATES names)
foreach(n IN LISTS names)
  string(SUBSTRING "${n}" 4 -1 rest)
  string(APPEND map "${n} ${PREFIX}${rest}\n")
endforeach()
file(WRITE ${OUT}.map "${map}")
execute_process(COMMAND ${OBJCOPY} --redefine-syms=${OUT}.map --localize-hidden ${combined} ${OUT}
                RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "objcopy failed: ${rc}")
endif()
