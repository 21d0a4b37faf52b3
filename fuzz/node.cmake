# Scene-detection camera node: requests with arbitrary buffer descriptions
# and metadata, through the plug-in as the camera pipeline loads it.
fen_add_fuzzer(fuzz_node_requests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/node_requests.cpp
               LINK camera_node scene_libs properties ${CMAKE_DL_LIBS})
target_compile_definitions(fuzz_node_requests PRIVATE KVOX_NODE_PLUGIN="$<TARGET_FILE:kvox_scenedetect_node>")
add_dependencies(fuzz_node_requests kvox_scenedetect_node)
