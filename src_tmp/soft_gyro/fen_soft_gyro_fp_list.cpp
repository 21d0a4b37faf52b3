// SoftGyro feature point lists: building, copying and the packed form.
#include <string.h>

#include <initializer_list>

#include "fen_check.h"
#include "soft_gyro/fen_soft_gyro_fp_list.h"
#include "soft_gyro/fen_soft_gyro_internal.h"

namespace {

using List = fen_SoftGyroFPList;

// Zeroed arrays for n >= 1 points. FEN_ERROR_MALLOC with the list cleared.
fen_Result allocate(List *l, fen_Int32 n) {
  bool ok = true;
  for (fen_Int32 **p : {&l->x, &l->y, &l->pos_x, &l->pos_y, &l->quality, &l->inlier})
    ok = ok && (*p = fen_sg::allocZeroed<fen_Int32>(l->p_env, n)) != nullptr;
  ok = ok && (l->history = fen_sg::allocZeroed<fen_Int32>(l->p_env, 2 * (fen_Int64)n)) != nullptr;
  ok = ok && (l->blocks = fen_sg::allocZeroed<fen_Uint8>(l->p_env, (fen_Int64)n * FEN_SOFT_GYRO_BLOCK_RECORD_SIZE)) != nullptr;
  if (ok) return FEN_OK;
  return fen_SoftGyroFPList_clear(l) | FEN_ERROR_MALLOC;
}

}  // namespace

extern "C" {

fen_Result fen_construct_SoftGyroFPList(fen_SoftGyroFPList *list, fen_Env *env) {
  FEN_REQUIRE(list != nullptr, FEN_ERROR_PARAM);
  memset(list, 0, sizeof *list);
  list->p_env = env;
  return fen_SoftGyroBlock_getFuncTbl(&list->funcs, 2);
}

fen_Result fen_destruct_SoftGyroFPList(fen_SoftGyroFPList *list) {
  FEN_REQUIRE(list != nullptr, FEN_ERROR_PARAM);
  return fen_SoftGyroFPList_clear(list);
}

fen_Result fen_SoftGyroFPList_clear(fen_SoftGyroFPList *list) {
  FEN_REQUIRE(list != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = FEN_OK;
  list->num = 0;
  for (fen_Int32 **p : {&list->x, &list->y, &list->pos_x, &list->pos_y, &list->quality, &list->inlier, &list->history})
    ret |= fen_sg::freeArray(list->p_env, p);
  ret |= fen_sg::freeArray(list->p_env, &list->blocks);
  return ret;
}

fen_Result fen_SoftGyroFPList_set(fen_SoftGyroFPList *list, const fen_FeatPntList *p_feat, const fen_Image *p_image,
                                  fen_Int32 block_type) {
  FEN_REQUIRE(list != nullptr && p_feat != nullptr && fen_sg::isPlaneImage(p_image, FEN_IMAGE_FORMAT_UINT8),
              FEN_ERROR_PARAM);
  fen_Result ret = fen_SoftGyroFPList_clear(list);
  ret |= fen_SoftGyroBlock_getFuncTbl(&list->funcs, block_type);
  if (FEN_IS_ERROR(ret)) return ret;
  const fen_Int32 n = p_feat->num;
  if (n <= 0) return ret;
  ret |= allocate(list, n);
  if (FEN_IS_ERROR(ret)) return ret;
  const fen_Int32 w = p_image->width, h = p_image->height;
  fen_Int32 kept = 0;
  for (fen_Int32 i = 0; i < n; ++i) {
    const fen_FeatPnt &p = p_feat->p_feat_pnt[i];
    list->x[kept] = p.x;
    list->y[kept] = p.y;
    list->pos_x[kept] = list->pos_y[kept] = FEN_SOFT_GYRO_POS_LOST;
    list->quality[kept] = p.strength;
    if (p.x < 4 || p.x > w - 5 || p.y < 4 || p.y > h - 5) continue;
    void *rec = list->blocks + (size_t)kept * FEN_SOFT_GYRO_BLOCK_RECORD_SIZE;
    if (list->funcs.init(rec, p_image, p.x, p.y, p.strength) == FEN_OK) ++kept;
  }
  list->num = kept;
  list->block_type = block_type;
  return ret;
}

fen_Result fen_SoftGyroFPList_copy(fen_SoftGyroFPList *dst, const fen_SoftGyroFPList *src) {
  FEN_REQUIRE(dst != nullptr && src != nullptr && dst != src, FEN_ERROR_PARAM);
  fen_Result ret = fen_SoftGyroFPList_clear(dst);
  const fen_Int32 n = src->num, room = n > 1 ? n : 1;
  ret |= allocate(dst, room);
  if (FEN_IS_ERROR(ret)) return ret;
  dst->num = n;
  if (n == 0) return ret;
  const size_t bytes = (size_t)n * 4;
  memcpy(dst->x, src->x, bytes);
  memcpy(dst->y, src->y, bytes);
  memcpy(dst->pos_x, src->pos_x, bytes);
  memcpy(dst->pos_y, src->pos_y, bytes);
  memcpy(dst->quality, src->quality, bytes);
  memcpy(dst->inlier, src->inlier, bytes);
  memcpy(dst->history, src->history, 2 * bytes);
  memcpy(dst->blocks, src->blocks, (size_t)n * FEN_SOFT_GYRO_BLOCK_RECORD_SIZE);
  return ret;
}

fen_Result fen_SoftGyroFPList_getDumpSize(const fen_SoftGyroFPList *list, fen_Int32 *p_size) {
  FEN_REQUIRE(list != nullptr && p_size != nullptr && list->funcs.getPackedSize != nullptr, FEN_ERROR_PARAM);
  *p_size = list->num * list->funcs.getPackedSize();
  return FEN_OK;
}

fen_Result fen_SoftGyroFPList_dumpPacked(const fen_SoftGyroFPList *list, void *p_buf) {
  FEN_REQUIRE(list != nullptr && p_buf != nullptr && list->funcs.pack != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = FEN_OK;
  const fen_Int32 size = list->funcs.getPackedSize();
  fen_Uint8 *b = static_cast<fen_Uint8 *>(p_buf);
  for (fen_Int32 i = 0; i < list->num; ++i, b += size)
    ret |= list->funcs.pack(list->blocks + (size_t)i * FEN_SOFT_GYRO_BLOCK_RECORD_SIZE, b, list->x[i], list->y[i],
                            list->quality[i]);
  return ret;
}

fen_Result fen_SoftGyroFPList_loadPacked(fen_SoftGyroFPList *list, fen_Int32 count, const void *p_buf,
                                         fen_Int32 block_type) {
  if (list == nullptr || p_buf == nullptr) return FEN_OK;
  FEN_REQUIRE(count >= 0, FEN_ERROR_PARAM);
  fen_Result ret = fen_SoftGyroFPList_clear(list);
  ret |= fen_SoftGyroBlock_getFuncTbl(&list->funcs, block_type);
  if (FEN_IS_ERROR(ret)) return ret;
  ret |= allocate(list, count > 1 ? count : 1);
  if (FEN_IS_ERROR(ret)) return ret;
  const fen_Int32 size = list->funcs.getPackedSize();
  const fen_Uint8 *b = static_cast<const fen_Uint8 *>(p_buf);
  for (fen_Int32 i = 0; i < count; ++i, b += size) {
    const fen_Result r = list->funcs.unpack(list->blocks + (size_t)i * FEN_SOFT_GYRO_BLOCK_RECORD_SIZE, &list->x[i],
                                            &list->y[i], &list->quality[i], b);
    if (FEN_IS_ERROR(r)) return ret | r | fen_SoftGyroFPList_clear(list);
    list->pos_x[i] = list->pos_y[i] = FEN_SOFT_GYRO_POS_LOST;
  }
  list->num = count;
  list->block_type = block_type;
  return ret;
}

}  // extern "C"
