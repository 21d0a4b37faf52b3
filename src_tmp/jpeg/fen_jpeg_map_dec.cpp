// The JPEG map's decoder side: recording the entropy state of every MCU
// group while a decoder reads the image, and positioning a decoder at any
// MCU from it.
#include <string.h>

#include "fen_check.h"
#include "jpeg/fen_jpeg_dec.h"
#include "jpeg/fen_jpeg_dec_internal.h"
#include "jpeg/fen_jpeg_map.h"

namespace {

// Restart units (ITU-T T.81) that the scan's first reader has passed before
// MCU f: MCUs for a scan of several components, else blocks of its one
// component in raster order (at the MCU's first block row).
fen_Int64 restartUnitsBefore(const fen_JpegDec *dec, const fen_JpegScanDec *scan, fen_Int32 f) {
  const fen_Int32 m = dec->mcus_x;
  if (scan->ns > 1) return f;
  const fen_JpegDecComponent *c = &dec->comp[scan->cs[0]];
  const fen_Int64 per_row = fen_Int64{m - 1} * c->h + fen_JpegDec_edgeBlocksX(dec, c->h, m - 1);
  return fen_Int64{c->v} * (f / m) * per_row + fen_Int64{f % m} * c->h;
}

// Calls f(scan, k, slot) for the DC predictors a group keeps, slot by slot
// in the group's three: the first scan's by its scan components, then those
// of every later scan that reads DC differences (the other components' DC
// scans of a file that codes DC component by component), while slots are
// left.
template <class F>
void forEachDcSlot(fen_JpegDec *dec, fen_Int32 scans, F f) {
  fen_Int32 slot = 0;
  for (fen_Int32 j = 0; j < scans && slot < FEN_JPEG_MAP_MAX_COMPONENTS; ++j) {
    fen_JpegScanDec *scan = &dec->scans[j];
    if (j > 0 && (scan->ss != 0 || scan->ah != 0)) continue;
    for (fen_Int32 k = 0; k < scan->ns && slot < FEN_JPEG_MAP_MAX_COMPONENTS; ++k) f(scan, k, slot++);
  }
}

// Restores the decoder at the first MCU of group g.
void restoreGroup(fen_JpegMap *map, fen_JpegDec *dec, fen_Int32 g) {
  map->cur = map->groups + g;
  const fen_Int32 f = g * map->group_size;
  const fen_Int32 scans = map->scan_count < dec->scan_count ? map->scan_count : dec->scan_count;
  for (fen_Int32 j = 0; j < scans; ++j) {
    fen_JpegScanDec *scan = &dec->scans[j];
    fen_JpegBitIStream_setPos(&scan->bits1, fen_Uint32(map->cur->bitpos[j]));
    fen_JpegScanDec_restartFrom(scan, fen_Uint32(map->cur->bitpos[j]) / 8, -1);
    memset(scan->pred1, 0, sizeof scan->pred1);
    if (j > 0) scan->run1 = scan->run2 = map->cur->runs[j];
    if (scan->restart_interval > 0) {
      const fen_Int32 left =
          scan->restart_interval - fen_Int32(restartUnitsBefore(dec, scan, f) % scan->restart_interval);
      scan->restart_count[0] = scan->restart_count[1] = left;
    }
  }
  const fen_JpegMapGroup *group = map->cur;
  forEachDcSlot(dec, scans, [group](fen_JpegScanDec *scan, fen_Int32 k, fen_Int32 slot) {
    scan->pred1[k] = group->dc[slot];
  });
  dec->mcu_x = f % dec->mcus_x;
  dec->mcu_y = f / dec->mcus_x;
  fen_JpegDec_nextMCULine(dec, 1);
}

}  // namespace

extern "C" {

fen_Result fen_JpegMap_saveState(fen_JpegMap *map) {
  FEN_REQUIRE(map != nullptr && map->dec != nullptr, FEN_ERROR_PARAM);
  fen_JpegDec *dec = static_cast<fen_JpegDec *>(map->dec);
  if (map->position <= 0) {
    FEN_REQUIRE(map->groups != nullptr && map->cur < map->groups + map->group_count, FEN_ERROR_STATE);
    const fen_Int32 scans = map->scan_count < dec->scan_count ? map->scan_count : dec->scan_count;
    for (fen_Int32 i = 0; i < scans; ++i) {
      fen_JpegScanDec *scan = &dec->scans[i];
      map->cur->bitpos[i] = fen_Int32(fen_JpegBitIStream_pos(&scan->bits1)) + 8 * map->offset;
      if (i > 0) map->cur->runs[i] = scan->run1;
    }
    fen_JpegMapGroup *group = map->cur;
    for (fen_Int32 c = 0; c < FEN_JPEG_MAP_MAX_COMPONENTS; ++c) group->dc[c] = dec->scans[0].pred1[c];
    forEachDcSlot(dec, scans, [group](fen_JpegScanDec *scan, fen_Int32 k, fen_Int32 slot) {
      group->dc[slot] = scan->pred1[k];
    });
    map->position = map->group_size;
    map->cur += 1;
  }
  map->position -= 1;
  return FEN_OK;
}

fen_Result fen_JpegMap_loadState(fen_JpegMap *map, fen_Int32 x, fen_Int32 y) {
  FEN_REQUIRE(map != nullptr && map->dec != nullptr && map->groups != nullptr && map->group_size > 0, FEN_ERROR_PARAM);
  fen_JpegDec *dec = static_cast<fen_JpegDec *>(map->dec);
  FEN_REQUIRE(x >= 0 && y >= 0 && x < dec->mcus_x && y < dec->mcus_y, FEN_ERROR_PARAM);
  const fen_Int32 t = y * dec->mcus_x + x, g = t / map->group_size, c = map->position;
  const fen_Int32 cur_g = fen_Int32(map->cur - map->groups);
  FEN_REQUIRE(g < map->group_count, FEN_ERROR_PARAM);
  fen_Int32 restored_at = -1;
  dec->map_restored = 0;
  if (c != -1 && c < t && g == cur_g) {
    // the decoder stands at MCU c + 1 of the same group: skip forward
  } else if (g == cur_g + 1 && t == c + 1) {
    map->cur += 1;
    map->position = t;
    return FEN_OK;
  } else {
    restoreGroup(map, dec, g);
    restored_at = g * map->group_size;
  }
  for (fen_Int32 i = dec->mcu_y * dec->mcus_x + dec->mcu_x; i < t; ++i) {
    if (dec->mcu_x == 0 && i != restored_at) fen_JpegDec_nextMCULine(dec, 0);
    fen_JpegDec_skipMCU(dec);
  }
  dec->map_restored = restored_at == t;
  map->position = t;
  return FEN_OK;
}

}  // extern "C"
