// The JPEG codec's Huffman tables.
//
// fen_JpegHuffmanDec: a decoding table built from one table definition of a
// DHT segment. Entries of `lookup` hold a code length in bits 0-7 and a
// symbol in bits 8-15. Entries 0-255 are the fast table, indexed by the next
// 8 bits: every index that begins with a code of up to 8 bits holds it, the
// others 0. Entries from 256 on hold the longer codes in code order;
// first_index[L-1] is the entry of the first code of length L (9..16), and
// limit[L-1] is one more than the largest code of length L (twice the
// previous limit for a length without codes).
//
// `fast` is the look-ahead table of the decoders' hot path, indexed by the
// next FEN_JPEG_HUFFMAN_FAST_BITS bits: bits 0-4 hold the bits to consume (0
// for an index that begins with no code that short, or an invalid one), bits
// 8-15 the symbol. When the symbol's low four bits (the size of the extra
// bits that follow the code) are not 0 and code and extra bits together fit
// in the index, bit 7 is set, the count covers both and bits 16-31 hold the
// extended value (two's complement): the coefficient, or the DC difference.
//
// fen_JpegHuffmanEnc: an encoding table, a code and length per symbol,
// loaded with one of the four typical tables of ITU-T T.81 Annex K (K.3 to
// K.6) and able to give back the DHT data that describes it.
#pragma once

#include "fen_heap2.h"

FEN_EXTERN_C_BEGIN

#define FEN_JPEG_HUFFMAN_FAST_BITS 10

typedef struct fen_JpegHuffmanDec {
  fen_Int32 next_long;        // 256 + number of codes longer than 8 bits
  fen_Int32 first_index[16];  // per length L at L - 1; used for 9..16
  fen_Int32 limit[16];        // per length L at L - 1
  fen_Uint32 lookup[512];
  fen_Uint32 fast[1 << FEN_JPEG_HUFFMAN_FAST_BITS];
  fen_Heap2 *heap;
} fen_JpegHuffmanDec;

#define FEN_JPEG_HUFFMAN_FAST_VALUE 0x80u  // the entry holds the extended value too; bits 5-6 stay 0

typedef struct fen_JpegHuffmanEncSymbol {
  fen_Int32 code;    // right-aligned
  fen_Int32 length;  // 0: no code
} fen_JpegHuffmanEncSymbol;

#define FEN_JPEG_HUFFMAN_ENC_SYMBOLS 512

typedef struct fen_JpegHuffmanEnc {
  fen_JpegHuffmanEncSymbol *symbols;   // 512 records by symbol value (0..255 used)
  fen_JpegHuffmanEncSymbol **sorted;   // coded symbols by length, then value
  fen_Int32 count;                     // coded symbols
  fen_Int32 *work;                     // 256 counters of the length histogram
  fen_Heap2 *heap;
} fen_JpegHuffmanEnc;

// Records the arena. FEN_OK; FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_construct_JpegHuffmanDec(fen_JpegHuffmanDec *table, fen_Heap2 *heap);
// Nothing to release. FEN_OK.
FEN_API fen_Result fen_destruct_JpegHuffmanDec(fen_JpegHuffmanDec *table);
// Builds the table from the 16 code-length counts of a DHT definition (bits[L
// - 1] codes of length L) and its symbol values. FEN_OK; FEN_ERROR_PARAM for
// NULL; FEN_ERROR_IO, the table unchanged, for more than 256 symbols or an
// over-subscribed set of lengths (more codes of a length than the shorter
// codes leave room for: a Kraft sum above 1).
FEN_API fen_Result fen_JpegHuffmanDec_init(fen_JpegHuffmanDec *table, const fen_Uint8 *bits, const fen_Uint8 *values);

// Decodes the code at the top of next16 (the next 16 bits of the stream,
// first bit at bit 15): the symbol, with its length in *length; -1 for an
// invalid code (the length is then 0).
static inline fen_Int32 fen_JpegHuffmanDec_decode(const fen_JpegHuffmanDec *table, fen_Uint32 next16,
                                                  fen_Int32 *length) {
  const fen_Uint32 fast = table->lookup[(next16 >> 8) & 0xFF];
  if (fast != 0) {
    *length = (fen_Int32)(fast & 0xFF);
    return (fen_Int32)((fast >> 8) & 0xFF);
  }
  for (fen_Int32 l = 9; l <= 16; ++l) {
    const fen_Int32 code = (fen_Int32)((next16 & 0xFFFF) >> (16 - l));
    if (code < table->limit[l - 1]) {
      *length = l;
      return (fen_Int32)((table->lookup[table->first_index[l - 1] + code - 2 * table->limit[l - 2]] >> 8) & 0xFF);
    }
  }
  *length = 0;
  return -1;
}

// All arrays NULL, count 0, the arena recorded. FEN_OK; FEN_ERROR_PARAM.
FEN_API fen_Result fen_construct_JpegHuffmanEnc(fen_JpegHuffmanEnc *table, fen_Heap2 *heap);
// Returns the three arrays. FEN_OK, or the OR of the arena's refusals.
FEN_API fen_Result fen_destruct_JpegHuffmanEnc(fen_JpegHuffmanEnc *table);
// Frees and takes anew the three arrays. FEN_OK; FEN_ERROR_MALLOC when one
// cannot be had (those taken stay with the table); FEN_ERROR_PARAM.
FEN_API fen_Result fen_JpegHuffmanEnc_init(fen_JpegHuffmanEnc *table);
// Clears every symbol record and sorted entry. FEN_OK; FEN_ERROR_STATE
// before init.
FEN_API fen_Result fen_JpegHuffmanEnc_begin(fen_JpegHuffmanEnc *table);
// Load the typical table named (code lengths, then canonical codes in order
// of length and value). FEN_OK; FEN_ERROR_STATE before init.
FEN_API fen_Result fen_JpegHuffmanEnc_startLuminanceDC(fen_JpegHuffmanEnc *table);
FEN_API fen_Result fen_JpegHuffmanEnc_startChrominanceDC(fen_JpegHuffmanEnc *table);
FEN_API fen_Result fen_JpegHuffmanEnc_startLuminanceAC(fen_JpegHuffmanEnc *table);
FEN_API fen_Result fen_JpegHuffmanEnc_startChrominanceAC(fen_JpegHuffmanEnc *table);
// The DHT data of the table: 16 counts (bits[L - 1] codes of length L) and
// `count` symbol values in sorted order. FEN_OK; FEN_ERROR_PARAM for NULL;
// FEN_ERROR_STATE before init.
FEN_API fen_Result fen_JpegHuffmanEnc_getHuffmanTable(const fen_JpegHuffmanEnc *table, fen_Uint8 *bits,
                                                      fen_Uint8 *values);

FEN_EXTERN_C_END
