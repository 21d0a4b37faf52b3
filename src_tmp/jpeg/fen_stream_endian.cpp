// The endian readers and writers of the byte streams: one template per
// direction over the width and the byte order.
#include "jpeg/fen_stream.h"

namespace {

template <typename T, bool kBigEndian>
fen_Result readValue(fen_IStream *stream, T *value) {
  if (stream == nullptr || value == nullptr) return FEN_ERROR_PARAM;
  fen_Uint8 bytes[sizeof(T)] = {};  // what the stream does not deliver stays 0
  fen_IStream_read(stream, bytes, fen_Int32(sizeof(T)));
  T v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) {
    const size_t k = kBigEndian ? i : sizeof(T) - 1 - i;
    v = T(v << 8) | bytes[k];
  }
  *value = v;
  return FEN_OK;
}

template <typename T, bool kBigEndian>
fen_Result writeValue(fen_OStream *stream, const T *value) {
  if (stream == nullptr || value == nullptr) return FEN_ERROR_PARAM;
  fen_Uint8 bytes[sizeof(T)];
  for (size_t i = 0; i < sizeof(T); ++i) {
    const size_t shift = 8 * (kBigEndian ? sizeof(T) - 1 - i : i);
    bytes[i] = fen_Uint8(*value >> shift);
  }
  return fen_OStream_write(stream, bytes, fen_Int32(sizeof(T))) == fen_Int32(sizeof(T)) ? FEN_OK : FEN_ERROR_IO;
}

}  // namespace

extern "C" {

fen_Result fen_IStream_read16BE(fen_IStream *s, fen_Uint16 *v) { return readValue<fen_Uint16, true>(s, v); }
fen_Result fen_IStream_read32BE(fen_IStream *s, fen_Uint32 *v) { return readValue<fen_Uint32, true>(s, v); }
fen_Result fen_IStream_read64BE(fen_IStream *s, fen_Uint64 *v) { return readValue<fen_Uint64, true>(s, v); }
fen_Result fen_IStream_read16LE(fen_IStream *s, fen_Uint16 *v) { return readValue<fen_Uint16, false>(s, v); }
fen_Result fen_IStream_read32LE(fen_IStream *s, fen_Uint32 *v) { return readValue<fen_Uint32, false>(s, v); }
fen_Result fen_IStream_read64LE(fen_IStream *s, fen_Uint64 *v) { return readValue<fen_Uint64, false>(s, v); }

fen_Result fen_OStream_write16BE(fen_OStream *s, const fen_Uint16 *v) { return writeValue<fen_Uint16, true>(s, v); }
fen_Result fen_OStream_write32BE(fen_OStream *s, const fen_Uint32 *v) { return writeValue<fen_Uint32, true>(s, v); }
fen_Result fen_OStream_write64BE(fen_OStream *s, const fen_Uint64 *v) { return writeValue<fen_Uint64, true>(s, v); }
fen_Result fen_OStream_write16LE(fen_OStream *s, const fen_Uint16 *v) { return writeValue<fen_Uint16, false>(s, v); }
fen_Result fen_OStream_write32LE(fen_OStream *s, const fen_Uint32 *v) { return writeValue<fen_Uint32, false>(s, v); }
fen_Result fen_OStream_write64LE(fen_OStream *s, const fen_Uint64 *v) { return writeValue<fen_Uint64, false>(s, v); }

}  // extern "C"
