// The output file stream: open, the buffered and deferred writes, close.
#include "jpeg/fen_ostream_file.h"

#include <string.h>

#include <algorithm>

#include "fen_check.h"
#include "jpeg/fen_stream_internal.h"

namespace {

using namespace fen_jpeg_io;
using Stream = fen_OStreamFile;

bool seekTo(Stream *s, fen_Int32 offset) {
  if (seekTracked(s, offset)) return true;
  s->failed = 1;
  return false;
}

// Writes count bytes at offset; marks the stream failed when the caller's
// file does not take them.
void writeAt(Stream *s, fen_Int32 offset, const void *data, fen_Int32 count) {
  if (!seekTo(s, offset)) return;
  if (!writeFile(s->env, s->handle, data, count)) {
    s->file_position = -1;
    s->failed = 1;
    return;
  }
  s->file_position += count;
}

void flush(Stream *s) {
  if (s->buffer_fill > 0) writeAt(s, s->buffer_pos, s->buffer, s->buffer_fill);
  s->buffer_pos = s->buffer_fill = 0;
}

fen_Int32 writeDeferred(Stream *s, const fen_Uint8 *data, fen_Int32 n) {
  if (int64_t{s->position} + n > s->buffer_size) return 0;
  memcpy(s->buffer + s->position, data, size_t(n));
  s->position += n;
  s->buffer_fill = std::max(s->buffer_fill, s->position);
  return n;
}

fen_Int32 writeBuffered(Stream *s, const fen_Uint8 *data, fen_Int32 n) {
  const fen_Int32 p = s->position;
  if (s->buffer_fill > 0 && (p < s->buffer_pos || int64_t{p} > int64_t{s->buffer_pos} + s->buffer_fill)) flush(s);
  if (n >= s->buffer_size) {
    flush(s);
    writeAt(s, p, data, n);
    s->position += n;
    return n;
  }
  if (s->buffer_fill == 0) s->buffer_pos = p;
  const fen_Int32 off = p - s->buffer_pos;
  const fen_Int32 k = std::min(s->buffer_size - off, n);
  memcpy(s->buffer + off, data, size_t(k));
  s->buffer_fill = std::max(s->buffer_fill, off + k);
  s->position += k;
  if (s->buffer_fill == s->buffer_size) flush(s);
  if (k < n) {
    s->buffer_pos = s->position;
    memcpy(s->buffer, data + k, size_t(n - k));
    s->buffer_fill = n - k;
    s->position += n - k;
  }
  return n;
}

// Writes out (or, deferred, drops) the buffered data and closes the file;
// the buffer stays with the stream.
void finish(Stream *s) {
  if (s->open == 0) return;
  if (s->deferred == 0) {
    if (s->buffer != nullptr) flush(s);
    closeFile(s->env, s->handle);
  }
  s->open = 0;
}

// The reset of close, the name aside.
fen_Result reset(Stream *s) {
  const fen_Result ret = s->failed != 0 ? FEN_ERROR_IO : FEN_OK;
  s->buffer_pos = s->buffer_fill = s->position = s->file_position = 0;
  s->buffer_size = FEN_OSTREAM_FILE_BUFFER_SIZE;
  s->deferred = 0;
  s->failed = 0;
  return ret;
}

}  // namespace

extern "C" {

fen_Result fen_construct_OStreamFile(fen_OStreamFile *s, fen_Env *env) {
  FEN_REQUIRE(s != nullptr, FEN_ERROR_PARAM);
  *s = fen_OStreamFile{};
  s->ops.self = s;
  s->ops.open = op<fen_OStreamFile_open, Stream, const char *>;
  s->ops.close = op<fen_OStreamFile_close, Stream>;
  s->ops.write = op<fen_OStreamFile_write, Stream, const void *, fen_Int32>;
  s->ops.tell = op<fen_OStreamFile_tell, Stream>;
  s->ops.seek = op<fen_OStreamFile_seek, Stream, fen_Int32>;
  s->ops.sync = op<fen_OStreamFile_sync, Stream>;
  s->env = env;
  s->handle = createHandle(env);
  s->buffer_size = FEN_OSTREAM_FILE_BUFFER_SIZE;
  return FEN_OK;
}

fen_Result fen_destruct_OStreamFile(fen_OStreamFile *s) {
  FEN_REQUIRE(s != nullptr, FEN_ERROR_PARAM);
  const fen_Result ret = fen_OStreamFile_close(s);
  freeHandle(s->env, &s->handle);
  return ret;
}

fen_Result fen_OStreamFile_open(fen_OStreamFile *s, const char *path) {
  fen_Result ret = FEN_OK;
  fennic_PressjetCallbacks *cb = nullptr;
  fen_Int32 size = 0, deferred = 0;
  FEN_REQUIRE(s != nullptr && path != nullptr, FEN_ERROR_PARAM);
  if (s->open != 0 && s->name != nullptr && strcmp(s->name, path) == 0) return fen_OStreamFile_seek(s, 0);
  // close resets the settings that this open is to use.
  size = s->buffer_size;
  deferred = s->deferred;
  FEN_CHECK(ret, fen_OStreamFile_close(s), L_end);
  s->buffer_size = size;
  s->deferred = deferred;
  FEN_CHECK_COND(ret, s->env != nullptr, FEN_ERROR_STATE, L_end);
  FEN_CHECK_VALUE(ret, (s->name = copyText(s->env, path)) != nullptr, FEN_ERROR_MALLOC, L_end);
  if (deferred == 0) {
    cb = callbacksOf(s->env);
    FEN_CHECK_COND(ret, s->handle != nullptr && cb->open != nullptr, FEN_ERROR_STATE, L_end);
    FEN_CHECK_COND(ret, cb->open(cb->context, s->name, "wb", s->handle, 0) == 0, FEN_ERROR_IO, L_end);
  }
  s->open = 1;
  FEN_CHECK(ret, freeBlock(s->env, &s->buffer), L_end);
  FEN_CHECK_VALUE(ret, (s->buffer = static_cast<fen_Uint8 *>(fen_Env_malloc(s->env, fen_Uint32(size)))) != nullptr,
                  FEN_ERROR_MALLOC, L_end);
L_end:
  return ret;
}

fen_Int32 fen_OStreamFile_write(fen_OStreamFile *s, const void *data, fen_Int32 count) {
  if (s == nullptr || s->open == 0 || s->buffer == nullptr || data == nullptr || count <= 0) return 0;
  if (count > INT32_MAX - s->position) return 0;
  const fen_Uint8 *p = static_cast<const fen_Uint8 *>(data);
  return s->deferred != 0 ? writeDeferred(s, p, count) : writeBuffered(s, p, count);
}

fen_Int32 fen_OStreamFile_tell(fen_OStreamFile *s) { return s != nullptr ? s->position : 0; }

fen_Result fen_OStreamFile_seek(fen_OStreamFile *s, fen_Int32 position) {
  FEN_REQUIRE(s != nullptr && position >= 0, FEN_ERROR_PARAM);
  if (s->deferred != 0) {
    if (position > s->buffer_size) return 0xFFFFFFFFu;
    s->buffer_fill = std::max(s->buffer_fill, position);
  }
  s->position = position;
  return FEN_OK;
}

fen_Result fen_OStreamFile_sync(fen_OStreamFile *) { return FEN_ERROR_UNSUPPORTED; }

fen_Result fen_OStreamFile_close(fen_OStreamFile *s) {
  FEN_REQUIRE(s != nullptr, FEN_ERROR_PARAM);
  finish(s);
  fen_Result ret = freeBlock(s->env, &s->buffer) | freeBlock(s->env, &s->name);
  return ret | reset(s);
}

fen_Result fen_OStreamFile_setBufferSize(fen_OStreamFile *s, fen_Int32 size, fen_Int32 deferred) {
  FEN_REQUIRE(s != nullptr && size > 0, FEN_ERROR_PARAM);
  FEN_REQUIRE(s->open == 0, FEN_ERROR_STATE);
  s->buffer_size = size;
  s->deferred = deferred;
  return FEN_OK;
}

fen_Result fen_OStreamFile_closeAndProcessBuffer(fen_OStreamFile *s, fen_Uint8 **buffer, fen_Int32 *size) {
  FEN_REQUIRE(s != nullptr && buffer != nullptr && size != nullptr, FEN_ERROR_PARAM);
  const bool had = s->open != 0;
  finish(s);
  *buffer = had ? s->buffer : nullptr;
  *size = had && s->buffer != nullptr ? s->buffer_fill : 0;
  fen_Result ret = had ? FEN_OK : freeBlock(s->env, &s->buffer);
  s->buffer = nullptr;
  return ret | reset(s);
}

}  // extern "C"
