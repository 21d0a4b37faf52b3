// Build settings of the imaging base as carried by libfennic_virore.
#pragma once

#define FEN_BUILD_NAME "virore"
// Failed checks report themselves through fen_eprintf.
#define FEN_BUILD_CHECK_REPORTS 0
// fen_Env carries the string-keyed registry.
#define FEN_BUILD_ENV_REGISTRY 1
// Clock on which timed waits compute their absolute deadline.
#define FEN_BUILD_WAIT_CLOCK CLOCK_REALTIME
// Builds identified by flag, for the few modules whose code differs.
#define FEN_BUILD_IS_VIRORE 1
// Format-name set of the image model (fen_image.h FEN_IMAGE_FORMAT_SET_*).
#define FEN_BUILD_IMAGE_FORMAT_SET FEN_IMAGE_FORMAT_SET_STABILIZER
// Worker pool (fen_Pel): work slots (a power of two; a handle's low bits name
// its slot) and wait nodes linking works to their prerequisites.
#define FEN_BUILD_PEL_NUM_WORKS 16384
#define FEN_BUILD_PEL_NUM_WAIT_NODES 16384
// Worker pool: user events exist.
#define FEN_BUILD_PEL_USER_EVENTS 0
// Worker pool: more than 16 background workers is refused instead of clamped.
#define FEN_BUILD_PEL_REFUSE_EXCESS_WORKERS 0
// Worker pool: the CPU list is built even when nothing binds.
#define FEN_BUILD_PEL_ALWAYS_CPU_LIST 0
// Worker pool: which waiting threads help (FEN_PEL_ASSIST_* in concurrent/fen_pel.h).
#define FEN_BUILD_PEL_ASSIST FEN_PEL_ASSIST_PER_WORKER
// ImageProc2: operations whose sizes fen_ImageProc2_getBufferSizeWithFormat
// adds (FEN_IMAGE_PROC2_* bits of image_proc2/fen_image_proc2.h).
#define FEN_BUILD_IMAGE_PROC2_SIZE_OPS 0x40
// ImageProc2 resize: format set (FEN_IMAGE_PROC2_RESIZE_FORMATS_*) and whether
// only the exact forms are used (no 8-pixel block form, 15-bit vertical form).
#define FEN_BUILD_IMAGE_PROC2_RESIZE_FORMATS FEN_IMAGE_PROC2_RESIZE_FORMATS_FACE
#define FEN_BUILD_IMAGE_PROC2_RESIZE_EXACT 1
// ImageProc2 average shrink: the face library's older algorithm.
#define FEN_BUILD_IMAGE_PROC2_OLD_SHRINK 1
// ImageProc2 rotation: 64 x 64 tile routines for the transposing codes.
#define FEN_BUILD_IMAGE_PROC2_ROTATE_TILES 0
// Zero-filling on construction, record and string copies and format-name
// comparisons through the library's own helpers (fen_custom_*) instead of
// the C library (src_tmp/core/fen_libc.h).
#define FEN_BUILD_CUSTOM_LIBC 1
