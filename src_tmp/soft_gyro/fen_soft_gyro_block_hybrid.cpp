// SoftGyro block kernel Hybrid (block matching or ICIA per point) and the
// kernel table.
#include <string.h>

#include "fen_check.h"
#include "soft_gyro/fen_soft_gyro_block.h"

namespace {

using Record = fen_SoftGyroBlockHybrid;

// The five slots of every table type.
const fen_SoftGyroBlock kTables[] = {
    {fen_SoftGyroBlockICIA7x7_init, fen_SoftGyroBlockICIA7x7_alignment, fen_SoftGyroBlockICIA7x7_getPackedSize,
     fen_SoftGyroBlockICIA7x7_pack, fen_SoftGyroBlockICIA7x7_unpack},
    {fen_SoftGyroBlockBM7x7_init, fen_SoftGyroBlockBM7x7_alignment, fen_SoftGyroBlockBM7x7_getPackedSize,
     fen_SoftGyroBlockBM7x7_pack, fen_SoftGyroBlockBM7x7_unpack},
    {fen_SoftGyroBlockHybrid_init, fen_SoftGyroBlockHybrid_alignment, fen_SoftGyroBlockHybrid_getPackedSize,
     fen_SoftGyroBlockHybrid_pack, fen_SoftGyroBlockHybrid_unpack},
    {fen_SoftGyroBlockBM7x7_init, fen_SoftGyroBlockBM7x7_alignmentWithRel, fen_SoftGyroBlockBM7x7_getPackedSize,
     fen_SoftGyroBlockBM7x7_pack, fen_SoftGyroBlockBM7x7_unpack},
    {fen_SoftGyroBlockHybrid_init2, fen_SoftGyroBlockHybrid_alignment, fen_SoftGyroBlockHybrid_getPackedSize,
     fen_SoftGyroBlockHybrid_pack, fen_SoftGyroBlockHybrid_unpack},
};
constexpr fen_Int32 kNumTables = (fen_Int32)(sizeof kTables / sizeof kTables[0]);

// A kind a Hybrid record may hold: ICIA7x7 (0), BM7x7 (1), BM7x7 with
// confidence (3).
bool isInnerKind(fen_Int32 kind) { return kind == 0 || kind == 1 || kind == 3; }

fen_Result initAs(void *p_record, const fen_Image *p_image, fen_Int32 x, fen_Int32 y, fen_Int32 strength,
                  fen_Int32 kind) {
  FEN_REQUIRE(p_record != nullptr, FEN_ERROR_PARAM);
  Record *rec = static_cast<Record *>(p_record);
  rec->kind = kind;
  rec->funcs = kTables[kind];
  return rec->funcs.init(&rec->inner, p_image, x, y, strength);
}

}  // namespace

extern "C" {

fen_Result fen_SoftGyroBlock_getFuncTbl(fen_SoftGyroBlock *p_tbl, fen_Int32 type) {
  FEN_REQUIRE(p_tbl != nullptr, FEN_ERROR_PARAM);
  memset(p_tbl, 0, sizeof *p_tbl);
  if (type < 0 || type >= kNumTables) return FEN_ERROR_PARAM;
  *p_tbl = kTables[type];
  return FEN_OK;
}

fen_Result fen_SoftGyroBlockHybrid_init(void *p_record, const fen_Image *p_image, fen_Int32 x, fen_Int32 y,
                                        fen_Int32 strength) {
  return initAs(p_record, p_image, x, y, strength, strength < 31 ? 1 : 0);
}

fen_Result fen_SoftGyroBlockHybrid_init2(void *p_record, const fen_Image *p_image, fen_Int32 x, fen_Int32 y,
                                         fen_Int32 strength) {
  return initAs(p_record, p_image, x, y, strength, strength < 51 ? 3 : 0);
}

fen_Result fen_SoftGyroBlockHybrid_alignment(void *p_record, const fen_Image *p_image, fen_Int32 *p_x, fen_Int32 *p_y,
                                             const fen_Int32 *p_radius, fen_Int32 *p_quality) {
  FEN_REQUIRE(p_record != nullptr && p_x != nullptr && p_y != nullptr && p_radius != nullptr, FEN_ERROR_PARAM);
  Record *rec = static_cast<Record *>(p_record);
  // The kind picks the kernel from the fixed tables, never through the
  // record's own pointers, so a record of another type cannot redirect it.
  if (!isInnerKind(rec->kind)) {
    *p_x = *p_y = FEN_SOFT_GYRO_POS_LOST;
    return FEN_OK;
  }
  const fen_Int32 *radius = rec->kind == 0 ? &p_radius[0] : &p_radius[1];
  return kTables[rec->kind].alignment(&rec->inner, p_image, p_x, p_y, radius, p_quality);
}

fen_Int32 fen_SoftGyroBlockHybrid_getPackedSize(void) { return FEN_SOFT_GYRO_BLOCK_HYBRID_PACKED_SIZE; }

fen_Result fen_SoftGyroBlockHybrid_pack(const void *p_record, void *p_buf, fen_Int32 x, fen_Int32 y,
                                        fen_Int32 quality) {
  const Record *rec = static_cast<const Record *>(p_record);
  fen_Uint8 *b = static_cast<fen_Uint8 *>(p_buf);
  memcpy(b, &rec->kind, sizeof rec->kind);
  memset(b + 4, 0, FEN_SOFT_GYRO_BLOCK_ICIA7X7_PACKED_SIZE);
  if (!isInnerKind(rec->kind)) return FEN_ERROR_PARAM;
  return kTables[rec->kind].pack(&rec->inner, b + 4, x, y, quality);
}

fen_Result fen_SoftGyroBlockHybrid_unpack(void *p_record, fen_Int32 *p_x, fen_Int32 *p_y, fen_Int32 *p_quality,
                                          const void *p_buf) {
  const fen_Uint8 *b = static_cast<const fen_Uint8 *>(p_buf);
  fen_Int32 kind;
  memcpy(&kind, b, sizeof kind);
  if (!isInnerKind(kind)) return FEN_ERROR_PARAM;
  Record *rec = static_cast<Record *>(p_record);
  const fen_Result ret = kTables[kind].unpack(&rec->inner, p_x, p_y, p_quality, b + 4);
  if (FEN_IS_ERROR(ret)) return ret;
  rec->kind = kind;
  rec->funcs = kTables[kind];
  return FEN_OK;
}

}  // extern "C"
