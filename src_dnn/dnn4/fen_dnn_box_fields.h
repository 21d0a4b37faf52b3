// Little-endian fields of box contents: a writer appending to a byte array
// and a reader over one box that fails (instead of reading past the end)
// on short or damaged contents. Internal to the engine's model-file readers
// and writers.
#pragma once

#include <string.h>

#include "fen_dnn_box.h"

namespace fen_dnn_box_fields {

// n (1 to 8) little-endian bytes of v at p, and back.
inline void putLE(uint8_t *p, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) p[i] = (uint8_t)(v >> (8 * i));
}
inline uint64_t getLE(const uint8_t *p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= (uint64_t)p[i] << (8 * i);
  return v;
}

// Appends fields; the first failure sticks and is reported by result().
class Writer {
 public:
  explicit Writer(fen_dnn_ByteArray *out) : out_(out) {}
  void u32(uint32_t v) { le(v, 4); }
  void i32(int32_t v) { le((uint32_t)v, 4); }
  void u64(uint64_t v) { le(v, 8); }
  void i64(int64_t v) { le((uint64_t)v, 8); }
  void f32(float v) {
    uint32_t bits;
    memcpy(&bits, &v, 4);
    le(bits, 4);
  }
  void bytes(const void *p, int64_t n) {
    if (!failed_ && n > 0) failed_ = fen_dnn_ByteArray_insert(out_, out_->length, p, n);
  }
  fen_dnn_Result result() const { return failed_; }

 private:
  void le(uint64_t v, int n) {
    uint8_t b[8];
    putLE(b, v, n);
    bytes(b, n);
  }
  fen_dnn_ByteArray *out_;
  fen_dnn_Result failed_ = FEN_DNN_OK;
};

// Reads fields of one box's content in order; once a read fails or would
// pass the end, every later read gives 0 and ok() is false.
class Reader {
 public:
  Reader(fen_dnn_BoxReader *reader, int32_t box)
      : reader_(reader), box_(box), n_(fen_dnn_BoxReader_contentLength(reader, box)), ok_(n_ >= 0) {}
  uint32_t u32() { return (uint32_t)le(4); }
  int32_t i32() { return (int32_t)(uint32_t)le(4); }
  uint64_t u64() { return le(8); }
  int64_t i64() { return (int64_t)le(8); }
  float f32() {
    uint32_t bits = (uint32_t)le(4);
    float v;
    memcpy(&v, &bits, 4);
    return v;
  }
  // The next n bytes into destination. Small reads are served from a
  // window filled once per 256 bytes: each read of the box reader may go
  // through the cipher.
  bool bytes(void *destination, int64_t n) {
    if (!ok_ || n < 0 || n > n_ - at_) return fail();
    if (at_ < window_at_ || at_ + n > window_at_ + window_n_) {
      if (n > (int64_t)sizeof window_) {
        if (fen_dnn_BoxReader_read(reader_, box_, at_, destination, n) != FEN_DNN_OK) return fail();
        at_ += n;
        return true;
      }
      window_at_ = at_;
      window_n_ = n_ - at_ < (int64_t)sizeof window_ ? n_ - at_ : (int64_t)sizeof window_;
      if (fen_dnn_BoxReader_read(reader_, box_, window_at_, window_, window_n_) != FEN_DNN_OK) return fail();
    }
    if (n > 0) memcpy(destination, window_ + (at_ - window_at_), (size_t)n);
    at_ += n;
    return true;
  }
  int64_t offset() const { return at_; }
  int64_t left() const { return ok_ ? n_ - at_ : 0; }
  bool ok() const { return ok_; }

 private:
  uint64_t le(int n) {
    uint8_t b[8] = {0};
    return bytes(b, n) ? getLE(b, n) : 0;
  }
  bool fail() {
    ok_ = false;
    return false;
  }
  fen_dnn_BoxReader *reader_;
  int32_t box_;
  int64_t n_;
  int64_t at_ = 0;
  bool ok_;
  uint8_t window_[256];
  int64_t window_at_ = 0, window_n_ = 0;
};

}  // namespace fen_dnn_box_fields
