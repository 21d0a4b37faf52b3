// Buffered random-access byte streams of the DNN engine.
//
// fen_dnn_IStream pulls bytes at absolute positions through its fill
// callback; fen_dnn_OStream pushes buffered bytes to their absolute
// positions through its flush callback. Concrete streams put the base
// first and install their callbacks: over a fen_dnn_ByteArray, over a file
// (CB_IStreamFile / CB_OStreamFile) and over a C text. Positions are
// 64-bit throughout.
//
// Seeking an input stream: set the read pointer to begin + (q - position)
// when q lies in the buffered window, else call fen_dnn_IStream_fill(q)
// (fen_dnn_IStream_seek does exactly that).
//
// Text streams store bytes with an escape, since a String holds no zero
// byte: 0xFF as FF FF, 0x00 as FF FE; positions and lengths are logical.
#pragma once

#include "fen_dnn_byte_array.h"
#include "fen_dnn_platform.h"
#include "fen_dnn_string.h"

FEN_DNN_EXTERN_C_BEGIN

// Buffer capacity of every concrete stream.
#define FEN_DNN_STREAM_BUFFER_SIZE 4096

// Bytes read at position (up to count), 0 at the end, negative on failure.
typedef int32_t (*fen_dnn_StreamFillFn)(void *user, void *destination, int64_t position, int32_t count);
typedef int32_t (*fen_dnn_StreamThreadSafeFn)(void *user);
// Writes count bytes at position; a result code.
typedef fen_dnn_Result (*fen_dnn_StreamFlushFn)(void *user, const void *bytes, int64_t position, int32_t count);

typedef struct fen_dnn_IStream {
  fen_dnn_StreamFillFn fill;           // NULL: a memory stream
  fen_dnn_StreamThreadSafeFn is_thread_safe;
  void *user;
  int32_t owns_buffer;
  uint8_t *begin, *end;                // the buffer
  uint8_t *read;                       // next byte to read
  uint8_t *data_end;                   // end of the valid bytes
  int64_t position;                    // stream position of begin
  int64_t size;                        // -1 while unknown
  fen_dnn_Env *env;
} fen_dnn_IStream;

typedef struct fen_dnn_OStream {
  fen_dnn_StreamFlushFn flush;
  void *user;
  int32_t owns_buffer;
  uint8_t *begin, *end;
  uint8_t *write;                      // where the next byte goes
  uint8_t *high_water;                 // furthest byte written since the last flush
  int64_t position;                    // stream position of begin
  fen_dnn_Env *env;
} fen_dnn_OStream;

FEN_DNN_API fen_dnn_Result fen_dnn_construct_IStream(fen_dnn_IStream *self, fen_dnn_Env *env);
// capacity 0 and no buffer: no buffer; a given buffer is used (not owned);
// else capacity bytes are allocated (FEN_DNN_ERROR_MALLOC).
FEN_DNN_API fen_dnn_Result fen_dnn_IStream_init(fen_dnn_IStream *self, int32_t capacity, void *buffer);
FEN_DNN_API fen_dnn_Result fen_dnn_IStream_cleanup(fen_dnn_IStream *self);
// Makes the byte at position the next to read; the bytes now available
// from it (0 at the end), or -1 on failure or an invalid position.
FEN_DNN_API int32_t fen_dnn_IStream_fill(fen_dnn_IStream *self, int64_t position);
// Moves the read position (inside the window, else by a fill); 0, or
// FEN_DNN_ERROR_IO when the fill fails.
FEN_DNN_API fen_dnn_Result fen_dnn_IStream_seek(fen_dnn_IStream *self, int64_t position);
FEN_DNN_API int64_t fen_dnn_IStream_tell(const fen_dnn_IStream *self);
// Whole elements read (short at the end or on failure); element sizes 2, 4
// and 8 can be byte-swapped.
FEN_DNN_API int64_t fen_dnn_IStream_readP(fen_dnn_IStream *self, void *destination, int32_t element_size,
                                          int64_t count, fen_dnn_Bool swap);
// Total size in bytes (0 without buffer); the read position is kept.
FEN_DNN_API int64_t fen_dnn_IStream_getSize(fen_dnn_IStream *self);
// An independent reader positioned where source is; 0 or FEN_DNN_ERROR_MALLOC.
FEN_DNN_API fen_dnn_Result fen_dnn_IStream_dup(fen_dnn_IStream *source, fen_dnn_IStream *copy);

FEN_DNN_API fen_dnn_Result fen_dnn_construct_OStream(fen_dnn_OStream *self, fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_OStream_init(fen_dnn_OStream *self, int32_t capacity, void *buffer);
FEN_DNN_API fen_dnn_Result fen_dnn_OStream_cleanup(fen_dnn_OStream *self);
// Hands the buffered bytes to the flush callback; a failure leaves them buffered.
FEN_DNN_API fen_dnn_Result fen_dnn_OStream_flush(fen_dnn_OStream *self);
// Moves the write position (inside the buffered bytes, else after a flush);
// FEN_DNN_ERROR_PARAM for a negative position.
FEN_DNN_API fen_dnn_Result fen_dnn_OStream_setPos(fen_dnn_OStream *self, int64_t position);
FEN_DNN_API int64_t fen_dnn_OStream_tell(const fen_dnn_OStream *self);
// 0 when all count elements were written, else the failure.
FEN_DNN_API fen_dnn_Result fen_dnn_OStream_writeP(fen_dnn_OStream *self, const void *source, int32_t element_size,
                                                 int64_t count, fen_dnn_Bool swap);
FEN_DNN_API fen_dnn_Result fen_dnn_OStream_printf(fen_dnn_OStream *self, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

typedef struct fen_dnn_IStreamByteArray {
  fen_dnn_IStream base;
  fen_dnn_ByteArray *source;           // borrowed; NULL when closed
  int32_t initialised;
  fen_dnn_Env *env;
} fen_dnn_IStreamByteArray;

typedef struct fen_dnn_OStreamByteArray {
  fen_dnn_OStream base;
  fen_dnn_ByteArray *target;           // borrowed; NULL when closed
  int32_t initialised;
  fen_dnn_Env *env;
} fen_dnn_OStreamByteArray;

typedef struct fen_dnn_IStreamFile {
  fen_dnn_IStream base;
  fen_dnn_CB_IStreamFile *cb;
  void *obj;
  fen_dnn_String path;
  int32_t initialised;
  int32_t open;
  fen_dnn_Env *env;
} fen_dnn_IStreamFile;

typedef struct fen_dnn_OStreamFile {
  fen_dnn_OStream base;
  fen_dnn_CB_OStreamFile *cb;
  void *obj;
  fen_dnn_String path;
  int32_t initialised;
  int32_t open;
  int32_t created;                     // the file exists (first flush done)
  fen_dnn_Env *env;
} fen_dnn_OStreamFile;

typedef struct fen_dnn_IStreamString {
  fen_dnn_IStream base;
  const uint8_t *text_begin;
  const uint8_t *text_at;              // stored byte of logical position at
  const uint8_t *text_end;
  int64_t length;                      // logical
  int64_t at;                          // logical
  int32_t initialised;
  fen_dnn_Env *env;
} fen_dnn_IStreamString;

typedef struct fen_dnn_OStreamString {
  fen_dnn_OStream base;
  fen_dnn_String *target;              // borrowed; NULL when closed
  fen_dnn_String tail;                 // scratch
  int64_t length;                      // logical
  int32_t initialised;
  fen_dnn_Env *env;
} fen_dnn_OStreamString;

FEN_DNN_API fen_dnn_Result fen_dnn_construct_IStreamByteArray(fen_dnn_IStreamByteArray *self, fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_IStreamByteArray_init(fen_dnn_IStreamByteArray *self);
FEN_DNN_API fen_dnn_Result fen_dnn_IStreamByteArray_cleanup(fen_dnn_IStreamByteArray *self);
// NULL leaves the stream closed (0).
FEN_DNN_API fen_dnn_Result fen_dnn_IStreamByteArray_open(fen_dnn_IStreamByteArray *self, fen_dnn_ByteArray *source);
FEN_DNN_API fen_dnn_Result fen_dnn_IStreamByteArray_close(fen_dnn_IStreamByteArray *self);

FEN_DNN_API fen_dnn_Result fen_dnn_construct_OStreamByteArray(fen_dnn_OStreamByteArray *self, fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_OStreamByteArray_init(fen_dnn_OStreamByteArray *self);
FEN_DNN_API fen_dnn_Result fen_dnn_OStreamByteArray_cleanup(fen_dnn_OStreamByteArray *self);
// Attaches and empties the array; NULL leaves the stream closed.
FEN_DNN_API fen_dnn_Result fen_dnn_OStreamByteArray_open(fen_dnn_OStreamByteArray *self, fen_dnn_ByteArray *target);
FEN_DNN_API fen_dnn_Result fen_dnn_OStreamByteArray_close(fen_dnn_OStreamByteArray *self);

FEN_DNN_API fen_dnn_Result fen_dnn_construct_IStreamFile(fen_dnn_IStreamFile *self, fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_IStreamFile_init(fen_dnn_IStreamFile *self, int32_t path_capacity,
                                                   int32_t buffer_capacity, void *buffer);
FEN_DNN_API fen_dnn_Result fen_dnn_IStreamFile_cleanup(fen_dnn_IStreamFile *self);
// Logs "Cannot open '%s'." and returns FEN_DNN_ERROR_IO on failure.
FEN_DNN_API fen_dnn_Result fen_dnn_IStreamFile_open(fen_dnn_IStreamFile *self, const char *path);
FEN_DNN_API fen_dnn_Result fen_dnn_IStreamFile_close(fen_dnn_IStreamFile *self);

FEN_DNN_API fen_dnn_Result fen_dnn_construct_OStreamFile(fen_dnn_OStreamFile *self, fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_OStreamFile_init(fen_dnn_OStreamFile *self, int32_t path_capacity,
                                                   int32_t buffer_capacity, void *buffer);
FEN_DNN_API fen_dnn_Result fen_dnn_OStreamFile_cleanup(fen_dnn_OStreamFile *self);
// Stores the path; the file is created (or truncated) by the first flush.
FEN_DNN_API fen_dnn_Result fen_dnn_OStreamFile_open(fen_dnn_OStreamFile *self, const char *path);
// Flushes, then closes a created file; OR of the results.
FEN_DNN_API fen_dnn_Result fen_dnn_OStreamFile_close(fen_dnn_OStreamFile *self);
// Closes a created file without flushing what is buffered.
FEN_DNN_API fen_dnn_Result fen_dnn_OStreamFile_cancel(fen_dnn_OStreamFile *self);

FEN_DNN_API fen_dnn_Result fen_dnn_construct_IStreamString(fen_dnn_IStreamString *self, fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_IStreamString_init(fen_dnn_IStreamString *self, int32_t capacity, void *buffer);
FEN_DNN_API fen_dnn_Result fen_dnn_IStreamString_cleanup(fen_dnn_IStreamString *self);
// NULL: the empty text. The text must outlive the reading.
FEN_DNN_API fen_dnn_Result fen_dnn_IStreamString_open(fen_dnn_IStreamString *self, const char *text);

FEN_DNN_API fen_dnn_Result fen_dnn_construct_OStreamString(fen_dnn_OStreamString *self, fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_OStreamString_init(fen_dnn_OStreamString *self, int32_t capacity, void *buffer,
                                                     int32_t tail_capacity);
FEN_DNN_API fen_dnn_Result fen_dnn_OStreamString_cleanup(fen_dnn_OStreamString *self);
// Attaches and empties the String; FEN_DNN_ERROR_PARAM for NULL.
FEN_DNN_API fen_dnn_Result fen_dnn_OStreamString_open(fen_dnn_OStreamString *self, fen_dnn_String *target);
FEN_DNN_API fen_dnn_Result fen_dnn_OStreamString_close(fen_dnn_OStreamString *self);

FEN_DNN_EXTERN_C_END
