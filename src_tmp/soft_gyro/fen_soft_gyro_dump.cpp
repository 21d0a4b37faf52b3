// SoftGyro tracker: the feature-data dump and its reload.
#include <string.h>

#include "fen_check.h"
#include "soft_gyro/fen_soft_gyro.h"
#include "soft_gyro/fen_soft_gyro_internal.h"

namespace {

constexpr fen_Int32 kInt = 4;

fen_Int64 round4(fen_Int64 v) { return (v + 3) & ~(fen_Int64)3; }

// The coarsest base level, which the dump carries as UINT8 pixels.
const fen_Image *coarsestBase(const fen_SoftGyro *sg) { return &sg->base_pyramid[sg->reso_num - 1]; }

fen_Result dumpSize(const fen_SoftGyro *sg, fen_Int32 with_image, fen_Int64 *p_size) {
  fen_Int64 size = FEN_SOFT_GYRO_DUMP_HEADER_SIZE + kInt;
  fen_Int32 part = 0;
  for (fen_Int32 k = 0; k < sg->reso_num; ++k) {
    const fen_Result r = fen_SoftGyroFPList_getDumpSize(&sg->fp_lists[k], &part);
    if (FEN_IS_ERROR(r)) return r;
    size += kInt + part;
  }
  size += 2 * kInt;
  if (sg->full_enabled) {
    const fen_Result r = fen_SoftGyroFPList_getDumpSize(&sg->full_list, &part);
    if (FEN_IS_ERROR(r)) return r;
    size += kInt + part;
  }
  if (with_image) {
    const fen_Image *c = coarsestBase(sg);
    if (c->format != FEN_IMAGE_FORMAT_UINT8) return FEN_ERROR_UNSUPPORTED;
    size += round4((fen_Int64)c->width * c->height);
  }
  *p_size = size;
  return size > 0x7FFFFFFF ? FEN_ERROR_PARAM : FEN_OK;
}

struct Writer {
  fen_Uint8 *p;
  void put(fen_Int32 v) {
    memcpy(p, &v, kInt);
    p += kInt;
  }
};

// Bounds-checked reading of a dump.
struct Reader {
  const fen_Uint8 *p;
  fen_Int64 left;
  bool get(fen_Int32 *v) {
    if (left < kInt) return false;
    memcpy(v, p, kInt);
    p += kInt, left -= kInt;
    return true;
  }
  const fen_Uint8 *take(fen_Int64 n) {
    if (n < 0 || left < n) return nullptr;
    const fen_Uint8 *q = p;
    p += n, left -= n;
    return q;
  }
};

// One point list of the dump: its count and records, every record accepted
// by the kernel and its point inside a w x h image (4 .. size - 5).
bool checkList(Reader *rd, const fen_SoftGyroBlock &tbl, fen_Int32 w, fen_Int32 h, fen_Int32 *p_count,
               const fen_Uint8 **p_records) {
  fen_Int32 count;
  const fen_Int32 size = tbl.getPackedSize();
  if (!rd->get(&count) || count < 0 || count > rd->left / size) return false;
  const fen_Uint8 *rec = rd->take((fen_Int64)count * size);
  fen_SoftGyroBlockHybrid scratch;
  for (fen_Int32 i = 0; i < count; ++i) {
    fen_Int32 x, y, q;
    if (FEN_IS_ERROR(tbl.unpack(&scratch, &x, &y, &q, rec + (size_t)i * size))) return false;
    if (x < 4 || x > w - 5 || y < 4 || y > h - 5) return false;
  }
  *p_count = count;
  *p_records = rec;
  return true;
}

}  // namespace

extern "C" {

fen_Result fen_SoftGyro_getFeatDataSize(fen_SoftGyro *sg, fen_Int32 *p_size, fen_Int32 with_image) {
  FEN_REQUIRE(sg != nullptr && p_size != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(sg->state == 2, FEN_ERROR_STATE);
  fen_Int64 size = 0;
  const fen_Result ret = dumpSize(sg, with_image, &size);
  if (!FEN_IS_ERROR(ret)) *p_size = (fen_Int32)size;
  return ret;
}

fen_Result fen_SoftGyro_dumpFeatData(fen_SoftGyro *sg, void *p_buf, fen_Int32 size, fen_Int32 with_image) {
  FEN_REQUIRE(sg != nullptr && p_buf != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(sg->state == 2, FEN_ERROR_STATE);
  fen_Int64 need = 0;
  fen_Result ret = dumpSize(sg, with_image, &need);
  if (FEN_IS_ERROR(ret)) return ret;
  FEN_REQUIRE(size >= need, FEN_ERROR_PARAM);
  Writer wr = {static_cast<fen_Uint8 *>(p_buf)};
  const fen_Int32 head[6] = {FEN_SOFT_GYRO_DUMP_MAGIC, sg->width,  sg->height, sg->base_pyramid[0].width,
                             sg->base_pyramid[0].height, sg->block_type};
  for (fen_Int32 v : head) wr.put(v);
  wr.put(sg->reso_num);
  fen_Int32 part = 0;
  for (fen_Int32 k = 0; k <= sg->reso_num; ++k) {
    if (k == sg->reso_num) {
      wr.put(sg->full_enabled);
      if (!sg->full_enabled) break;
    }
    const fen_SoftGyroFPList *l = k < sg->reso_num ? &sg->fp_lists[k] : &sg->full_list;
    wr.put(l->num);
    ret |= fen_SoftGyroFPList_dumpPacked(l, wr.p);
    ret |= fen_SoftGyroFPList_getDumpSize(l, &part);
    wr.p += part;
  }
  wr.put(with_image ? 1 : 0);
  if (with_image) {
    const fen_Image *c = coarsestBase(sg);
    for (fen_Int32 y = 0; y < c->height; ++y, wr.p += c->width) memcpy(wr.p, fen_sg::row(c, y), (size_t)c->width);
    memset(wr.p, 0, (size_t)(round4((fen_Int64)c->width * c->height) - (fen_Int64)c->width * c->height));
  }
  return ret;
}

fen_Result fen_SoftGyro_loadFeatData(fen_SoftGyro *sg, const void *p_buf, fen_Int32 size) {
  FEN_REQUIRE(sg != nullptr && p_buf != nullptr && size >= 0, FEN_ERROR_PARAM);
  FEN_REQUIRE(sg->state == 1 || sg->state == 2, FEN_ERROR_STATE);
  const fen_Int32 n = sg->reso_num;
  fen_SoftGyroBlock tbl;
  FEN_REQUIRE(!FEN_IS_ERROR(fen_SoftGyroBlock_getFuncTbl(&tbl, sg->block_type)), FEN_ERROR_PARAM);
  // Everything is checked before anything changes.
  Reader rd = {static_cast<const fen_Uint8 *>(p_buf), size};
  fen_Int32 head[7], counts[32], full_flag, full_count = 0, image_flag;
  const fen_Uint8 *records[32], *full_records = nullptr, *pixels = nullptr;
  const fen_Image *c = coarsestBase(sg);
  for (fen_Int32 &v : head) FEN_REQUIRE(rd.get(&v), FEN_ERROR_PARAM);
  FEN_REQUIRE(head[0] == FEN_SOFT_GYRO_DUMP_MAGIC && head[1] == sg->width && head[2] == sg->height &&
                  head[3] == sg->base_pyramid[0].width && head[4] == sg->base_pyramid[0].height &&
                  head[5] == sg->block_type && head[6] == n && n <= 32,
              FEN_ERROR_PARAM);
  for (fen_Int32 k = 0; k < n; ++k)
    FEN_REQUIRE(checkList(&rd, tbl, sg->base_pyramid[k].width, sg->base_pyramid[k].height, &counts[k], &records[k]),
                FEN_ERROR_PARAM);
  FEN_REQUIRE(rd.get(&full_flag), FEN_ERROR_PARAM);
  if (full_flag) FEN_REQUIRE(checkList(&rd, tbl, sg->width, sg->height, &full_count, &full_records), FEN_ERROR_PARAM);
  FEN_REQUIRE(rd.get(&image_flag), FEN_ERROR_PARAM);
  if (image_flag) FEN_REQUIRE((pixels = rd.take((fen_Int64)c->width * c->height)) != nullptr, FEN_ERROR_PARAM);
  // Only the padding to a multiple of 4 may follow.
  FEN_REQUIRE(rd.left < 4 && round4(size - rd.left) == size, FEN_ERROR_PARAM);

  fen_Result ret = FEN_OK;
  for (fen_Int32 k = 0; k < n; ++k) ret |= fen_SoftGyroFPList_loadPacked(&sg->fp_lists[k], counts[k], records[k], sg->block_type);
  sg->full_enabled = full_flag != 0;
  if (full_flag) {
    ret |= fen_SoftGyroFPList_loadPacked(&sg->full_list, full_count, full_records, sg->block_type);
    if (sg->full_lsm.solver == nullptr) {
      ret |= fen_MILsm_init(&sg->full_lsm, sg->full_lsm_type, 2);
      ret |= fen_MILsm_setCameraParam(&sg->full_lsm, sg->width, sg->height, sg->view_angle);
    }
  } else {
    ret |= fen_SoftGyroFPList_clear(&sg->full_list);
  }
  if (image_flag) {
    fen_Image *base = &sg->base_pyramid[n - 1];
    const fen_Int32 w = base->width, h = base->height;
    ret |= fen_Image_init(base, w, h, nullptr, FEN_IMAGE_FORMAT_UINT8);
    if (!FEN_IS_ERROR(ret)) {
      for (fen_Int32 y = 0; y < h; ++y) memcpy(fen_sg::row(base, y), pixels + (size_t)y * w, (size_t)w);
      ret |= fen_Image_copy(&sg->ref_image, base);
    }
  }
  fen_Mvec8Real_setIdentity(&sg->mvec);
  sg->full_valid = 0;
  // A list the arena could not hold leaves no usable base.
  sg->state = FEN_IS_ERROR(ret) ? 1 : 2;
  return ret;
}

}  // extern "C"
