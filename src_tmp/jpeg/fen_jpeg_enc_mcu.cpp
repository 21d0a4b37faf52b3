// The encoder's MCU loop: gathering, edge replication, transform and coding
// in scan order, coefficient input and restart markers.
#include <string.h>

#include <algorithm>

#include "fen_check.h"
#include "image/fen_image_convert_common.h"
#include "jpeg/fen_jpeg_enc_internal.h"
#include "jpeg/fen_jpeg_tables.h"

namespace {

using fen_jpeg_enc::greyMultiBlock;

// Columns c .. 7 of every row take column c - 1.
void replicateColumns(fen_Uint8 *block, int c) {
  for (int r = 0; r < 8; ++r) memset(block + 8 * r + c, block[8 * r + c - 1], size_t(8 - c));
}
// Rows r .. 7 take row r - 1.
void replicateRows(fen_Uint8 *block, int r) {
  for (int k = r; k < 8; ++k) memcpy(block + 8 * k, block + 8 * (r - 1), 8);
}

// The picture's right and bottom edges of the last MCU column and row. The
// chroma blocks are completed whenever the picture ends inside them, also
// where it ends on a luma block boundary (a width or height of 8 mod 16 with
// a 16-pixel MCU): decoders that interpolate chroma read the samples beyond
// the edge.
void replicateEdge(fen_JpegEnc *enc, bool across) {
  const int bw = enc->mcu_width / 8, bh = enc->mcu_height / 8;
  const int blocks = across ? bw : bh, extent = across ? enc->width : enc->height;
  void (*const replicate)(fen_Uint8 *, int) = across ? replicateColumns : replicateRows;
  // The block holding the picture's last column (row), in every block row
  // (column) of the MCU.
  const int last = blocks == 1 || extent % 16 <= 7 ? 0 : 1, r = extent % 8;
  if (r != 0)
    for (int k = 0; k < (across ? bh : bw); ++k) replicate(enc->y_block[across ? 2 * k + last : 2 * last + k], r);
  const int n = blocks == 2 ? (extent + 1) / 2 % 8 : r;
  if (n != 0) replicate(enc->cb_block, n), replicate(enc->cr_block, n);
}

void replicateEdges(fen_JpegEnc *enc) {
  if (enc->mcu_x == enc->mcus_per_row - 1) replicateEdge(enc, true);
  if (enc->mcu_y == enc->mcu_rows - 1) replicateEdge(enc, false);
}

// Where the blocks of one MCU come from: the sample blocks through the
// forward DCT, or caller coefficients (context: the CoefficientImages).
using BlockSource = void (*)(fen_JpegEnc *enc, const void *context, int component, int row, int col,
                             fen_Int16 *coef);

void fromSamples(fen_JpegEnc *enc, const void *, int component, int row, int col, fen_Int16 *coef) {
  const fen_Uint8 *block = component == 0 ? enc->y_block[2 * row + col] : component == 1 ? enc->cb_block : enc->cr_block;
  enc->fdct(coef, enc->work, block, enc->recip[enc->component[component].tq], 1, enc->fdct_consts);
}

struct CoefficientImages {
  const fen_Image *images;
  fen_Int32 mcu_x, mcu_y;
};

// Block (row, col) of the MCU in a component's coefficient image; NULL when
// it lies outside.
const fen_Uint8 *coefficientBlock(const fen_JpegEnc *enc, const CoefficientImages &src, int component, int row,
                                  int col) {
  const fen_JpegEncComponent &k = enc->component[component];
  const fen_Image &image = src.images[component];
  const int64_t x = (int64_t(src.mcu_x) * k.h + col) * 64, y = int64_t(src.mcu_y) * k.v + row;
  if (x + 64 > image.width || y >= image.height) return nullptr;
  return static_cast<const fen_Uint8 *>(image.p_dat) + x * 4 + y * image.pitch;
}

void fromCoefficients(fen_JpegEnc *enc, const void *context, int component, int row, int col, fen_Int16 *coef) {
  const fen_Uint8 *p = coefficientBlock(enc, *static_cast<const CoefficientImages *>(context), component, row, col);
  for (int n = 0; n < 64; ++n) {
    fen_Int32 v;
    memcpy(&v, p + 4 * n, 4);
    coef[n] = fen_Int16(v & 0xFFFF);
  }
}

// Codes the current MCU in scan order and advances the counters. A grey
// multi-block MCU codes only blocks inside the picture, the upper row at
// once and the lower one when the MCU row ends, so that the one-component
// scan is in block raster order.
void codeMCU(fen_JpegEnc *enc, BlockSource src, const void *context, const fen_Uint8 *scan_order) {
  const bool grey_blocks = greyMultiBlock(enc);
  for (int c = 0; c < enc->components; ++c) {
    const fen_JpegEncComponent &k = enc->component[c];
    const fen_JpegHuffmanEnc *dc = &enc->dc[enc->dc_table[c]], *ac = &enc->ac[enc->ac_table[c]];
    for (int row = 0; row < k.v; ++row)
      for (int col = 0; col < k.h; ++col) {
        const fen_Int32 bx = enc->mcu_x * k.h + col, by = enc->mcu_y * k.v + row;
        if (grey_blocks && (bx >= enc->blocks_across || by >= enc->blocks_down)) continue;
        if (grey_blocks && row == 1) {
          src(enc, context, c, row, col, enc->held_rows + 64 * bx);
          continue;
        }
        src(enc, context, c, row, col, enc->coef);
        enc->entropy(&enc->bits, &enc->dc_pred[c], dc, ac, enc->coef, scan_order, enc->recip[k.tq]);
      }
  }
  if (grey_blocks && enc->component[0].v == 2 && enc->mcu_x == enc->mcus_per_row - 1 &&
      enc->mcu_y * 2 + 1 < enc->blocks_down)
    for (fen_Int32 bx = 0; bx < enc->blocks_across; ++bx)
      enc->entropy(&enc->bits, &enc->dc_pred[0], &enc->dc[0], &enc->ac[0], enc->held_rows + 64 * bx, scan_order,
                   enc->recip[0]);
  if (++enc->mcu_x == enc->mcus_per_row) enc->mcu_x = 0, ++enc->mcu_y;
}

bool ready(const fen_JpegEnc *enc) {
  return enc->stream != nullptr && enc->header_done == 1 && enc->bits.cur != nullptr && enc->mcu_y < enc->mcu_rows;
}

}  // namespace

extern "C" {

fen_Result fen_JpegEnc_writeMCU(fen_JpegEnc *enc, const fen_Image *image, fen_Int32 x, fen_Int32 y) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(enc != nullptr && image != nullptr && image->format == enc->format && x >= 0 && y >= 0,
              FEN_ERROR_PARAM);
  FEN_REQUIRE(ready(enc), FEN_ERROR_STATE);
  if (enc->map != nullptr) {
    const fen_Int32 zero = 0;
    FEN_CHECK(ret, fen_JpegMap_saveState4Enc(enc->map, fen_Int32(fen_JpegBitOStream_pos(&enc->bits)), enc->dc_pred, &zero),
              L_end);
  }
  {
    const int64_t vw = std::min<int64_t>(image->width, int64_t(enc->width) - int64_t(enc->mcu_width) * enc->mcu_x + x);
    const int64_t vh =
        std::min<int64_t>(image->height, int64_t(enc->height) - int64_t(enc->mcu_height) * enc->mcu_y + y);
    FEN_CHECK(ret,
              enc->input(enc->y_block, enc->cb_block, enc->cr_block, image, fen_Int32(vw), fen_Int32(vh), x, y,
                         enc->mcu_width / 8, enc->mcu_height / 8),
              L_end);
  }
  replicateEdges(enc);
  codeMCU(enc, fromSamples, nullptr, enc->scan_order);
L_end:
  return ret;
}

fen_Result fen_JpegEnc_writeMCUDCTCoeff(fen_JpegEnc *enc, const fen_Image *images, fen_Int32 mcu_x, fen_Int32 mcu_y) {
  FEN_REQUIRE(enc != nullptr && images != nullptr && mcu_x >= 0 && mcu_y >= 0, FEN_ERROR_PARAM);
  FEN_REQUIRE(ready(enc), FEN_ERROR_STATE);
  const CoefficientImages src{images, mcu_x, mcu_y};
  for (int c = 0; c < enc->components; ++c) {
    const fen_Image &image = images[c];
    FEN_REQUIRE(image.format == FEN_IMAGE_FORMAT_INT32 && image.width % 64 == 0 && image.p_dat != nullptr &&
                    image.pitch >= int64_t(image.width) * 4,
                FEN_ERROR_PARAM);
    for (int row = 0; row < enc->component[c].v; ++row)
      for (int col = 0; col < enc->component[c].h; ++col)
        FEN_REQUIRE(coefficientBlock(enc, src, c, row, col) != nullptr, FEN_ERROR_PARAM);
  }
  // These coefficients are in natural order; scan_order stays for writeMCU.
  codeMCU(enc, fromCoefficients, &src, fen_Jpeg_naturalZigzag);
  return FEN_OK;
}

fen_Result fen_JpegEnc_writeRST(fen_JpegEnc *enc, fen_Int32 n) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(enc != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(enc->stream != nullptr && enc->bits.cur != nullptr, FEN_ERROR_STATE);
  FEN_CHECK(ret, fen_JpegBitOStream_fill_code(&enc->bits), L_end);
  {
    const fen_Uint8 marker[2] = {0xFF, fen_Uint8(0xD0 + (n < 0 ? 0 : n % 8))};
    FEN_CHECK_COND(ret, fen_OStream_write(enc->stream, marker, 2) == 2, FEN_ERROR_IO, L_end);
    enc->bits.written += 2;
  }
  // A decoder restarts its prediction at the marker.
  for (fen_Int16 &p : enc->dc_pred) p = 0;
L_end:
  return ret;
}

}  // extern "C"
