// fennic_Pressjet_getExpectedOutputSize: codes a sample of MCUs into a
// scratch block and scales the result up to the whole picture.
#include <string.h>

#include "fen_bits.h"
#include "fen_check.h"
#include "interface/fen_pressjet_engine.h"

namespace {

using Engine = fen_PressjetEngine;

constexpr fen_Int32 kScratchBytes = 65536;

// Bytes before and after the sampled MCUs, and the sample against the total.
struct Sample {
  fen_Int32 head, tail;
  fen_Int64 total, count;
};

// Codes at most 128 MCUs of image spread over a grid of Q4 step.
fen_Result sampleMcus(fen_JpegEnc *enc, const fen_Image *image, Sample *s) {
  fen_Result ret = FEN_OK;
  const fen_Int32 mw = enc->mcu_width, mh = enc->mcu_height;
  const fen_Int32 cols = (image->width - 1) / mw + 1, rows = (image->height - 1) / mh + 1;
  const fen_Int64 t = (fen_Int64)cols * rows;
  const fen_Int64 k = t > 1418 ? 128 : t <= 54 ? 5 : t / 11;
  const fen_Int64 n = t < k ? t : k;
  const fen_Int32 step = fen_isqrt((fen_Int32)(t * 256 / n));
  const fen_Int32 nx = cols * 16 / step, ny = rows * 16 / step;
  fen_Int64 written = 0;
  for (fen_Int32 gy = 0; gy <= ny && written < n; ++gy) {
    fen_Int32 y = (step >> 5) + ((gy * step) >> 4);
    if (y > rows - 1) y = rows - 1;
    for (fen_Int32 gx = 0, in_row = 0; in_row <= nx && written < n; ++gx, ++in_row, ++written) {
      fen_Int32 x = (step >> 5) + ((gx * step) >> 4);
      if (x > cols - 1) x = cols - 1;
      FEN_CHECK(ret, fen_JpegEnc_writeMCU(enc, image, x * mw, y * mh), exit);
    }
  }
exit:
  s->total = t;
  s->count = written > 0 ? written : 1;
  return ret;
}

// Header, sample and end of one picture into the scratch stream.
fen_Result codeSample(fen_JpegEnc *enc, const fen_Image *image, fen_Result header, Sample *s) {
  fen_Result ret = header;
  s->head = fen_JpegEnc_getWriteSize(enc);
  ret |= sampleMcus(enc, image, s);
  ret |= fen_JpegEnc_end(enc);
  s->tail = fen_JpegEnc_getWriteSize(enc);
  return ret;
}

fen_Int64 scaled(const Sample &s) { return s.head + (fen_Int64)(s.tail - s.head) * s.total / s.count; }

}  // namespace

fen_Result fennic_Pressjet_getExpectedOutputSize(fennic_Pressjet *handle, fen_Int32 *size) {
  Engine *e = fen_Pressjet_engine(handle);
  if (e == NULL || size == NULL) return FEN_ERROR_PARAM;
  fen_Result ret = FEN_OK;
  fen_OStreamMemory scratch;
  void *block = NULL;
  fen_Int64 estimate = 0;
  const fen_Int32 w = e->in_image.width, h = e->in_image.height;
  FEN_CHECK_COND(ret, e->in_kind == FEN_PRESSJET_KIND_IMAGE && w > 0 && h > 0, FEN_ERROR_PARAM, exit);
  FEN_CHECK_VALUE(ret, (block = fen_Env_malloc(&e->env, kScratchBytes)) != NULL, FEN_ERROR_MALLOC, exit);
  memset(block, 0, kScratchBytes);
  FEN_CHECK(ret, fen_construct_OStreamMemory(&scratch, &e->env), exit);
  FEN_CHECK(ret, fen_OStreamMemory_setMemory(&scratch, block, (fen_Uint8 *)block + kScratchBytes), scratch_done);
  FEN_CHECK(ret, fen_OStreamMemory_open(&scratch, "dummy.tmp"), scratch_done);
  if (e->thumb_phase != FEN_PRESSJET_THUMB_NONE) {
    Sample t;
    ret |= fen_Pressjet_makeThumbnail(e, 0);
    if (ret == FEN_OK) {
      ret |= fen_Pressjet_beginEncoder(e, w, h, e->thumb_quality, e->restart_interval, 0);
      ret |= codeSample(&e->enc, &e->thumb_image, fen_JpegEnc_headerWithThumb(&e->enc, &scratch.ops, NULL), &t);
      estimate += scaled(t);
    }
    fen_Pressjet_dropThumbnail(e);
  }
  {
    Sample m;
    ret |= fen_Pressjet_beginEncoder(e, w, h, e->enc_param.quality, e->restart_interval, e->app_count);
    if (e->thumb_phase != FEN_PRESSJET_THUMB_NONE) e->enc.header_done = 1;
    e->enc.app_write = 0;  // the segments are counted, not written
    const fen_Result header = fen_JpegEnc_header(&e->enc, &scratch.ops, NULL);
    e->enc.app_write = 1;
    ret |= codeSample(&e->enc, &e->in_image, header, &m);
    estimate += scaled(m) + e->enc.app_bytes;
  }
  fen_OStreamMemory_close(&scratch);
scratch_done:
  fen_destruct_OStreamMemory(&scratch);
exit:
  fen_Env_free(&e->env, block);
  if (w > 0 && h > 0) ret |= fen_Pressjet_beginEncoder(e, w, h, e->enc_param.quality, e->restart_interval, e->app_count);
  if (ret == FEN_OK || estimate > 0) *size = estimate > 0x7FFFFFFF ? 0x7FFFFFFF : (fen_Int32)estimate;
  return ret;
}
