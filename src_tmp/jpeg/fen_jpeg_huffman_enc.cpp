// Huffman encoding tables: the typical tables of ITU-T T.81 Annex K, sorting
// by code length, canonical codes and the DHT data.
#include <string.h>

#include <array>

#include "fen_check.h"
#include "jpeg/fen_jpeg_huffman.h"

namespace {

using Lengths = std::array<fen_Uint8, 256>;  // code length by symbol value; 0 uncoded

// A table of lengths from a published BITS / HUFFVAL pair.
template <size_t N>
constexpr Lengths lengthsOf(const fen_Uint8 (&bits)[16], const fen_Uint8 (&values)[N]) {
  Lengths out{};
  size_t k = 0;
  for (int l = 1; l <= 16; ++l)
    for (int i = 0; i < bits[l - 1]; ++i) out[values[k++]] = fen_Uint8(l);
  return out;
}

constexpr Lengths dcLengths(const fen_Uint8 (&lengths)[12]) {
  Lengths out{};
  for (int s = 0; s < 12; ++s) out[s] = lengths[s];
  return out;
}

// Table K.3 and Table K.4: the lengths of symbols 0 to 11.
constexpr fen_Uint8 kLuminanceDC[12] = {2, 3, 3, 3, 3, 3, 4, 5, 6, 7, 8, 9};
constexpr fen_Uint8 kChrominanceDC[12] = {2, 2, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

// Table K.5.
constexpr fen_Uint8 kLuminanceACBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
constexpr fen_Uint8 kLuminanceACValues[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// Table K.6.
constexpr fen_Uint8 kChrominanceACBits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
constexpr fen_Uint8 kChrominanceACValues[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

constexpr Lengths kLengths[4] = {
    dcLengths(kLuminanceDC),
    dcLengths(kChrominanceDC),
    lengthsOf(kLuminanceACBits, kLuminanceACValues),
    lengthsOf(kChrominanceACBits, kChrominanceACValues),
};

constexpr int kMaxLength = 16;
constexpr fen_Uint32 kWorkCounters = 256;

bool ready(const fen_JpegHuffmanEnc *t) {
  return t != nullptr && t->symbols != nullptr && t->sorted != nullptr && t->work != nullptr;
}

// Gives every symbol its length, sorts the coded symbols by length and
// value, and assigns canonical codes.
fen_Result load(fen_JpegHuffmanEnc *t, const Lengths &lengths) {
  FEN_REQUIRE(ready(t), FEN_ERROR_STATE);
  fen_Int32 *start = t->work;
  memset(start, 0, kWorkCounters * sizeof *start);
  for (int s = 0; s < 256; ++s) {
    t->symbols[s].length = lengths[size_t(s)];
    t->symbols[s].code = 0;
    ++start[lengths[size_t(s)]];
  }
  // Counts to start positions; uncoded symbols (length 0) take no place.
  fen_Int32 next = 0;
  for (int l = 1; l <= kMaxLength; ++l) {
    const fen_Int32 n = start[l];
    start[l] = next;
    next += n;
  }
  t->count = next;
  for (int s = 0; s < 256; ++s)
    if (lengths[size_t(s)] != 0) t->sorted[start[lengths[size_t(s)]]++] = &t->symbols[s];
  fen_Int32 code = 0, k = 0;
  for (int l = 1; l <= kMaxLength; ++l) {
    for (; k < t->count && t->sorted[k]->length == l; ++k) t->sorted[k]->code = code++;
    code <<= 1;
  }
  return FEN_OK;
}

}  // namespace

extern "C" {

fen_Result fen_construct_JpegHuffmanEnc(fen_JpegHuffmanEnc *t, fen_Heap2 *heap) {
  FEN_REQUIRE(t != nullptr, FEN_ERROR_PARAM);
  *t = fen_JpegHuffmanEnc{};
  t->heap = heap;
  return FEN_OK;
}

fen_Result fen_destruct_JpegHuffmanEnc(fen_JpegHuffmanEnc *t) {
  FEN_REQUIRE(t != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = fen_Heap2_free(t->heap, t->symbols) | fen_Heap2_free(t->heap, t->sorted) |
                   fen_Heap2_free(t->heap, t->work);
  t->symbols = nullptr;
  t->sorted = nullptr;
  t->work = nullptr;
  t->count = 0;
  return ret;
}

fen_Result fen_JpegHuffmanEnc_init(fen_JpegHuffmanEnc *t) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(t != nullptr, FEN_ERROR_PARAM);
  FEN_CHECK(ret, fen_destruct_JpegHuffmanEnc(t), L_end);
  FEN_CHECK_VALUE(ret,
                  (t->symbols = static_cast<fen_JpegHuffmanEncSymbol *>(fen_Heap2_malloc(
                       t->heap, FEN_JPEG_HUFFMAN_ENC_SYMBOLS * sizeof(fen_JpegHuffmanEncSymbol)))) != nullptr,
                  FEN_ERROR_MALLOC, L_end);
  FEN_CHECK_VALUE(ret,
                  (t->sorted = static_cast<fen_JpegHuffmanEncSymbol **>(fen_Heap2_malloc(
                       t->heap, FEN_JPEG_HUFFMAN_ENC_SYMBOLS * sizeof(fen_JpegHuffmanEncSymbol *)))) != nullptr,
                  FEN_ERROR_MALLOC, L_end);
  FEN_CHECK_VALUE(ret,
                  (t->work = static_cast<fen_Int32 *>(fen_Heap2_malloc(t->heap, kWorkCounters * sizeof(fen_Int32)))) !=
                      nullptr,
                  FEN_ERROR_MALLOC, L_end);
  FEN_CHECK(ret, fen_JpegHuffmanEnc_begin(t), L_end);
L_end:
  return ret;
}

fen_Result fen_JpegHuffmanEnc_begin(fen_JpegHuffmanEnc *t) {
  FEN_REQUIRE(ready(t), FEN_ERROR_STATE);
  memset(t->symbols, 0, FEN_JPEG_HUFFMAN_ENC_SYMBOLS * sizeof *t->symbols);
  memset(t->sorted, 0, FEN_JPEG_HUFFMAN_ENC_SYMBOLS * sizeof *t->sorted);
  t->count = 0;
  return FEN_OK;
}

fen_Result fen_JpegHuffmanEnc_startLuminanceDC(fen_JpegHuffmanEnc *t) { return load(t, kLengths[0]); }
fen_Result fen_JpegHuffmanEnc_startChrominanceDC(fen_JpegHuffmanEnc *t) { return load(t, kLengths[1]); }
fen_Result fen_JpegHuffmanEnc_startLuminanceAC(fen_JpegHuffmanEnc *t) { return load(t, kLengths[2]); }
fen_Result fen_JpegHuffmanEnc_startChrominanceAC(fen_JpegHuffmanEnc *t) { return load(t, kLengths[3]); }

fen_Result fen_JpegHuffmanEnc_getHuffmanTable(const fen_JpegHuffmanEnc *t, fen_Uint8 *bits, fen_Uint8 *values) {
  FEN_REQUIRE(t != nullptr && bits != nullptr && values != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(ready(t), FEN_ERROR_STATE);
  memset(bits, 0, kMaxLength);
  for (fen_Int32 k = 0; k < t->count; ++k) {
    const fen_JpegHuffmanEncSymbol *s = t->sorted[k];
    ++bits[s->length - 1];
    values[k] = fen_Uint8(s - t->symbols);
  }
  return FEN_OK;
}

}  // extern "C"
