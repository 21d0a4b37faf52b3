# EGL, GLES and libsvm of the target: the system's on the host; on AArch64
# Debian's arm64 multiarch packages (scripts/setup), which lie outside the
# cross sysroot. Their headers are architecture-independent: the cross build
# sees only the EGL, GLES, KHR and libsvm folders of /usr/include, not the
# host's other headers.
if(CMAKE_CROSSCOMPILING)
  set(_fen_gl_search PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  set(_fen_gl_headers ${CMAKE_BINARY_DIR}/gl_headers)
  foreach(dir EGL GLES2 GLES3 KHR libsvm)
    if(EXISTS /usr/include/${dir})
      file(MAKE_DIRECTORY ${_fen_gl_headers})
      file(CREATE_LINK /usr/include/${dir} ${_fen_gl_headers}/${dir} SYMBOLIC)
    endif()
  endforeach()
  include_directories(SYSTEM ${_fen_gl_headers})
  # The libraries these need (libGLdispatch, ...) lie there too.
  add_link_options(-Wl,-rpath-link,/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE})
endif()
find_library(FEN_EGL_LIBRARY EGL ${_fen_gl_search})
find_library(FEN_GLES_LIBRARY GLESv2 ${_fen_gl_search})
find_library(FEN_SVM_LIBRARY svm ${_fen_gl_search} REQUIRED)
