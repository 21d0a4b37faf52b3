// fennic_PressjetCallbacks: the table through which the JPEG engine reaches
// files and the caller's data. The engine never touches the file system or
// the system heap itself; it copies the caller's table into its environment
// and calls these slots.
//
// Slot 0 is the caller's context, passed first to every callback. A slot
// left null is never called: the operation that needs it fails or skips the
// step. Handles are pointer-sized cells that slot 1 hands out and that the
// caller's open, close, read, write, seek and tell fill and read. Inside
// fennic_Pressjet_process the callbacks are also called from the engine's
// worker threads (each strip on its own handle), so they must accept calls
// from threads other than the caller's.
#pragma once

#include "fen_types.h"

FEN_EXTERN_C_BEGIN

typedef struct fennic_PressjetCallbacks {
  void *context;                                         // 0: the caller's context
  void *(*create)(void *ctx);                            // 1: a new handle cell, NULL on failure
  fen_Int32 (*free)(void *ctx, void *pointer);           // 2: releases a cell (result ignored)
  // 3: opens path with mode "rb" or "wb" into the cell; option is the value
  // given to fen_IStreamFile_openExt (0 from every other opener). 0 on success.
  fen_Int32 (*open)(void *ctx, const char *path, const char *mode, void *handle, fen_IntPtr option);
  fen_Int32 (*close)(void *ctx, void *handle);           // 4: (result ignored)
  fen_Int32 (*read)(void *ctx, void *buffer, fen_Int32 count, void *handle);       // 5: bytes read
  fen_Int32 (*write)(void *ctx, const void *data, fen_Int32 count, void *handle);  // 6: bytes written
  fen_Int32 (*seek)(void *ctx, void *handle, fen_Int32 offset);  // 7: from the start; 0 on success
  fen_Int32 (*tell)(void *ctx, void *handle);            // 8: the current offset
  void *reserved[2];                                     // 9, 10: never called
  // 11: fills the fifteen words of record for path (word 1 the file size);
  // 0 when it did.
  fen_Int32 (*queryFileInfo)(void *ctx, const char *path, fen_Int32 *record, fen_IntPtr option);
  // 12: the maker note for the EXIF offset; length holds the capacity on
  // entry and the bytes given on return (result ignored).
  fen_Int32 (*provideMakerNote)(void *ctx, fen_Int32 offset, void *buffer, fen_Int32 *length);
  // 13: application segment index (complete, marker and length included)
  // into buffer; length holds the capacity on entry and the bytes on return.
  fen_Int32 (*provideAppSegment)(void *ctx, void *buffer, fen_Int32 *length, fen_Int32 index);
} fennic_PressjetCallbacks;

#define FENNIC_PRESSJET_CALLBACK_SLOTS 14

FEN_EXTERN_C_END
