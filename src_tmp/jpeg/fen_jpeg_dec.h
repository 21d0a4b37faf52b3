// fen_JpegDec: the baseline and progressive JPEG decoder.
//
// The decoder never holds the coefficients of the whole image. Every scan
// that decoding needs gets a scan decoder (fen_JpegScanDec) with its own bit
// readers positioned in the one input stream; for each MCU every scan adds
// its share to the MCU's coefficient blocks, which the inverse transform and
// a pixel writer then turn into the output. A sequential file made of
// several scans is decoded the same way.
//
// Coefficient blocks and quantisation tables hold the coefficient of
// horizontal frequency u and vertical frequency v at 8u + v (the transpose of
// the natural order); the coefficient path switches `zigzag` to the natural
// order 8v + u. Quantisation tables carry the AAN scale factors with two
// fraction bits.
//
// Format errors in the JPEG data give FEN_ERROR_IO. A damaged or truncated
// entropy-coded segment is no error: the scan's end_of_data flag is raised,
// the scan and all later ones stop contributing, and the image degrades to
// flat grey (first scan) or to the quality of the complete scans; `damaged`
// tells the caller. With restart intervals the damage is contained: at the
// end of the interval the scan searches for the next restart marker and
// goes on from there (lost intervals come out as the damaged one does).
//
// Calling order: construct; init; header; moveToScanHead; begin; the read
// functions; end; header again for the next stream; destruct.
#pragma once

#include "fen_heap2.h"
#include "image/fen_image.h"
#include "jpeg/fen_exif.h"
#include "jpeg/fen_jpeg_bit_stream.h"
#include "jpeg/fen_jpeg_dec_idct.h"
#include "jpeg/fen_jpeg_dec_image_func.h"
#include "jpeg/fen_jpeg_huffman.h"
#include "jpeg/fen_jpeg_map.h"
#include "jpeg/fen_stream.h"

FEN_EXTERN_C_BEGIN

#define FEN_JPEG_DEC_MODE_PIXELS 1
#define FEN_JPEG_DEC_MODE_RECORD_MAP 2
#define FEN_JPEG_DEC_MODE_USE_MAP 4
#define FEN_JPEG_DEC_APP_ENTRIES 128
#define FEN_JPEG_DEC_ERROR_COMPONENTS 4096  // error_status after a refused component count or colour coding
#define FEN_JPEG_DEC_ERROR_DAMAGED 8192     // the engine's error status after damaged or truncated data
#define FEN_JPEG_DEC_MAX_SIDE 65500         // the largest frame width or height decoded

typedef struct fen_JpegDec fen_JpegDec;
typedef struct fen_JpegScanDec fen_JpegScanDec;

// One block of one scan: block, end-of-data flag, the component's DC
// predictor, the slot's end-of-band run, the bit reader, the scan (ss, se,
// al), DC and AC tables, zigzag (80 entries) and the coefficient limit.
#define FEN_JPEG_DEC_HUFFMAN_PARAMS                                                                           \
  fen_Int16 *block, fen_Int32 *end_of_data, fen_Int32 *dc_pred, fen_Int32 *eob_run, fen_JpegBitIStream *bits, \
      const fen_JpegScanDec *scan, const fen_JpegHuffmanDec *dc, const fen_JpegHuffmanDec *ac,                \
      const fen_Uint8 *zigzag, fen_Int32 limit
typedef fen_Result (*fen_JpegDecHuffmanFunc)(FEN_JPEG_DEC_HUFFMAN_PARAMS);

// Sequential (SOF0/SOF1) blocks: DC, then AC up to the limit stored and the
// rest consumed. A DC size above 15 or an invalid code raises end_of_data
// (difference 0 for DC; the block ends).
FEN_API fen_Result fen_JpegDecHuffmanFuncBaseline_decodeHuffman(FEN_JPEG_DEC_HUFFMAN_PARAMS);
// First pass of a progressive band (and every scan of a multi-scan
// sequential file after the first): Ss = 0 clears the block and decodes DC.
FEN_API fen_Result fen_JpegDecHuffmanFuncProgressiveFirst_decodeHuffman(FEN_JPEG_DEC_HUFFMAN_PARAMS);
// Successive-approximation refinement (Ah = Al + 1); the band is always
// walked to its end, whatever the limit, so the stream stays in step.
FEN_API fen_Result fen_JpegDecHuffmanFuncProgressiveRefine_decodeHuffman(FEN_JPEG_DEC_HUFFMAN_PARAMS);

// One frame component: identifier byte, sampling factors, quantisation table.
typedef struct fen_JpegDecComponent {
  fen_Int32 id;
  fen_Int32 h, v, tq;
} fen_JpegDecComponent;

struct fen_JpegScanDec {
  fen_Int32 ns;     // components in the scan, 1 to 3
  fen_Int32 cs[3];  // frame component slot of each scan component
  fen_Int32 td[3], ta[3];
  fen_Int32 ss, se, ah, al;
  fen_JpegDec *dec;
  fen_Int32 end_of_data;
  fen_Int32 active;  // read at the chosen scale (begin)
  // Per block row of the MCU: reader, DC-predictor triple, end-of-band run.
  fen_JpegBitIStream *slot_bits[4];
  fen_Int32 *slot_pred[4];
  fen_Int32 *slot_run[4];
  const fen_JpegHuffmanDec *dc[3], *ac[3];
  fen_Int16 *coef[3][4];  // per scan component, by block index within the MCU
  fen_Uint8 *samples[3][4];
  fen_Int32 limit;
  fen_Int32 restart_interval;
  fen_Int32 restart_count[2];  // slots 0 and 1
  // Containing damage, per slot: the number (0..7) of the restart marker
  // that ends the current interval (-1 unknown), the stream byte where the
  // interval's data began, and 1 when the reader already stands behind a
  // later marker and resumes once the intervals it passed are counted out.
  fen_Int32 restart_next[2];
  fen_Uint32 restart_from[2];
  fen_Int32 restart_resume[2];
  fen_Int32 exhausted;  // 1 when no further restart marker can resume the scan
  // Without restart intervals, per slot: the reader's place at the last
  // look for a marker it read past (stream byte << 8 | bits held).
  fen_Uint64 marks_checked[2];
  fen_JpegDecHuffmanFunc decode;
  fen_Int32 pred1[3], pred2[3];
  fen_JpegBitIStream bits1, bits2;
  fen_Int32 run1, run2;
};

struct fen_JpegDec {
  fen_Int32 mode;
  fen_JpegMap *map;
  fen_Int32 map_group;
  // Output options, set before begin.
  fen_Int32 dither_strength;
  fen_Int32 direct;
  fen_Uint32 *dither_state;
  fen_Int32 sharpness;
  fen_Int32 gain[64];
  fen_Int32 tone;
  fen_Int32 tone_table[256];
  fen_Int32 tone_identity;  // tone_table holds the kernels' identity table's values
  fen_IStream *stream;
  fen_Int32 header_read;
  // EXIF context: the five IFDs (ifds[0] NULL: no EXIF reading).
  fen_Exif *ifds[5];
  fen_Int32 big_endian;
  fen_ExifThumbnailInfo thumbnail;
  // Application segments: stream position of each APPn marker's 0xFF and n.
  fen_Uint32 app_pos[FEN_JPEG_DEC_APP_ENTRIES];
  fen_Uint16 app_number[FEN_JPEG_DEC_APP_ENTRIES];
  fen_Int32 app_count;
  fen_Int32 app_per_number[16];
  fen_Int32 app0_pos, app0_len;
  // Frame.
  fen_Uint32 sof;
  fen_Int32 width, height;
  fen_Int32 mcu_w, mcu_h;
  fen_Int32 mcus_x, mcus_y;
  fen_Int32 ncomp;
  fen_JpegDecComponent comp[3];  // in frame order: Y, Cb, Cr
  fen_Int32 restart_interval;
  fen_Int16 *quant[4];
  const fen_JpegHuffmanDec *dc_table[4], *ac_table[4];
  fen_Int32 huff_cap, huff_used;
  fen_JpegHuffmanDec *huff_pool;
  fen_Int32 scan_cap, scan_count;
  fen_JpegScanDec *scans;
  // Output set-up.
  fen_Int32 out_format, scale, rotation;
  fen_Int32 scaled_w, scaled_h, scaled_mcu_w, scaled_mcu_h;
  fen_JpegDecFunc_InverseDCT idct;
  fen_JpegDecImageFunc_ClearImage clear_image;
  fen_JpegDecImageFunc_ToImage to_image;
  fen_Int32 mcu_x, mcu_y;
  fen_Int16 *idct_consts;
  fen_Int16 *coef[3][4];
  fen_Uint8 *samples[3][4];
  fen_Uint8 zigzag[80];
  fen_Uint8 clamp[1024];
  fen_Int32 error_status;
  fen_Int32 adobe_transform;  // colour transform of Adobe's APP14 segment, -1 without one
  fen_Int32 flat_samples;  // 1 while the sample blocks hold the flat cell of zero coefficients
  fen_Int32 damaged;       // 1 once a scan met damaged or missing data since the header
  fen_Int32 map_restored;  // 1 when the map restored the current MCU's line
  // Per frame component and zigzag index, the Al of the last progressive
  // scan that coded it (-1: none yet), which the next scan's Ah must match.
  fen_Int8 coef_al[3][64];
  fen_Int32 owns_consts;   // 0 in a clone: the transform constants are the decoder's
  fen_Heap2 *heap;
};

// Clears the decoder, mode 1, zigzag and clamp built, heap recorded. FEN_OK;
// FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_construct_JpegDec(fen_JpegDec *dec, fen_Heap2 *heap);
// fen_JpegDec_init(dec, 0, 0).
FEN_API fen_Result fen_destruct_JpegDec(fen_JpegDec *dec);
// Resets the decoder (mode 1, no map, no dithering, no scans), frees what it
// held and, unless both counts are 0, allocates the quantisation tables, a
// pool of `tables` Huffman tables, `scans` scan decoders, the transform
// constants and one MCU of coefficient and sample blocks. FEN_OK;
// FEN_ERROR_MALLOC (what was had stays until the next init);
// FEN_ERROR_PARAM for NULL or negative counts.
FEN_API fen_Result fen_JpegDec_init(fen_JpegDec *dec, fen_Int32 tables, fen_Int32 scans);
// FEN_ERROR_PARAM for a map mode (bit 1 or 2) without a map; otherwise
// stores the three and clears the dithering. FEN_OK.
FEN_API fen_Result fen_JpegDec_setMode(fen_JpegDec *dec, fen_Int32 mode, fen_JpegMap *map, fen_Int32 group);
// Resets frame, tables and segments, attaches stream, finds the start of the
// image within 1024 attempts and parses up to the frame header. FEN_OK (and
// header_read 1); FEN_ERROR_IO for every format error, a sample precision
// other than 8 and a side above FEN_JPEG_DEC_MAX_SIDE (error_status 4096
// for a component count other than 1 or 3, and for colour coded as RGB:
// Adobe transform 0, or identifiers 'R', 'G', 'B' without Adobe's segment);
// FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_JpegDec_header(fen_JpegDec *dec, fen_IStream *stream);
// The same for a header cache, whose start marker may read 0xEE 0xD8.
FEN_API fen_Result fen_JpegDec_headerCache(fen_JpegDec *dec, fen_IStream *stream);
// Sets up the scan decoders that decoding needs; the stream and every
// reader then stand at entropy-coded data. FEN_OK; FEN_ERROR_IO for a bad or
// missing scan (error_status 4096 for a bad component count), a scan that
// names an undefined table or an unknown component, a spectral band with Ss
// above Se or Se above 63, successive approximation in a sequential scan,
// a progressive scan that breaks the progression (a DC band beyond
// position 0, an AC band of several components, Al above 13, a refinement
// whose Al is not Ah - 1 or whose Ah is not the band's last Al), a full
// scan array; FEN_ERROR_STATE without a header; the map's errors in the map
// modes. A stream that ends after at least one scan, before the scans are
// complete, ends the list with FEN_OK and sets `damaged`.
FEN_API fen_Result fen_JpegDec_moveToScanHead(fen_JpegDec *dec);
// Prepares the output for format at scale 0..3 (8x8 to 1x1 transform) and
// rotation 0..3, and sets every scan's coefficient limit. FEN_OK;
// FEN_ERROR_UNSUPPORTED for a scale above 3 or a format without writers
// (state set before the refusal stays); FEN_ERROR_STATE without a header.
FEN_API fen_Result fen_JpegDec_begin(fen_JpegDec *dec, fen_Int32 format, fen_Int32 scale, fen_Int32 rotation);
// Closes every scan decoder, detaches the stream, clears header_read. FEN_OK.
FEN_API fen_Result fen_JpegDec_end(fen_JpegDec *dec);

// Both readers constructed, the scan reset. FEN_OK; FEN_ERROR_MALLOC.
FEN_API fen_Result fen_construct_JpegScanDec(fen_JpegScanDec *scan, fen_Heap2 *heap);
FEN_API fen_Result fen_destruct_JpegScanDec(fen_JpegScanDec *scan);
// Sets a scan up from a description (ns, cs as frame slots, td, ta, ss, se,
// ah, al) for dec at the stream's position; NULL description or decoder only
// resets. FEN_OK; FEN_ERROR_IO for a missing table or a component the frame
// lacks, or a one-component scan of a component with more than two block
// rows per MCU in a frame decoded scan by scan; FEN_ERROR_PARAM when a
// reader cannot be opened.
FEN_API fen_Result fen_JpegScanDec_init(fen_JpegScanDec *scan, const fen_JpegScanDec *description, fen_JpegDec *dec);
// A clone's scan from source's description; limit, active, restart interval
// and counters copied.
FEN_API fen_Result fen_JpegScanDec_init_sub(fen_JpegScanDec *scan, const fen_JpegScanDec *source, fen_JpegDec *dec);
// Reader 1 continues at stream byte position.
FEN_API fen_Result fen_JpegScanDec_setStreamPosition(fen_JpegScanDec *scan, fen_Uint32 position);

// ---- MCU decoding ---------------------------------------------------------
// The read functions need a stream and a header: FEN_ERROR_STATE otherwise.
// Damaged data raises end_of_data and still returns FEN_OK.

// Decodes the MCU at (mcu_x, mcu_y) into image within rect (its picture
// rectangle) and advances; a NULL image or mode without bit 0 consumes the
// entropy data only.
FEN_API fen_Result fen_JpegDec_decodeMCU(fen_JpegDec *dec, fen_Image *image, const fen_RectInt32 *rect);
// Consumes the current MCU without keeping coefficients and advances.
FEN_API fen_Result fen_JpegDec_skipMCU(fen_JpegDec *dec);
// The second reader's hand-over at the start of an MCU row, for the
// one-component scans whose component has two block rows per MCU.
FEN_API fen_Result fen_JpegDec_nextMCULine(fen_JpegDec *dec, fen_Int32 reposition);
FEN_API fen_Result fen_JpegDec_clearFailsToRead(fen_JpegDec *dec);
// 1 when a scan that is read ran out of data or met an invalid code.
FEN_API fen_Int32 fen_JpegDec_failedToRead(const fen_JpegDec *dec);
// 1 when the first scan that is read is silent for good (its data ran out,
// or was damaged with no restart marker behind it): every MCU from the next
// one on decodes to zero coefficients, the same flat cell. 0 for NULL.
FEN_API fen_Int32 fen_JpegDec_exhausted(const fen_JpegDec *dec);
// From MCU (column, row) to the end of that row; ox, oy: where the picture's
// top-left pixel lands in image. FEN_ERROR_STATE for a row at or past mcus_y.
FEN_API fen_Result fen_JpegDec_readMCUScanlineAtPosition(fen_JpegDec *dec, fen_Image *image, fen_Int32 ox, fen_Int32 oy,
                                                         fen_Int32 column, fen_Int32 row);
FEN_API fen_Result fen_JpegDec_readMCUScanline(fen_JpegDec *dec, fen_Image *image, fen_Int32 ox, fen_Int32 oy);
FEN_API fen_Result fen_JpegDec_read(fen_JpegDec *dec, fen_Image *image, fen_Int32 ox, fen_Int32 oy);

// One MCU by random access through the map; needs mode 5 (pixels, use the
// map), else FEN_ERROR_STATE.
FEN_API fen_Result fen_JpegDec_readMCU(fen_JpegDec *dec, fen_Image *image, fen_Int32 ox, fen_Int32 oy, fen_Int32 column,
                                       fen_Int32 row);
// Every MCU whose cell, placed at (ox, oy) and turned by rotation, meets
// rect, by readMCU. FEN_ERROR_STATE for a rotation above 3.
FEN_API fen_Result fen_JpegDec_readMCUs(fen_JpegDec *dec, fen_Image *image, fen_Int32 ox, fen_Int32 oy,
                                        const fen_RectInt32 *rect);

// The coefficient path: quantised coefficients in natural order into one
// (grey) or three INT32 coefficient images, one image row per block row, a
// block as 64 values at 256 x block column, rotated losslessly by rotation.
// FEN_ERROR_PARAM for a first image of another format (readDCTCoeff: any
// image, or a width that is not a multiple of 64).
FEN_API fen_Result fen_JpegDec_decodeMCUDCTCoeff(fen_JpegDec *dec, fen_Image *images, const fen_RectInt32 *rect);
FEN_API fen_Result fen_JpegDec_readDCTCoeffMCUScanline(fen_JpegDec *dec, fen_Image *images, fen_Int32 ox, fen_Int32 oy);
FEN_API fen_Result fen_JpegDec_readDCTCoeff(fen_JpegDec *dec, fen_Image *images, fen_Int32 ox, fen_Int32 oy);

// Lists the restart points of the first scan (the stream at its data): on
// entry *count is the capacity of positions, on return the number found
// (0 when they did not fit or without restart interval); positions[0] is the
// start of the data. FEN_OK; FEN_ERROR_IO when the stream ends while a 0xFF
// is looked for. The stream position is kept.
FEN_API fen_Result fen_JpegDec_scanRestartPoint(fen_JpegDec *dec, fen_Uint32 *positions, fen_Int32 *count);
// The same, and *in_order (may be NULL) tells whether positions[t] starts
// interval t for every t listed: 1 when the markers run RST0, RST1, ...
// (modulo 8) and their intervals are the first scan's, or fewer when the
// data end before an end marker (a file cut short); 0 when a marker is
// lost, damaged or made up, when the list did not fit, and without restart
// interval. Damage inside an interval leaves the points in order.
FEN_API fen_Result fen_JpegDec_scanRestartPointInOrder(fen_JpegDec *dec, fen_Uint32 *positions, fen_Int32 *count,
                                                       fen_Int32 *in_order);
// The first scan's reader 1 continues at stream byte position.
FEN_API fen_Result fen_JpegDec_setStreamPosition(fen_JpegDec *dec, fen_Uint32 position);

// A clone decodes the same image from its own stream, for strips of MCU rows
// that start at restart points. It holds one MCU of blocks, the
// quantisation tables and a scan decoder for each scan that was set up
// (about 12 KiB for a sequential file), and shares the transform constants
// and the Huffman tables, which decoding only reads: it must be closed before
// dec reads another header or is reinitialised. FEN_OK; FEN_ERROR_MALLOC
// (the clone holds only memory of its own and can be closed).
FEN_API fen_Result fen_JpegDec_makeJpegDecClone(fen_JpegDec *clone, const fen_JpegDec *dec, fen_IStream *stream);
FEN_API fen_Result fen_JpegDec_closeJpegDecClone(fen_JpegDec *clone);
FEN_API fen_Result fen_JpegDec_init_sub(fen_JpegDec *clone, const fen_JpegDec *dec, fen_IStream *stream);
FEN_API fen_Result fen_JpegDec_free_sub(fen_JpegDec *clone);
// Points each of count table pointers of the clone at the clone's pool table
// with the index dec's pointer has in dec's pool; NULL stays NULL. FEN_OK;
// FEN_ERROR_PARAM for NULL arguments.
FEN_API fen_Result fen_JpegDec_init_huffman(fen_JpegDec *clone, const fen_JpegHuffmanDec **clone_tables,
                                            fen_Int32 count, const fen_JpegDec *dec,
                                            const fen_JpegHuffmanDec *const *dec_tables);

FEN_EXTERN_C_END
