// Bit streams and canonical Huffman coding over the DNN streams.
//
// fen_dnn_IBitStream reads bits most significant first from a
// fen_dnn_IStream with JPEG byte stuffing: a stored 0xFF data byte is
// followed by one stuffing byte that the reader skips. fen_dnn_OBitStream
// writes the same form. Bit positions count raw stream bytes, stuffing
// included. Past the end of the input the reader delivers zero bits.
//
// Code tables are given in the JPEG DHT form: 16 counts of codes per code
// length 1 to 16, then the symbol values (bytes) in code order.
// fen_dnn_HuffmanDec decodes codes of 1 to 9 bits through its 9-bit lookup
// table (read by the caller) and longer ones with decodeSymbol;
// fen_dnn_HuffmanEnc assigns the canonical code of every symbol.
#pragma once

#include "fen_dnn_stream.h"

FEN_DNN_EXTERN_C_BEGIN

typedef struct fen_dnn_IBitStream {
  fen_dnn_IStream *stream;             // borrowed
  uint32_t buffer;                     // valid bits are the low ones; the next is the highest valid
  uint32_t mask;                       // ones over the valid bits
  int32_t count;                       // valid bits
  uint32_t spans;                      // stream bytes behind each buffered byte, two bits each,
                                       // the newest lowest: 1, 2 with a stuffing byte
  int32_t padding;                     // zero bytes appended past the end of the stream
} fen_dnn_IBitStream;

typedef struct fen_dnn_OBitStream {
  fen_dnn_OStream *stream;             // borrowed
  int32_t free_bits;                   // 32 when the accumulator is empty
  uint32_t accumulator;                // pending bits aligned at the top
} fen_dnn_OBitStream;

// Slots of the decoder table: the 9-bit lookup part, then the symbols.
#define FEN_DNN_HUFFMAN_LOOKUP_BITS 9
#define FEN_DNN_HUFFMAN_LOOKUP_SIZE 512
#define FEN_DNN_HUFFMAN_SYMBOL_SLOTS 256

typedef struct fen_dnn_HuffmanDec {
  int32_t next_slot;                   // 512 + the number of symbols after a build
  int32_t first_slot[17];              // first symbol slot of each code length
  int32_t end_code[17];                // the code after the last code of each length
  int32_t *table;                      // 768 entries: lookup (length | symbol << 8, 0: longer or none), symbols
  fen_dnn_Env *env;
} fen_dnn_HuffmanDec;

typedef struct fen_dnn_HuffmanEncEntry {
  uint32_t code;
  int32_t length;                      // 0: not coded
  int32_t count;                       // cleared only
  void *link;                          // cleared only
} fen_dnn_HuffmanEncEntry;

typedef struct fen_dnn_HuffmanEnc {
  fen_dnn_HuffmanEncEntry *entries;    // 512; entry k belongs to symbol value k
  fen_dnn_HuffmanEncEntry **order;     // 512; the coded symbols in code order
  int32_t coded_num;
  uint8_t *scratch;                    // 16384 bytes
  fen_dnn_Env *env;
} fen_dnn_HuffmanEnc;

// Bit reader.

// A reader over stream (borrowed) with no bits buffered. 0.
FEN_DNN_API fen_dnn_Result fen_dnn_construct_IBitStream(fen_dnn_IBitStream *self, fen_dnn_IStream *stream);
// Tops the buffer up to more than 16 valid bits; the new valid-bit count.
FEN_DNN_API int32_t fen_dnn_IBitStream_fillCode(fen_dnn_IBitStream *self);
// Positions the reader at a bit of the raw stream; 0, or FEN_DNN_ERROR when
// the stream cannot be positioned there.
FEN_DNN_API fen_dnn_Result fen_dnn_IBitStream_setPos(fen_dnn_IBitStream *self, uint32_t position);
// The raw-stream bit position of the next unread bit (0 without a stream),
// whatever the consumed bits of the buffer hold. Past the end of the stream
// the zero bits the reader delivers count on from the stream's size.
FEN_DNN_API uint32_t fen_dnn_IBitStream_getPos(const fen_dnn_IBitStream *self);
// self becomes an independent reader at source's place: source's stream is
// duplicated into self's stream object (which must exist) and its buffered
// bits taken over. 0 (also when both are the same object), or the
// duplication's error.
FEN_DNN_API fen_dnn_Result fen_dnn_IBitStream_copy(fen_dnn_IBitStream *self, const fen_dnn_IBitStream *source);

// Bit writer.

// A writer over stream (borrowed) with nothing pending. 0.
FEN_DNN_API fen_dnn_Result fen_dnn_construct_OBitStream(fen_dnn_OBitStream *self, fen_dnn_OStream *stream);
// Appends the low count bits of value (count 0 to 24), most significant
// first; complete bytes go to the stream with stuffing. 0, FEN_DNN_ERROR_PARAM
// for a count outside 0..24, or the stream's error.
FEN_DNN_API fen_dnn_Result fen_dnn_OBitStream_putBits(fen_dnn_OBitStream *self, uint32_t value, int32_t count);
// Moves every complete pending byte into the stream and returns the bit
// position: bytes written times 8 plus the bits still pending.
FEN_DNN_API int64_t fen_dnn_OBitStream_getPos(fen_dnn_OBitStream *self);

// Decoder.

FEN_DNN_API fen_dnn_Result fen_dnn_construct_HuffmanDec(fen_dnn_HuffmanDec *self, fen_dnn_Env *env);
// Clears every field and allocates a fresh table; FEN_DNN_ERROR_MALLOC.
FEN_DNN_API fen_dnn_Result fen_dnn_HuffmanDec_init(fen_dnn_HuffmanDec *self);
FEN_DNN_API fen_dnn_Result fen_dnn_HuffmanDec_cleanup(fen_dnn_HuffmanDec *self);
// self becomes a copy of source (fields and table); FEN_DNN_ERROR_MALLOC,
// with nothing copied into the table, when the table cannot be had.
FEN_DNN_API fen_dnn_Result fen_dnn_HuffmanDec_initWithHuffmanDec(fen_dnn_HuffmanDec *self,
                                                                const fen_dnn_HuffmanDec *source);
// Builds every decoding table. 0, also for an inconsistent table (codes that
// do not fit their length): the build stops there and the rest stays
// empty. FEN_DNN_ERROR_PARAM (nothing changed) for more than 256 symbols;
// FEN_DNN_ERROR_MALLOC when the table cannot be had.
FEN_DNN_API fen_dnn_Result fen_dnn_HuffmanDec_setHuffmanTable(fen_dnn_HuffmanDec *self, const uint8_t counts[16],
                                                             const uint8_t *values);
// Decodes one symbol whose code is 10 to 16 bits long (shorter codes are
// read from the lookup part by the caller); the symbol, or -1 when fewer
// than 10 bits can be had or no code matches (nothing consumed).
FEN_DNN_API int32_t fen_dnn_HuffmanDec_decodeSymbol(fen_dnn_HuffmanDec *self, fen_dnn_IBitStream *bits);

// Encoder table.

FEN_DNN_API fen_dnn_Result fen_dnn_construct_HuffmanEnc(fen_dnn_HuffmanEnc *self, fen_dnn_Env *env);
// Allocates the three blocks afresh and clears them; FEN_DNN_ERROR_MALLOC.
FEN_DNN_API fen_dnn_Result fen_dnn_HuffmanEnc_init(fen_dnn_HuffmanEnc *self);
FEN_DNN_API fen_dnn_Result fen_dnn_HuffmanEnc_cleanup(fen_dnn_HuffmanEnc *self);
// Initialises when needed, then clears every entry and the order.
FEN_DNN_API fen_dnn_Result fen_dnn_HuffmanEnc_clear(fen_dnn_HuffmanEnc *self);
// Assigns code lengths and canonical codes: within a length, codes go to
// the symbols in ascending value, whatever their order in values. 0;
// FEN_DNN_ERROR_PARAM (nothing changed) for more than 256 symbols;
// FEN_DNN_ERROR_MALLOC when the blocks cannot be had.
FEN_DNN_API fen_dnn_Result fen_dnn_HuffmanEnc_setHuffmanTable(fen_dnn_HuffmanEnc *self, const uint8_t counts[16],
                                                             const uint8_t *values);
// The table in DHT form: counts per length and the coded symbols in code
// order (values needs room for 256). 0; FEN_DNN_ERROR_STATE before a table was set.
FEN_DNN_API fen_dnn_Result fen_dnn_HuffmanEnc_getHuffmanTable(const fen_dnn_HuffmanEnc *self, uint8_t counts[16],
                                                             uint8_t *values);

FEN_DNN_EXTERN_C_END
