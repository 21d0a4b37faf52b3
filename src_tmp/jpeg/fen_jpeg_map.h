// fen_JpegMap: where each scan header of one JPEG file lies and, for every
// group of `group_size` consecutive MCUs in raster order, the entropy state
// at the group's first MCU (each scan's bit position, the DC predictors, the
// other scans' end-of-band runs), so that a decoder can start at any group
// without decoding what lies before it. The map can be kept in a small
// "JPM1" file of its own:
//
//   "JPM1", width (4), height (4), MCU width (1), MCU height (1),
//   components (1), scan count n (4), n scan positions (4 each),
//   group size (4), then per group and per scan j: a bit-position delta,
//   and for j = 0 one DC delta per component, for j > 0 one run value.
//
// All multi-byte fields are big-endian. Bit-position deltas (from the same
// scan's position in the group before, the first group from 0) take 2 bytes
// up to 0xFFFE, else 0xFFFF and 4 bytes; runs take 1 byte up to 254, else
// 0xFF and 2 bytes up to 0xFFFE, else 0xFFFF and 4 bytes; DC
// deltas take one signed byte within +-127, else 0x80 and 2 bytes within
// +-32767, else 0x8000 and 4 bytes.
#pragma once

#include "fen_heap2.h"
#include "jpeg/fen_stream.h"

FEN_EXTERN_C_BEGIN

#define FEN_JPEG_MAP_MAX_COMPONENTS 3

typedef struct fen_JpegMapGroup {
  fen_Int32 *bitpos;  // scan_count stream bit positions, one per scan
  fen_Int32 *runs;    // scan_count end-of-band runs (entry 0 unused)
  // DC predictors: the first scan's by scan component, then, in slots it
  // leaves, those of the later scans that read DC differences (a file
  // whose DC is coded component by component)
  fen_Int32 dc[FEN_JPEG_MAP_MAX_COMPONENTS];
} fen_JpegMapGroup;

typedef struct fen_JpegMap {
  fen_Int32 offset;  // added to scan positions (bytes) and decoder bit positions (x 8)
  fen_Int32 width, height;
  fen_Int32 mcu_width, mcu_height;
  fen_Int32 components;  // at most 3
  fen_Int32 scan_cap, scan_count;
  fen_Int32 *scan_pos;   // stream byte positions of the SOS markers
  fen_Int32 group_size;  // MCUs per group
  fen_Int32 mcus_per_row, mcu_rows, group_count;
  fen_JpegMapGroup *groups;
  fen_JpegMapGroup *cur;  // next group to fill, or the group last positioned in
  fen_Int32 position;     // filling: MCUs left in the group; -1 after begin
  fen_Int32 *bitpos_store;
  fen_Int32 *runs_store;
  void *dec;  // the decoder saved from and restored into (NULL for the encoder)
  fen_Heap2 *heap;
} fen_JpegMap;

// Every field 0 or NULL, heap recorded. FEN_OK; FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_construct_JpegMap(fen_JpegMap *map, fen_Heap2 *heap);
// fen_JpegMap_init(map, 0, 0, 0, 0, 0).
FEN_API fen_Result fen_destruct_JpegMap(fen_JpegMap *map);
// Frees the scan positions, groups and stores and clears every field but
// offset and heap; stores the geometry when width, height, mcu_width and
// mcu_height are all non-zero (else it stays 0). FEN_OK; FEN_ERROR_PARAM for
// NULL or, nothing stored beyond the release, for a negative size or more
// than 3 components.
FEN_API fen_Result fen_JpegMap_init(fen_JpegMap *map, fen_Int32 width, fen_Int32 height, fen_Int32 mcu_width,
                                    fen_Int32 mcu_height, fen_Int32 components);
// Sets offset. FEN_OK; FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_JpegMap_setOffsetForEnc(fen_JpegMap *map, fen_Int32 offset);
// Room for count scan positions (zeroed), none recorded. FEN_OK;
// FEN_ERROR_PARAM for NULL or a negative count; FEN_ERROR_MALLOC when the
// array cannot be had (the map then holds none, scan_cap 0).
FEN_API fen_Result fen_JpegMap_allocScanPos(fen_JpegMap *map, fen_Int32 count);
// Appends position + offset. FEN_OK; FEN_ERROR_STATE when the room is used
// up (nothing recorded); FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_JpegMap_addScanPos(fen_JpegMap *map, fen_Int32 position);
// The recorded position of scan index, or -1 outside 0 .. scan_count - 1.
FEN_API fen_Int32 fen_JpegMap_scanPos(const fen_JpegMap *map, fen_Int32 index);
// Sets group_size and the derived counts, allocates the group records and
// both stores (zeroed) and points group g into them at g x scan_count.
// FEN_OK; FEN_ERROR_STATE without a recorded scan position or without a
// geometry; FEN_ERROR_PARAM for NULL, a group size below 1, or a group or
// store count that does not fit 32 bits; FEN_ERROR_MALLOC when a block cannot
// be had (what was had stays attached until the next init).
FEN_API fen_Result fen_JpegMap_allocMCUGroup(fen_JpegMap *map, fen_Int32 group_size);
// cur = first group, dec recorded, position -1. FEN_OK; FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_JpegMap_begin(fen_JpegMap *map, void *dec);
// The encoder's per-MCU call: when the MCU starts a group, every scan's
// bitpos gets bit_position, dc the three predictors and runs[i] for i > 0
// the values of runs. FEN_OK; FEN_ERROR_PARAM for NULL arguments;
// FEN_ERROR_STATE, nothing stored, when every group is already filled or no
// group was allocated.
FEN_API fen_Result fen_JpegMap_saveState4Enc(fen_JpegMap *map, fen_Int32 bit_position, const fen_Int16 *dc,
                                             const fen_Int32 *runs);
// The decoder's per-MCU call while filling, before each MCU: when the MCU
// starts a group, every scan's bitpos gets its first reader's bit position
// (+ 8 x offset), dc the first predictor triples of the scans that read DC
// differences (see fen_JpegMapGroup) and runs[i] for i > 0 scan i's first
// end-of-band run. FEN_OK; FEN_ERROR_PARAM without a decoder;
// FEN_ERROR_STATE, nothing stored, when every group is filled.
FEN_API fen_Result fen_JpegMap_saveState(fen_JpegMap *map);
// Positions the decoder of the map to decode MCU (x, y) next: forward in
// the group it stands in by skipping MCUs, into the next group by going on,
// else by restoring the group's state (reader positions, the DC predictors,
// the other scans' runs, restart countdowns) and skipping to the MCU.
// FEN_OK; FEN_ERROR_PARAM without a decoder or groups, or for an MCU outside
// the image.
FEN_API fen_Result fen_JpegMap_loadState(fen_JpegMap *map, fen_Int32 x, fen_Int32 y);
// Byte positions between which the entropy-coded data covering rect lies:
// with two or more scans the smallest first-group position of all scans and
// 0x7FFFFFFF; with one scan the positions of the groups holding the rect's
// first and (past its) last MCU row. FEN_OK; FEN_ERROR_PARAM for NULL
// arguments; FEN_ERROR_STATE without groups (start and end unchanged).
FEN_API fen_Result fen_JpegMap_getPosition(const fen_JpegMap *map, const fen_RectInt32 *rect, fen_Int32 *start,
                                           fen_Int32 *end);
// Writes the "JPM1" file. FEN_OK; FEN_ERROR_IO at the first write that does
// not take all its bytes; FEN_ERROR_PARAM for NULL; FEN_ERROR_STATE without
// groups or with a geometry the file cannot hold (MCU size above 255).
FEN_API fen_Result fen_JpegMap_write(const fen_JpegMap *map, fen_OStream *stream);
// Reads a "JPM1" file: init with its geometry, the scan positions through
// addScanPos (so offset is added), allocMCUGroup, and the group records
// summed back from the deltas. FEN_OK; FEN_ERROR_PARAM for NULL, a wrong
// magic, or a header out of range (a size above 0x7FFFFFFF, more than 3
// components, no geometry, a group size below 1); FEN_ERROR_IO for a file
// that ends early; the allocation errors. On failure the map holds what was
// read so far and must be initialised again before use.
FEN_API fen_Result fen_JpegMap_read(fen_JpegMap *map, fen_IStream *stream);

FEN_EXTERN_C_END
