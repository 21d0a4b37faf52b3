// fen_OStreamFile: an output byte stream into a file that the caller's
// callback table opens, writes and seeks. Writes gather in a 16384-byte
// buffer from the arena and reach the write callback when it is full, at a
// write or seek outside the buffered window, or at close; a write of at least
// the buffer size goes straight through.
//
// Deferred mode keeps the whole output in the buffer and opens no file: a
// write that would pass the buffer's end is refused, and
// closeAndProcessBuffer hands the buffer to the caller.
//
// Writes report the full count once buffered; a write or seek callback that
// fails marks the stream failed, which close reports.
#pragma once

#include "fen_env.h"
#include "jpeg/fen_stream.h"

FEN_EXTERN_C_BEGIN

#define FEN_OSTREAM_FILE_BUFFER_SIZE 16384

typedef struct fen_OStreamFile {
  fen_OStream ops;  // first: the stream is used through it
  void *handle;     // the handle cell from slot 1, taken at construction
  fen_Int32 open;
  fen_Env *env;
  char *name;
  fen_Uint8 *buffer;
  fen_Int32 buffer_size;
  fen_Int32 buffer_pos;   // file offset of buffer[0]
  fen_Int32 buffer_fill;  // bytes held
  fen_Int32 position;
  fen_Int32 file_position;  // where the caller's file stands; -1 unknown
  fen_Int32 deferred;
  fen_Int32 failed;       // a write or seek callback failed since open
} fen_OStreamFile;

// Operation table, env, a handle cell from slot 1, buffer size 16384, the
// rest cleared. FEN_OK; FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_construct_OStreamFile(fen_OStreamFile *stream, fen_Env *env);
// Closes, then hands the cell to slot 2. close's result.
FEN_API fen_Result fen_destruct_OStreamFile(fen_OStreamFile *stream);
// The path already open: seek to 0, FEN_OK. Otherwise closes, keeps an arena
// copy of path and, unless deferred, opens the caller's file (slot 3, "wb");
// then takes a buffer of the buffer size and clears the positions.
// FEN_ERROR_PARAM for NULL; FEN_ERROR_MALLOC when the name or the buffer
// cannot be had; FEN_ERROR_STATE (not deferred) without env, handle cell or
// open callback; FEN_ERROR_IO when the open callback fails.
FEN_API fen_Result fen_OStreamFile_open(fen_OStreamFile *stream, const char *path);
// Returns count, or 0 when the stream is not open, has no buffer, the count
// is negative, or (deferred) the data would pass the buffer's end.
FEN_API fen_Int32 fen_OStreamFile_write(fen_OStreamFile *stream, const void *data, fen_Int32 count);
FEN_API fen_Int32 fen_OStreamFile_tell(fen_OStreamFile *stream);
// Sets the position. FEN_OK; FEN_ERROR_PARAM for a negative position;
// deferred: 0xFFFFFFFF beyond the buffer size, else the fill is raised to
// the position.
FEN_API fen_Result fen_OStreamFile_seek(fen_OStreamFile *stream, fen_Int32 position);
// FEN_ERROR_UNSUPPORTED.
FEN_API fen_Result fen_OStreamFile_sync(fen_OStreamFile *stream);
// Writes out what the buffer holds and closes the caller's file (deferred:
// drops the buffered data), frees the buffer and the name, clears the
// positions, buffer size 16384, deferred 0. FEN_OK; FEN_ERROR_IO when a
// write or seek callback failed since open.
FEN_API fen_Result fen_OStreamFile_close(fen_OStreamFile *stream);
// Records the buffer size (at least 1) and the deferred flag for the next
// open. FEN_OK; FEN_ERROR_PARAM for a size below 1; FEN_ERROR_STATE while
// open (the buffer in hand has the old size).
FEN_API fen_Result fen_OStreamFile_setBufferSize(fen_OStreamFile *stream, fen_Int32 size, fen_Int32 deferred);
// Like close, but hands the buffer (an arena block the caller now frees) and
// its fill (0 after a write-out) to the caller, and keeps the name. Not open:
// NULL and 0. FEN_OK; FEN_ERROR_PARAM for NULL arguments; FEN_ERROR_IO as
// close.
FEN_API fen_Result fen_OStreamFile_closeAndProcessBuffer(fen_OStreamFile *stream, fen_Uint8 **buffer,
                                                         fen_Int32 *size);

FEN_EXTERN_C_END
