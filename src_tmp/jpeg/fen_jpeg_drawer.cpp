// The JPEG drawer: strip decoding and resampling into the output.
#include "jpeg/fen_jpeg_drawer.h"

#include <string.h>

#include "fen_check.h"

namespace {

constexpr fen_Int32 kDone = 0x8000;
constexpr fen_Int64 kMaxShift = 1 << 20;  // a pair's shift in decoded pixels, beyond any frame

// Transform reduction that serves a Q15 scale from above.
fen_Int32 reduction(fen_Int32 s) { return s <= 4096 ? 3 : s <= 8192 ? 2 : s <= 16384 ? 1 : 0; }

fen_Int64 ceilPixel(fen_Int64 q) { return -((-q) >> 15); }

// The largest reduction up to s at which the picture keeps a pixel in each
// direction (a side of n pixels keeps one at reduction s while n >= 2^(s - 1)).
fen_Int32 keepingPixels(const fen_JpegDec *dec, fen_Int32 s) {
  const fen_Int32 side = dec->width < dec->height ? dec->width : dec->height;
  while (s > 0 && side < (1 << (s - 1))) --s;
  return s;
}

// Rows of plane p that n image rows of the strip's format fill.
fen_Int32 planeRows(const fen_Image *img, fen_Int32 p, fen_Int32 n) {
  return (fen_Int32)(((fen_Int64)fen_Image_getSize(img->width, n, img->format, p == 0 ? 1 : p == 1 ? 6 : 9)));
}

// Moves the strip's last 8 decoded rows (held rows n) to its top, plane by
// plane (chroma planes of half height move 4 rows).
void keepLastRows(fen_Image *strip, fen_Int32 n) {
  if (n < FEN_JPEG_DRAWER_KEPT_ROWS + 1) return;
  void *planes[3] = {strip->p_dat, strip->p_dat_u, strip->p_dat_v};
  const fen_Int32 pitches[3] = {strip->pitch, strip->pitch_u, strip->pitch_v};
  for (fen_Int32 p = 0; p < 3; ++p) {
    if (planes[p] == NULL) continue;
    const fen_Int32 rows = planeRows(strip, p, n);
    const fen_Int32 kept = planeRows(strip, p, FEN_JPEG_DRAWER_KEPT_ROWS);
    fen_Uint8 *base = static_cast<fen_Uint8 *>(planes[p]);
    memmove(base, base + (fen_Int64)(rows - kept) * pitches[p], (size_t)kept * pitches[p]);
  }
}

// Gives the strip, which holds n rows whose last one is flat picture, add
// more rows of the same.
void repeatLastRow(fen_Image *strip, fen_Int32 n, fen_Int32 add) {
  void *planes[3] = {strip->p_dat, strip->p_dat_u, strip->p_dat_v};
  const fen_Int32 pitches[3] = {strip->pitch, strip->pitch_u, strip->pitch_v};
  for (fen_Int32 p = 0; p < 3; ++p) {
    if (planes[p] == NULL) continue;
    const fen_Int32 from = planeRows(strip, p, n), to = planeRows(strip, p, n + add);
    fen_Uint8 *base = static_cast<fen_Uint8 *>(planes[p]);
    for (fen_Int32 r = from; r < to && from > 0; ++r)
      memcpy(base + (fen_Int64)r * pitches[p], base + (fen_Int64)(from - 1) * pitches[p], (size_t)pitches[p]);
  }
}

// 1 when the decoder reads MCUs through a JPEG map (mode 5).
bool mapped(const fen_JpegDrawer *d) { return d->dec->mode == (FEN_JPEG_DEC_MODE_PIXELS | FEN_JPEG_DEC_MODE_USE_MAP); }

// The next MCU row the decoder reads (mode 5 reads any row: the drawer's).
fen_Int32 decoderRow(const fen_JpegDrawer *d) { return mapped(d) ? d->next_mcu_row : d->dec->mcu_y; }

// One MCU row into the strip: whole through the row function, or in mode 5
// the drawn columns MCU by MCU from the map; a flat row is copied.
fen_Result decodeRow(fen_JpegDrawer *d) {
  fen_JpegDec *dec = d->dec;
  const fen_Int32 mh = dec->scaled_mcu_h, held = d->strip_bottom - d->strip_top;
  // The last MCU row is decoded: its cells may be cleared below the picture.
  if (d->flat_row >= 0 && held > 0 && d->strip_bottom - 1 >= d->flat_row && d->next_mcu_row < dec->mcus_y - 1) {
    repeatLastRow(&d->strip, held, mh);
    if (dec->mcu_y == d->next_mcu_row) dec->mcu_y += 1, dec->mcu_x = 0;
    return FEN_OK;
  }
  fen_Result ret = FEN_OK;
  if (mapped(d)) {
    for (fen_Int32 c = d->mcu_col0; c < d->mcu_col1 && ret == FEN_OK; ++c)
      ret = fen_JpegDec_readMCU(dec, &d->strip, -d->dec_x0, -d->strip_top, c, d->next_mcu_row);
  } else {
    ret = fen_JpegDec_readMCUScanline(dec, &d->strip, -d->dec_x0, -d->strip_top);
  }
  // Map mode reaches each MCU through the map, so only the sequential read
  // knows that the rest of the picture is flat.
  if (ret == FEN_OK && d->flat_row < 0 && !mapped(d) && fen_JpegDec_exhausted(dec)) d->flat_row = d->strip_bottom + mh;
  return ret;
}

// The output format the strip can hold, or NONE.
bool drawable(fen_Int32 f) {
  return f == FEN_IMAGE_FORMAT_RGB565 || fen_Image_isRgb(f) || fen_Image_isUint8888(f) ||
         fen_Image_isYuv422(f) || fen_Image_isYvu422(f) || fen_Image_isYuv420(f) || fen_Image_isYvu420(f) ||
         fen_Image_isYuv444Interleaved(f);
}

fen_Result initExpander(fen_JpegDrawer *d) {
  d->expander.dither = d->strip_format != d->format ? d->dither_strength : 0;
  d->expander.p_dither_state = d->dither_state;
  return fen_ImageSizeExpander_init(&d->expander, d->strip_format, d->exp_algo, 0);
}

}  // namespace

extern "C" {

fen_Result fen_construct_JpegDrawer(fen_JpegDrawer *drawer, fen_Env *env) {
  FEN_REQUIRE(drawer != NULL, FEN_ERROR_PARAM);
  memset(drawer, 0, sizeof(*drawer));
  fen_Result ret = fen_construct_Image(&drawer->strip, env);
  ret |= fen_construct_ImageSizeExpander(&drawer->expander, env);
  drawer->mpf_mode = 3;
  return ret;
}

fen_Result fen_destruct_JpegDrawer(fen_JpegDrawer *drawer) {
  FEN_REQUIRE(drawer != NULL, FEN_ERROR_PARAM);
  fen_Result ret = fen_destruct_Image(&drawer->strip);
  ret |= fen_destruct_ImageSizeExpander(&drawer->expander);
  drawer->ready = 0;
  return ret;
}

fen_Result fen_JpegDrawer_init(fen_JpegDrawer *drawer, fen_Int32 format, fen_Int32 width, fen_Int32 value) {
  FEN_REQUIRE(drawer != NULL && width > 0, FEN_ERROR_PARAM);
  const fen_Int32 strip_format =
      format == FEN_IMAGE_FORMAT_RGB565 && drawer->dither_strength > 0 ? FEN_IMAGE_FORMAT_RGB888 : format;
  if (drawer->ready && format == drawer->format && width == drawer->width && value == drawer->value &&
      strip_format == drawer->strip_format)
    return FEN_OK;
  fen_Result ret = FEN_OK;
  drawer->ready = 0;
  FEN_CHECK(ret, fen_Image_init(&drawer->strip, 0, 0, NULL, FEN_IMAGE_FORMAT_NONE), exit);
  FEN_CHECK_COND(ret, drawable(format), FEN_ERROR_UNSUPPORTED, exit);
  drawer->format = format;
  drawer->strip_format = strip_format;
  drawer->width = width;
  drawer->value = value;
  FEN_CHECK(ret, fen_Image_init(&drawer->strip, width, FEN_JPEG_DRAWER_STRIP_ROWS, NULL, strip_format), exit);
  if (fen_Image_isYuvSemiplanar(strip_format) || fen_Image_isYvuSemiplanar(strip_format)) {
    memset(drawer->strip.p_dat, 0, (size_t)fen_Image_getSize(width, FEN_JPEG_DRAWER_STRIP_ROWS, strip_format, 2));
    memset(drawer->strip.p_dat_u, 128,
           (size_t)fen_Image_getSize(width, FEN_JPEG_DRAWER_STRIP_ROWS, strip_format, 5));
  }
  FEN_CHECK(ret, initExpander(drawer), exit);
  drawer->ready = 1;
exit:
  return ret;
}

fen_Result fen_JpegDrawer_setExpAlgo(fen_JpegDrawer *drawer, fen_Int32 algo) {
  FEN_REQUIRE(drawer != NULL, FEN_ERROR_PARAM);
  drawer->exp_algo = algo;
  return drawer->ready ? initExpander(drawer) : FEN_OK;
}

fen_Result fen_JpegDrawer_setOutputSize(fen_JpegDrawer *drawer, fen_Int32 width, fen_Int32 height,
                                        const fen_RectInt32 *rect) {
  (void)width;
  (void)height;
  FEN_REQUIRE(drawer != NULL && rect != NULL, FEN_ERROR_PARAM);
  drawer->out_width = rect->right - rect->left;
  drawer->out_height = rect->bottom - rect->top;
  drawer->out_left = rect->left;
  drawer->out_top = rect->top;
  return FEN_OK;
}

fen_Result fen_JpegDrawer_begin(fen_JpegDrawer *d, fen_Int32 frame_width, fen_Int32 frame_height, fen_JpegDec *dec,
                                fen_Int32 scale_x, fen_Int32 scale_y, fen_Int64 offset_x, fen_Int64 offset_y,
                                const fen_RectInt32 *clip) {
  FEN_REQUIRE(d != NULL && dec != NULL && clip != NULL && scale_x > 0 && scale_y > 0, FEN_ERROR_PARAM);
  FEN_REQUIRE(d->ready, FEN_ERROR_STATE);
  d->mpf_mode = 3;
  d->dec = dec;
  const fen_Int32 sx = reduction(scale_x), sy = reduction(scale_y);
  // A reduction that would leave no pixel in one direction gives way to a
  // finer one: the expander then reduces further.
  const fen_Int32 s = keepingPixels(dec, sx < sy ? sx : sy);
  fen_JpegDec_clearFailsToRead(dec);
  const fen_Result ret = fen_JpegDec_begin(dec, d->strip_format, s, 0);
  if (ret != FEN_OK) return ret;
  const fen_Int32 W = dec->scaled_w, H = dec->scaled_h, mw = dec->scaled_mcu_w, mh = dec->scaled_mcu_h;
  d->scale_x = scale_x << s;
  d->scale_y = scale_y << s;
  d->inv_x = (fen_Int32)((1ll << 30) / d->scale_x);
  d->inv_y = (fen_Int32)((1ll << 30) / d->scale_y);
  d->offset_x = offset_x;
  d->offset_y = offset_y;
  const bool odd = (d->rotation & 1) != 0;
  const fen_Int32 fw = odd ? frame_height : frame_width, fh = odd ? frame_width : frame_height;
  // Far edges rounded up, but down when the rounded-up edge falls inside the frame.
  const fen_Int64 u = offset_x + (fen_Int64)d->scale_x * W, v = offset_y + (fen_Int64)d->scale_y * H;
  fen_Int64 xe = ceilPixel(u), ye = ceilPixel(v);
  if (xe < fw) xe = u >> 15;
  if (ye < fh) ye = v >> 15;
  fen_Int64 xs = ceilPixel(offset_x), ys = ceilPixel(offset_y);
  if (xs < 0) xs = 0;
  if (ys < 0) ys = 0;
  if (xe < xs + 1) xe = xs + 1;
  if (ye < ys + 1) ye = ys + 1;
  if (xe > fw) xe = fw;
  if (ye > fh) ye = fh;
  d->x0 = (fen_Int32)(xs > clip->left ? xs : clip->left);
  d->x1 = (fen_Int32)(xe < clip->right ? xe : clip->right);
  d->y0 = (fen_Int32)(ys > clip->top ? ys : clip->top);
  d->y1 = (fen_Int32)(ye < clip->bottom ? ye : clip->bottom);
  // Decoded coordinates (Q15) of the drawn columns and rows, to MCUs.
  auto decodedQ15 = [](fen_Int64 x, fen_Int64 off, fen_Int64 inv) { return (inv * (x * 32768 - off) + 0x4000) >> 15; };
  const fen_Int64 cx1 = decodedQ15(d->x1, offset_x, d->inv_x), cy1 = decodedQ15(d->y1, offset_y, d->inv_y);
  d->mcu_col1 = (fen_Int32)((ceilPixel(cx1) + mw - 1) / mw);
  d->mcu_row1 = (fen_Int32)((ceilPixel(cy1) + mh - 1) / mh);
  fen_Int64 c0 = ((fen_Int64)d->inv_x * (d->x0 * 32768ll - offset_x) + 0x4000) >> 30;
  fen_Int64 r0 = ((fen_Int64)d->inv_y * (d->y0 * 32768ll - offset_y) + 0x4000) >> 30;
  d->mcu_col0 = (fen_Int32)((c0 > 0 ? c0 : 0) / mw);
  d->mcu_row0 = (fen_Int32)((r0 > 0 ? r0 : 0) / mh);
  if (d->mcu_col1 > dec->mcus_x) d->mcu_col1 = dec->mcus_x;
  if (d->mcu_row1 > dec->mcus_y) d->mcu_row1 = dec->mcus_y;
  d->dec_x0 = mw * d->mcu_col0;
  d->dec_x1 = mw * d->mcu_col1;
  d->dec_y0 = d->strip_top = d->strip_bottom = mh * d->mcu_row0;
  d->dec_y1 = mh * d->mcu_row1;
  d->next_mcu_row = d->mcu_row0;
  d->progress = 0;
  d->next_row = d->y0;
  d->flat_row = -1;
  return FEN_OK;
}

fen_Result fen_JpegDrawer_begin_mpf(fen_JpegDrawer *d, fen_Int32 frame_width, fen_Int32 frame_height, fen_JpegDec *dec,
                                    fen_Int32 scale_x, fen_Int32 scale_y, fen_Int64 offset_x, fen_Int64 offset_y,
                                    const fen_RectInt32 *clip, fen_Int32 mpf) {
  FEN_REQUIRE(mpf == 1 || mpf == 2, FEN_ERROR_PARAM);
  const fen_Result ret = fen_JpegDrawer_begin(d, frame_width, frame_height, dec, scale_x, scale_y, offset_x, offset_y, clip);
  if (ret == FEN_OK) d->mpf_mode = mpf;
  return ret;
}

fen_Result fen_JpegDrawer_beginForReencode(fen_JpegDrawer *d, fen_Int32 frame_width, fen_Int32 frame_height,
                                           fen_JpegDec *dec, fen_Int32 scale_x, fen_Int32 scale_y, fen_Int64 offset_x,
                                           fen_Int64 offset_y, const fen_RectInt32 *clip) {
  FEN_REQUIRE(d != NULL, FEN_ERROR_PARAM);
  const fen_Int32 mpf = d->mpf_mode;
  const fen_Result ret = fen_JpegDrawer_begin(d, frame_width, frame_height, dec, scale_x, scale_y, offset_x, offset_y, clip);
  d->mpf_mode = mpf;
  return ret;
}

fen_Result fen_JpegDrawer_run(fen_JpegDrawer *d, fen_Image *output) {
  FEN_REQUIRE(d != NULL && output != NULL && d->dec != NULL, FEN_ERROR_PARAM);
  if (d->progress == kDone) return FEN_OK;
  if (d->y1 <= d->y0 || d->x1 <= d->x0) {
    d->progress = kDone;
    return FEN_OK;
  }
  fen_Result ret = FEN_OK;
  fen_JpegDec *dec = d->dec;
  const fen_Int32 mh = dec->scaled_mcu_h;
  d->expander.rotation = d->rotation;
  fen_Int32 g;
  fen_Int64 m;
  for (;;) {
    g = (fen_Int32)((d->offset_y + (fen_Int64)d->scale_y * (d->strip_bottom - 1)) >> 15);
    if (g > d->y1) g = d->y1;
    m = d->offset_y + (fen_Int64)d->scale_y * d->strip_top;
    if (g > d->next_row && d->next_row >= (m >> 15)) break;
    // The picture has no more rows: the last held ones serve the rest.
    if (decoderRow(d) >= dec->mcus_y && d->strip_bottom > d->strip_top) {
      g = d->y1;
      break;
    }
    FEN_CHECK_COND(ret, decoderRow(d) < dec->mcus_y, FEN_ERROR_STATE, exit);
    keepLastRows(&d->strip, d->strip_bottom - d->strip_top);
    d->strip_top = d->strip_bottom - 7 > d->dec_y0 ? d->strip_bottom - FEN_JPEG_DRAWER_KEPT_ROWS : d->dec_y0;
    // Rows above the drawn ones are read without output; once the data has
    // run out they hold nothing to read.
    while (dec->mcu_y < dec->mcus_y && dec->mcu_y < d->next_mcu_row && decoderRow(d) == dec->mcu_y) {
      if (fen_JpegDec_exhausted(dec)) {
        dec->mcu_x = 0;
        dec->mcu_y = d->next_mcu_row;
        break;
      }
      FEN_CHECK(ret, fen_JpegDec_readMCUScanline(dec, NULL, 0, 0), exit);
    }
    while (decoderRow(d) < dec->mcus_y && d->strip_bottom - d->strip_top <= FEN_JPEG_DRAWER_STRIP_ROWS - 1 &&
           d->strip_bottom - d->strip_top + mh <= FEN_JPEG_DRAWER_STRIP_ROWS) {
      FEN_CHECK(ret, decodeRow(d), exit);
      d->strip_bottom += mh;
      ++d->next_mcu_row;
    }
  }
  {
    d->expander.src_width = dec->scaled_w - d->dec_x0;
    d->expander.src_height = dec->scaled_h - d->strip_top;
    d->expander.clip_width = (fen_Int32)((d->x1 - d->x0) / (d->scale_x / 32768.0) + 0.5);
    d->expander.clip_height = (fen_Int32)((d->y1 - d->y0) / (d->scale_y / 32768.0) + 0.5);
    fen_RectInt32 rect = {d->x0, d->next_row, d->x1, g};
    fen_Int64 a = d->dec_x0;
    if (d->mpf_mode == 1 || d->mpf_mode == 2) {
      // The caller's shifts in 64 bits, the edges kept inside the drawn columns.
      const fen_Int64 shift = d->mpf_mode == 1 ? d->shift1 : d->shift2;
      a += shift < -kMaxShift ? -kMaxShift : shift > kMaxShift ? kMaxShift : shift;  // far beyond any frame
      const fen_Int64 larger = d->shift1 > d->shift2 ? d->shift1 : d->shift2;
      const fen_Int64 smaller = d->shift1 < d->shift2 ? d->shift1 : d->shift2;
      if (larger > 0) rect.left = (fen_Int32)(d->x0 + larger < d->x1 ? d->x0 + larger : d->x1);
      if (smaller < 0) rect.right = (fen_Int32)(d->x1 + smaller > d->x0 ? d->x1 + smaller : d->x0);
    }
    const bool odd = (d->rotation & 1) != 0;
    // A pair's shifts can leave no columns to draw.
    if (rect.left < rect.right) {
      FEN_CHECK(ret,
                fen_ImageSizeExpander_expand2(&d->expander, output, &d->strip, &rect, odd ? d->scale_y : d->scale_x,
                                              odd ? d->scale_x : d->scale_y, d->offset_x + a * d->scale_x, m,
                                              d->mpf_mode),
                exit);
    }
    d->next_row = g;
    d->progress = (fen_Int32)(((fen_Int64)(g - d->y0) * 32768) / (d->y1 - d->y0));
  }
exit:
  if (ret != FEN_OK) d->progress = kDone;
  return ret;
}

fen_Result fen_JpegDrawer_end(fen_JpegDrawer *drawer) {
  FEN_REQUIRE(drawer != NULL, FEN_ERROR_PARAM);
  return FEN_OK;
}

}  // extern "C"
