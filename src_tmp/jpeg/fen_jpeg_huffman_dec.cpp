// Building a Huffman decoding table from a DHT table definition.
#include <string.h>

#include "fen_check.h"
#include "jpeg/fen_jpeg_huffman.h"

namespace {

constexpr int kMaxSymbols = 256;

// True when the counts describe a code: at most 256 symbols, and at every
// length no more codes than the shorter ones leave room for.
bool isCode(const fen_Uint8 *bits) {
  int64_t code = 0, total = 0;
  for (int l = 1; l <= 16; ++l) {
    code += bits[l - 1];
    total += bits[l - 1];
    if (code > (int64_t{1} << l)) return false;
    code <<= 1;
  }
  return total <= kMaxSymbols;
}

// The look-ahead entries from the finished code tables.
void buildFast(fen_JpegHuffmanDec *t) {
  constexpr int kBits = FEN_JPEG_HUFFMAN_FAST_BITS;
  for (int i = 0; i < (1 << kBits); ++i) {
    fen_Int32 length = 0;
    const fen_Int32 rs = fen_JpegHuffmanDec_decode(t, fen_Uint32(i) << (16 - kBits), &length);
    fen_Uint32 entry = 0;
    if (rs >= 0 && length <= kBits) {
      entry = fen_Uint32(length) | fen_Uint32(rs) << 8;
      const int size = rs & 15;
      if (size != 0 && length + size <= kBits) {
        const int v = (i >> (kBits - length - size)) & ((1 << size) - 1);
        const int value = v < (1 << (size - 1)) ? v + 1 - (1 << size) : v;
        entry = fen_Uint32(length + size) | FEN_JPEG_HUFFMAN_FAST_VALUE | fen_Uint32(rs) << 8 |
                fen_Uint32(fen_Uint16(value)) << 16;
      }
    }
    t->fast[i] = entry;
  }
}

}  // namespace

extern "C" {

fen_Result fen_construct_JpegHuffmanDec(fen_JpegHuffmanDec *t, fen_Heap2 *heap) {
  FEN_REQUIRE(t != nullptr, FEN_ERROR_PARAM);
  t->heap = heap;
  return FEN_OK;
}

fen_Result fen_destruct_JpegHuffmanDec(fen_JpegHuffmanDec *) { return FEN_OK; }

fen_Result fen_JpegHuffmanDec_init(fen_JpegHuffmanDec *t, const fen_Uint8 *bits, const fen_Uint8 *values) {
  FEN_REQUIRE(t != nullptr && bits != nullptr && values != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(isCode(bits), FEN_ERROR_IO);
  memset(t->first_index, 0, sizeof t->first_index);
  memset(t->limit, 0, sizeof t->limit);
  memset(t->lookup, 0, sizeof t->lookup);
  fen_Int32 code = 0;
  const fen_Uint8 *s = values;
  for (int l = 1; l <= 8; ++l) {
    for (int i = 0; i < bits[l - 1]; ++i, ++code) {
      const fen_Uint32 entry = fen_Uint32(l) | fen_Uint32(*s++) << 8;
      for (int x = code << (8 - l); x < (code + 1) << (8 - l); ++x) t->lookup[x] = entry;
    }
    t->limit[l - 1] = code;
    code <<= 1;
  }
  t->next_long = 256;
  for (int l = 9; l <= 16; ++l) {
    t->first_index[l - 1] = t->next_long;
    for (int i = 0; i < bits[l - 1]; ++i, ++code) t->lookup[t->next_long++] = fen_Uint32(l) | fen_Uint32(*s++) << 8;
    t->limit[l - 1] = code;
    code <<= 1;
  }
  buildFast(t);
  return FEN_OK;
}

}  // extern "C"
