// fen_JpegDrawer: draws a JPEG picture, scaled, offset and rotated, into a
// rectangle of an output image without holding the whole decoded picture.
// The decoder decodes at the reduced transform scale (1, 1/2, 1/4, 1/8)
// closest to the requested one from above, MCU row after MCU row into a
// strip of 40 rows; the image-size expander resamples each strip into the
// output rows it can serve, and the strip keeps its last 8 decoded rows for
// the next one.
//
// Calling order: construct; init (format and width); setExpAlgo;
// setOutputSize; begin; run until progress is 0x8000; end; destruct.
#pragma once

#include "fen_env.h"
#include "image/fen_image.h"
#include "jpeg/fen_image_size_expander.h"
#include "jpeg/fen_jpeg_dec.h"

FEN_EXTERN_C_BEGIN

#define FEN_JPEG_DRAWER_STRIP_ROWS 40
#define FEN_JPEG_DRAWER_KEPT_ROWS 8

typedef struct fen_JpegDrawer {
  fen_Int32 out_width, out_height, out_left, out_top;  // setOutputSize's rectangle
  fen_JpegDec *dec;
  fen_Int32 scale_x, inv_x, scale_y, inv_y;  // Q15 output per decoded pixel, and its inverse
  fen_Int64 offset_x, offset_y;              // Q15 output position of the picture's top-left
  fen_Int32 x0, y0, x1, y1;                  // output columns and rows drawn, end exclusive
  fen_Int32 mcu_col0, mcu_row0, mcu_col1, mcu_row1;
  fen_Int32 dec_x0, dec_y0, dec_x1, dec_y1;  // decoded coordinates of those MCU bounds
  fen_Int32 progress;                        // Q15 share of the rows drawn
  fen_Int32 next_row;
  fen_Int32 strip_top, strip_bottom;  // decoded rows the strip holds
  fen_Int32 next_mcu_row;
  fen_Int32 format;        // output format
  fen_Int32 strip_format;  // RGB888 behind a dithered RGB565 output, else the output's
  fen_Int32 width;         // strip width
  fen_Image strip;
  fen_ImageSizeExpander expander;
  fen_Int32 rotation;  // quarter turns, set by the caller before begin
  fen_Int32 dither_strength;
  fen_Uint32 *dither_state;
  fen_Int32 value;
  fen_Int32 mpf_mode;  // 3 one picture; 1 or 2 the first or second picture of a multi-picture pair
  fen_Int32 exp_algo;  // 1 bilinear, else nearest
  fen_Int32 ready;     // init succeeded
  fen_Int32 shift1, shift2;  // horizontal shifts of a pair's first and second picture
  fen_Int32 flat_row;  // decoded row from which the picture is flat (its data ran out), -1 none
} fen_JpegDrawer;

// Zeroes the drawer and constructs the strip and the expander on env; mpf
// mode 3. FEN_OK; FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_construct_JpegDrawer(fen_JpegDrawer *drawer, fen_Env *env);
// Releases the strip. FEN_OK.
FEN_API fen_Result fen_destruct_JpegDrawer(fen_JpegDrawer *drawer);
// A strip of width x 40 pixels for format (RGB888 for RGB565 with dithering;
// semiplanar strips cleared to Y 0 and chroma 128) and the expander for it.
// Nothing when format, width and value equal the last ones. FEN_OK;
// FEN_ERROR_UNSUPPORTED for a format without a layout (RGB565 to
// YUV444_VUY's set: the packed RGB and YUV orders, the planar and
// semiplanar YUV formats); FEN_ERROR_MALLOC without room for the strip.
FEN_API fen_Result fen_JpegDrawer_init(fen_JpegDrawer *drawer, fen_Int32 format, fen_Int32 width, fen_Int32 value);
// The expander again with algorithm algo. Its result.
FEN_API fen_Result fen_JpegDrawer_setExpAlgo(fen_JpegDrawer *drawer, fen_Int32 algo);
// Keeps rect's extent and position; width and height are not used. FEN_OK.
FEN_API fen_Result fen_JpegDrawer_setOutputSize(fen_JpegDrawer *drawer, fen_Int32 width, fen_Int32 height,
                                                const fen_RectInt32 *rect);
// Begins dec at the transform scale that serves the Q15 scales (a finer one
// where that would leave the picture no pixel across) and works out
// which output rows and columns (inside clip, output coordinates before
// rotation) and which MCUs are drawn. The decoder's begin result;
// FEN_ERROR_PARAM for NULL or scales of 0 or less; FEN_ERROR_STATE before init.
FEN_API fen_Result fen_JpegDrawer_begin(fen_JpegDrawer *drawer, fen_Int32 frame_width, fen_Int32 frame_height,
                                        fen_JpegDec *dec, fen_Int32 scale_x, fen_Int32 scale_y, fen_Int64 offset_x,
                                        fen_Int64 offset_y, const fen_RectInt32 *clip);
// begin, then draws the first (mpf 1) or second (mpf 2) picture of a
// multi-picture pair, shifted by shift1 or shift2. FEN_ERROR_PARAM for
// another mpf; else begin's results.
FEN_API fen_Result fen_JpegDrawer_begin_mpf(fen_JpegDrawer *drawer, fen_Int32 frame_width, fen_Int32 frame_height,
                                            fen_JpegDec *dec, fen_Int32 scale_x, fen_Int32 scale_y,
                                            fen_Int64 offset_x, fen_Int64 offset_y, const fen_RectInt32 *clip,
                                            fen_Int32 mpf);
// begin for a picture that is decoded again to be re-encoded: the mpf mode
// of the last begin stays. begin's results.
FEN_API fen_Result fen_JpegDrawer_beginForReencode(fen_JpegDrawer *drawer, fen_Int32 frame_width,
                                                   fen_Int32 frame_height, fen_JpegDec *dec, fen_Int32 scale_x,
                                                   fen_Int32 scale_y, fen_Int64 offset_x, fen_Int64 offset_y,
                                                   const fen_RectInt32 *clip);
// Draws the next band of output rows into output (decoding what it needs);
// progress reaches 0x8000 with the last band. A decoder in mode 5 (pixels
// from a JPEG map) decodes only the MCUs of the drawn columns, one by one;
// other modes decode whole MCU rows. Once the picture's data has run out
// for good the rest of it is flat: its rows are copied, not decoded. The
// first failing decoder or expander result; FEN_OK.
FEN_API fen_Result fen_JpegDrawer_run(fen_JpegDrawer *drawer, fen_Image *output);
// Nothing to release. FEN_OK.
FEN_API fen_Result fen_JpegDrawer_end(fen_JpegDrawer *drawer);

FEN_EXTERN_C_END
