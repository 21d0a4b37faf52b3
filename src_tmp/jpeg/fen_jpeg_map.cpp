// The JPEG map's records: geometry, scan positions, MCU groups and the
// encoder's per-MCU filling.
#include <string.h>

#include "fen_check.h"
#include "jpeg/fen_jpeg_map.h"

namespace {

void release(fen_Heap2 *heap, void *p) {
  if (p != nullptr) fen_Heap2_free(heap, p);
}

// Zeroed heap block of count x size bytes; NULL when it cannot be had or
// does not fit 32 bits.
void *zeroed(fen_Heap2 *heap, int64_t count, int64_t size) {
  const int64_t bytes = count * size;
  if (count < 0 || bytes > int64_t{UINT32_MAX}) return nullptr;
  void *p = fen_Heap2_malloc(heap, fen_Uint32(bytes));
  if (p != nullptr && bytes > 0) memset(p, 0, size_t(bytes));
  return p;
}

}  // namespace

extern "C" {

fen_Result fen_construct_JpegMap(fen_JpegMap *map, fen_Heap2 *heap) {
  FEN_REQUIRE(map != nullptr, FEN_ERROR_PARAM);
  memset(map, 0, sizeof *map);
  map->heap = heap;
  return FEN_OK;
}

fen_Result fen_destruct_JpegMap(fen_JpegMap *map) { return fen_JpegMap_init(map, 0, 0, 0, 0, 0); }

fen_Result fen_JpegMap_init(fen_JpegMap *map, fen_Int32 width, fen_Int32 height, fen_Int32 mcu_width,
                            fen_Int32 mcu_height, fen_Int32 components) {
  FEN_REQUIRE(map != nullptr, FEN_ERROR_PARAM);
  release(map->heap, map->scan_pos);
  release(map->heap, map->groups);
  release(map->heap, map->bitpos_store);
  release(map->heap, map->runs_store);
  const fen_Int32 offset = map->offset;
  fen_Heap2 *heap = map->heap;
  memset(map, 0, sizeof *map);
  map->offset = offset;
  map->heap = heap;
  FEN_REQUIRE(width >= 0 && height >= 0 && mcu_width >= 0 && mcu_height >= 0, FEN_ERROR_PARAM);
  FEN_REQUIRE(components >= 0 && components <= FEN_JPEG_MAP_MAX_COMPONENTS, FEN_ERROR_PARAM);
  if (width != 0 && height != 0 && mcu_width != 0 && mcu_height != 0) {
    map->width = width;
    map->height = height;
    map->mcu_width = mcu_width;
    map->mcu_height = mcu_height;
    map->components = components;
  }
  return FEN_OK;
}

fen_Result fen_JpegMap_setOffsetForEnc(fen_JpegMap *map, fen_Int32 offset) {
  FEN_REQUIRE(map != nullptr, FEN_ERROR_PARAM);
  map->offset = offset;
  return FEN_OK;
}

fen_Result fen_JpegMap_allocScanPos(fen_JpegMap *map, fen_Int32 count) {
  FEN_REQUIRE(map != nullptr && count >= 0, FEN_ERROR_PARAM);
  release(map->heap, map->scan_pos);
  map->scan_cap = 0;
  map->scan_count = 0;
  map->scan_pos = static_cast<fen_Int32 *>(zeroed(map->heap, count, sizeof(fen_Int32)));
  FEN_REQUIRE(map->scan_pos != nullptr, FEN_ERROR_MALLOC);
  map->scan_cap = count;
  return FEN_OK;
}

fen_Result fen_JpegMap_addScanPos(fen_JpegMap *map, fen_Int32 position) {
  FEN_REQUIRE(map != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(map->scan_count < map->scan_cap, FEN_ERROR_STATE);
  // Positions wrap like the 32-bit stream positions they describe.
  map->scan_pos[map->scan_count++] = fen_Int32(fen_Uint32(position) + fen_Uint32(map->offset));
  return FEN_OK;
}

fen_Int32 fen_JpegMap_scanPos(const fen_JpegMap *map, fen_Int32 index) {
  if (map == nullptr || index < 0 || index >= map->scan_count) return -1;
  return map->scan_pos[index];
}

fen_Result fen_JpegMap_allocMCUGroup(fen_JpegMap *map, fen_Int32 group_size) {
  FEN_REQUIRE(map != nullptr && group_size >= 1, FEN_ERROR_PARAM);
  FEN_REQUIRE(map->scan_count > 0 && map->mcu_width > 0 && map->mcu_height > 0, FEN_ERROR_STATE);
  const int64_t per_row = (int64_t{map->width} - 1) / map->mcu_width + 1;
  const int64_t rows = (int64_t{map->height} - 1) / map->mcu_height + 1;
  const int64_t groups = (per_row * rows - 1) / group_size + 1;
  FEN_REQUIRE(groups * map->scan_count <= INT32_MAX, FEN_ERROR_PARAM);
  release(map->heap, map->groups);
  release(map->heap, map->bitpos_store);
  release(map->heap, map->runs_store);
  map->groups = nullptr;
  map->bitpos_store = map->runs_store = nullptr;
  map->cur = nullptr;
  map->group_size = group_size;
  map->mcus_per_row = fen_Int32(per_row);
  map->mcu_rows = fen_Int32(rows);
  map->group_count = fen_Int32(groups);
  map->groups = static_cast<fen_JpegMapGroup *>(zeroed(map->heap, groups, sizeof(fen_JpegMapGroup)));
  map->bitpos_store = static_cast<fen_Int32 *>(zeroed(map->heap, groups * map->scan_count, sizeof(fen_Int32)));
  map->runs_store = static_cast<fen_Int32 *>(zeroed(map->heap, groups * map->scan_count, sizeof(fen_Int32)));
  FEN_REQUIRE(map->groups != nullptr && map->bitpos_store != nullptr && map->runs_store != nullptr,
              FEN_ERROR_MALLOC);
  for (fen_Int32 g = 0; g < map->group_count; ++g) {
    map->groups[g].bitpos = map->bitpos_store + int64_t{g} * map->scan_count;
    map->groups[g].runs = map->runs_store + int64_t{g} * map->scan_count;
  }
  return FEN_OK;
}

fen_Result fen_JpegMap_begin(fen_JpegMap *map, void *dec) {
  FEN_REQUIRE(map != nullptr, FEN_ERROR_PARAM);
  map->cur = map->groups;
  map->dec = dec;
  map->position = -1;
  return FEN_OK;
}

fen_Result fen_JpegMap_saveState4Enc(fen_JpegMap *map, fen_Int32 bit_position, const fen_Int16 *dc,
                                     const fen_Int32 *runs) {
  FEN_REQUIRE(map != nullptr && dc != nullptr && runs != nullptr, FEN_ERROR_PARAM);
  if (map->position <= 0) {
    FEN_REQUIRE(map->cur != nullptr && map->cur < map->groups + map->group_count, FEN_ERROR_STATE);
    fen_JpegMapGroup *g = map->cur++;
    for (fen_Int32 i = 0; i < map->scan_count; ++i) {
      g->bitpos[i] = bit_position;
      if (i > 0) g->runs[i] = runs[i];
    }
    for (int c = 0; c < FEN_JPEG_MAP_MAX_COMPONENTS; ++c) g->dc[c] = dc[c];
    map->position = map->group_size;
  }
  --map->position;
  return FEN_OK;
}

fen_Result fen_JpegMap_getPosition(const fen_JpegMap *map, const fen_RectInt32 *rect, fen_Int32 *start,
                                   fen_Int32 *end) {
  FEN_REQUIRE(map != nullptr && rect != nullptr && start != nullptr && end != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(map->groups != nullptr && map->group_count > 0, FEN_ERROR_STATE);
  if (map->scan_count >= 2) {
    fen_Int32 low = map->groups[0].bitpos[0];
    for (fen_Int32 j = 1; j < map->scan_count; ++j) low = low < map->groups[0].bitpos[j] ? low : map->groups[0].bitpos[j];
    *start = low / 8;
    *end = 0x7FFFFFFF;
    return FEN_OK;
  }
  // Whole MCU rows: the column terms divide by the picture width, so a
  // rectangle inside the picture contributes column 0 at the start and 1 at
  // the end.
  auto ceilDiv = [](int64_t a, int64_t b) { return a > 0 ? (a + b - 1) / b : a / b; };
  auto clampGroup = [map](int64_t g) { return g < 0 ? 0 : g >= map->group_count ? int64_t{map->group_count} - 1 : g; };
  const int64_t s = int64_t{rect->top} / map->mcu_height * map->mcus_per_row + int64_t{rect->left} / map->width;
  const int64_t e = ceilDiv(rect->bottom, map->mcu_height) * map->mcus_per_row + ceilDiv(rect->right, map->width);
  const int64_t u = ceilDiv(e, map->group_size);
  *start = map->groups[clampGroup(s / map->group_size)].bitpos[0] / 8;
  *end = u >= 0 && u + 1 < map->group_count ? map->groups[u + 1].bitpos[0] / 8 : 0x7FFFFFFF;
  return FEN_OK;
}

}  // extern "C"
