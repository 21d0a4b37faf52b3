#include "fen_dnn_huffman.h"

#include <stdint.h>

namespace {

// The next stored byte, refilling the window at the read position; -1 at
// the end of the stream or when the refill fails.
int32_t nextByte(fen_dnn_IStream *s) {
  if (s->read >= s->data_end && fen_dnn_IStream_fill(s, fen_dnn_IStream_tell(s)) <= 0) return -1;
  return *s->read++;
}

// span: the stream bytes the byte took (1 for a zero byte past the end).
void appendByte(fen_dnn_IBitStream *self, uint32_t byte, uint32_t span) {
  self->buffer = self->buffer << 8 | byte;
  self->mask = self->mask << 8 | 0xFFu;
  self->count += 8;
  self->spans = (self->spans << 2 | span) & 0xFFu;
}

}  // namespace

fen_dnn_Result fen_dnn_construct_IBitStream(fen_dnn_IBitStream *self, fen_dnn_IStream *stream) {
  self->stream = stream;
  self->buffer = 0;
  self->mask = 0;
  self->count = 0;
  self->spans = 0;
  self->padding = 0;
  return FEN_DNN_OK;
}

int32_t fen_dnn_IBitStream_fillCode(fen_dnn_IBitStream *self) {
  while (self->count <= 16) {
    int32_t byte = self->stream ? nextByte(self->stream) : -1;
    if (byte < 0) {
      appendByte(self, 0, 1);
      if (self->padding < INT32_MAX) self->padding += 1;
      continue;
    }
    // The stuffing byte after 0xFF is skipped (a stream that ends right
    // after the 0xFF lacks it).
    uint32_t span = byte == 0xFF && nextByte(self->stream) >= 0 ? 2 : 1;
    appendByte(self, (uint32_t)byte, span);
  }
  return self->count;
}

fen_dnn_Result fen_dnn_IBitStream_setPos(fen_dnn_IBitStream *self, uint32_t position) {
  fen_dnn_IStream *s = self->stream;
  if (!s || FEN_DNN_IS_ERROR(fen_dnn_IStream_seek(s, position / 8))) return FEN_DNN_ERROR;
  self->buffer = 0;
  self->mask = 0;
  self->count = 0;
  self->spans = 0;
  self->padding = 0;
  fen_dnn_IBitStream_fillCode(self);
  int32_t drop = (int32_t)(position % 8);
  self->mask >>= drop;
  self->count -= drop;
  return FEN_DNN_OK;
}

uint32_t fen_dnn_IBitStream_getPos(const fen_dnn_IBitStream *self) {
  if (!self->stream) return 0;
  // Zero bytes past the end count as stream bytes after it.
  int64_t b = fen_dnn_IStream_tell(self->stream) + self->padding;
  int32_t n = self->count;
  if (n <= 0) return (uint32_t)(8 * b - n);
  // Each buffered byte from the newest up to the one holding the next bit
  // takes back the stream bytes it came from.
  int32_t groups = 0;
  for (int32_t low = 0; low < n; low += 8, ++groups) b -= (self->spans >> (2 * groups)) & 3u;
  return (uint32_t)(8 * b + 8 * groups - n);
}

fen_dnn_Result fen_dnn_IBitStream_copy(fen_dnn_IBitStream *self, const fen_dnn_IBitStream *source) {
  if (self == source) return FEN_DNN_OK;
  if (!self->stream || !source->stream) return FEN_DNN_ERROR_PARAM;
  fen_dnn_Result ret = fen_dnn_IStream_dup(source->stream, self->stream);
  if (FEN_DNN_IS_ERROR(ret)) return ret;
  self->buffer = source->buffer;
  self->mask = source->mask;
  self->count = source->count;
  self->spans = source->spans;
  self->padding = source->padding;
  return FEN_DNN_OK;
}

namespace {

// Moves the complete pending bytes (while at least 8 bits wait) into the
// stream, each 0xFF followed by a stuffing 0x00.
fen_dnn_Result emitBytes(fen_dnn_OBitStream *self) {
  fen_dnn_OStream *s = self->stream;
  fen_dnn_Result ret = FEN_DNN_OK;
  if (s->end - s->write < 8) ret |= fen_dnn_OStream_flush(s);
  while (self->free_bits < 25 && !FEN_DNN_IS_ERROR(ret)) {
    uint8_t byte[2] = {(uint8_t)(self->accumulator >> 24), 0};
    ret |= fen_dnn_OStream_writeP(s, byte, 1, byte[0] == 0xFF ? 2 : 1, FEN_DNN_FALSE);
    self->accumulator <<= 8;
    self->free_bits += 8;
  }
  return ret;
}

}  // namespace

fen_dnn_Result fen_dnn_construct_OBitStream(fen_dnn_OBitStream *self, fen_dnn_OStream *stream) {
  self->stream = stream;
  self->free_bits = 32;
  self->accumulator = 0;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_OBitStream_putBits(fen_dnn_OBitStream *self, uint32_t value, int32_t count) {
  if (count < 0 || count > 24 || !self->stream) return FEN_DNN_ERROR_PARAM;
  fen_dnn_Result ret = emitBytes(self);
  if (FEN_DNN_IS_ERROR(ret) || count == 0) return ret;
  value &= (1u << count) - 1u;
  self->free_bits -= count;
  self->accumulator |= value << self->free_bits;
  return ret;
}

int64_t fen_dnn_OBitStream_getPos(fen_dnn_OBitStream *self) {
  if (!self->stream) return 0;
  emitBytes(self);
  return 8 * fen_dnn_OStream_tell(self->stream) + (32 - self->free_bits);
}
