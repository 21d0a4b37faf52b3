# Build helpers shared by every folder.
#
# The imaging base is one source with the plain fen_ prefix. Each imaging
# library is a "build" of it: the modules it carries, compiled once, plus a
# small per-build configuration (src_tmp/config/<build>/fen_build_config.h).
# Builds whose exported prefix differs are renamed after compilation
# (cmake/FenRename.cmake), never by copying source.

set(FEN_BUILDS rectiline mstab6 zoomlane jio virore)
set(FEN_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)

add_library(fen_base_headers INTERFACE)
target_include_directories(fen_base_headers INTERFACE
  ${FEN_SOURCE_ROOT}/src_tmp
  ${FEN_SOURCE_ROOT}/src_tmp/core)

foreach(build IN LISTS FEN_BUILDS)
  add_library(fen_config_${build} INTERFACE)
  target_include_directories(fen_config_${build} INTERFACE ${FEN_SOURCE_ROOT}/src_tmp/config/${build})
  target_link_libraries(fen_config_${build} INTERFACE fen_base_headers)
endforeach()

# Adds every folder below <root> that has a CMakeLists.txt. Each folder's
# list covers only its own files.
function(fen_add_subdirectories root)
  file(GLOB_RECURSE lists RELATIVE ${FEN_SOURCE_ROOT} CONFIGURE_DEPENDS ${FEN_SOURCE_ROOT}/${root}/*/CMakeLists.txt)
  list(SORT lists)
  foreach(l IN LISTS lists)
    get_filename_component(dir ${l} DIRECTORY)
    add_subdirectory(${FEN_SOURCE_ROOT}/${dir} ${CMAKE_BINARY_DIR}/${dir})
  endforeach()
endfunction()

# _fen_unity_sources(<target> <out_var> <src>...)
# Sets <out_var> to the sources <target> compiles: batches of up to
# FEN_UNITY_BATCH sources, each one generated file that includes them, and
# the sources that stay alone. Batched sources share the parsing of their
# headers, which dominates many of them. A source whose file-local names
# clash with a neighbour's is marked SKIP_UNITY_BUILD_INCLUSION in its
# folder's list, before the fen_module call. The batches include their
# sources by paths relative to the build folder, never absolute ones, so that
# the compiler cache serves them to a clone of the tree in another folder
# (CMake's own unity build writes absolute paths).
set(FEN_UNITY_BATCH 8)
function(_fen_unity_sources target out_var)
  set(alone)
  set(batched)
  foreach(src IN LISTS ARGN)
    get_source_file_property(skip ${src} SKIP_UNITY_BUILD_INCLUSION)
    if(NOT FEN_UNITY_BUILD OR skip)
      list(APPEND alone ${src})
    else()
      get_filename_component(abs ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
      list(APPEND batched ${abs})
    endif()
  endforeach()
  list(LENGTH batched count)
  if(count LESS 2)
    set(${out_var} ${ARGN} PARENT_SCOPE)
    return()
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/unity)
  set(content "")
  set(i 0)
  foreach(abs IN LISTS batched)
    file(RELATIVE_PATH rel ${dir} ${abs})
    # A DNN source may name itself for the log (FEN_DNN_LOG_SOURCE, defined
    # before its includes); its name must neither clash with the previous
    # source's nor pass to the next, which logs under its own file name.
    file(STRINGS ${abs} names_itself REGEX "^#define FEN_DNN_LOG_SOURCE " LIMIT_COUNT 1)
    if(names_itself)
      string(APPEND content "#undef FEN_DNN_LOG_SOURCE\n#include \"${rel}\"\n"
                            "#undef FEN_DNN_LOG_SOURCE\n#define FEN_DNN_LOG_SOURCE __FILE__\n")
    else()
      string(APPEND content "#include \"${rel}\"\n")
    endif()
    math(EXPR i "${i} + 1")
    math(EXPR rest "${i} % ${FEN_UNITY_BATCH}")
    if(rest EQUAL 0 OR i EQUAL count)
      math(EXPR b "(${i} - 1) / ${FEN_UNITY_BATCH}")
      file(CONFIGURE OUTPUT ${dir}/${target}_${b}.cpp CONTENT "// Unity batch of ${target} (cmake/FenBuild.cmake)\n${content}" @ONLY)
      list(APPEND alone ${dir}/${target}_${b}.cpp)
      set(content "")
    endif()
  endforeach()
  set(${out_var} ${alone} PARENT_SCOPE)
endfunction()

# fen_module(NAME <name> [BUILDS <build>...] [PER_BUILD] SOURCES <src>...
#            [LINK <lib>...])
# Registers a module of the imaging libraries. BUILDS defaults to every build.
# A PER_BUILD module reads fen_build_config.h and is compiled once per build;
# any other module is compiled once and shared by all builds that carry it.
#
# A module's sources compile in unity batches (see _fen_unity_sources).
function(fen_module)
  cmake_parse_arguments(M "PER_BUILD" "NAME" "BUILDS;SOURCES;LINK" ${ARGN})
  if(NOT M_BUILDS)
    set(M_BUILDS ${FEN_BUILDS})
  endif()
  if(M_PER_BUILD)
    foreach(build IN LISTS M_BUILDS)
      set(t fenmod_${M_NAME}_${build})
      _fen_unity_sources(${t} sources ${M_SOURCES})
      add_library(${t} OBJECT ${sources})
      target_link_libraries(${t} PUBLIC fen_config_${build} ${M_LINK})
      set_property(GLOBAL APPEND PROPERTY FEN_OBJECTS_${build} $<TARGET_OBJECTS:${t}>)
      set_property(GLOBAL APPEND PROPERTY FEN_LINK_${build} ${M_LINK})
    endforeach()
  else()
    set(t fenmod_${M_NAME})
    _fen_unity_sources(${t} sources ${M_SOURCES})
    add_library(${t} OBJECT ${sources})
    target_link_libraries(${t} PUBLIC fen_base_headers ${M_LINK})
    foreach(build IN LISTS M_BUILDS)
      set_property(GLOBAL APPEND PROPERTY FEN_OBJECTS_${build} $<TARGET_OBJECTS:${t}>)
      set_property(GLOBAL APPEND PROPERTY FEN_LINK_${build} ${M_LINK})
    endforeach()
  endif()
endfunction()

fen_module(NAME build_config PER_BUILD SOURCES ${FEN_SOURCE_ROOT}/src_tmp/config/fen_build_config.cpp)
# The face library serves the base's object and string calls from its own
# helpers (FEN_BUILD_CUSTOM_LIBC).
target_include_directories(fenmod_build_config_virore PRIVATE ${FEN_SOURCE_ROOT}/src/virore)

# The static archive fen_<build>_objs holds a build with plain fen_ names;
# tests link it directly.
function(_fen_build_archive build)
  get_property(objs GLOBAL PROPERTY FEN_OBJECTS_${build})
  get_property(links GLOBAL PROPERTY FEN_LINK_${build})
  add_library(fen_${build}_objs STATIC ${objs})
  set_target_properties(fen_${build}_objs PROPERTIES LINKER_LANGUAGE CXX)
  target_link_libraries(fen_${build}_objs PUBLIC fen_config_${build} Threads::Threads ${links})
endfunction()

# Produces one relocatable object with every fen_ symbol of the archive
# renamed to <prefix>, every hidden symbol made local and no COMDAT group
# left, so that nothing in it binds to another build in the same library.
function(_fen_renamed_object build prefix out_var)
  set(out ${CMAKE_BINARY_DIR}/renamed/${prefix}objects.o)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DCXX=${CMAKE_CXX_COMPILER} -DTARGET=${CMAKE_CXX_COMPILER_TARGET} -DNM=${CMAKE_NM} -DOBJCOPY=${CMAKE_OBJCOPY}
            -DARCHIVE=$<TARGET_FILE:fen_${build}_objs> -DPREFIX=${prefix} -DOUT=${out}
            -P ${FEN_SOURCE_ROOT}/cmake/FenRename.cmake
    DEPENDS fen_${build}_objs ${FEN_SOURCE_ROOT}/cmake/FenRename.cmake
    COMMENT "Renaming fen_ to ${prefix} in the ${build} build")
  set_source_files_properties(${out} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
  set(${out_var} ${out} PARENT_SCOPE)
endfunction()

# fen_no_undefined(<target>)
# A shared library or module links with -Wl,--no-undefined, so that a symbol
# it lacks fails its link rather than its first load. Not under clang's
# sanitizers (address and undefined-behaviour, or thread): their runtimes are
# static archives linked into executables only, so a library's calls into
# them resolve only when it is loaded.
function(fen_no_undefined target)
  if(NOT ((FEN_SANITIZE OR FEN_TSAN) AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang"))
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

function(_fen_shared_library name)
  cmake_parse_arguments(L "" "" "WHOLE;OBJECTS;LINK" ${ARGN})
  # A library made only of archives and objects still needs one source.
  set(anchor ${CMAKE_BINARY_DIR}/anchors/${name}.cpp)
  if(NOT EXISTS ${anchor})
    file(WRITE ${anchor} "// ${name}\n")
  endif()
  add_library(${name} SHARED ${anchor} ${L_OBJECTS})
  set_target_properties(${name} PROPERTIES LINKER_LANGUAGE CXX PREFIX "lib" OUTPUT_NAME ${name})
  if(L_WHOLE)
    target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${L_WHOLE}>")
  endif()
  target_link_libraries(${name} PRIVATE ${L_LINK} Threads::Threads)
  # The camera host loads several of these libraries into one process, and
  # three of them export the same fen_ names from differently configured
  # builds: each library must bind to its own definitions.
  target_link_options(${name} PRIVATE -Wl,-Bsymbolic)
  fen_no_undefined(${name})
endfunction()

function(fen_assemble_imaging_libraries)
  foreach(build IN LISTS FEN_BUILDS)
    _fen_build_archive(${build})
  endforeach()
  get_property(mstab6_links GLOBAL PROPERTY FEN_LINK_mstab6)
  get_property(jio_links GLOBAL PROPERTY FEN_LINK_jio)

  _fen_shared_library(fennic_rectiline WHOLE fen_rectiline_objs)
  _fen_shared_library(fennic_virore WHOLE fen_virore_objs)

  _fen_renamed_object(mstab6 fen_mstab6_ mstab6_obj)
  _fen_shared_library(fennic_movie_stabilizer6 OBJECTS ${mstab6_obj} LINK ${mstab6_links})

  _fen_renamed_object(jio fen_jio_ jio_obj)
  _fen_shared_library(fennic_zoomlane WHOLE fen_zoomlane_objs OBJECTS ${jio_obj} LINK ${jio_links})
endfunction()

# fen_platform_library(<name> SOURCES ... [INCLUDE <dir>])
# A stand-in for a platform library this machine lacks.
function(fen_platform_library name)
  cmake_parse_arguments(P "" "" "SOURCES;INCLUDE;LINK" ${ARGN})
  add_library(${name} SHARED ${P_SOURCES})
  target_include_directories(${name} PUBLIC ${P_INCLUDE})
  target_link_libraries(${name} PRIVATE Threads::Threads ${P_LINK})
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET default C_VISIBILITY_PRESET default
                                           VISIBILITY_INLINES_HIDDEN OFF)
endfunction()
