// The encoder's life cycle: construction, work memory, the per-picture
// parameters and quantisation tables, end of picture, write size and clones.
#include <stdint.h>
#include <string.h>

#include "fen_check.h"
#include "jpeg/fen_jpeg_enc_internal.h"
#include "jpeg/fen_jpeg_tables.h"

namespace fen_jpeg_enc {

namespace {

// The base tables (quality 128) in natural order, row v, column u.
constexpr fen_Uint8 kBase[2][64] = {
    {16, 12, 14, 16, 24,  40,  58,  72,  12, 14, 16, 24,  40,  58,  72,  92,  14, 16, 24,  40,  58,  72,
     92, 109, 16, 24, 40, 58,  72,  92,  109, 109, 24, 40, 58,  72,  92,  109, 109, 112, 40, 58, 72,  92,
     109, 109, 121, 128, 58, 72, 92,  109, 109, 121, 128, 160, 72, 92, 109, 109, 121, 128, 160, 192},
    {17, 18, 24, 47, 99,  99,  99,  99,  18, 21, 26, 66,  99,  99,  99,  99,  24, 26, 56,  99,  99,  99,
     99, 109, 47, 66, 99, 99,  99,  99,  109, 109, 99, 99, 99,  99,  99,  109, 109, 121, 99, 99, 99,  99,
     109, 109, 121, 128, 99, 99, 99,  109, 109, 121, 128, 160, 99, 99, 109, 109, 121, 128, 160, 192}};

template <typename T>
fen_Result freeBlock(fen_Heap2 *heap, T **p) {
  const fen_Result r = fen_Jpeg_freeAligned(heap, *p);
  if (!FEN_IS_ERROR(r)) *p = nullptr;
  return r;
}

// A cleared block: blocks wholly outside the picture are coded from what
// the sample blocks hold, which must not be stale arena bytes.
template <typename T>
bool take(fen_Heap2 *heap, T **p, fen_Uint32 size, fen_Uint32 alignment) {
  if (*p == nullptr && (*p = static_cast<T *>(fen_Jpeg_mallocAligned(heap, size, alignment))) != nullptr) memset(*p, 0, size);
  return *p != nullptr;
}

void fillScanOrder(fen_Uint8 *order) {
  for (int k = 0; k < 64; ++k) {
    const int n = fen_Jpeg_naturalZigzag[k];
    order[k] = fen_Uint8(8 * (n % 8) + n / 8);
  }
  memset(order + 64, 63, 16);
}

// Quality to the scale of the base tables (256 keeps them).
fen_Int32 scaleOf(fen_Int32 q) {
  if (q > 256) return 0;
  if (q <= 0) q = 1;
  return q > 128 ? (256 - q) * 2 : 32768 / q;
}

struct InputEntry {
  fen_Int32 format;
  fen_JpegEncFunc_FromImage input;
};
constexpr InputEntry kInputs[] = {
    {FEN_IMAGE_FORMAT_UINT8, fen_JpegEncFunc_fromImageUint8},
    {FEN_IMAGE_FORMAT_RGB565, fen_JpegEncFunc_fromImageRgb565},
    {FEN_IMAGE_FORMAT_RGB888, fen_JpegEncFunc_fromImageRgb888},
    {FEN_IMAGE_FORMAT_BGR888, fen_JpegEncFunc_fromImageRgb888},
    {FEN_IMAGE_FORMAT_RGBA8888, fen_JpegEncFunc_fromImageUint8888},
    {FEN_IMAGE_FORMAT_RBGA8888, fen_JpegEncFunc_fromImageUint8888},
    {FEN_IMAGE_FORMAT_GRBA8888, fen_JpegEncFunc_fromImageUint8888},
    {FEN_IMAGE_FORMAT_GBRA8888, fen_JpegEncFunc_fromImageUint8888},
    {FEN_IMAGE_FORMAT_BRGA8888, fen_JpegEncFunc_fromImageUint8888},
    {FEN_IMAGE_FORMAT_BGRA8888, fen_JpegEncFunc_fromImageUint8888},
    {FEN_IMAGE_FORMAT_ARGB8888, fen_JpegEncFunc_fromImageUint8888},
    {FEN_IMAGE_FORMAT_ARBG8888, fen_JpegEncFunc_fromImageUint8888},
    {FEN_IMAGE_FORMAT_AGRB8888, fen_JpegEncFunc_fromImageUint8888},
    {FEN_IMAGE_FORMAT_AGBR8888, fen_JpegEncFunc_fromImageUint8888},
    {FEN_IMAGE_FORMAT_ABRG8888, fen_JpegEncFunc_fromImageUint8888},
    {FEN_IMAGE_FORMAT_ABGR8888, fen_JpegEncFunc_fromImageUint8888},
    {FEN_IMAGE_FORMAT_YUV422_YUYV, fen_JpegEncFunc_fromImageYuv422Interleaved},
    {FEN_IMAGE_FORMAT_YUV422_YVYU, fen_JpegEncFunc_fromImageYuv422Interleaved},
    {FEN_IMAGE_FORMAT_YUV422_UYVY, fen_JpegEncFunc_fromImageYuv422Interleaved},
    {FEN_IMAGE_FORMAT_YUV422_VYUY, fen_JpegEncFunc_fromImageYuv422Interleaved},
    {FEN_IMAGE_FORMAT_YUV422_YYUV, fen_JpegEncFunc_fromImageYuv422Interleaved},
    {FEN_IMAGE_FORMAT_YUV422_YYVU, fen_JpegEncFunc_fromImageYuv422Interleaved},
    {FEN_IMAGE_FORMAT_YUV422_UVYY, fen_JpegEncFunc_fromImageYuv422Interleaved},
    {FEN_IMAGE_FORMAT_YUV422_VUYY, fen_JpegEncFunc_fromImageYuv422Interleaved},
    {FEN_IMAGE_FORMAT_YUV422_PLANAR, fen_JpegEncFunc_fromImageYuv422Planar},
    {FEN_IMAGE_FORMAT_YUV422_SEMIPLANAR, fen_JpegEncFunc_fromImageYuv422Semiplanar},
    {FEN_IMAGE_FORMAT_YVU422_SEMIPLANAR, fen_JpegEncFunc_fromImageYuv422Semiplanar},
    {FEN_IMAGE_FORMAT_YUV420_PLANAR, fen_JpegEncFunc_fromImageYuv420Planar},
    {FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR, fen_JpegEncFunc_fromImageYuv420Semiplanar},
    {FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR, fen_JpegEncFunc_fromImageYuv420Semiplanar},
    {FEN_IMAGE_FORMAT_YUV444_YUV, fen_JpegEncFunc_fromImageYuv444Yuv},
};

fen_JpegEncFunc_FromImage inputOf(fen_Int32 format) {
  for (const InputEntry &e : kInputs)
    if (e.format == format) return e.input;
  return nullptr;
}

// The blocks of one grey MCU row: the scan's unit of a grey multi-block MCU.
int64_t greyRowBlocks(const fen_JpegEnc *enc) { return int64_t(enc->mcu_height / 8) * enc->blocks_across; }

// The DRI value: MCUs, or for a grey multi-block MCU the blocks of the
// interval's whole MCU rows; -1 when it cannot be represented.
fen_Int32 driValue(const fen_JpegEnc *enc) {
  const fen_Int32 ri = enc->restart_interval;
  if (ri == 0 || !greyMultiBlock(enc)) return ri <= 0xFFFF ? ri : -1;
  if (ri % enc->mcus_per_row != 0) return -1;
  const int64_t blocks = int64_t(ri / enc->mcus_per_row) * greyRowBlocks(enc);
  return blocks <= 0xFFFF ? fen_Int32(blocks) : -1;
}

// Every picture starts from the sample blocks a fresh clone has: a block
// wholly outside the picture then holds the same samples whichever coder
// (the encoder itself after a thumbnail or an earlier picture, or a clone)
// codes the strip, and the file does not depend on what ran before.
void clearSamples(fen_JpegEnc *enc) {
  if (enc->y_block[0] != nullptr) memset(enc->y_block[0], 0, 256);
  if (enc->cb_block != nullptr) memset(enc->cb_block, 0, 64);
  if (enc->cr_block != nullptr) memset(enc->cr_block, 0, 64);
}

}  // namespace

fen_Result allocWork(fen_JpegEnc *enc) {
  fen_Result ret = FEN_OK;
  fen_Heap2 *heap = enc->heap;
  fen_Uint8 *luma = enc->y_block[0];
  FEN_CHECK_VALUE(ret, take(heap, &enc->recip[0], 512, 32), FEN_ERROR_MALLOC, L_end);
  enc->recip[1] = enc->recip[0] + 64;
  FEN_CHECK_VALUE(ret, take(heap, &enc->fdct_consts, FEN_JPEG_ENC_FDCT_CONSTS_BYTES, 16), FEN_ERROR_MALLOC, L_end);
  fen_JpegEncFunc_fillForwardDCTConsts(enc->fdct_consts);
  FEN_CHECK_VALUE(ret, take(heap, &luma, 256, 16), FEN_ERROR_MALLOC, L_end);
  for (int b = 0; b < 4; ++b) enc->y_block[b] = luma + 64 * b;
  FEN_CHECK_VALUE(ret, take(heap, &enc->cb_block, 64, 16), FEN_ERROR_MALLOC, L_end);
  FEN_CHECK_VALUE(ret, take(heap, &enc->cr_block, 64, 16), FEN_ERROR_MALLOC, L_end);
  FEN_CHECK_VALUE(ret, take(heap, &enc->coef, 128, 16), FEN_ERROR_MALLOC, L_end);
  FEN_CHECK_VALUE(ret, take(heap, &enc->work, 128, 16), FEN_ERROR_MALLOC, L_end);
L_end:
  return ret;
}

fen_Result freeWork(fen_JpegEnc *enc) {
  fen_Heap2 *heap = enc->heap;
  fen_Result ret = freeBlock(heap, &enc->recip[0]) | freeBlock(heap, &enc->fdct_consts) |
                   freeBlock(heap, &enc->cb_block) | freeBlock(heap, &enc->cr_block) | freeBlock(heap, &enc->coef) |
                   freeBlock(heap, &enc->work) | freeBlock(heap, &enc->held_rows);
  if (enc->recip[0] == nullptr) enc->recip[1] = nullptr;
  if (enc->held_rows == nullptr) enc->held_capacity = 0;
  fen_Uint8 *luma = enc->y_block[0];
  ret |= freeBlock(heap, &luma);
  if (luma == nullptr)
    for (fen_Uint8 *&b : enc->y_block) b = nullptr;
  return ret;
}

fen_Result reserveHeldRows(fen_JpegEnc *enc) {
  if (!(enc->components == 1 && enc->mcu_height > 8) || enc->held_capacity >= enc->blocks_across) return FEN_OK;
  // The new store first, so that a refusal leaves the old one in place.
  fen_Int16 *rows = nullptr;
  if (!take(enc->heap, &rows, fen_Uint32(enc->blocks_across) * 128u, 16)) return FEN_ERROR_MALLOC;
  const fen_Result ret = fen_Jpeg_freeAligned(enc->heap, enc->held_rows);
  enc->held_rows = rows;
  enc->held_capacity = enc->blocks_across;
  return ret;
}

}  // namespace fen_jpeg_enc

using namespace fen_jpeg_enc;

extern "C" {

fen_Result fen_construct_JpegEnc(fen_JpegEnc *enc, fen_Heap2 *heap) {
  FEN_REQUIRE(enc != nullptr, FEN_ERROR_PARAM);
  memset(enc, 0, sizeof *enc);
  enc->heap = heap;
  fen_Result ret = FEN_OK;
  for (int t = 0; t < 2; ++t) ret |= fen_construct_JpegHuffmanEnc(&enc->dc[t], heap) | fen_construct_JpegHuffmanEnc(&enc->ac[t], heap);
  ret |= fen_construct_JpegBitOStream(&enc->bits, heap);
  fillScanOrder(enc->scan_order);
  enc->tiff_big_endian = 1;
  enc->app_write = 1;
  return ret;
}

fen_Result fen_destruct_JpegEnc(fen_JpegEnc *enc) {
  FEN_REQUIRE(enc != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = freeWork(enc);
  for (int t = 0; t < 2; ++t) ret |= fen_destruct_JpegHuffmanEnc(&enc->dc[t]) | fen_destruct_JpegHuffmanEnc(&enc->ac[t]);
  ret |= fen_destruct_JpegBitOStream(&enc->bits);
  return ret;
}

fen_Result fen_JpegEnc_init(fen_JpegEnc *enc) {
  FEN_REQUIRE(enc != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = FEN_OK;
  for (int t = 0; t < 2; ++t) ret |= fen_JpegHuffmanEnc_init(&enc->dc[t]) | fen_JpegHuffmanEnc_init(&enc->ac[t]);
  if (enc->bits.buf == nullptr) ret |= FEN_ERROR_MALLOC;
  ret |= allocWork(enc);
  return ret;
}

fen_Result fen_JpegEnc_begin(fen_JpegEnc *enc, fen_Int32 format, fen_Int32 width, fen_Int32 height,
                             fen_Int32 mcu_width, fen_Int32 mcu_height, fen_Int32 components, fen_Int32 quality,
                             fen_Int32 restart_interval, fen_Int32 app_count) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(enc != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(width >= 1 && width <= 0xFFFF && height >= 1 && height <= 0xFFFF, FEN_ERROR_PARAM);
  FEN_REQUIRE((mcu_width == 8 || mcu_width == 16) && (mcu_height == 8 || mcu_height == 16), FEN_ERROR_PARAM);
  FEN_REQUIRE((components == 1 || components == 3) && app_count >= 0 && restart_interval >= 0, FEN_ERROR_PARAM);
  FEN_REQUIRE(inputOf(format) != nullptr, FEN_ERROR_UNSUPPORTED);
  FEN_REQUIRE(enc->recip[0] != nullptr && enc->coef != nullptr && enc->dc[0].symbols != nullptr, FEN_ERROR_STATE);
  {
    // Checked on a copy so that a refusal leaves the encoder as it was.
    fen_JpegEnc next = *enc;
    next.format = format, next.width = width, next.height = height;
    next.mcu_width = mcu_width, next.mcu_height = mcu_height, next.components = components;
    next.quality = quality, next.restart_interval = restart_interval, next.app_count = app_count;
    next.mcus_per_row = (width - 1) / mcu_width + 1;
    next.mcu_rows = (height - 1) / mcu_height + 1;
    next.blocks_across = (width + 7) / 8, next.blocks_down = (height + 7) / 8;
    FEN_REQUIRE(driValue(&next) >= 0, FEN_ERROR_PARAM);
    FEN_CHECK(ret, reserveHeldRows(&next), L_end);
    *enc = next;
  }
  clearSamples(enc);
  enc->component[0] = {mcu_width == 8 ? 1 : 2, mcu_height == 8 ? 1 : 2, 0};
  enc->component[1] = enc->component[2] = {1, 1, 1};
  for (int c = 0; c < 3; ++c) {
    enc->component_id[c] = c + 1;
    enc->dc_table[c] = enc->ac_table[c] = c == 0 ? 0 : 1;
    enc->dc_pred[c] = 0;
  }
  enc->stream = nullptr;
  enc->start_pos = enc->end_pos = 0;
  enc->map = nullptr;
  enc->header_done = 0;
  enc->app_bytes = 0;
  enc->mcu_x = enc->mcu_y = 0;
  for (int t = 0; t < 2; ++t) {
    FEN_CHECK(ret, fen_JpegHuffmanEnc_begin(&enc->dc[t]), L_end);
    FEN_CHECK(ret, fen_JpegHuffmanEnc_begin(&enc->ac[t]), L_end);
  }
  if (enc->quant_mode == 0 || (enc->quant_mode == 1 && enc->tables_ready == 0)) {
    const fen_Uint32 s = fen_Uint32(scaleOf(quality));
    for (int t = 0; t < 2; ++t)
      for (int n = 0; n < 64; ++n) {
        const fen_Uint32 q = (s * kBase[t][n]) >> 8;
        // Natural index n = 8v + u goes to block index 8u + v.
        enc->quant[t][8 * (n % 8) + n / 8] = q < 1 ? 1 : q > 255 ? 255 : q;
      }
    enc->tables_ready = 1;
  }
  for (int t = 0; t < 2; ++t)
    for (int k = 0; k < 64; ++k) {
      const fen_Int32 d = fen_Int32(enc->quant[t][k]) * fen_Jpeg_aanScale[k];
      enc->recip[t][k] = d == 0 ? 0 : fen_Int32(1 << 29) / d;
    }
  enc->fdct = fen_JpegEncFunc_forwardDCT_SIMD;
  enc->entropy = fen_JpegEncFunc_huffmanEncBaseline;
  enc->input = inputOf(format);
L_end:
  return ret;
}

fen_Int32 fen_JpegEnc_maxRestartRows(fen_Int32 width, fen_Int32 mcu_width, fen_Int32 mcu_height,
                                     fen_Int32 components) {
  if (width < 1 || width > 0xFFFF || (mcu_width != 8 && mcu_width != 16) || (mcu_height != 8 && mcu_height != 16))
    return 0;
  fen_JpegEnc enc = {};
  enc.width = width, enc.mcu_width = mcu_width, enc.mcu_height = mcu_height, enc.components = components;
  enc.mcus_per_row = (width - 1) / mcu_width + 1;
  enc.blocks_across = (width + 7) / 8;
  const int64_t per_row = greyMultiBlock(&enc) ? greyRowBlocks(&enc) : enc.mcus_per_row;
  return fen_Int32(0xFFFF / per_row);
}

fen_Result fen_JpegEnc_end(fen_JpegEnc *enc) {
  FEN_REQUIRE(enc != nullptr, FEN_ERROR_PARAM);
  if (enc->stream == nullptr) return FEN_OK;
  fen_Result ret = fen_JpegBitOStream_close(&enc->bits);
  static const fen_Uint8 kEoi[2] = {0xFF, 0xD9};
  if (fen_OStream_write(enc->stream, kEoi, 2) != 2) ret |= FEN_ERROR_IO;
  enc->end_pos = fen_OStream_tell(enc->stream);
  enc->stream = nullptr;
  return ret;
}

fen_Int32 fen_JpegEnc_getWriteSize(fen_JpegEnc *enc) {
  if (enc == nullptr) return 0;
  if (enc->stream == nullptr) return enc->end_pos - enc->start_pos;
  const fen_Int32 held = enc->bits.cur != nullptr ? fen_Int32(enc->bits.cur - enc->bits.buf) : 0;
  return fen_OStream_tell(enc->stream) + held - enc->start_pos;
}

fen_Result fen_JpegEnc_setMCUPosition(fen_JpegEnc *enc, fen_Int32 mcu_x, fen_Int32 mcu_y) {
  FEN_REQUIRE(enc != nullptr && mcu_x >= 0 && mcu_x < enc->mcus_per_row && mcu_y >= 0 && mcu_y < enc->mcu_rows,
              FEN_ERROR_PARAM);
  FEN_REQUIRE(!(enc->components == 1 && enc->mcu_height > 8 && mcu_x != 0), FEN_ERROR_PARAM);
  enc->mcu_x = mcu_x, enc->mcu_y = mcu_y;
  return FEN_OK;
}

fen_Result fen_JpegEnc_makeJpegEncClone(fen_JpegEnc *clone, const fen_JpegEnc *master, fen_OStream *stream) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(clone != nullptr && master != nullptr && stream != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(master->header_done == 1 && master->recip[0] != nullptr, FEN_ERROR_STATE);
  *clone = *master;
  clone->bits = fen_JpegBitOStream{};
  clone->recip[0] = clone->recip[1] = nullptr;
  clone->fdct_consts = clone->coef = clone->work = clone->held_rows = nullptr;
  for (fen_Uint8 *&b : clone->y_block) b = nullptr;
  clone->cb_block = clone->cr_block = nullptr;
  clone->held_capacity = 0;
  clone->map = nullptr;  // the master's map is not written from several threads
  FEN_CHECK(ret, allocWork(clone), L_fail);
  FEN_CHECK(ret, reserveHeldRows(clone), L_fail);
  memcpy(clone->recip[0], master->recip[0], 512);
  clone->stream = stream;
  clone->start_pos = fen_OStream_tell(stream);
  FEN_CHECK(ret, fen_construct_JpegBitOStream(&clone->bits, clone->heap), L_fail);
  FEN_CHECK(ret, fen_JpegBitOStream_open(&clone->bits, stream), L_fail);
  return ret;
L_fail:
  freeWork(clone);
  fen_destruct_JpegBitOStream(&clone->bits);
  memset(clone, 0, sizeof *clone);
  return ret;
}

fen_Result fen_JpegEnc_closeJpegEncClone(fen_JpegEnc *clone) {
  FEN_REQUIRE(clone != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = FEN_OK;
  if (clone->bits.cur != nullptr && clone->bits.stream != nullptr) ret |= fen_JpegBitOStream_fill_code(&clone->bits);
  ret |= fen_destruct_JpegBitOStream(&clone->bits);
  ret |= freeWork(clone);
  clone->stream = nullptr;
  return ret;
}

}  // extern "C"
