// The JPEG map's decoder side: recording the entropy state of every MCU
// group while a decoder reads the image.
#include "fen_check.h"
#include "jpeg/fen_jpeg_dec.h"
#include "jpeg/fen_jpeg_map.h"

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
      if (i == 0) {
        for (fen_Int32 c = 0; c < FEN_JPEG_MAP_MAX_COMPONENTS; ++c) map->cur->dc[c] = scan->pred1[c];
      } else {
        map->cur->runs[i] = scan->run1;
      }
    }
    map->position = map->group_size;
    map->cur += 1;
  }
  map->position -= 1;
  return FEN_OK;
}

}  // extern "C"
