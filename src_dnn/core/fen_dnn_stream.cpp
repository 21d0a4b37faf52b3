#include "fen_dnn_stream.h"

#include <stdio.h>
#include <string.h>

#include "fen_dnn_env.h"

namespace {

int64_t windowBytes(const fen_dnn_IStream *s) { return s->data_end - s->begin; }

void resetStream(fen_dnn_IStream *s) {
  s->read = s->data_end = s->begin;
  s->position = 0;
  s->size = -1;
}

void resetStream(fen_dnn_OStream *s) {
  s->write = s->high_water = s->begin;
  s->position = 0;
}

template <class Stream>
fen_dnn_Result freeBuffer(Stream *s) {
  fen_dnn_Result ret = s->owns_buffer && s->begin ? fen_dnn_Env_free(s->env, s->begin) : FEN_DNN_OK;
  s->owns_buffer = 0;
  s->begin = s->end = nullptr;
  return ret;
}

template <class Stream>
fen_dnn_Result makeBuffer(Stream *s, int32_t capacity, void *buffer) {
  fen_dnn_Result ret = freeBuffer(s);
  if (capacity <= 0) return ret;
  if (buffer) {
    s->begin = (uint8_t *)buffer;
  } else {
    s->begin = (uint8_t *)fen_dnn_Env_malloc(s->env, capacity);
    if (!s->begin) return ret | FEN_DNN_ERROR_MALLOC;
    s->owns_buffer = 1;
  }
  s->end = s->begin + capacity;
  return ret;
}

template <class Stream>
fen_dnn_Result initBase(Stream *s, int32_t capacity, void *buffer) {
  fen_dnn_Result ret = makeBuffer(s, capacity, buffer);
  resetStream(s);
  return ret;
}

template <class Stream>
fen_dnn_Result cleanupBase(Stream *s) {
  fen_dnn_Result ret = freeBuffer(s);
  resetStream(s);
  return ret;
}

int32_t threadSafe(void *) { return 1; }
int32_t notThreadSafe(void *) { return 0; }

// Byte arrays.

int32_t byteArrayFill(void *user, void *destination, int64_t position, int32_t count) {
  fen_dnn_ByteArray *a = ((fen_dnn_IStreamByteArray *)user)->source;
  if (!a || position < 0 || position > a->length) return -1;
  int64_t n = a->length - position < count ? a->length - position : count;
  if (n > 0) memcpy(destination, a->data + position, (size_t)n);
  return (int32_t)n;
}

fen_dnn_Result byteArrayFlush(void *user, const void *bytes, int64_t position, int32_t count) {
  fen_dnn_ByteArray *a = ((fen_dnn_OStreamByteArray *)user)->target;
  if (!a) return FEN_DNN_ERROR_STATE;
  return fen_dnn_ByteArray_overwrite(a, position, bytes, count);
}

// Files.

int32_t fileFill(void *user, void *destination, int64_t position, int32_t count) {
  fen_dnn_IStreamFile *f = (fen_dnn_IStreamFile *)user;
  if (!f->open) return 0;
  return f->cb->read(f->obj, destination, position, count);
}

fen_dnn_Result fileFlush(void *user, const void *bytes, int64_t position, int32_t count) {
  fen_dnn_OStreamFile *f = (fen_dnn_OStreamFile *)user;
  if (!f->open) return FEN_DNN_ERROR_STATE;
  if (!f->created) {
    fen_dnn_Result ret = f->cb->open(f->obj, fen_dnn_String_getText(&f->path));
    if (FEN_DNN_IS_ERROR(ret)) return ret;
    f->created = 1;
  }
  return f->cb->write(f->obj, bytes, position, count);
}

template <class Table, class File>
fen_dnn_Result initFile(File *f, const char *name, fen_dnn_InstallerFn installer, int32_t path_capacity) {
  fen_dnn_Result ret = FEN_DNN_OK;
  if (f->obj && f->cb) ret |= f->cb->destroy(f->env, f->obj);
  f->obj = nullptr;
  f->initialised = 0;
  ret |= fen_dnn_String_init(&f->path, path_capacity, nullptr);
  f->cb = (Table *)fen_dnn_Env_installAndGetCB(f->env, name, installer);
  if (!f->cb) return ret | FEN_DNN_ERROR_MALLOC;
  f->obj = f->cb->create(f->env);
  if (!f->obj) return ret | FEN_DNN_ERROR_MALLOC;
  if (!FEN_DNN_IS_ERROR(ret)) f->initialised = 1;
  return ret;
}

// Everything a file stream's constructor sets apart from its callbacks.
template <class File>
fen_dnn_Result constructFile(File *f, fen_dnn_Env *env) {
  f->base.user = f;
  f->cb = nullptr;
  f->obj = nullptr;
  fen_dnn_Result ret = fen_dnn_construct_String(&f->path, env);
  f->initialised = 0;
  f->open = 0;
  f->env = env;
  return ret;
}

// The rest of a file stream's clean-up once close has given close_ret.
template <class File>
fen_dnn_Result cleanupFile(File *f, fen_dnn_Result close_ret) {
  fen_dnn_Result ret = close_ret;
  if (f->obj && f->cb) ret |= f->cb->destroy(f->env, f->obj);
  f->obj = nullptr;
  f->initialised = 0;
  ret |= cleanupBase(&f->base);
  return ret | fen_dnn_String_cleanup(&f->path);
}

void clearText(fen_dnn_IStreamString *t) {
  t->text_begin = t->text_at = t->text_end = (const uint8_t *)"";
  t->length = t->at = 0;
}

// Texts: byte 0xFF is stored as FF FF, byte 0x00 as FF FE.
constexpr uint8_t kEscape = 0xFF;

// Decodes one logical byte at p (p < end); returns the stored bytes it took.
int decodeOne(const uint8_t *p, const uint8_t *end, uint8_t *out) {
  if (p[0] != kEscape) {
    *out = p[0];
    return 1;
  }
  if (p + 1 >= end) return 0;
  *out = p[1] == kEscape ? kEscape : 0;
  return 2;
}

int32_t textFill(void *user, void *destination, int64_t position, int32_t count) {
  fen_dnn_IStreamString *t = (fen_dnn_IStreamString *)user;
  if (position < 0 || position > t->length) return -1;
  // Escapes make stepping backwards ambiguous, so a move back starts over.
  if (position < t->at) {
    t->at = 0;
    t->text_at = t->text_begin;
  }
  uint8_t scratch;
  while (t->at < position) {
    int step = decodeOne(t->text_at, t->text_end, &scratch);
    if (step == 0) break;
    t->text_at += step;
    t->at += 1;
  }
  uint8_t *out = (uint8_t *)destination;
  int32_t n = 0;
  while (n < count && t->text_at < t->text_end) {
    int step = decodeOne(t->text_at, t->text_end, out + n);
    if (step == 0) break;
    t->text_at += step;
    t->at += 1;
    ++n;
  }
  return n;
}

// Stored offset of logical position q in a text (q within it).
int64_t storedOffset(const char *text, int64_t stored_length, int64_t q) {
  const uint8_t *p = (const uint8_t *)text, *end = p + stored_length;
  uint8_t scratch;
  for (int64_t i = 0; i < q && p < end; ++i) {
    int step = decodeOne(p, end, &scratch);
    if (step == 0) break;
    p += step;
  }
  return p - (const uint8_t *)text;
}

fen_dnn_Result appendEscaped(fen_dnn_String *s, const uint8_t *bytes, int64_t count) {
  char chunk[513];
  fen_dnn_Result ret = FEN_DNN_OK;
  int n = 0;
  for (int64_t i = 0; i <= count && !FEN_DNN_IS_ERROR(ret); ++i) {
    if (n >= 511 || (i == count && n > 0)) {
      chunk[n] = '\0';
      ret |= fen_dnn_String_insert(s, fen_dnn_String_getLength(s), chunk, n);
      n = 0;
    }
    if (i == count) break;
    uint8_t b = bytes[i];
    if (b == kEscape || b == 0) {
      chunk[n++] = (char)kEscape;
      chunk[n++] = (char)(b == 0 ? 0xFE : kEscape);
    } else {
      chunk[n++] = (char)b;
    }
  }
  return ret;
}

fen_dnn_Result textFlush(void *user, const void *bytes, int64_t position, int32_t count) {
  fen_dnn_OStreamString *t = (fen_dnn_OStreamString *)user;
  if (!t->target) return FEN_DNN_ERROR_STATE;
  if (position < 0) return FEN_DNN_ERROR_PARAM;
  if (count <= 0) return FEN_DNN_OK;
  fen_dnn_Result ret = FEN_DNN_OK;
  static const uint8_t kZero = 0;
  while (t->length < position && !FEN_DNN_IS_ERROR(ret)) {
    ret |= appendEscaped(t->target, &kZero, 1);
    t->length += 1;
  }
  int64_t tail_logical = 0;
  fen_dnn_String_erase(&t->tail, 0, fen_dnn_String_getLength(&t->tail));
  if (position < t->length) {
    const char *text = fen_dnn_String_getText(t->target);
    int64_t stored = fen_dnn_String_getLength(t->target);
    if (position + count < t->length) {
      int64_t from = storedOffset(text, stored, position + count);
      ret |= fen_dnn_String_insert(&t->tail, 0, text + from, (int32_t)(stored - from));
      tail_logical = t->length - (position + count);
    }
    int64_t cut = storedOffset(text, stored, position);
    ret |= fen_dnn_String_erase(t->target, (int32_t)cut, (int32_t)stored);
    t->length = position;
  }
  ret |= appendEscaped(t->target, (const uint8_t *)bytes, count);
  t->length += count;
  ret |= fen_dnn_String_insert(t->target, fen_dnn_String_getLength(t->target), fen_dnn_String_getText(&t->tail), -1);
  t->length += tail_logical;
  return ret;
}

}  // namespace

// Input base.

fen_dnn_Result fen_dnn_construct_IStream(fen_dnn_IStream *self, fen_dnn_Env *env) {
  memset(self, 0, sizeof(*self));
  self->user = self;
  self->size = -1;
  self->env = env;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_IStream_init(fen_dnn_IStream *self, int32_t capacity, void *buffer) {
  return initBase(self, capacity, buffer);
}

fen_dnn_Result fen_dnn_IStream_cleanup(fen_dnn_IStream *self) { return cleanupBase(self); }

int64_t fen_dnn_IStream_tell(const fen_dnn_IStream *self) { return self->position + (self->read - self->begin); }

int32_t fen_dnn_IStream_fill(fen_dnn_IStream *self, int64_t q) {
  uint8_t *B = self->begin, *E = self->end;
  if (!B || q < 0) return -1;
  int64_t P = self->position;
  int64_t C = E - B;
  if (self->data_end > B && P == q) {
    self->read = B;
    return (int32_t)windowBytes(self);
  }
  if (!self->fill) {
    self->data_end = E;
    if (q < P || q > P + C) return -1;
    self->read = B + (q - P);
    return (int32_t)(E - self->read);
  }
  int64_t D = windowBytes(self);
  if (P < q && q < P + D) {
    int64_t k = D - (q - P);
    memmove(B, B + (q - P), (size_t)k);
    int32_t r = self->fill(self->user, B + k, P + D, (int32_t)(C - k));
    self->position = q;
    self->read = B;
    self->data_end = B + k + (r > 0 ? r : 0);
    return r < 0 ? -1 : (int32_t)windowBytes(self);
  }
  if (q + C - 1 <= P || P + D < q + C) {
    int32_t r = self->fill(self->user, B, q, (int32_t)C);
    if (r < 0) {
      self->position = 0;
      self->read = self->data_end = B;
      return -1;
    }
    self->data_end = B + r;
  } else {
    // Back by less than a buffer: keep the old bytes that stay in the window.
    int64_t kept = q + C - P;
    memmove(B + (P - q), B, (size_t)kept);
    int32_t r = self->fill(self->user, B, q, (int32_t)(P - q));
    if (r != P - q) {
      self->position = q;
      self->read = self->data_end = B;
      return -1;
    }
    self->data_end = E;
  }
  self->position = q;
  self->read = B;
  return (int32_t)windowBytes(self);
}

fen_dnn_Result fen_dnn_IStream_seek(fen_dnn_IStream *self, int64_t q) {
  if (q >= self->position && q <= self->position + windowBytes(self) && self->begin) {
    self->read = self->begin + (q - self->position);
    return FEN_DNN_OK;
  }
  return fen_dnn_IStream_fill(self, q) < 0 ? FEN_DNN_ERROR_IO : FEN_DNN_OK;
}

int64_t fen_dnn_IStream_readP(fen_dnn_IStream *self, void *destination, int32_t element_size, int64_t count,
                              fen_dnn_Bool swap) {
  if (count <= 0 || element_size <= 0 || !destination) return 0;
  uint8_t *out = (uint8_t *)destination;
  int64_t done = 0;
  while (done < count) {
    if (self->data_end - self->read < element_size) {
      if (fen_dnn_IStream_fill(self, fen_dnn_IStream_tell(self)) < element_size) break;
    }
    int64_t n = (self->data_end - self->read) / element_size;
    if (n > count - done) n = count - done;
    size_t bytes = (size_t)(n * element_size);
    memcpy(out, self->read, bytes);
    if (swap && element_size > 1 && FEN_DNN_IS_ERROR(fen_dnn_swapEndian(out, element_size, n))) break;
    self->read += bytes;
    out += bytes;
    done += n;
  }
  return done;
}

int64_t fen_dnn_IStream_getSize(fen_dnn_IStream *self) {
  if (self->size >= 0) return self->size;
  if (!self->begin) return 0;
  if (!self->fill) {
    self->size = self->position + (self->end - self->begin);
    return self->size;
  }
  // Probe reads straight through the callback, so the buffer and the read
  // position stay as they are.
  uint8_t probe[256];
  int64_t lo = 0, hi = INT64_MAX;
  while (lo < hi) {
    int64_t mid = lo + (hi - lo) / 2;
    int32_t r = self->fill(self->user, probe, mid, (int32_t)sizeof(probe));
    if (r == (int32_t)sizeof(probe)) {
      lo = mid + (int64_t)sizeof(probe) < hi ? mid + (int64_t)sizeof(probe) : hi;
    } else if (r <= 0) {
      hi = mid;
    } else {
      lo = hi = mid + r;
    }
  }
  self->size = lo;
  return lo;
}

fen_dnn_Result fen_dnn_IStream_dup(fen_dnn_IStream *source, fen_dnn_IStream *copy) {
  if (!source->fill) {
    fen_dnn_Result ret = freeBuffer(copy);
    copy->fill = nullptr;
    copy->is_thread_safe = source->is_thread_safe;
    copy->user = source->user == source ? copy : source->user;
    copy->begin = source->begin;
    copy->end = source->end;
    copy->read = source->read;
    copy->data_end = source->data_end;
    copy->position = source->position;
    copy->size = source->size;
    return ret;
  }
  if (!copy->owns_buffer || !copy->begin) {
    fen_dnn_Result ret = makeBuffer(copy, FEN_DNN_STREAM_BUFFER_SIZE, nullptr);
    if (FEN_DNN_IS_ERROR(ret)) return ret;
  }
  copy->fill = source->fill;
  copy->is_thread_safe = source->is_thread_safe;
  copy->user = source->user;
  int64_t unread = source->data_end - source->read;
  int64_t capacity = copy->end - copy->begin;
  if (unread > capacity) unread = capacity;
  if (unread > 0) memcpy(copy->begin, source->read, (size_t)unread);
  copy->read = copy->begin;
  copy->data_end = copy->begin + (unread > 0 ? unread : 0);
  copy->position = fen_dnn_IStream_tell(source);
  copy->size = source->size;
  return FEN_DNN_OK;
}

// Output base.

fen_dnn_Result fen_dnn_construct_OStream(fen_dnn_OStream *self, fen_dnn_Env *env) {
  memset(self, 0, sizeof(*self));
  self->user = self;
  self->env = env;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_OStream_init(fen_dnn_OStream *self, int32_t capacity, void *buffer) {
  return initBase(self, capacity, buffer);
}

fen_dnn_Result fen_dnn_OStream_cleanup(fen_dnn_OStream *self) { return cleanupBase(self); }

int64_t fen_dnn_OStream_tell(const fen_dnn_OStream *self) { return self->position + (self->write - self->begin); }

fen_dnn_Result fen_dnn_OStream_flush(fen_dnn_OStream *self) {
  if (self->high_water < self->write) self->high_water = self->write;
  if (!self->flush || self->high_water == self->begin) return FEN_DNN_OK;
  fen_dnn_Result ret = self->flush(self->user, self->begin, self->position, (int32_t)(self->high_water - self->begin));
  if (ret != FEN_DNN_OK) return ret;
  self->position += self->write - self->begin;
  self->write = self->high_water = self->begin;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_OStream_setPos(fen_dnn_OStream *self, int64_t q) {
  if (q < 0) return FEN_DNN_ERROR_PARAM;
  if (self->high_water < self->write) self->high_water = self->write;
  if (self->begin && q >= self->position && q <= self->position + (self->high_water - self->begin)) {
    self->write = self->begin + (q - self->position);
    return FEN_DNN_OK;
  }
  // Without a callback the buffered bytes would be lost.
  if (!self->flush && self->high_water != self->begin) return FEN_DNN_ERROR_STATE;
  fen_dnn_Result ret = fen_dnn_OStream_flush(self);
  if (ret != FEN_DNN_OK) return ret;
  self->position = q;
  self->write = self->high_water = self->begin;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_OStream_writeP(fen_dnn_OStream *self, const void *source, int32_t element_size, int64_t count,
                                     fen_dnn_Bool swap) {
  if (count <= 0 || element_size <= 0) return FEN_DNN_OK;
  if (!source) return FEN_DNN_ERROR_PARAM;
  const uint8_t *in = (const uint8_t *)source;
  while (count > 0) {
    if (self->end - self->write < element_size) {
      fen_dnn_Result ret = fen_dnn_OStream_flush(self);
      if (ret != FEN_DNN_OK) return ret;
      if (self->end - self->write < element_size) return FEN_DNN_ERROR_STATE;
    }
    int64_t n = (self->end - self->write) / element_size;
    if (n > count) n = count;
    size_t bytes = (size_t)(n * element_size);
    memcpy(self->write, in, bytes);
    if (swap && element_size > 1) {
      fen_dnn_Result ret = fen_dnn_swapEndian(self->write, element_size, n);
      if (ret != FEN_DNN_OK) return ret;
    }
    self->write += bytes;
    in += bytes;
    count -= n;
  }
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_OStream_printf(fen_dnn_OStream *self, const char *format, ...) {
  fen_dnn_String text;
  fen_dnn_construct_String(&text, self->env);
  va_list args;
  va_start(args, format);
  fen_dnn_Result ret = fen_dnn_String_vappendf(&text, format, args);
  va_end(args);
  ret |= fen_dnn_OStream_writeP(self, fen_dnn_String_getText(&text), 1, fen_dnn_String_getLength(&text), 0);
  return ret | fen_dnn_String_cleanup(&text);
}

// Byte-array streams.

fen_dnn_Result fen_dnn_construct_IStreamByteArray(fen_dnn_IStreamByteArray *self, fen_dnn_Env *env) {
  fen_dnn_Result ret = fen_dnn_construct_IStream(&self->base, env);
  self->base.fill = byteArrayFill;
  self->base.is_thread_safe = threadSafe;
  self->base.user = self;
  self->source = nullptr;
  self->initialised = 0;
  self->env = env;
  return ret;
}

fen_dnn_Result fen_dnn_IStreamByteArray_close(fen_dnn_IStreamByteArray *self) {
  self->source = nullptr;
  resetStream(&self->base);
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_IStreamByteArray_init(fen_dnn_IStreamByteArray *self) {
  fen_dnn_IStreamByteArray_close(self);
  fen_dnn_Result ret = fen_dnn_IStream_init(&self->base, FEN_DNN_STREAM_BUFFER_SIZE, nullptr);
  self->initialised = !FEN_DNN_IS_ERROR(ret);
  return ret;
}

fen_dnn_Result fen_dnn_IStreamByteArray_cleanup(fen_dnn_IStreamByteArray *self) {
  fen_dnn_IStreamByteArray_close(self);
  self->initialised = 0;
  return fen_dnn_IStream_cleanup(&self->base);
}

fen_dnn_Result fen_dnn_IStreamByteArray_open(fen_dnn_IStreamByteArray *self, fen_dnn_ByteArray *source) {
  fen_dnn_IStreamByteArray_close(self);
  if (!source) return FEN_DNN_OK;
  if (!self->initialised) {
    fen_dnn_Result ret = fen_dnn_IStreamByteArray_init(self);
    if (FEN_DNN_IS_ERROR(ret)) return ret;
  }
  self->source = source;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_construct_OStreamByteArray(fen_dnn_OStreamByteArray *self, fen_dnn_Env *env) {
  fen_dnn_Result ret = fen_dnn_construct_OStream(&self->base, env);
  self->base.flush = byteArrayFlush;
  self->base.user = self;
  self->target = nullptr;
  self->initialised = 0;
  self->env = env;
  return ret;
}

fen_dnn_Result fen_dnn_OStreamByteArray_close(fen_dnn_OStreamByteArray *self) {
  fen_dnn_Result ret = self->target ? fen_dnn_OStream_flush(&self->base) : FEN_DNN_OK;
  self->target = nullptr;
  resetStream(&self->base);
  return ret;
}

fen_dnn_Result fen_dnn_OStreamByteArray_init(fen_dnn_OStreamByteArray *self) {
  fen_dnn_Result ret = fen_dnn_OStreamByteArray_close(self);
  ret |= fen_dnn_OStream_init(&self->base, FEN_DNN_STREAM_BUFFER_SIZE, nullptr);
  self->initialised = !FEN_DNN_IS_ERROR(ret);
  return ret;
}

fen_dnn_Result fen_dnn_OStreamByteArray_cleanup(fen_dnn_OStreamByteArray *self) {
  fen_dnn_Result ret = fen_dnn_OStreamByteArray_close(self);
  self->initialised = 0;
  return ret | fen_dnn_OStream_cleanup(&self->base);
}

fen_dnn_Result fen_dnn_OStreamByteArray_open(fen_dnn_OStreamByteArray *self, fen_dnn_ByteArray *target) {
  fen_dnn_Result ret = fen_dnn_OStreamByteArray_init(self);
  if (FEN_DNN_IS_ERROR(ret) || !target) return ret;
  self->target = target;
  return ret | fen_dnn_ByteArray_resize(target, 0);
}

// File streams.

fen_dnn_Result fen_dnn_construct_IStreamFile(fen_dnn_IStreamFile *self, fen_dnn_Env *env) {
  fen_dnn_Result ret = fen_dnn_construct_IStream(&self->base, env);
  self->base.fill = fileFill;
  self->base.is_thread_safe = notThreadSafe;
  ret |= constructFile(self, env);
  return ret;
}

fen_dnn_Result fen_dnn_IStreamFile_close(fen_dnn_IStreamFile *self) {
  if (!self->open) return FEN_DNN_OK;
  fen_dnn_Result ret = self->cb->close(self->obj);
  self->open = 0;
  resetStream(&self->base);
  return ret;
}

fen_dnn_Result fen_dnn_IStreamFile_init(fen_dnn_IStreamFile *self, int32_t path_capacity, int32_t buffer_capacity,
                                       void *buffer) {
  fen_dnn_Result ret = fen_dnn_IStreamFile_close(self);
  ret |= fen_dnn_IStream_init(&self->base, buffer_capacity, buffer);
  return ret | initFile<fen_dnn_CB_IStreamFile>(self, "CB_IStreamFile", fen_dnn_installCB_IStreamFile, path_capacity);
}

fen_dnn_Result fen_dnn_IStreamFile_cleanup(fen_dnn_IStreamFile *self) {
  return cleanupFile(self, fen_dnn_IStreamFile_close(self));
}

fen_dnn_Result fen_dnn_IStreamFile_open(fen_dnn_IStreamFile *self, const char *path) {
  fen_dnn_Result ret = fen_dnn_IStreamFile_close(self);
  if (!self->initialised || !self->base.begin) {
    ret |= fen_dnn_IStreamFile_init(self, 0, FEN_DNN_STREAM_BUFFER_SIZE, nullptr);
    if (FEN_DNN_IS_ERROR(ret)) return ret;
  }
  ret |= fen_dnn_String_sprintf(&self->path, "%s", path ? path : "");
  fen_dnn_Result opened = self->cb->open(self->obj, fen_dnn_String_getText(&self->path));
  if (FEN_DNN_IS_ERROR(opened)) {
    fen_dnn_Env_beginLog(self->env, FEN_DNN_LOG_ERROR, nullptr, __FILE__, __LINE__);
    fen_dnn_Env_endLog(self->env, "Cannot open '%s'.\n", path ? path : "");
    return opened;
  }
  self->open = 1;
  resetStream(&self->base);
  return ret;
}

fen_dnn_Result fen_dnn_construct_OStreamFile(fen_dnn_OStreamFile *self, fen_dnn_Env *env) {
  fen_dnn_Result ret = fen_dnn_construct_OStream(&self->base, env);
  self->base.flush = fileFlush;
  ret |= constructFile(self, env);
  self->created = 0;
  return ret;
}

fen_dnn_Result fen_dnn_OStreamFile_cancel(fen_dnn_OStreamFile *self) {
  fen_dnn_Result ret = self->created ? self->cb->close(self->obj) : FEN_DNN_OK;
  self->open = 0;
  self->created = 0;
  resetStream(&self->base);
  return ret;
}

fen_dnn_Result fen_dnn_OStreamFile_close(fen_dnn_OStreamFile *self) {
  if (!self->open) return FEN_DNN_OK;
  fen_dnn_Result ret = fen_dnn_OStream_flush(&self->base);
  return ret | fen_dnn_OStreamFile_cancel(self);
}

fen_dnn_Result fen_dnn_OStreamFile_init(fen_dnn_OStreamFile *self, int32_t path_capacity, int32_t buffer_capacity,
                                       void *buffer) {
  fen_dnn_Result ret = fen_dnn_OStreamFile_close(self);
  ret |= fen_dnn_OStream_init(&self->base, buffer_capacity, buffer);
  return ret | initFile<fen_dnn_CB_OStreamFile>(self, "CB_OStreamFile", fen_dnn_installCB_OStreamFile, path_capacity);
}

fen_dnn_Result fen_dnn_OStreamFile_cleanup(fen_dnn_OStreamFile *self) {
  return cleanupFile(self, fen_dnn_OStreamFile_close(self));
}

fen_dnn_Result fen_dnn_OStreamFile_open(fen_dnn_OStreamFile *self, const char *path) {
  // A file still open is dropped without flushing.
  fen_dnn_Result ret = self->open ? fen_dnn_OStreamFile_cancel(self) : FEN_DNN_OK;
  if (!self->initialised || !self->base.begin) {
    ret |= fen_dnn_OStreamFile_init(self, 0, FEN_DNN_STREAM_BUFFER_SIZE, nullptr);
    if (FEN_DNN_IS_ERROR(ret)) return ret;
  }
  ret |= fen_dnn_String_sprintf(&self->path, "%s", path ? path : "");
  self->open = 1;
  self->created = 0;
  resetStream(&self->base);
  return ret;
}

// Text streams.

fen_dnn_Result fen_dnn_construct_IStreamString(fen_dnn_IStreamString *self, fen_dnn_Env *env) {
  fen_dnn_Result ret = fen_dnn_construct_IStream(&self->base, env);
  self->base.fill = textFill;
  self->base.is_thread_safe = threadSafe;
  self->base.user = self;
  clearText(self);
  self->initialised = 0;
  self->env = env;
  return ret;
}

fen_dnn_Result fen_dnn_IStreamString_init(fen_dnn_IStreamString *self, int32_t capacity, void *buffer) {
  clearText(self);
  fen_dnn_Result ret = fen_dnn_IStream_init(&self->base, capacity, buffer);
  self->initialised = !FEN_DNN_IS_ERROR(ret);
  return ret;
}

fen_dnn_Result fen_dnn_IStreamString_cleanup(fen_dnn_IStreamString *self) {
  clearText(self);
  self->initialised = 0;
  return fen_dnn_IStream_cleanup(&self->base);
}

fen_dnn_Result fen_dnn_IStreamString_open(fen_dnn_IStreamString *self, const char *text) {
  if (!self->base.begin) {
    fen_dnn_Result ret = fen_dnn_IStreamString_init(self, FEN_DNN_STREAM_BUFFER_SIZE, nullptr);
    if (FEN_DNN_IS_ERROR(ret)) return ret;
  }
  resetStream(&self->base);
  const uint8_t *p = (const uint8_t *)(text ? text : "");
  self->text_begin = self->text_at = p;
  int64_t length = 0;
  // A 0xFF that is the last stored byte ends the text.
  while (*p && !(p[0] == kEscape && p[1] == 0)) {
    p += p[0] == kEscape ? 2 : 1;
    ++length;
  }
  self->text_end = p;
  self->length = length;
  self->at = 0;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_construct_OStreamString(fen_dnn_OStreamString *self, fen_dnn_Env *env) {
  fen_dnn_Result ret = fen_dnn_construct_OStream(&self->base, env);
  self->base.flush = textFlush;
  self->base.user = self;
  self->target = nullptr;
  ret |= fen_dnn_construct_String(&self->tail, env);
  self->length = 0;
  self->initialised = 0;
  self->env = env;
  return ret;
}

fen_dnn_Result fen_dnn_OStreamString_close(fen_dnn_OStreamString *self) {
  fen_dnn_Result ret = self->target ? fen_dnn_OStream_flush(&self->base) : FEN_DNN_OK;
  self->target = nullptr;
  self->length = 0;
  resetStream(&self->base);
  return ret;
}

fen_dnn_Result fen_dnn_OStreamString_init(fen_dnn_OStreamString *self, int32_t capacity, void *buffer,
                                         int32_t tail_capacity) {
  fen_dnn_Result ret = fen_dnn_OStreamString_close(self);
  ret |= fen_dnn_OStream_init(&self->base, capacity, buffer);
  ret |= fen_dnn_String_init(&self->tail, tail_capacity, nullptr);
  self->initialised = !FEN_DNN_IS_ERROR(ret);
  return ret;
}

fen_dnn_Result fen_dnn_OStreamString_cleanup(fen_dnn_OStreamString *self) {
  fen_dnn_Result ret = fen_dnn_OStreamString_close(self);
  ret |= fen_dnn_OStream_cleanup(&self->base);
  ret |= fen_dnn_String_cleanup(&self->tail);
  self->initialised = 0;
  return ret;
}

fen_dnn_Result fen_dnn_OStreamString_open(fen_dnn_OStreamString *self, fen_dnn_String *target) {
  fen_dnn_Result ret = fen_dnn_OStreamString_close(self);
  if (!target) return ret | FEN_DNN_ERROR_PARAM;
  if (!self->base.begin) {
    ret |= fen_dnn_OStreamString_init(self, FEN_DNN_STREAM_BUFFER_SIZE, nullptr, 0);
    if (FEN_DNN_IS_ERROR(ret)) return ret;
  }
  self->target = target;
  return ret | fen_dnn_String_erase(target, 0, fen_dnn_String_getLength(target));
}
