// fen_IStreamFile: an input byte stream over a file that the caller's
// callback table (in the environment) opens, reads and seeks. Reads go
// through a 16384-byte buffer from the arena, so the caller sees few, large
// read callbacks; a request larger than the buffer goes straight into the
// reader's memory.
//
// Mode 0 (normal) uses the buffer alone. Mode 1 (compound) keeps the start
// of the file in an external buffer that the caller gives (setBuffer): it is
// filled on demand from the start, in steps of at least 16 KiB while the
// read position is within the first 64 KiB and of at least 1 MiB beyond, up
// to its capacity or the file's end; what lies beyond is read through the
// normal buffer.
//
// The stream trusts no count the caller's read callback returns: one outside
// 0..asked delivers nothing, like a failed seek callback, and the stream then
// seeks again before its next read.
#pragma once

#include "fen_env.h"
#include "jpeg/fen_stream.h"

FEN_EXTERN_C_BEGIN

#define FEN_ISTREAM_FILE_BUFFER_SIZE 16384

typedef struct fen_IStreamFile {
  fen_IStream ops;  // first: the stream is used through it
  void *handle;     // the handle cell from slot 1, taken at construction
  fen_Int32 open;   // 1 while the caller's file is open
  fen_Env *env;
  char *name;       // path of the open file (arena copy)
  fen_Int32 mode;   // 0 normal, 1 compound
  fen_Uint8 *buffer;
  fen_Int32 buffer_size;
  fen_Int32 buffer_pos;   // file offset of buffer[0]
  fen_Int32 buffer_fill;  // valid bytes in buffer
  fen_Int32 position;     // logical read position
  fen_Int32 file_position;  // where the caller's file stands; -1 unknown
  fen_Uint8 *ext_buffer;  // compound mode: the caller's buffer of the file's start
  fen_Int32 ext_fill;     // bytes of the file held in it
  fen_Int32 ext_end;      // limit of the span: its capacity, or the file's length
  fen_Int32 ext_size;     // its capacity
} fen_IStreamFile;

// Operation table (normal read), env recorded, a handle cell from slot 1
// (NULL when the slot is empty or refuses: the stream then never opens),
// everything else cleared, buffer size 16384. FEN_OK; FEN_ERROR_PARAM for
// NULL stream.
FEN_API fen_Result fen_construct_IStreamFile(fen_IStreamFile *stream, fen_Env *env);
// Closes, frees what the arena holds for the stream, hands the cell to slot
// 2. FEN_OK.
FEN_API fen_Result fen_destruct_IStreamFile(fen_IStreamFile *stream);

// fen_IStreamFile_openExt(stream, path, 0).
FEN_API fen_Result fen_IStreamFile_open(fen_IStreamFile *stream, const char *path);
// The path already open: rewinds, FEN_OK. Otherwise closes, keeps an arena
// copy of path, clears the positions and opens in the current mode: the
// open callback (slot 3) with path, "rb", the handle cell and option, then a
// buffer of the buffer size. FEN_ERROR_PARAM for NULL; FEN_ERROR_MALLOC when
// the name or the buffer cannot be had; FEN_ERROR_STATE without env, handle
// cell or open callback, in compound mode without an external buffer, or in
// a mode other than 0 and 1; FEN_ERROR_IO when the open callback fails.
FEN_API fen_Result fen_IStreamFile_openExt(fen_IStreamFile *stream, const char *path, fen_IntPtr option);
// Closes the caller's file (slot 4), frees the buffer and the name, clears
// the positions (and in compound mode the external fill). FEN_OK;
// FEN_ERROR_STATE when nothing is open (or, in mode 0, no handle cell);
// the name and positions are cleared all the same.
FEN_API fen_Result fen_IStreamFile_close(fen_IStreamFile *stream);
// The mode's read: the number of bytes delivered (0 when closed, for a
// negative count, or in a mode other than 0 and 1).
FEN_API fen_Int32 fen_IStreamFile_read(fen_IStreamFile *stream, void *buffer, fen_Int32 count);
FEN_API fen_Int32 fen_IStreamFile_tell(fen_IStreamFile *stream);
// Sets the position; the next read seeks the caller's file. FEN_OK;
// FEN_ERROR_IO when not open; FEN_ERROR_PARAM for a negative position.
FEN_API fen_Result fen_IStreamFile_seek(fen_IStreamFile *stream, fen_Int32 position);

// On a closed stream: leaving mode 0 or 1 frees the buffer (leaving 1 also
// forgets the external buffer), the mode is stored and the buffer size
// reset to 16384. FEN_OK (also for the mode in hand); FEN_ERROR_STATE while
// open.
FEN_API fen_Result fen_IStreamFile_setMode(fen_IStreamFile *stream, fen_Int32 mode);
// setMode, also on an open stream: to 1 the buffered bytes and the external
// fill are dropped; to 0 the external buffer is forgotten, the buffer becomes
// 16384 bytes, the caller's file is sought to 0 and the position is 0.
// FEN_OK; FEN_ERROR_PARAM for another mode on an open stream;
// FEN_ERROR_MALLOC when the buffer cannot be had.
FEN_API fen_Result fen_IStreamFile_changeModeForce(fen_IStreamFile *stream, fen_Int32 mode);
// Records the size for the next open; on an open stream whose size changes
// the buffer is taken anew, the caller's file sought to 0 and the position
// is 0. FEN_OK; FEN_ERROR_PARAM for a size below 1; FEN_ERROR_MALLOC.
FEN_API fen_Result fen_IStreamFile_setBufferSize(fen_IStreamFile *stream, fen_Int32 size);
FEN_API fen_Result fen_IStreamFile_getBufferSize(fen_IStreamFile *stream, fen_Int32 *size);
// Compound mode: the caller's buffer of size bytes for the file's start. A
// different buffer or size drops what was held. FEN_OK; FEN_ERROR_STATE in
// another mode; FEN_ERROR_PARAM for a negative size or a NULL buffer with a
// size.
FEN_API fen_Result fen_IStreamFile_setBuffer(fen_IStreamFile *stream, void *buffer, fen_Int32 size);

FEN_EXTERN_C_END
