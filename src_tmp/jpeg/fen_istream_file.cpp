// The input file stream: open, close, the normal and compound reads and the
// mode and buffer settings.
#include "jpeg/fen_istream_file.h"

#include <string.h>

#include <algorithm>

#include "fen_check.h"
#include "jpeg/fen_stream_internal.h"

namespace {

using namespace fen_jpeg_io;
using Stream = fen_IStreamFile;

constexpr fen_Int32 kNearStart = 65535;         // the compound span grows in small steps up to here
constexpr fen_Int32 kNearStep = 16384;
constexpr fen_Int32 kFarStep = 1048576;

bool ready(const Stream *s) { return s != nullptr && s->env != nullptr && s->handle != nullptr && s->open != 0; }

// Reads count bytes at the file position into dst; the count delivered.
fen_Int32 readAt(Stream *s, fen_Int32 offset, void *dst, fen_Int32 count) {
  if (!seekTracked(s, offset)) return 0;
  const fen_Int32 got = readFile(s->env, s->handle, dst, count);
  if (got < 0) {
    s->file_position = -1;
    return 0;
  }
  s->file_position += got;
  return got;
}

fen_Int32 readNormal(Stream *s, void *dst, fen_Int32 count) {
  if (!ready(s) || s->buffer == nullptr || dst == nullptr || count <= 0) return 0;
  const fen_Int32 n = std::min(count, INT32_MAX - s->position);
  const int64_t at = int64_t{s->position} - s->buffer_pos;
  if (at >= 0 && at + n <= s->buffer_fill) {
    memcpy(dst, s->buffer + at, size_t(n));
    s->position += n;
    return n;
  }
  fen_Int32 got = 0;
  if (n > s->buffer_size) {
    got = readAt(s, s->position, dst, n);
  } else {
    const fen_Int32 filled = readAt(s, s->position, s->buffer, s->buffer_size);
    s->buffer_fill = filled;
    s->buffer_pos = s->position;
    got = std::min(filled, n);
    memcpy(dst, s->buffer, size_t(got));
  }
  s->position += got;
  return got;
}

// Copies from the external span at the position what it holds of n bytes,
// first fetching the missing part of the span from the file.
fen_Int32 readExtended(Stream *s, fen_Uint8 *dst, fen_Int32 n) {
  const fen_Int32 p = s->position;
  if (int64_t{p} + n > s->ext_fill) {
    int64_t need = int64_t{p} + n - s->ext_fill;
    need = std::max<int64_t>(need, p <= kNearStart ? kNearStep : kFarStep);
    need = std::min<int64_t>(need, int64_t{s->ext_end} - s->ext_fill);
    if (need > 0) {
      const fen_Int32 got = readAt(s, s->ext_fill, s->ext_buffer + s->ext_fill, fen_Int32(need));
      s->ext_fill += got;
      if (got < need && s->file_position >= 0) s->ext_end = s->ext_fill;  // the file ended inside the span
    }
  }
  const fen_Int32 k = std::max(0, std::min(s->ext_fill - p, n));
  if (k > 0) memcpy(dst, s->ext_buffer + p, size_t(k));
  s->position += k;
  return k;
}

fen_Int32 readCompound(Stream *s, void *dst, fen_Int32 count) {
  if (!ready(s) || dst == nullptr || count <= 0) return 0;
  if (s->position >= s->ext_end) return readNormal(s, dst, count);
  const fen_Int32 n = std::min(count, INT32_MAX - s->position);
  fen_Uint8 *out = static_cast<fen_Uint8 *>(dst);
  const fen_Int32 k = readExtended(s, out, n);
  if (k < n && s->position >= s->ext_end) return k + readNormal(s, out + k, n - k);
  return k;
}

using ReadFn = fen_Int32 (*)(void *, void *, fen_Int32);
ReadFn readOpOf(fen_Int32 mode) {
  if (mode == 0) return op<readNormal, Stream, void *, fen_Int32>;
  if (mode == 1) return op<readCompound, Stream, void *, fen_Int32>;
  return op<fen_IStreamFile_read, Stream, void *, fen_Int32>;
}

void clearPositions(Stream *s) {
  s->buffer_pos = s->buffer_fill = 0;
  s->position = s->file_position = 0;
}

// A buffer of exactly size bytes (taken anew when it differs).
fen_Result takeBuffer(Stream *s, fen_Int32 size) {
  fen_Result ret = FEN_OK;
  FEN_CHECK(ret, freeBlock(s->env, &s->buffer), L_end);
  s->buffer_size = size;
  FEN_CHECK_VALUE(ret, (s->buffer = static_cast<fen_Uint8 *>(fen_Env_malloc(s->env, fen_Uint32(size)))) != nullptr,
                  FEN_ERROR_MALLOC, L_end);
L_end:
  return ret;
}

// The open of both modes.
fen_Result openFile(Stream *s, fen_IntPtr option) {
  fen_Result ret = FEN_OK;
  fennic_PressjetCallbacks *cb = callbacksOf(s->env);
  FEN_CHECK_COND(ret, cb != nullptr && s->handle != nullptr && cb->open != nullptr, FEN_ERROR_STATE, L_end);
  FEN_CHECK_COND(ret, s->mode == 0 || s->ext_buffer != nullptr, FEN_ERROR_STATE, L_end);
  if (s->open != 0) {
    closeFile(s->env, s->handle);
    s->open = 0;
  }
  FEN_CHECK_COND(ret, cb->open(cb->context, s->name, "rb", s->handle, option) == 0, FEN_ERROR_IO, L_end);
  s->open = 1;
  FEN_CHECK(ret, takeBuffer(s, s->buffer_size), L_end);
  if (s->mode == 1) s->ext_end = s->ext_size;
L_end:
  return ret;
}

}  // namespace

extern "C" {

fen_Result fen_construct_IStreamFile(fen_IStreamFile *s, fen_Env *env) {
  FEN_REQUIRE(s != nullptr, FEN_ERROR_PARAM);
  *s = fen_IStreamFile{};
  s->ops.self = s;
  s->ops.open = op<fen_IStreamFile_open, Stream, const char *>;
  s->ops.openExt = op<fen_IStreamFile_openExt, Stream, const char *, fen_IntPtr>;
  s->ops.close = op<fen_IStreamFile_close, Stream>;
  s->ops.read = readOpOf(0);
  s->ops.tell = op<fen_IStreamFile_tell, Stream>;
  s->ops.seek = op<fen_IStreamFile_seek, Stream, fen_Int32>;
  s->env = env;
  s->handle = createHandle(env);
  s->buffer_size = FEN_ISTREAM_FILE_BUFFER_SIZE;
  return FEN_OK;
}

fen_Result fen_destruct_IStreamFile(fen_IStreamFile *s) {
  FEN_REQUIRE(s != nullptr, FEN_ERROR_PARAM);
  if (s->open != 0) fen_IStreamFile_close(s);
  fen_Result ret = freeBlock(s->env, &s->buffer) | freeBlock(s->env, &s->name);
  freeHandle(s->env, &s->handle);
  return ret;
}

fen_Result fen_IStreamFile_open(fen_IStreamFile *s, const char *path) { return fen_IStreamFile_openExt(s, path, 0); }

fen_Result fen_IStreamFile_openExt(fen_IStreamFile *s, const char *path, fen_IntPtr option) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(s != nullptr && path != nullptr, FEN_ERROR_PARAM);
  // Only a file that is really open is rewound; a failed open is retried.
  if (s->open != 0 && s->name != nullptr && strcmp(s->name, path) == 0) return fen_IStreamFile_seek(s, 0);
  if (s->open != 0) fen_IStreamFile_close(s);
  FEN_CHECK(ret, freeBlock(s->env, &s->name), L_end);
  FEN_CHECK_COND(ret, s->env != nullptr, FEN_ERROR_STATE, L_end);
  FEN_CHECK_VALUE(ret, (s->name = copyText(s->env, path)) != nullptr, FEN_ERROR_MALLOC, L_end);
  clearPositions(s);
  s->ext_fill = 0;
  FEN_CHECK_COND(ret, s->mode == 0 || s->mode == 1, FEN_ERROR_STATE, L_end);
  FEN_CHECK(ret, openFile(s, option), L_end);
L_end:
  return ret;
}

fen_Result fen_IStreamFile_close(fen_IStreamFile *s) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(s != nullptr, FEN_ERROR_PARAM);
  FEN_CHECK_COND(ret, s->mode == 0 || s->mode == 1, FEN_ERROR_STATE, L_reset);
  FEN_CHECK_COND(ret, s->env != nullptr && s->open != 0, FEN_ERROR_STATE, L_reset);
  closeFile(s->env, s->handle);
  s->open = 0;
  if (s->mode == 1) s->ext_fill = 0;
  ret |= freeBlock(s->env, &s->buffer);
L_reset:
  ret |= freeBlock(s->env, &s->name);
  clearPositions(s);
  return ret;
}

fen_Int32 fen_IStreamFile_read(fen_IStreamFile *s, void *buffer, fen_Int32 count) {
  if (s == nullptr || (s->mode != 0 && s->mode != 1)) return 0;
  return readOpOf(s->mode)(s, buffer, count);
}

fen_Int32 fen_IStreamFile_tell(fen_IStreamFile *s) { return s != nullptr ? s->position : 0; }

fen_Result fen_IStreamFile_seek(fen_IStreamFile *s, fen_Int32 position) {
  FEN_REQUIRE(s != nullptr && position >= 0, FEN_ERROR_PARAM);
  FEN_REQUIRE(ready(s), FEN_ERROR_IO);
  s->position = position;
  return FEN_OK;
}

fen_Result fen_IStreamFile_setMode(fen_IStreamFile *s, fen_Int32 mode) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(s != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(s->open == 0, FEN_ERROR_STATE);
  if (mode == s->mode) return FEN_OK;
  if (s->mode == 0 || s->mode == 1) FEN_CHECK(ret, freeBlock(s->env, &s->buffer), L_end);
  if (s->mode == 1) {
    s->ext_buffer = nullptr;
    s->ext_fill = s->ext_end = s->ext_size = 0;
  }
  s->mode = mode;
  s->ops.read = readOpOf(mode);
  if (mode == 0 || mode == 1) s->buffer_size = FEN_ISTREAM_FILE_BUFFER_SIZE;
L_end:
  return ret;
}

fen_Result fen_IStreamFile_changeModeForce(fen_IStreamFile *s, fen_Int32 mode) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(s != nullptr, FEN_ERROR_PARAM);
  if (mode == s->mode) return FEN_OK;
  if (s->open == 0) return fen_IStreamFile_setMode(s, mode);
  FEN_REQUIRE(mode == 0 || mode == 1, FEN_ERROR_PARAM);
  if (mode == 1) {
    s->buffer_pos = s->buffer_fill = s->ext_fill = 0;
    s->ext_end = s->ext_size;
  } else {
    // The buffer must match the size the normal read fills it with.
    if (s->buffer == nullptr || s->buffer_size != FEN_ISTREAM_FILE_BUFFER_SIZE)
      FEN_CHECK(ret, takeBuffer(s, FEN_ISTREAM_FILE_BUFFER_SIZE), L_end);
    s->ext_buffer = nullptr;
    s->ext_fill = s->ext_end = s->ext_size = 0;
    clearPositions(s);
    s->file_position = -1;
    seekTracked(s, 0);
  }
  s->mode = mode;
  s->ops.read = readOpOf(mode);
L_end:
  return ret;
}

fen_Result fen_IStreamFile_setBufferSize(fen_IStreamFile *s, fen_Int32 size) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(s != nullptr && size > 0, FEN_ERROR_PARAM);
  if (s->open == 0 || size == s->buffer_size) {
    s->buffer_size = size;
    return FEN_OK;
  }
  clearPositions(s);
  s->file_position = -1;
  seekTracked(s, 0);
  FEN_CHECK(ret, takeBuffer(s, size), L_end);
L_end:
  return ret;
}

fen_Result fen_IStreamFile_getBufferSize(fen_IStreamFile *s, fen_Int32 *size) {
  FEN_REQUIRE(s != nullptr && size != nullptr, FEN_ERROR_PARAM);
  *size = s->buffer_size;
  return FEN_OK;
}

fen_Result fen_IStreamFile_setBuffer(fen_IStreamFile *s, void *buffer, fen_Int32 size) {
  FEN_REQUIRE(s != nullptr && size >= 0 && (buffer != nullptr || size == 0), FEN_ERROR_PARAM);
  FEN_REQUIRE(s->mode == 1, FEN_ERROR_STATE);
  if (buffer != s->ext_buffer || size != s->ext_size) {
    s->buffer_pos = s->buffer_fill = s->ext_fill = 0;
    s->ext_end = size;  // the new span starts empty: all of it may be fetched
  }
  s->ext_buffer = static_cast<fen_Uint8 *>(buffer);
  s->ext_size = size;
  return FEN_OK;
}

}  // extern "C"
