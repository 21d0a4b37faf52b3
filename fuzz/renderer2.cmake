# Mesh-warp renderer: cell kernels of every format and mode called directly
# with arbitrary corners, rectangles and image sizes, and grid renders with
# arbitrary source points, on planes without slack.
fen_add_fuzzer(fuzz_renderer2_kernels SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/renderer2_kernels.cpp LINK fen_mstab6_objs)
fen_add_fuzzer(fuzz_renderer2_kernels_rectiline SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/renderer2_kernels.cpp
  LINK fen_rectiline_objs)
