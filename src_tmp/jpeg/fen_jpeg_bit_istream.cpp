// The bit reader: open, refill, position and copy.
#include <string.h>

#include "fen_check.h"
#include "jpeg/fen_jpeg_bit_stream.h"

namespace {

// Reads the next block at base; the count delivered (negative counts as 0).
fen_Int32 readBlock(fen_JpegBitIStream *bs) {
  const fen_Int32 got = fen_IStream_read(bs->stream, bs->buf, FEN_JPEG_BIT_ISTREAM_BLOCK);
  const fen_Int32 n = got > 0 && got <= FEN_JPEG_BIT_ISTREAM_BLOCK ? got : 0;
  bs->end = bs->buf + n;
  return n;
}

// The block in buf is about to give way to the next one: the 0xFF bytes it
// ends with stay countable, since a fill run there may go on behind it.
void keepFfTail(fen_JpegBitIStream *bs) {
  const fen_Uint8 *p = bs->end;
  while (p > bs->buf && p[-1] == 0xFF) --p;
  const fen_Int32 n = fen_Int32(bs->end - p);
  bs->ff_before = p == bs->buf && n > 0 ? bs->ff_before + n : n;
}

// 1 when the byte at stream position q, before the reader's position, is a
// 0xFF the reader can still see (buffered, or ending the block before).
fen_Int32 ffAt(const fen_JpegBitIStream *bs, fen_Uint32 q) {
  if (q >= bs->base) return q - bs->base < fen_Uint32(bs->end - bs->buf) && bs->buf[q - bs->base] == 0xFF;
  return bs->base - q <= fen_Uint32(bs->ff_before);
}

void clearState(fen_JpegBitIStream *bs) {
  bs->ff_before = 0;
  bs->marks = 0;
  bs->base = 0;
  bs->bits = 0;
  bs->pad = 0;
  bs->acc = 0;
  bs->cur = bs->end = bs->buf;
}

}  // namespace

extern "C" {

fen_Result fen_construct_JpegBitIStream(fen_JpegBitIStream *bs, fen_Heap2 *heap) {
  FEN_REQUIRE(bs != nullptr, FEN_ERROR_PARAM);
  *bs = fen_JpegBitIStream{};
  bs->heap = heap;
  bs->seek_mode = 1;
  bs->buf = static_cast<fen_Uint8 *>(fen_Heap2_malloc(heap, FEN_JPEG_BIT_ISTREAM_BLOCK));
  bs->cur = bs->end = bs->buf;
  return bs->buf != nullptr ? FEN_OK : FEN_ERROR_MALLOC;
}

fen_Result fen_destruct_JpegBitIStream(fen_JpegBitIStream *bs) {
  FEN_REQUIRE(bs != nullptr, FEN_ERROR_PARAM);
  const fen_Result ret = fen_Heap2_free(bs->heap, bs->buf);
  if (!FEN_IS_ERROR(ret)) bs->buf = nullptr;
  bs->cur = bs->end = bs->buf;
  return ret;
}

fen_Result fen_JpegBitIStream_open(fen_JpegBitIStream *bs, fen_IStream *stream, fen_Uint32 seek_mode) {
  FEN_REQUIRE(bs != nullptr && stream != nullptr && bs->buf != nullptr, FEN_ERROR_PARAM);
  fen_JpegBitIStream_close(bs);
  bs->stream = stream;
  bs->base = fen_Uint32(fen_IStream_tell(stream));
  bs->seek_mode = seek_mode;
  return fen_JpegBitIStream_fill(bs) != 0 ? FEN_OK : FEN_ERROR_IO;
}

fen_Result fen_JpegBitIStream_close(fen_JpegBitIStream *bs) {
  FEN_REQUIRE(bs != nullptr, FEN_ERROR_PARAM);
  if (bs->stream == nullptr) return FEN_OK;
  bs->stream = nullptr;
  clearState(bs);
  return FEN_OK;
}

fen_Int32 fen_JpegBitIStream_refill(fen_JpegBitIStream *bs) {
  // A cur that stood one past end after a 0xFF stands at buf + 1 then, and
  // a cur that setPos placed beyond a short block moves on block by block.
  while (bs->cur >= bs->end) {
    // The 0xFF was the block's last byte: when the byte it skips is a fill
    // byte, the marker's code byte lies behind the rest of the run.
    const bool fill = bs->cur == bs->end + 1 && bs->end > bs->buf && bs->end[-1] == 0xFF;
    const ptrdiff_t held = bs->end - bs->buf;
    keepFfTail(bs);
    bs->base += fen_Uint32(held);
    bs->cur -= held;
    if (bs->stream == nullptr) break;
    if (bs->seek_mode == 0) fen_IStream_seek(bs->stream, fen_Int32(bs->base));
    if (readBlock(bs) == 0) break;
    if (fill && bs->buf[0] == 0xFF)
      bs->cur = fen_JpegBitIStream_passRun(bs, bs->buf, bs->end, bs->fill_from);
    else if (fill)
      fen_JpegBitIStream_noteCode(bs, bs->buf, bs->fill_from);
  }
  if (bs->cur < bs->end) return 1;
  // The data ended: the reader stays bounded and loads zero bytes.
  bs->cur = bs->end = bs->buf;
  return 0;
}

fen_Uint32 fen_JpegBitIStream_pos(fen_JpegBitIStream *bs) {
  if (bs->bits < 8) fen_JpegBitIStream_fill(bs);
  fen_Uint32 p = bs->base + fen_Uint32(bs->cur - bs->buf);
  const fen_Int32 held = (bs->bits + 7) / 8;
  // Padding bytes (the newest) stand for no stream byte. A held 0xFF
  // stands for itself, the byte it skipped and the fill bytes before it: a
  // marker's run starts where the reader noted it, wherever that lies; a
  // run before a stuffed 0x00 is the 0xFF bytes right before it (the byte
  // before a loaded byte is never a 0xFF otherwise, since a 0xFF skips a
  // byte that is not one).
  const fen_Int32 padding = (bs->pad < bs->bits ? bs->pad : bs->bits) / 8;
  const fen_Uint32 noted = bs->marks < FEN_JPEG_BIT_ISTREAM_MARKS ? bs->marks : FEN_JPEG_BIT_ISTREAM_MARKS;
  for (fen_Int32 k = padding; k < held; ++k) {
    if (((bs->acc >> (8 * k)) & 0xFF) != 0xFF) {
      p -= 1;
      continue;
    }
    fen_Uint32 i = 0;
    while (i < noted && bs->mark_pos[i] != p - 1) ++i;
    if (i < noted) {
      p = bs->mark_from[i];
      continue;
    }
    p -= 2;
    while (p > 0 && ffAt(bs, p - 1) != 0) p -= 1;
  }
  return 8 * p + fen_Uint32(8 * held - bs->bits);
}

fen_Result fen_JpegBitIStream_setPos(fen_JpegBitIStream *bs, fen_Uint32 position) {
  FEN_REQUIRE(bs != nullptr && bs->stream != nullptr && bs->buf != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = FEN_OK;
  const fen_Uint32 b = position / 8;
  const fen_Uint32 e = bs->base + fen_Uint32(bs->end - bs->buf);
  if (b >= bs->base && b < e) {
    bs->cur = bs->buf + (b - bs->base);
  } else if (b >= e && b - e < FEN_JPEG_BIT_ISTREAM_BLOCK) {
    keepFfTail(bs);
    bs->base = e;
    if (bs->seek_mode == 0) ret |= fen_IStream_seek(bs->stream, fen_Int32(e));
    readBlock(bs);
    bs->cur = bs->buf + (b - e);
  } else {
    ret |= fen_IStream_seek(bs->stream, fen_Int32(b));
    bs->ff_before = 0;  // a reader placed at b reads nothing before it
    bs->base = b;
    if (bs->seek_mode == 0) ret |= fen_IStream_seek(bs->stream, fen_Int32(b));
    readBlock(bs);
    bs->cur = bs->buf;
  }
  bs->acc = 0;
  bs->bits = 0;
  bs->pad = 0;
  fen_JpegBitIStream_fill(bs);
  bs->bits -= fen_Int32(position % 8);
  return FEN_IS_ERROR(ret) ? FEN_ERROR_IO : FEN_OK;
}

fen_Result fen_JpegBitIStream_copy(fen_JpegBitIStream *dst, const fen_JpegBitIStream *src) {
  FEN_REQUIRE(dst != nullptr && src != nullptr, FEN_ERROR_PARAM);
  if (dst == src) return FEN_OK;
  FEN_REQUIRE(dst->buf != nullptr && src->buf != nullptr, FEN_ERROR_PARAM);
  const ptrdiff_t held = src->end - src->buf;
  memcpy(dst->buf, src->buf, size_t(held));
  dst->acc = src->acc;
  dst->base = src->base;
  dst->bits = src->bits;
  dst->pad = src->pad;
  dst->ff_before = src->ff_before;
  dst->fill_from = src->fill_from;
  memcpy(dst->mark_pos, src->mark_pos, sizeof dst->mark_pos);
  memcpy(dst->mark_from, src->mark_from, sizeof dst->mark_from);
  memcpy(dst->mark_code, src->mark_code, sizeof dst->mark_code);
  dst->marks = src->marks;
  dst->cur = dst->buf + (src->cur - src->buf);
  dst->end = dst->buf + held;
  dst->seek_mode = src->seek_mode;
  return FEN_OK;
}

}  // extern "C"
