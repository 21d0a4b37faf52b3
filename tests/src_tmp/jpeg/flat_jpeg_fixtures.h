// A grey JPEG of flat blocks written here with the codec's own Huffman
// tables, for the decoder's tests on every build (no peer needed).
#pragma once

#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "io_fixtures.h"
#include "jpeg/fen_jpeg_huffman.h"

namespace fen_jpeg_test {

// A grey sequential file of w x h pixels whose 8 x 8 blocks are flat: block b
// (raster order) has quantised DC dc[b] and no AC (all quantisers 2), coded
// with the typical tables, a restart marker every `interval` blocks.
inline std::vector<uint8_t> flatGreyJpeg(int w, int h, const std::vector<int> &dc, int interval) {
  IoEnv env;
  fen_JpegHuffmanEnc dc_table, ac_table;
  fen_construct_JpegHuffmanEnc(&dc_table, &env.env.heap);
  fen_construct_JpegHuffmanEnc(&ac_table, &env.env.heap);
  fen_JpegHuffmanEnc_init(&dc_table), fen_JpegHuffmanEnc_init(&ac_table);
  fen_JpegHuffmanEnc_begin(&dc_table), fen_JpegHuffmanEnc_begin(&ac_table);
  fen_JpegHuffmanEnc_startLuminanceDC(&dc_table), fen_JpegHuffmanEnc_startLuminanceAC(&ac_table);
  std::vector<uint8_t> f = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
  f.insert(f.end(), 64, 2);
  f.insert(f.end(),
           {0xFF, 0xC0, 0x00, 11, 8, fen_Uint8(h >> 8), fen_Uint8(h), fen_Uint8(w >> 8), fen_Uint8(w), 1, 1, 0x11, 0});
  for (fen_JpegHuffmanEnc *t : {&dc_table, &ac_table}) {
    fen_Uint8 bits[16], values[256];
    fen_JpegHuffmanEnc_getHuffmanTable(t, bits, values);
    const int length = 19 + t->count;
    f.insert(f.end(), {0xFF, 0xC4, fen_Uint8(length >> 8), fen_Uint8(length), fen_Uint8(t == &ac_table ? 0x10 : 0x00)});
    f.insert(f.end(), bits, bits + 16);
    f.insert(f.end(), values, values + t->count);
  }
  if (interval > 0) f.insert(f.end(), {0xFF, 0xDD, 0x00, 0x04, fen_Uint8(interval >> 8), fen_Uint8(interval)});
  f.insert(f.end(), {0xFF, 0xDA, 0x00, 0x08, 1, 1, 0x00, 0x00, 0x3F, 0x00});
  uint32_t acc = 0;
  int n = 0, pred = 0;
  auto put = [&](uint32_t code, int len) {
    for (int b = len - 1; b >= 0; --b) {
      acc = (acc << 1) | ((code >> b) & 1);
      if (++n == 8) {
        f.push_back(fen_Uint8(acc));
        if (fen_Uint8(acc) == 0xFF) f.push_back(0);
        acc = 0, n = 0;
      }
    }
  };
  for (size_t b = 0; b < dc.size(); ++b) {
    if (interval > 0 && b > 0 && b % size_t(interval) == 0) {
      if (n > 0) put(0x7F, 8 - n);  // pad with one-bits
      f.insert(f.end(), {0xFF, fen_Uint8(0xD0 + (b / size_t(interval) - 1) % 8)});
      pred = 0;
    }
    const int diff = dc[b] - pred, mag = std::abs(diff);
    pred = dc[b];
    int size = 0;
    while ((1 << size) <= mag) ++size;
    put(uint32_t(dc_table.symbols[size].code), dc_table.symbols[size].length);
    if (size > 0) put(uint32_t(diff >= 0 ? diff : diff - 1) & ((1u << size) - 1u), size);
    put(uint32_t(ac_table.symbols[0].code), ac_table.symbols[0].length);  // end of block
  }
  if (n > 0) put(0x7F, 8 - n);
  f.insert(f.end(), {0xFF, 0xD9});
  fen_destruct_JpegHuffmanEnc(&dc_table), fen_destruct_JpegHuffmanEnc(&ac_table);
  return f;
}

}  // namespace fen_jpeg_test
