// The engine record behind a fennic_Pressjet handle and the calls its parts
// share. The record embeds the build's worker pool, so only this folder's
// per-build units include it.
#pragma once

#include "concurrent/fen_pel.h"
#include "image/fen_image.h"
#include "interface/fen_pressjet_blocks.h"
#include "interface/fennic_pressjet.h"
#include "jpeg/fen_exif.h"
#include "jpeg/fen_image_size_expander.h"
#include "jpeg/fen_image_size_reducer.h"
#include "jpeg/fen_istream_file.h"
#include "jpeg/fen_jpeg_dec.h"
#include "jpeg/fen_jpeg_drawer.h"
#include "jpeg/fen_jpeg_enc.h"
#include "jpeg/fen_ostream_file.h"
#include "jpeg/fen_stream_memory.h"

FEN_EXTERN_C_BEGIN

// States of the record.
#define FEN_PRESSJET_ZEROED 0
#define FEN_PRESSJET_IDLE 1
#define FEN_PRESSJET_FUNCTION_SET 2
#define FEN_PRESSJET_DECODE_STARTED 3
#define FEN_PRESSJET_DECODING 4
#define FEN_PRESSJET_DECODED 5
#define FEN_PRESSJET_ENCODE_STARTED 6
#define FEN_PRESSJET_ENCODING 7
#define FEN_PRESSJET_ENCODED 8
#define FEN_PRESSJET_STOPPING 9

// Input and output kinds.
#define FEN_PRESSJET_KIND_NONE 0
#define FEN_PRESSJET_KIND_FILE 1
#define FEN_PRESSJET_KIND_MEMORY 2
#define FEN_PRESSJET_KIND_IMAGE 3

// Thumbnail phases.
#define FEN_PRESSJET_THUMB_NONE 0
#define FEN_PRESSJET_THUMB_REQUESTED 1
#define FEN_PRESSJET_THUMB_WRITTEN 2
#define FEN_PRESSJET_THUMB_BEHIND 3

#define FEN_PRESSJET_PATH_SIZE 512
#define FEN_PRESSJET_THUMB_QUALITY 179
#define FEN_PRESSJET_THUMB_LIMIT 65535
#define FEN_PRESSJET_PROGRESS_DONE 0x8000

// One piece of the encoded file held in memory.
typedef struct fen_PressjetChunk {
  fen_Uint8 *data;
  fen_Int32 length;
  fen_Int32 owned;  // the block is the engine's, freed when handed over
} fen_PressjetChunk;

typedef struct fen_PressjetEncodeTask fen_PressjetEncodeTask;

typedef struct fen_PressjetEngine {
  fen_Int32 state;
  fen_JpegDec dec;
  fen_JpegEnc enc;
  fen_Exif exif[5];
  fen_Exif *exif_table[5];  // the IFD list handed to the EXIF calls
  fen_Int32 tiff_big_endian;
  fen_Uint8 makernote_requested;
  fen_Uint8 thumb_phase;
  fen_Int32 thumb_box_width, thumb_box_height;
  fen_Int32 thumb_size;
  fen_ImageSizeReducer thumb_reducer;
  fen_ImageSizeExpander thumb_expander;
  fen_Image thumb_image;
  fen_Int32 thumb_quality;
  fen_Int32 app_count;
  fen_JpegDrawer drawer;
  fen_IStreamFile in_file;
  fen_OStreamFile out_file;
  fen_IStreamMemory in_memory;
  fen_OStreamMemory out_memory;
  fen_IStream *in;
  fen_OStream *out;
  fen_Int32 function;
  fen_Int32 format;
  fennic_JpegDecodeParam dec_param;
  fennic_JpegEncodeParam enc_param;
  char in_path[FEN_PRESSJET_PATH_SIZE];
  char out_path[FEN_PRESSJET_PATH_SIZE];
  const void *in_data;
  fen_Int32 in_size;
  void *out_data;
  fen_Int32 out_size;
  fen_Int32 out_owned;
  fen_Image in_image, out_image;
  fen_Int32 in_kind, out_kind;
  fen_RectInt32 target;
  // Process driver's working fields.
  fen_Int32 direct, direct_x, direct_y;
  fen_Int32 mcu_cols, mcu_rows, mcu_col, mcu_row, mcu_budget, mcu_total;
  fen_Int32 progress, progress_step;
  fen_Uint32 dither[4];
  fen_Env env;
  fen_Int32 restart_interval;
  fen_Int32 strips;  // planned by start
  // The worker pool lives in the arena: this build's pool record alone is
  // larger than the engine's area. NULL when it could not be had (the strips
  // then run on the caller's thread).
  fen_Pel *pel;
  fen_PressjetEncodeTask *enc_tasks;
  fen_PressjetChunk *chunks;
  fen_Int32 chunk_count;
  fen_Uint32 *restart_points;  // one entry per MCU row of the frame
  fen_Int32 restart_count;
  fen_Int32 out_total;      // bytes of the encoded file held in chunks
  fen_Int32 output_handed;  // getOutputData handed the engine's blocks over
  fen_Int32 output_failed;  // the encode failed: no size, no bytes to hand over
  // The engine's own output: its stream, which begins in the output buffer
  // and spills into arena blocks, so that a header of any size fits.
  fen_PressjetBlockSource out_source;
  fen_PressjetBlockStream out_blocks;
} fen_PressjetEngine;

// The record of a handle address, or NULL.
static inline fen_PressjetEngine *fen_Pressjet_engine(fennic_Pressjet *handle) {
  return handle != NULL ? *handle : NULL;
}
static inline fen_Int32 fen_Pressjet_isEncode(fen_Int32 function) {
  return function == FENNIC_PRESSJET_ENCODE || function == FENNIC_PRESSJET_ENCODE_EXIF ||
         function == FENNIC_PRESSJET_ENCODE_THUMBNAIL;
}
static inline fen_Int32 fen_Pressjet_isDecode(fen_Int32 function) {
  return function == FENNIC_PRESSJET_DECODE || function == FENNIC_PRESSJET_DECODE_EXIF ||
         function == FENNIC_PRESSJET_DECODE_HEADER;
}

// Where a decoded picture lies in an output box.
typedef struct fen_PressjetFit {
  fen_Int32 width, height;      // the area the picture covers
  fen_Int32 offset_x, offset_y;  // its place in the box, even
} fen_PressjetFit;

// The fit of a frame_width x frame_height picture, cut to target when its
// right and bottom are above 0 (clamped to the frame), shown uniformly
// scaled in quarter turns `rotation` in a box_width x box_height box; the
// centring follows an output image of out_width x out_height. 4:2:0 formats
// get even sides, 4:2:2 formats an even width. FEN_OK; FEN_ERROR_PARAM for
// NULL, a side of 0 or less or a target that clamps to nothing.
FEN_API fen_Result fen_Pressjet_fitSize(fen_Int32 frame_width, fen_Int32 frame_height, const fen_RectInt32 *target,
                                        fen_Int32 rotation, fen_Int32 format, fen_Int32 box_width,
                                        fen_Int32 box_height, fen_Int32 out_width, fen_Int32 out_height,
                                        fen_PressjetFit *fit);
// The Q15 share of a frame's MCUs (frame_width x frame_height pixels in MCUs
// of mcu_width x mcu_height) that an output of out_width x out_height uses
// when the frame is placed at Q15 offsets with Q15 scales, rotated by
// rotation degrees (0, 90, 180, 270) and clipped to rect. 0 for scales of 0
// or less, frame sides of 0 or less or a NULL rect.
FEN_API fen_Int32 fen_Pressjet_decodeAreaRatio(fen_Int32 out_width, fen_Int32 out_height, fen_Int32 frame_width,
                                               fen_Int32 frame_height, fen_Int32 mcu_width, fen_Int32 mcu_height,
                                               fen_Int32 scale_x, fen_Int32 scale_y, fen_Int64 offset_x,
                                               fen_Int64 offset_y, fen_Int32 rotation, const fen_RectInt32 *rect);

// Decoding (fennic_pressjet_decode.cpp): start opens the input and reads
// the header; process decodes; stop closes.
// The 0th IFD's entries that EXIF requires of a JPEG file and the caller
// did not give (XResolution and YResolution 72, ResolutionUnit inch,
// YCbCrPositioning centred), then the IFD's entries in ascending tag order.
// FEN_OK or the first fen_Exif_setEntry error.
fen_Result fen_Pressjet_addRequiredTags(fen_PressjetEngine *e);
fen_Result fen_Pressjet_startDecode(fen_PressjetEngine *e);
fen_Result fen_Pressjet_processDecode(fen_PressjetEngine *e);
fen_Result fen_Pressjet_stopDecode(fen_PressjetEngine *e);

// Initialises the encoder and begins it with the engine's format, input
// size, encode parameters and restart interval (quality and APPn count as
// given). The encoder's result.
fen_Result fen_Pressjet_beginEncoder(fen_PressjetEngine *e, fen_Int32 width, fen_Int32 height, fen_Int32 quality,
                                     fen_Int32 restart_interval, fen_Int32 app_count);
// Thumbnail image of the current request: size and placement of the input
// in it, the black fill and the reduction or enlargement (reducer and
// expander constructed here; fen_Pressjet_dropThumbnail releases them).
fen_Result fen_Pressjet_makeThumbnail(fen_PressjetEngine *e, fen_Int32 clear);
void fen_Pressjet_dropThumbnail(fen_PressjetEngine *e);
// Frees the output chunk list (the engine's blocks in it too).
void fen_Pressjet_freeChunks(fen_PressjetEngine *e);

FEN_EXTERN_C_END
