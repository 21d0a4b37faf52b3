// Byte streams over a block of the caller's memory: fen_IStreamMemory reads
// [begin, end), fen_OStreamMemory writes into [begin, end) and keeps the
// high-water mark of what was written. Neither owns the block.
#pragma once

#include "fen_env.h"
#include "jpeg/fen_stream.h"

FEN_EXTERN_C_BEGIN

typedef struct fen_IStreamMemory {
  fen_IStream ops;  // first: the stream is used through it
  const fen_Uint8 *begin;
  const fen_Uint8 *end;
  const fen_Uint8 *current;
  fen_Env *env;
} fen_IStreamMemory;

typedef struct fen_OStreamMemory {
  fen_OStream ops;  // first
  char *name;       // arena copy, from open to close
  fen_Uint8 *begin;
  fen_Uint8 *end;
  fen_Uint8 *current;
  fen_Uint8 *high;  // high-water mark of the written bytes
  fen_Int32 synced;
  fen_Env *env;
} fen_OStreamMemory;

// Operation table, no memory, env recorded. FEN_OK; FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_construct_IStreamMemory(fen_IStreamMemory *stream, fen_Env *env);
// Nothing to release. FEN_OK.
FEN_API fen_Result fen_destruct_IStreamMemory(fen_IStreamMemory *stream);
// Closes, then covers [begin, end) from its start. FEN_OK; FEN_ERROR_PARAM
// for NULL stream, or end before begin, or only one of them NULL.
FEN_API fen_Result fen_IStreamMemory_setMemory(fen_IStreamMemory *stream, const void *begin, const void *end);
// Rewind to the start; the name and option are not used. FEN_OK.
FEN_API fen_Result fen_IStreamMemory_open(fen_IStreamMemory *stream, const char *name);
FEN_API fen_Result fen_IStreamMemory_openExt(fen_IStreamMemory *stream, const char *name, fen_IntPtr option);
FEN_API fen_Result fen_IStreamMemory_close(fen_IStreamMemory *stream);
// Copies min(count, bytes left) and advances; returns that number (0 for a
// negative count).
FEN_API fen_Int32 fen_IStreamMemory_read(fen_IStreamMemory *stream, void *buffer, fen_Int32 count);
// current - begin.
FEN_API fen_Int32 fen_IStreamMemory_tell(fen_IStreamMemory *stream);
// Sets the position; at or beyond the size it stands at the end. FEN_OK;
// FEN_ERROR_PARAM for a negative position (kept).
FEN_API fen_Result fen_IStreamMemory_seek(fen_IStreamMemory *stream, fen_Int32 position);

// Operation table, no name, no memory, synced 0, env recorded. FEN_OK;
// FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_construct_OStreamMemory(fen_OStreamMemory *stream, fen_Env *env);
// Frees the name and closes. FEN_OK.
FEN_API fen_Result fen_destruct_OStreamMemory(fen_OStreamMemory *stream);
// Closes, then writes into [begin, end) (current and high-water at begin).
// FEN_OK; FEN_ERROR_PARAM as fen_IStreamMemory_setMemory.
FEN_API fen_Result fen_OStreamMemory_setMemory(fen_OStreamMemory *stream, void *begin, void *end);
// The name in hand: seek to 0 and clear synced. Another name: close, keep an
// arena copy of it, clear synced, current and high-water to begin.
// FEN_OK; FEN_ERROR_PARAM for NULL; FEN_ERROR_MALLOC when the copy cannot be
// had (the stream is then closed and has no name).
FEN_API fen_Result fen_OStreamMemory_open(fen_OStreamMemory *stream, const char *name);
// Frees the name, current to begin. FEN_OK.
FEN_API fen_Result fen_OStreamMemory_close(fen_OStreamMemory *stream);
// Copies min(count, room left) and advances, raising the high-water mark;
// returns the number copied: a full stream drops the rest. 0 for a negative
// count.
FEN_API fen_Int32 fen_OStreamMemory_write(fen_OStreamMemory *stream, const void *data, fen_Int32 count);
FEN_API fen_Int32 fen_OStreamMemory_tell(fen_OStreamMemory *stream);
// current = begin + position, high-water raised to it. FEN_OK;
// FEN_ERROR_IO beyond end - begin; FEN_ERROR_PARAM for a negative position.
FEN_API fen_Result fen_OStreamMemory_seek(fen_OStreamMemory *stream, fen_Int32 position);
// Writes begin .. high-water to a file of the stream's name through the
// caller's callbacks (create, open "wb", write, close, free) and sets synced.
// FEN_OK; FEN_ERROR_STATE without a name, when already synced, without a
// handle cell or when the open fails; FEN_ERROR_IO when the write callback
// is missing or takes fewer bytes (the file is still closed, synced stays 0).
FEN_API fen_Result fen_OStreamMemory_sync(fen_OStreamMemory *stream);

FEN_EXTERN_C_END
