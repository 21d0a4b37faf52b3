// fen_JpegBitIStream and fen_JpegBitOStream: the bit reader and writer
// between the byte streams and the entropy coders.
//
// The reader buffers its fen_IStream in 4096-byte blocks and drops the byte
// that follows every 0xFF (a stuffed 0x00, or a marker's code byte, so a
// marker reads as eight one-bits, whatever fill bytes precede it). Bytes
// enter the accumulator at the bottom; the unread bits are the low `bits`
// bits of `acc`, the next one bit bits - 1. The byte loads below run only
// while at most 16 bits are held and stop above 16; the Huffman decoders
// also load up to seven whole bytes
// at once where none of the next eight is 0xFF, so up to 63 bits are held.
// Positions are bit offsets in the stream (8 x byte position + bits of that
// byte consumed), which pos reports and setPos restores. Past the end of the
// data the reader loads zero bytes, counted in `pad`; the refill reports the
// end.
//
// The writer collects code bits in a 64-bit register (the pending bits are
// its low 64 - free_bits bits, the first the highest; the bits above them
// mean nothing), emits whole bytes with a 0x00 after every 0xFF into a
// 512-byte buffer, and writes the buffer to its fen_OStream when fewer than
// 16 bytes are free (enough for one register with its stuffing), at pos,
// fill_code and close. fill_code pads the last byte with one-bits.
//
// The hot paths use the inline load and put steps below directly.
#pragma once

#include "fen_heap2.h"
#include "jpeg/fen_stream.h"

FEN_EXTERN_C_BEGIN

#define FEN_JPEG_BIT_ISTREAM_BLOCK 4096
#define FEN_JPEG_BIT_OSTREAM_BUFFER 512
#define FEN_JPEG_BIT_ISTREAM_MARKS 4  // markers remembered: more than a look-ahead holds

typedef struct fen_JpegBitIStream {
  fen_IStream *stream;     // NULL while closed
  fen_Uint32 base;         // stream position of buf[0]
  fen_Int32 bits;          // unread bits in acc
  fen_Uint64 acc;
  const fen_Uint8 *cur;    // next byte to load; may stand one past end after a 0xFF
  fen_Uint8 *buf;          // 4096 bytes from the arena
  const fen_Uint8 *end;    // behind the valid bytes
  fen_Uint32 seek_mode;    // 0: seek the stream to base before every refill (shared stream)
  fen_Int32 pad;           // zero bits at the bottom of acc loaded past the end of the data
  fen_Heap2 *heap;
  fen_Int32 ff_before;     // 0xFF bytes that end the block before buf (a fill run may go on in buf)
  fen_Uint32 fill_from;    // stream position of the loaded 0xFF whose fill run reached the end of buf
  // The markers loaded last (a 0xFF whose next byte is not 0x00): stream
  // position and value of each one's code byte and the position of its
  // first 0xFF (fill bytes included), the newest at entry (marks - 1)
  // modulo FEN_JPEG_BIT_ISTREAM_MARKS. pos finds a held marker's start by
  // them; the decoder tells which marker ends a restart interval and
  // whether one stood inside.
  fen_Uint32 mark_pos[FEN_JPEG_BIT_ISTREAM_MARKS];
  fen_Uint32 mark_from[FEN_JPEG_BIT_ISTREAM_MARKS];
  fen_Uint8 mark_code[FEN_JPEG_BIT_ISTREAM_MARKS];
  fen_Uint32 marks;
} fen_JpegBitIStream;

typedef struct fen_JpegBitOStream {
  fen_OStream *stream;
  fen_Uint32 written;      // stream position of buf[0]
  fen_Int32 free_bits;     // free positions in bitbuf; 64 when empty
  fen_Uint64 bitbuf;       // pending bits in the low 64 - free_bits
  fen_Uint8 *buf;          // 512 bytes from the arena
  fen_Uint8 *cur;          // next free byte; NULL until the first open
  fen_Uint8 *limit;        // buf + 512
  fen_Heap2 *heap;
} fen_JpegBitOStream;

// Clears the reader, takes its buffer (cur = end = buf), seek_mode 1.
// FEN_OK; FEN_ERROR_PARAM for NULL; FEN_ERROR_MALLOC when the buffer cannot
// be had (the reader then holds none).
FEN_API fen_Result fen_construct_JpegBitIStream(fen_JpegBitIStream *bs, fen_Heap2 *heap);
// Returns the buffer. FEN_OK, or the arena's refusal (buf kept).
FEN_API fen_Result fen_destruct_JpegBitIStream(fen_JpegBitIStream *bs);
// Closes, attaches stream at its tell, stores seek_mode and loads three
// bytes. FEN_OK; FEN_ERROR_PARAM for a NULL stream or a reader without its
// buffer; FEN_ERROR_IO when the stream ran dry while loading (the reader
// stays open and delivers zero bits).
FEN_API fen_Result fen_JpegBitIStream_open(fen_JpegBitIStream *bs, fen_IStream *stream, fen_Uint32 seek_mode);
// Detaches the stream and clears the reading state. FEN_OK.
FEN_API fen_Result fen_JpegBitIStream_close(fen_JpegBitIStream *bs);
// The bit position of the next unread bit (loading first when fewer than 8
// bits are held).
FEN_API fen_Uint32 fen_JpegBitIStream_pos(fen_JpegBitIStream *bs);
// Positions the reader at a bit position that pos gave (the byte there must
// be a data byte, not the one after a 0xFF): a buffered byte is taken from
// the buffer, one in the next block reads that block, anything else seeks.
// FEN_OK; FEN_ERROR_PARAM for a closed reader; FEN_ERROR_IO when the stream
// refuses the seek.
FEN_API fen_Result fen_JpegBitIStream_setPos(fen_JpegBitIStream *bs, fen_Uint32 position);
// Gives dst the reading state of src (accumulator, base, buffered bytes,
// cur and end at the same offsets, seek_mode); dst keeps its stream, which
// must be src's. FEN_OK (also for dst == src); FEN_ERROR_PARAM for NULL or a
// reader without its buffer.
FEN_API fen_Result fen_JpegBitIStream_copy(fen_JpegBitIStream *dst, const fen_JpegBitIStream *src);

// Refills the buffer from the stream for a load at cur (see the load step):
// 1 when cur then stands before end, 0 at the end of the data (cur = end =
// buf).
FEN_API fen_Int32 fen_JpegBitIStream_refill(fen_JpegBitIStream *bs);

// The next byte to load from a buffer position that holds a 0xFF: fill
// bytes (a run of 0xFF before a marker) are passed over, so the last 0xFF
// of the run stands for the marker and the marker's code byte is the one
// skipped after it. A run that reaches the end of the buffer is finished by
// the refill.
static inline const fen_Uint8 *fen_JpegBitIStream_skipFill(const fen_Uint8 *cur, const fen_Uint8 *end) {
  while (end - cur > 1 && cur[1] == 0xFF) ++cur;
  return cur;
}

// Notes the marker whose code byte (the byte after its last 0xFF) is the
// buffered byte at code and whose first 0xFF stands at stream position
// from; nothing for a stuffed 0x00.
static inline void fen_JpegBitIStream_noteCode(fen_JpegBitIStream *bs, const fen_Uint8 *code, fen_Uint32 from) {
  if (*code == 0x00) return;
  const fen_Uint32 i = bs->marks++ % FEN_JPEG_BIT_ISTREAM_MARKS;
  bs->mark_pos[i] = bs->base + (fen_Uint32)(code - bs->buf);
  bs->mark_from[i] = from;
  bs->mark_code[i] = *code;
}

// The step over the fill bytes at cur, a run that a 0xFF loaded at stream
// position from began, and the byte that follows them, noting a marker (a
// code byte behind the end of the buffer is noted by the refill). The next
// byte to load.
static inline const fen_Uint8 *fen_JpegBitIStream_passRun(fen_JpegBitIStream *bs, const fen_Uint8 *cur,
                                                         const fen_Uint8 *end, fen_Uint32 from) {
  cur = fen_JpegBitIStream_skipFill(cur, end);
  if (end - cur > 1)
    fen_JpegBitIStream_noteCode(bs, cur + 1, from);
  else
    bs->fill_from = from;
  return cur + 2;
}

// The step past a loaded 0xFF at cur.
static inline const fen_Uint8 *fen_JpegBitIStream_passFF(fen_JpegBitIStream *bs, const fen_Uint8 *cur,
                                                        const fen_Uint8 *end) {
  return fen_JpegBitIStream_passRun(bs, cur, end, bs->base + (fen_Uint32)(cur - bs->buf));
}

// Loads one byte into the accumulator; 0 when the data had ended (a zero
// byte is loaded then, counted in pad: it has no stream position, and the
// entropy decoders raise end_of_data once they use it).
static inline fen_Int32 fen_JpegBitIStream_loadByte(fen_JpegBitIStream *bs) {
  if (bs->cur >= bs->end && fen_JpegBitIStream_refill(bs) == 0) {
    bs->acc <<= 8;
    bs->bits += 8;
    bs->pad += 8;
    return 0;
  }
  const fen_Uint32 b = *bs->cur;
  bs->acc = (bs->acc << 8) | b;
  bs->bits += 8;
  bs->cur = b == 0xFF ? fen_JpegBitIStream_passFF(bs, bs->cur, bs->end) : bs->cur + 1;
  return 1;
}

// Loads bytes until more than 16 bits are held; 0 when the data ended.
static inline fen_Int32 fen_JpegBitIStream_fill(fen_JpegBitIStream *bs) {
  fen_Int32 ok = 1;
  while (bs->bits <= 16) ok &= fen_JpegBitIStream_loadByte(bs);
  return ok;
}

// Clears the writer and takes its buffer. FEN_OK; FEN_ERROR_PARAM for NULL;
// FEN_ERROR_MALLOC.
FEN_API fen_Result fen_construct_JpegBitOStream(fen_JpegBitOStream *bs, fen_Heap2 *heap);
// Returns the buffer. FEN_OK, or the arena's refusal.
FEN_API fen_Result fen_destruct_JpegBitOStream(fen_JpegBitOStream *bs);
// Attaches stream at its tell with no pending bits. FEN_OK; FEN_ERROR_PARAM
// for a NULL stream or a writer without its buffer.
FEN_API fen_Result fen_JpegBitOStream_open(fen_JpegBitOStream *bs, fen_OStream *stream);
// Pads the pending bits to a byte with one-bits, emits them and writes the
// buffer to the stream. FEN_OK; FEN_ERROR_STATE when never opened. Stream
// write errors are not checked.
FEN_API fen_Result fen_JpegBitOStream_fill_code(fen_JpegBitOStream *bs);
// written = 0, then fill_code. FEN_OK; FEN_ERROR_STATE when never opened.
FEN_API fen_Result fen_JpegBitOStream_close(fen_JpegBitOStream *bs);
// Emits the whole pending bytes and returns the output position in bits:
// 8 x (written + buffered bytes) + pending bits (stuffed bytes count).
FEN_API fen_Uint32 fen_JpegBitOStream_pos(fen_JpegBitOStream *bs);
// Writes buf .. cur to the stream, advances written, cur = buf.
FEN_API void fen_JpegBitOStream_flush(fen_JpegBitOStream *bs);

// Emits the whole bytes of the register (flushing first when fewer than 16
// bytes of buffer are free); afterwards at most 7 bits are pending.
static inline void fen_JpegBitOStream_emit(fen_JpegBitOStream *bs) {
  if (bs->limit - bs->cur < 16 && bs->cur != bs->buf) fen_JpegBitOStream_flush(bs);
  while (bs->free_bits <= 56) {
    const fen_Uint8 b = (fen_Uint8)(bs->bitbuf >> (56 - bs->free_bits));
    bs->cur[0] = b;
    bs->cur[1] = 0;  // kept only after a 0xFF
    bs->cur += 1 + (b == 0xFF);
    bs->free_bits += 8;
  }
}

// Adds the low n bits of code (1 <= n <= 24).
static inline void fen_JpegBitOStream_put(fen_JpegBitOStream *bs, fen_Uint32 code, fen_Int32 n) {
  if (bs->free_bits < n) fen_JpegBitOStream_emit(bs);
  bs->free_bits -= n;
  bs->bitbuf = (bs->bitbuf << n) | (code & ((1u << n) - 1u));
}

FEN_EXTERN_C_END
