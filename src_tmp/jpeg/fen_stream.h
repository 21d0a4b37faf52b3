// fen_IStream and fen_OStream: the byte streams every part of the JPEG
// codec reads and writes through. A stream object starts with its operation
// table, whose first field is the pointer handed to every operation (the
// object itself), so code that holds a fen_IStream * or fen_OStream * works
// on files (through the caller's callbacks) and on memory alike.
//
// Positions and counts are signed 32-bit. A negative count delivers or
// accepts nothing; a negative position is refused by every seek with
// FEN_ERROR_PARAM and the position is kept.
#pragma once

#include "fen_types.h"

FEN_EXTERN_C_BEGIN

typedef struct fen_IStream {
  void *self;
  fen_Result (*open)(void *self, const char *path);
  fen_Result (*openExt)(void *self, const char *path, fen_IntPtr option);
  fen_Result (*close)(void *self);
  fen_Int32 (*read)(void *self, void *buffer, fen_Int32 count);  // bytes delivered
  fen_Int32 (*tell)(void *self);
  fen_Result (*seek)(void *self, fen_Int32 position);  // from the start
} fen_IStream;

typedef struct fen_OStream {
  void *self;
  fen_Result (*open)(void *self, const char *name);
  fen_Result (*close)(void *self);
  fen_Int32 (*write)(void *self, const void *data, fen_Int32 count);  // bytes accepted
  fen_Int32 (*tell)(void *self);
  fen_Result (*seek)(void *self, fen_Int32 position);
  fen_Result (*sync)(void *self);
} fen_OStream;

static inline fen_Int32 fen_IStream_read(fen_IStream *s, void *buffer, fen_Int32 count) {
  return s->read(s->self, buffer, count);
}
static inline fen_Int32 fen_IStream_tell(fen_IStream *s) { return s->tell(s->self); }
static inline fen_Result fen_IStream_seek(fen_IStream *s, fen_Int32 position) { return s->seek(s->self, position); }
static inline fen_Int32 fen_OStream_write(fen_OStream *s, const void *data, fen_Int32 count) {
  return s->write(s->self, data, count);
}
static inline fen_Int32 fen_OStream_tell(fen_OStream *s) { return s->tell(s->self); }
static inline fen_Result fen_OStream_seek(fen_OStream *s, fen_Int32 position) { return s->seek(s->self, position); }

// Endian readers: one read of 2, 4 or 8 bytes, combined most significant
// byte first (BE) or least significant first (LE) and stored in *value.
// Bytes the stream did not deliver count as 0; the delivered count is not
// examined and the result is FEN_OK (FEN_ERROR_PARAM for NULL arguments,
// nothing stored).
FEN_API fen_Result fen_IStream_read16BE(fen_IStream *stream, fen_Uint16 *value);
FEN_API fen_Result fen_IStream_read32BE(fen_IStream *stream, fen_Uint32 *value);
FEN_API fen_Result fen_IStream_read64BE(fen_IStream *stream, fen_Uint64 *value);
FEN_API fen_Result fen_IStream_read16LE(fen_IStream *stream, fen_Uint16 *value);
FEN_API fen_Result fen_IStream_read32LE(fen_IStream *stream, fen_Uint32 *value);
FEN_API fen_Result fen_IStream_read64LE(fen_IStream *stream, fen_Uint64 *value);

// Endian writers: *value laid out in the named byte order and written with
// one write. FEN_OK when the stream accepted every byte, else FEN_ERROR_IO;
// FEN_ERROR_PARAM for NULL arguments.
FEN_API fen_Result fen_OStream_write16BE(fen_OStream *stream, const fen_Uint16 *value);
FEN_API fen_Result fen_OStream_write32BE(fen_OStream *stream, const fen_Uint32 *value);
FEN_API fen_Result fen_OStream_write64BE(fen_OStream *stream, const fen_Uint64 *value);
FEN_API fen_Result fen_OStream_write16LE(fen_OStream *stream, const fen_Uint16 *value);
FEN_API fen_Result fen_OStream_write32LE(fen_OStream *stream, const fen_Uint32 *value);
FEN_API fen_Result fen_OStream_write64LE(fen_OStream *stream, const fen_Uint64 *value);

FEN_EXTERN_C_END
