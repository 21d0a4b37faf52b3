// Build settings of the imaging base as carried by libfennic_zoomlane.
#pragma once

#define FEN_BUILD_NAME "zoomlane"
// Failed checks report themselves through fen_eprintf.
#define FEN_BUILD_CHECK_REPORTS 0
// fen_Env carries the string-keyed registry.
#define FEN_BUILD_ENV_REGISTRY 1
// Clock on which timed waits compute their absolute deadline.
#define FEN_BUILD_WAIT_CLOCK CLOCK_MONOTONIC
// Builds identified by flag, for the few modules whose code differs.
#define FEN_BUILD_IS_ZOOMLANE 1
// Format-name set of the image model (fen_image.h FEN_IMAGE_FORMAT_SET_*).
#define FEN_BUILD_IMAGE_FORMAT_SET FEN_IMAGE_FORMAT_SET_ZOOMLANE
