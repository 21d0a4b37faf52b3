// Block streams of the encode driver.
#include <string.h>

#include "fen_check.h"
#include "interface/fen_pressjet_blocks.h"

namespace {

using Block = fen_PressjetBlock;
using Source = fen_PressjetBlockSource;
using Stream = fen_PressjetBlockStream;

constexpr fen_Int32 kBlockBytes = 65536;

// A further block for s: the next part of the source's buffer while there
// is one, else an arena block. False when neither can be had.
bool takeBlock(Stream *s) {
  Source *src = s->source;
  for (;;) {
    fen_Uint8 *mem = NULL;
    fen_Int64 bytes = kBlockBytes;
    fen_Int32 owned = 1;
    if (__atomic_load_n(&src->taken, __ATOMIC_RELAXED) < src->size) {
      const fen_Int64 at = __atomic_fetch_add(&src->taken, (fen_Int64)kBlockBytes, __ATOMIC_RELAXED);
      if (at < src->size) {
        mem = src->base + at;
        bytes = src->size - at < kBlockBytes ? src->size - at : kBlockBytes;
        owned = 0;
      }
    }
    if (mem == NULL) mem = (fen_Uint8 *)fen_Env_malloc(src->env, kBlockBytes);
    if (mem == NULL) return false;
    // The record at the block's end, aligned; a last part of the buffer too
    // small for it is passed over.
    const fen_UintPtr end = ((fen_UintPtr)(mem + bytes) - sizeof(Block)) & ~(fen_UintPtr)(alignof(Block) - 1);
    if (bytes <= (fen_Int64)sizeof(Block) + (fen_Int64)alignof(Block) || end <= (fen_UintPtr)mem) continue;
    Block *b = (Block *)end;
    *b = Block{NULL, mem, 0, (fen_Int32)(end - (fen_UintPtr)mem), owned};
    (s->last != NULL ? s->last->next : s->first) = b;
    s->last = b;
    return true;
  }
}

fen_Int32 blockWrite(void *self, const void *data, fen_Int32 count) {
  Stream *s = static_cast<Stream *>(self);
  const fen_Uint8 *p = static_cast<const fen_Uint8 *>(data);
  if (data == NULL || count <= 0) return 0;
  fen_Int32 done = 0, pos = s->position;
  // Over the bytes held (a seek went back): overwrite block by block.
  fen_Int32 at = 0;
  for (Block *b = s->first; b != NULL && pos < s->written && done < count; at += b->length, b = b->next) {
    if (pos >= at + b->length) continue;
    const fen_Int32 n = count - done < at + b->length - pos ? count - done : at + b->length - pos;
    memcpy(b->data + (pos - at), p + done, (size_t)n);
    done += n;
    pos += n;
  }
  // Behind them: append, block after block.
  while (done < count) {
    if ((s->last == NULL || s->last->length == s->last->capacity) && !takeBlock(s)) {
      s->short_of_room = 1;
      break;
    }
    Block *b = s->last;
    const fen_Int32 n = count - done < b->capacity - b->length ? count - done : b->capacity - b->length;
    memcpy(b->data + b->length, p + done, (size_t)n);
    b->length += n;
    s->written += n;
    done += n;
    pos += n;
  }
  s->position = pos;
  return done;
}

fen_Int32 blockTell(void *self) { return static_cast<Stream *>(self)->position; }

fen_Result blockSeek(void *self, fen_Int32 position) {
  Stream *s = static_cast<Stream *>(self);
  if (position < 0) return FEN_ERROR_PARAM;
  if (position > s->written) return FEN_ERROR_IO;
  s->position = position;
  return FEN_OK;
}

fen_Result blockOpen(void *self, const char *) {
  fen_Pressjet_emptyBlockStream(static_cast<Stream *>(self));
  return FEN_OK;
}
fen_Result blockClose(void *self) {
  fen_Pressjet_emptyBlockStream(static_cast<Stream *>(self));
  return FEN_OK;
}
fen_Result blockSync(void *) { return FEN_OK; }

}  // namespace

void fen_Pressjet_openBlockStream(fen_PressjetBlockStream *s, fen_PressjetBlockSource *source, void *head,
                                  fen_Int32 head_size) {
  *s = Stream{};
  s->ops = fen_OStream{s, blockOpen, blockClose, blockWrite, blockTell, blockSeek, blockSync};
  s->source = source;
  if (head != NULL && head_size > 0) s->head = Block{NULL, (fen_Uint8 *)head, 0, head_size, 0};
  fen_Pressjet_emptyBlockStream(s);
}

void fen_Pressjet_emptyBlockStream(fen_PressjetBlockStream *s) {
  for (Block *b = s->first; b != NULL;) {
    Block *next = b->next;  // the record may lie in the block
    if (b != &s->head && b->owned) fen_Env_free(s->source->env, b->data);
    b = next;
  }
  s->first = s->last = NULL;
  if (s->head.data != NULL) {
    s->head.next = NULL;
    s->head.length = 0;
    s->first = s->last = &s->head;
  }
  s->written = s->position = s->short_of_room = 0;
}
