// fen_JpegEnc: the baseline sequential JPEG encoder (Huffman coding, 8-bit
// samples, one scan of one or three components, the typical Huffman tables).
//
// Per picture: init, begin, one header call, writeMCU for every MCU in
// raster order (mcus_per_row x mcu_rows calls), end. Large pictures are split
// into strips of whole MCU rows that clones code in parallel, each into its
// own stream; the caller ends every strip but the last with writeRST and joins
// the streams in order.
//
// Coefficient blocks, quantisation tables and reciprocals are in the block
// layout (horizontal frequency u, vertical frequency v at 8u + v); scan_order
// maps zigzag positions into it.
//
// A grey picture (one component) is one non-interleaved scan, whose blocks
// follow in block raster order over the picture's blocks: with a 16-pixel
// MCU the encoder writes SOF0 sampling 1x1, codes only the blocks inside the
// picture, and holds the quantised lower blocks of an MCU row until the row
// ends. Its DRI value then counts blocks (see fen_JpegEnc_begin).
#pragma once

#include "fen_heap2.h"
#include "image/fen_image.h"
#include "jpeg/fen_exif.h"
#include "jpeg/fen_jpeg_bit_stream.h"
#include "jpeg/fen_jpeg_enc_func.h"
#include "jpeg/fen_jpeg_huffman.h"
#include "jpeg/fen_jpeg_map.h"
#include "jpeg/fen_stream.h"

FEN_EXTERN_C_BEGIN

#define FEN_JPEG_ENC_APP_BUFFER 65537

typedef struct fen_JpegEncComponent {
  fen_Int32 h;   // horizontal sampling factor
  fen_Int32 v;   // vertical sampling factor
  fen_Int32 tq;  // quantisation table
} fen_JpegEncComponent;

typedef struct fen_JpegEnc {
  fen_Exif *exif[5];  // 0th, Exif, Interoperability, GPS, 1st; the EXIF list of fen_ExifList_write
  fen_Int32 tiff_big_endian;
  fen_Int32 format;
  fen_Int32 width, height;
  fen_Int32 mcu_width, mcu_height;
  fen_Int32 components;
  fen_Int32 quality;
  fen_OStream *stream;  // NULL before a header call and after end
  fen_Int32 start_pos;
  fen_Int32 end_pos;
  fen_JpegMap *map;
  fen_Int32 header_done;
  fen_Int32 mcus_per_row, mcu_rows;
  fen_JpegEncComponent component[3];
  fen_Int32 component_id[3];
  fen_Int32 dc_table[3];
  fen_Int32 ac_table[3];
  fen_JpegHuffmanEnc dc[2];  // luminance, chrominance
  fen_JpegHuffmanEnc ac[2];
  fen_Uint8 scan_order[80];
  fen_Int32 tables_ready;
  fen_Uint32 quant[2][64];
  fen_Int32 *recip[2];  // halves of one 512-byte block
  fen_JpegBitOStream bits;
  fen_Int16 dc_pred[3];
  fen_Int32 mcu_x, mcu_y;
  fen_Int16 *fdct_consts;
  fen_Int16 *coef;
  fen_Int16 *work;
  fen_Uint8 *y_block[4];  // one 256-byte block
  fen_Uint8 *cb_block, *cr_block;
  fen_JpegEncFunc_FromImage input;
  fen_JpegEncFunc_ForwardDCT fdct;
  fen_JpegEncFunc_HuffmanEnc entropy;
  fen_Int32 app_count;
  fen_Int32 app_bytes;
  fen_Int32 app_write;
  fen_Int32 quant_mode;
  fen_Int32 restart_interval;
  fen_Heap2 *heap;
  // Grey with a 16-pixel-high MCU: the quantised lower blocks of the current
  // MCU row (blocks_across of them), coded when the row ends.
  fen_Int16 *held_rows;
  fen_Int32 held_capacity;  // blocks held_rows can take
  fen_Int32 blocks_across, blocks_down;  // the picture's blocks (grey scan)
} fen_JpegEnc;

// Zeroes the object, constructs the four Huffman tables and the bit writer,
// fills scan_order, tiff_big_endian 1, app_write 1, app_count 0,
// quant_mode 0. FEN_OK; FEN_ERROR_PARAM for NULL; FEN_ERROR_MALLOC when the
// bit writer's buffer cannot be had (init then fails too).
FEN_API fen_Result fen_construct_JpegEnc(fen_JpegEnc *enc, fen_Heap2 *heap);
// Frees every work block that is set (a pointer is cleared only when its free
// succeeded) and destructs the Huffman tables and the bit writer. FEN_OK or
// the OR of the arena's refusals; FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_destruct_JpegEnc(fen_JpegEnc *enc);
// Initialises the Huffman tables and takes the work memory not yet held
// (blocks already held are kept). FEN_OK; FEN_ERROR_MALLOC when a table
// array, a work block or the bit writer's buffer is missing (the encoder
// must not be used then); FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_JpegEnc_init(fen_JpegEnc *enc);
// Stores the picture's parameters, derives the MCU counts and component
// table, clears the stream, positions, predictors, counters and sample
// blocks (to the zeros of a fresh clone's), begins the Huffman tables,
// computes the quantisation tables (quality 1..256 scales the base tables;
// 128 keeps them, 256 and above gives all ones, 0 and below count as 1) and
// the reciprocals, and selects the input function by format.
// Formats: RGB565, RGB888, BGR888, the twelve four-byte orders, the eight
// YUV422 interleaved orders, YUV422_PLANAR, YUV422_SEMIPLANAR,
// YVU422_SEMIPLANAR, YUV420_PLANAR, YUV420_SEMIPLANAR, YVU420_SEMIPLANAR,
// YUV444_YUV and UINT8 (grey input, neutral chroma).
// A grey picture with a 16-pixel MCU needs restart_interval to be a multiple
// of mcus_per_row (whole MCU rows); its DRI then counts the blocks of those
// rows. Returns FEN_OK; FEN_ERROR_PARAM, the encoder unchanged, for NULL, a
// width or height outside 1..65535, an MCU side other than 8 or 16,
// components other than 1 or 3, a negative app_count, a restart interval
// that is negative, does not fit the DRI segment or is not whole rows as
// above; FEN_ERROR_UNSUPPORTED for another format; FEN_ERROR_STATE before
// init; FEN_ERROR_MALLOC when the grey row store cannot be had.
FEN_API fen_Result fen_JpegEnc_begin(fen_JpegEnc *enc, fen_Int32 format, fen_Int32 width, fen_Int32 height,
                                     fen_Int32 mcu_width, fen_Int32 mcu_height, fen_Int32 components,
                                     fen_Int32 quality, fen_Int32 restart_interval, fen_Int32 app_count);
// The most whole MCU rows that one restart interval of a width-pixel picture
// may span with its DRI value in 16 bits (MCUs, or the blocks of a grey
// multi-block MCU's rows, as fen_JpegEnc_begin counts them): at least 1.
// 0 for a width outside 1..65535 or an MCU side other than 8 or 16.
FEN_API fen_Int32 fen_JpegEnc_maxRestartRows(fen_Int32 width, fen_Int32 mcu_width, fen_Int32 mcu_height,
                                             fen_Int32 components);
// Attaches stream and writes SOI (unless header_done), the EXIF APP1 segment
// (when exif[0] is set), the application segments of the environment's
// provider (app_count of them), DQT, DHT, DRI (when the interval is set),
// SOF0 and SOS; opens the bit writer; header_done = 1. A map, when given, is
// initialised and filled. Returns FEN_OK; FEN_ERROR_PARAM for NULL enc or
// stream; FEN_ERROR_STATE before begin (no input function) or, with the rest
// of the header written, when application segments are asked for and no
// provider is set; FEN_ERROR_PARAM, that segment not written, when the
// provider reports a length outside 0..65537; FEN_ERROR_MALLOC when the
// provider's buffer cannot be had (no segment written); the providers'
// results OR-ed in; FEN_ERROR_IO when the stream takes fewer bytes.
FEN_API fen_Result fen_JpegEnc_header(fen_JpegEnc *enc, fen_OStream *stream, fen_JpegMap *map);
// The same with 0xEE 0xD8 in place of SOI: a private cache stream.
FEN_API fen_Result fen_JpegEnc_headerCache(fen_JpegEnc *enc, fen_OStream *stream, fen_JpegMap *map);
// Thumbnail headers: SOI, the EXIF segment (when exif[0] is set), SOI again
// (the thumbnail's own), DQT, DHT, SOF0, SOS; headerWithThumb2 leaves out
// the first SOI. Neither writes provider segments or DRI, nor looks at
// header_done; both set it. Results as fen_JpegEnc_header.
FEN_API fen_Result fen_JpegEnc_headerWithThumb(fen_JpegEnc *enc, fen_OStream *stream, fen_JpegMap *map);
FEN_API fen_Result fen_JpegEnc_headerWithThumb2(fen_JpegEnc *enc, fen_OStream *stream, fen_JpegMap *map);
// Encodes the next MCU (mcu_x, mcu_y) from image, in which the MCU's
// top-left pixel lies at (x, y); reads only inside the image and the picture,
// replicates the picture's right and bottom edges into the blocks, codes
// Y blocks, Cb, Cr and advances the counters. A luma block wholly right of
// or below the picture is coded from what it holds: the samples an earlier
// MCU of this picture (a clone: of its strip) left there, else the zeros
// of begin or of the clone's fresh blocks. FEN_OK; FEN_ERROR_PARAM,
// nothing coded, for NULL, an image of another format or without its planes,
// or a negative x or y; FEN_ERROR_STATE without a header or after the last
// MCU.
FEN_API fen_Result fen_JpegEnc_writeMCU(fen_JpegEnc *enc, const fen_Image *image, fen_Int32 x, fen_Int32 y);
// Codes one MCU of quantised coefficients given per component as an INT32
// image whose width is a multiple of 64: block (row j, column l) of the MCU
// at (mcu_x, mcu_y) is the 64 values in natural order at byte offset
// (mcu_x x H + l) x 256 + (mcu_y x V + j) x pitch; their low 16 bits are
// coded. Then the counters advance. FEN_OK; FEN_ERROR_PARAM, nothing coded,
// for NULL, another format, a width not a multiple of 64 or a block outside
// an image; FEN_ERROR_STATE without a header or after the last MCU.
FEN_API fen_Result fen_JpegEnc_writeMCUDCTCoeff(fen_JpegEnc *enc, const fen_Image *images, fen_Int32 mcu_x,
                                                fen_Int32 mcu_y);
// Pads the entropy-coded data with one-bits, flushes it, writes the restart
// marker 0xFF, 0xD0 + (n mod 8) (0xD0 for negative n) and clears the DC
// predictors, as a decoder does at the marker. FEN_OK; FEN_ERROR_STATE
// without a header; FEN_ERROR_IO when the stream takes fewer bytes.
FEN_API fen_Result fen_JpegEnc_writeRST(fen_JpegEnc *enc, fen_Int32 n);
// With a stream: closes the bit writer, writes EOI, end_pos = tell, detaches.
// FEN_OK (also without a stream); FEN_ERROR_IO when the stream takes fewer
// bytes; FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_JpegEnc_end(fen_JpegEnc *enc);
// Bytes written since the header: tell + bytes held by the bit writer -
// start_pos while a stream is attached, end_pos - start_pos after end; 0 for
// NULL.
FEN_API fen_Int32 fen_JpegEnc_getWriteSize(fen_JpegEnc *enc);
// Places the next MCU at (mcu_x, mcu_y): a clone starts at its strip's first
// MCU so that it replicates the bottom edge in the picture's last MCU row as
// the single encoder does. FEN_OK; FEN_ERROR_PARAM for NULL, a position
// outside the picture, or (grey, 16-pixel-high MCU) a column other than 0.
FEN_API fen_Result fen_JpegEnc_setMCUPosition(fen_JpegEnc *enc, fen_Int32 mcu_x, fen_Int32 mcu_y);
// Makes clone (a zeroed object of the caller) a copy of master writing to
// stream: its own work memory with the master's reciprocals, its own bit
// writer opened on stream (start_pos = tell); the Huffman tables, EXIF
// pointers and heap are shared, the counters and predictors copied; no map. FEN_OK;
// FEN_ERROR_PARAM for NULL; FEN_ERROR_STATE when master has no header;
// FEN_ERROR_MALLOC when the work memory or bit writer cannot be had (what
// was taken is returned and clone is left zeroed).
FEN_API fen_Result fen_JpegEnc_makeJpegEncClone(fen_JpegEnc *clone, const fen_JpegEnc *master, fen_OStream *stream);
// Pads and flushes the clone's bit writer, destructs it and frees the
// clone's work memory; no EOI. FEN_OK or the arena's refusals.
FEN_API fen_Result fen_JpegEnc_closeJpegEncClone(fen_JpegEnc *clone);

FEN_EXTERN_C_END
