// The bit writer: open, padding, position and the buffer write-out.
#include "fen_check.h"
#include "jpeg/fen_jpeg_bit_stream.h"

extern "C" {

fen_Result fen_construct_JpegBitOStream(fen_JpegBitOStream *bs, fen_Heap2 *heap) {
  FEN_REQUIRE(bs != nullptr, FEN_ERROR_PARAM);
  *bs = fen_JpegBitOStream{};
  bs->heap = heap;
  bs->free_bits = 64;
  bs->buf = static_cast<fen_Uint8 *>(fen_Heap2_malloc(heap, FEN_JPEG_BIT_OSTREAM_BUFFER));
  if (bs->buf == nullptr) return FEN_ERROR_MALLOC;
  bs->limit = bs->buf + FEN_JPEG_BIT_OSTREAM_BUFFER;
  return FEN_OK;
}

fen_Result fen_destruct_JpegBitOStream(fen_JpegBitOStream *bs) {
  FEN_REQUIRE(bs != nullptr, FEN_ERROR_PARAM);
  const fen_Result ret = fen_Heap2_free(bs->heap, bs->buf);
  if (!FEN_IS_ERROR(ret)) bs->buf = bs->cur = bs->limit = nullptr;
  return ret;
}

fen_Result fen_JpegBitOStream_open(fen_JpegBitOStream *bs, fen_OStream *stream) {
  FEN_REQUIRE(bs != nullptr && stream != nullptr && bs->buf != nullptr, FEN_ERROR_PARAM);
  bs->stream = stream;
  bs->written = fen_Uint32(fen_OStream_tell(stream));
  bs->bitbuf = 0;
  bs->free_bits = 64;
  bs->cur = bs->buf;
  return FEN_OK;
}

void fen_JpegBitOStream_flush(fen_JpegBitOStream *bs) {
  const fen_Int32 n = fen_Int32(bs->cur - bs->buf);
  if (n > 0) fen_OStream_write(bs->stream, bs->buf, n);
  bs->written += fen_Uint32(n);
  bs->cur = bs->buf;
}

fen_Result fen_JpegBitOStream_fill_code(fen_JpegBitOStream *bs) {
  FEN_REQUIRE(bs != nullptr && bs->cur != nullptr && bs->stream != nullptr, FEN_ERROR_STATE);
  const fen_Int32 partial = bs->free_bits % 8;
  bs->bitbuf = (bs->bitbuf << partial) | ((1u << partial) - 1u);
  bs->free_bits -= partial;
  fen_JpegBitOStream_emit(bs);
  fen_JpegBitOStream_flush(bs);
  return FEN_OK;
}

fen_Result fen_JpegBitOStream_close(fen_JpegBitOStream *bs) {
  FEN_REQUIRE(bs != nullptr, FEN_ERROR_PARAM);
  bs->written = 0;
  return fen_JpegBitOStream_fill_code(bs);
}

fen_Uint32 fen_JpegBitOStream_pos(fen_JpegBitOStream *bs) {
  if (bs == nullptr || bs->cur == nullptr) return 0;
  fen_JpegBitOStream_emit(bs);
  return 8 * (bs->written + fen_Uint32(bs->cur - bs->buf)) + fen_Uint32(64 - bs->free_bits);
}

}  // extern "C"
