// The ImageProc object and its work-buffer size queries.
#include "image_proc/fen_image_proc.h"

fen_Result fen_construct_ImageProc(fen_ImageProc *self, fen_Env *env) {
  self->p_env = env;
  self->p_executor = nullptr;
  return FEN_OK;
}

fen_Result fen_destruct_ImageProc(fen_ImageProc *self) {
  self->p_executor = nullptr;
  return FEN_OK;
}

fen_Result fen_ImageProc_init(fen_ImageProc *) { return FEN_OK; }

fen_Result fen_ImageProc_setParallelExecutor(fen_ImageProc *self, fen_ParallelExecutor *executor) {
  self->p_executor = executor;
  return FEN_OK;
}

fen_Int32 fen_ImageProc_getBufferSize(fen_Int32 width, fen_Int32 height, fen_Int32 format) {
  // Fixed formula in wrapping 32-bit arithmetic; the comparison is made on
  // 64-bit values (the rank size as unsigned, the box term sign-extended).
  const fen_Uint32 a = (fen_Uint32)(width > 2880 ? width >> 1 : 1440) * (fen_Uint32)(height > 2160 ? height >> 1 : 1080);
  fen_Int32 r = fen_ImageProc_filterRank_getBufferSize(width, height, format);
  if (r < 1) r = 0;
  const fen_Int32 hw = (fen_Int32)((fen_Uint32)height * (fen_Uint32)(width + 10));
  const fen_Uint64 c = (fen_Uint64)((fen_Int64)hw * 4);
  const fen_Uint64 m = (fen_Uint64)(fen_Uint32)r > c ? (fen_Uint64)(fen_Uint32)r : c;
  return (fen_Int32)(a + (fen_Uint32)m + 1056256u);
}
