// The "JPM1" file of a JPEG map: big-endian header, then the group records
// as variable-length deltas.
#include <string.h>

#include "fen_check.h"
#include "jpeg/fen_jpeg_map.h"

namespace {

constexpr char kMagic[4] = {'J', 'P', 'M', '1'};

// Big-endian bytes of v's low n bytes appended to out at *n_out.
void putBE(fen_Uint8 *out, int *n_out, fen_Uint32 v, int n) {
  for (int i = n - 1; i >= 0; --i) out[(*n_out)++] = fen_Uint8(v >> (8 * i));
}

// One field in one write; FEN_ERROR_IO when the stream takes fewer bytes.
fen_Result emit(fen_OStream *s, const fen_Uint8 *b, int n) {
  return fen_OStream_write(s, b, n) == n ? FEN_OK : FEN_ERROR_IO;
}

fen_Result writeBE(fen_OStream *s, fen_Uint32 v, int n) {
  fen_Uint8 b[4];
  int k = 0;
  putBE(b, &k, v, n);
  return emit(s, b, k);
}

fen_Result writeBitDelta(fen_OStream *s, fen_Uint32 delta) {
  fen_Uint8 b[6];
  int k = 0;
  if (delta <= 0xFFFE) {
    putBE(b, &k, delta, 2);
  } else {
    putBE(b, &k, 0xFFFF, 2);
    putBE(b, &k, delta, 4);
  }
  return emit(s, b, k);
}

fen_Result writeRun(fen_OStream *s, fen_Uint32 run) {
  fen_Uint8 b[7];
  int k = 0;
  if (run <= 254) {
    putBE(b, &k, run, 1);
  } else if (run <= 0xFFFE) {
    putBE(b, &k, 0xFF, 1);
    putBE(b, &k, run, 2);
  } else {
    putBE(b, &k, 0xFF, 1);
    putBE(b, &k, 0xFFFF, 2);
    putBE(b, &k, run, 4);
  }
  return emit(s, b, k);
}

fen_Result writeDcDelta(fen_OStream *s, int64_t delta) {
  fen_Uint8 b[7];
  int k = 0;
  if (delta >= -127 && delta <= 127) {
    putBE(b, &k, fen_Uint32(delta), 1);
  } else if (delta >= -32767 && delta <= 32767) {
    putBE(b, &k, 0x80, 1);
    putBE(b, &k, fen_Uint32(delta), 2);
  } else {
    putBE(b, &k, 0x80, 1);
    putBE(b, &k, 0x8000, 2);
    putBE(b, &k, fen_Uint32(delta), 4);
  }
  return emit(s, b, k);
}

// Exactly n bytes, big-endian; FEN_ERROR_IO when the stream ends first.
fen_Result readBE(fen_IStream *s, int n, fen_Uint32 *v) {
  fen_Uint8 b[4];
  if (fen_IStream_read(s, b, n) != n) return FEN_ERROR_IO;
  *v = 0;
  for (int i = 0; i < n; ++i) *v = *v << 8 | b[i];
  return FEN_OK;
}

fen_Result readBitDelta(fen_IStream *s, fen_Uint32 *delta) {
  fen_Result r = readBE(s, 2, delta);
  if (r == FEN_OK && *delta == 0xFFFF) r = readBE(s, 4, delta);
  return r;
}

fen_Result readRun(fen_IStream *s, fen_Uint32 *run) {
  fen_Result r = readBE(s, 1, run);
  if (r == FEN_OK && *run == 0xFF) r = readBE(s, 2, run);
  if (r == FEN_OK && *run == 0xFFFF) r = readBE(s, 4, run);
  return r;
}

fen_Result readDcDelta(fen_IStream *s, fen_Int32 *delta) {
  fen_Uint32 v = 0;
  fen_Result r = readBE(s, 1, &v);
  *delta = fen_Int8(v);
  if (r == FEN_OK && *delta == -128) {
    r = readBE(s, 2, &v);
    *delta = fen_Int16(v);
  }
  if (r == FEN_OK && *delta == -32768) {
    r = readBE(s, 4, &v);
    *delta = fen_Int32(v);
  }
  return r;
}

}  // namespace

extern "C" {

fen_Result fen_JpegMap_write(const fen_JpegMap *map, fen_OStream *stream) {
  FEN_REQUIRE(map != nullptr && stream != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(map->groups != nullptr && map->mcu_width <= 255 && map->mcu_height <= 255, FEN_ERROR_STATE);
  fen_Result ret = FEN_OK;
  FEN_CHECK(ret, emit(stream, reinterpret_cast<const fen_Uint8 *>(kMagic), 4), done);
  FEN_CHECK(ret, writeBE(stream, fen_Uint32(map->width), 4), done);
  FEN_CHECK(ret, writeBE(stream, fen_Uint32(map->height), 4), done);
  FEN_CHECK(ret, writeBE(stream, fen_Uint32(map->mcu_width), 1), done);
  FEN_CHECK(ret, writeBE(stream, fen_Uint32(map->mcu_height), 1), done);
  FEN_CHECK(ret, writeBE(stream, fen_Uint32(map->components), 1), done);
  FEN_CHECK(ret, writeBE(stream, fen_Uint32(map->scan_count), 4), done);
  for (fen_Int32 i = 0; i < map->scan_count; ++i) FEN_CHECK(ret, writeBE(stream, fen_Uint32(map->scan_pos[i]), 4), done);
  FEN_CHECK(ret, writeBE(stream, fen_Uint32(map->group_size), 4), done);
  for (fen_Int32 g = 0; g < map->group_count; ++g) {
    const fen_JpegMapGroup *cur = &map->groups[g];
    const fen_JpegMapGroup *prev = g > 0 ? cur - 1 : nullptr;
    for (fen_Int32 j = 0; j < map->scan_count; ++j) {
      const fen_Uint32 before = prev != nullptr ? fen_Uint32(prev->bitpos[j]) : 0;
      FEN_CHECK(ret, writeBitDelta(stream, fen_Uint32(cur->bitpos[j]) - before), done);
      if (j == 0) {
        for (fen_Int32 c = 0; c < map->components; ++c)
          FEN_CHECK(ret, writeDcDelta(stream, int64_t{cur->dc[c]} - (prev != nullptr ? prev->dc[c] : 0)), done);
      } else {
        FEN_CHECK(ret, writeRun(stream, fen_Uint32(cur->runs[j])), done);
      }
    }
  }
done:
  return ret;
}

fen_Result fen_JpegMap_read(fen_JpegMap *map, fen_IStream *stream) {
  FEN_REQUIRE(map != nullptr && stream != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = FEN_OK;
  char magic[4];
  fen_Uint32 width = 0, height = 0, mcu_width = 0, mcu_height = 0, components = 0, scans = 0, group_size = 0;
  FEN_CHECK_COND(ret, fen_IStream_read(stream, magic, 4) == 4, FEN_ERROR_IO, done);
  FEN_CHECK_COND(ret, memcmp(magic, kMagic, 4) == 0, FEN_ERROR_PARAM, done);
  FEN_CHECK(ret, readBE(stream, 4, &width), done);
  FEN_CHECK(ret, readBE(stream, 4, &height), done);
  FEN_CHECK(ret, readBE(stream, 1, &mcu_width), done);
  FEN_CHECK(ret, readBE(stream, 1, &mcu_height), done);
  FEN_CHECK(ret, readBE(stream, 1, &components), done);
  FEN_CHECK(ret, readBE(stream, 4, &scans), done);
  FEN_CHECK_COND(ret, width - 1 < 0x7FFFFFFFu && height - 1 < 0x7FFFFFFFu && mcu_width > 0 && mcu_height > 0,
                 FEN_ERROR_PARAM, done);
  FEN_CHECK_COND(ret, components <= FEN_JPEG_MAP_MAX_COMPONENTS && scans <= 0x7FFFFFFFu, FEN_ERROR_PARAM, done);
  FEN_CHECK(ret, fen_JpegMap_init(map, fen_Int32(width), fen_Int32(height), fen_Int32(mcu_width),
                                  fen_Int32(mcu_height), fen_Int32(components)), done);
  FEN_CHECK(ret, fen_JpegMap_allocScanPos(map, fen_Int32(scans)), done);
  for (fen_Uint32 i = 0; i < scans; ++i) {
    fen_Uint32 pos = 0;
    FEN_CHECK(ret, readBE(stream, 4, &pos), done);
    FEN_CHECK(ret, fen_JpegMap_addScanPos(map, fen_Int32(pos)), done);
  }
  FEN_CHECK(ret, readBE(stream, 4, &group_size), done);
  FEN_CHECK_COND(ret, group_size - 1 < 0x7FFFFFFFu, FEN_ERROR_PARAM, done);
  FEN_CHECK(ret, fen_JpegMap_allocMCUGroup(map, fen_Int32(group_size)), done);
  for (fen_Int32 g = 0; g < map->group_count; ++g) {
    fen_JpegMapGroup *cur = &map->groups[g];
    const fen_JpegMapGroup *prev = g > 0 ? cur - 1 : nullptr;
    for (fen_Int32 j = 0; j < map->scan_count; ++j) {
      fen_Uint32 delta = 0;
      FEN_CHECK(ret, readBitDelta(stream, &delta), done);
      cur->bitpos[j] = fen_Int32((prev != nullptr ? fen_Uint32(prev->bitpos[j]) : 0) + delta);
      if (j == 0) {
        for (fen_Int32 c = 0; c < map->components; ++c) {
          fen_Int32 dc = 0;
          FEN_CHECK(ret, readDcDelta(stream, &dc), done);
          cur->dc[c] = fen_Int32((prev != nullptr ? fen_Uint32(prev->dc[c]) : 0) + fen_Uint32(dc));
        }
      } else {
        fen_Uint32 run = 0;
        FEN_CHECK(ret, readRun(stream, &run), done);
        cur->runs[j] = fen_Int32(run);
      }
    }
  }
done:
  return ret;
}

}  // extern "C"
