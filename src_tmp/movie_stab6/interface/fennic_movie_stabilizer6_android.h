// fennic_MovieStabilizer6 with Android graphic buffers: process overloads
// taking the frames as graphic buffers (output, current, delayed; output and
// delayed optional). Each buffer is bound for the call: on the CPU route the
// buffers are locked for the call (output for writing); on the GPU route the
// renderer draws between its cached EGL images of the buffers and only the
// current frame is locked, for motion detection. The buffers must have the
// instance's sizes (PARAM, nothing locked); a lock without planes or an EGL
// image that cannot be made gives FEN_ERROR. Every lock and reference is
// released before the call returns. Otherwise as processEx.
#pragma once

#include "android_util/interface/fen_if_graphic_buffer.h"
#include "movie_stab6/interface/fennic_movie_stabilizer6.h"

FEN_API fen_Result fennic_MovieStabilizer6_process(fennic_MovieStabilizer6 *p_stab,
                                                   android::sp<android::GraphicBuffer> &cur);
FEN_API fen_Result fennic_MovieStabilizer6_process(fennic_MovieStabilizer6 *p_stab,
                                                   android::sp<android::GraphicBuffer> &dst,
                                                   android::sp<android::GraphicBuffer> &cur);
FEN_API fen_Result fennic_MovieStabilizer6_process(fennic_MovieStabilizer6 *p_stab,
                                                   android::sp<android::GraphicBuffer> &dst,
                                                   android::sp<android::GraphicBuffer> &cur,
                                                   android::sp<android::GraphicBuffer> &delayed);

FEN_EXTERN_C_BEGIN
// The routine behind the overloads, on bound wrappers (dst and delayed may
// be NULL). Locks it took are released on success; on failure the caller's
// recycle of the wrappers releases them.
FEN_API fen_Result fen_IF_MovieStabilizer6_processGB(fennic_MovieStabilizer6 *p_stab, fen_IF_GraphicBuffer *dst,
                                                     fen_IF_GraphicBuffer *cur, fen_IF_GraphicBuffer *delayed);
FEN_EXTERN_C_END
