// Block streams of the encode driver: output streams that keep their bytes
// in a chain of blocks, taken from a free part of an output buffer while it
// lasts and then from the arena, so that a strip, or the header of the
// engine's own output, is never cut at the end of one buffer.
#pragma once

#include "fen_env.h"
#include "jpeg/fen_stream.h"

FEN_EXTERN_C_BEGIN

// One block of a stream's bytes. The record of a block taken from a source
// sits behind its bytes, inside the block; a stream's head block keeps its
// record in the stream.
typedef struct fen_PressjetBlock {
  struct fen_PressjetBlock *next;
  fen_Uint8 *data;
  fen_Int32 length, capacity;
  fen_Int32 owned;  // 1: an arena block; 0: a part of an output buffer
} fen_PressjetBlock;

// Where streams take their blocks: the free part [base, base + size) of an
// output buffer (none when size is 0), handed out through one atomic offset
// so that streams on several threads can share it, then the arena.
typedef struct fen_PressjetBlockSource {
  fen_Env *env;
  fen_Uint8 *base;
  fen_Int64 size;
  fen_Int64 taken;  // atomic
} fen_PressjetBlockSource;

// A stream over blocks. A write that fills the last block continues in a
// further one; a seek may go back to any byte held (and a write there
// overwrites, then appends). short_of_room tells that a write found no
// block: the stream holds fewer bytes than were written to it.
typedef struct fen_PressjetBlockStream {
  fen_OStream ops;  // first
  fen_PressjetBlockSource *source;
  fen_PressjetBlock *first, *last;
  fen_PressjetBlock head;  // the caller's first block, when open was given one
  fen_Int32 written;       // bytes held
  fen_Int32 position;      // where the next write goes, 0..written
  fen_Int32 short_of_room;
} fen_PressjetBlockStream;

// Sets up s empty on source; with head_size > 0 the stream's first head_size
// bytes go to head (the caller's memory, not freed by the stream). The
// stream's open and close both empty it again (its arena blocks freed).
void fen_Pressjet_openBlockStream(fen_PressjetBlockStream *s, fen_PressjetBlockSource *source, void *head,
                                  fen_Int32 head_size);
// Frees the stream's arena blocks and empties it; the head stays its first
// block. Blocks handed elsewhere must be unlinked first.
void fen_Pressjet_emptyBlockStream(fen_PressjetBlockStream *s);

FEN_EXTERN_C_END
