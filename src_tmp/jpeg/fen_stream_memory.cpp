// The memory byte streams.
#include "jpeg/fen_stream_memory.h"

#include <string.h>

#include <algorithm>

#include "fen_check.h"
#include "jpeg/fen_stream_internal.h"

namespace {

using namespace fen_jpeg_io;

bool validSpan(const void *begin, const void *end) {
  if ((begin == nullptr) != (end == nullptr)) return false;
  return static_cast<const fen_Uint8 *>(end) >= static_cast<const fen_Uint8 *>(begin);
}

}  // namespace

extern "C" {

fen_Result fen_construct_IStreamMemory(fen_IStreamMemory *s, fen_Env *env) {
  FEN_REQUIRE(s != nullptr, FEN_ERROR_PARAM);
  *s = fen_IStreamMemory{};
  s->ops.self = s;
  s->ops.open = op<fen_IStreamMemory_open, fen_IStreamMemory, const char *>;
  s->ops.openExt = op<fen_IStreamMemory_openExt, fen_IStreamMemory, const char *, fen_IntPtr>;
  s->ops.close = op<fen_IStreamMemory_close, fen_IStreamMemory>;
  s->ops.read = op<fen_IStreamMemory_read, fen_IStreamMemory, void *, fen_Int32>;
  s->ops.tell = op<fen_IStreamMemory_tell, fen_IStreamMemory>;
  s->ops.seek = op<fen_IStreamMemory_seek, fen_IStreamMemory, fen_Int32>;
  s->env = env;
  return FEN_OK;
}

fen_Result fen_destruct_IStreamMemory(fen_IStreamMemory *) { return FEN_OK; }

fen_Result fen_IStreamMemory_setMemory(fen_IStreamMemory *s, const void *begin, const void *end) {
  FEN_REQUIRE(s != nullptr && validSpan(begin, end), FEN_ERROR_PARAM);
  fen_IStreamMemory_close(s);
  s->begin = s->current = static_cast<const fen_Uint8 *>(begin);
  s->end = static_cast<const fen_Uint8 *>(end);
  return FEN_OK;
}

fen_Result fen_IStreamMemory_open(fen_IStreamMemory *s, const char *) { return fen_IStreamMemory_close(s); }

fen_Result fen_IStreamMemory_openExt(fen_IStreamMemory *s, const char *, fen_IntPtr) {
  return fen_IStreamMemory_close(s);
}

fen_Result fen_IStreamMemory_close(fen_IStreamMemory *s) {
  FEN_REQUIRE(s != nullptr, FEN_ERROR_PARAM);
  s->current = s->begin;
  return FEN_OK;
}

fen_Int32 fen_IStreamMemory_read(fen_IStreamMemory *s, void *buffer, fen_Int32 count) {
  if (s == nullptr || count <= 0 || buffer == nullptr) return 0;
  const size_t n = std::min(size_t(count), size_t(s->end - s->current));
  if (n != 0) memcpy(buffer, s->current, n);
  s->current += n;
  return fen_Int32(n);
}

fen_Int32 fen_IStreamMemory_tell(fen_IStreamMemory *s) { return s != nullptr ? fen_Int32(s->current - s->begin) : 0; }

fen_Result fen_IStreamMemory_seek(fen_IStreamMemory *s, fen_Int32 position) {
  FEN_REQUIRE(s != nullptr && position >= 0, FEN_ERROR_PARAM);
  s->current = s->begin + std::min(size_t(position), size_t(s->end - s->begin));
  return FEN_OK;
}

fen_Result fen_construct_OStreamMemory(fen_OStreamMemory *s, fen_Env *env) {
  FEN_REQUIRE(s != nullptr, FEN_ERROR_PARAM);
  *s = fen_OStreamMemory{};
  s->ops.self = s;
  s->ops.open = op<fen_OStreamMemory_open, fen_OStreamMemory, const char *>;
  s->ops.close = op<fen_OStreamMemory_close, fen_OStreamMemory>;
  s->ops.write = op<fen_OStreamMemory_write, fen_OStreamMemory, const void *, fen_Int32>;
  s->ops.tell = op<fen_OStreamMemory_tell, fen_OStreamMemory>;
  s->ops.seek = op<fen_OStreamMemory_seek, fen_OStreamMemory, fen_Int32>;
  s->ops.sync = op<fen_OStreamMemory_sync, fen_OStreamMemory>;
  s->env = env;
  return FEN_OK;
}

fen_Result fen_destruct_OStreamMemory(fen_OStreamMemory *s) {
  FEN_REQUIRE(s != nullptr, FEN_ERROR_PARAM);
  return fen_OStreamMemory_close(s);
}

fen_Result fen_OStreamMemory_setMemory(fen_OStreamMemory *s, void *begin, void *end) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(s != nullptr && validSpan(begin, end), FEN_ERROR_PARAM);
  FEN_CHECK(ret, fen_OStreamMemory_close(s), L_end);
  s->begin = s->current = s->high = static_cast<fen_Uint8 *>(begin);
  s->end = static_cast<fen_Uint8 *>(end);
L_end:
  return ret;
}

fen_Result fen_OStreamMemory_open(fen_OStreamMemory *s, const char *name) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(s != nullptr && name != nullptr, FEN_ERROR_PARAM);
  if (s->name != nullptr && strcmp(s->name, name) == 0) {
    s->synced = 0;
    return fen_OStreamMemory_seek(s, 0);
  }
  FEN_CHECK(ret, fen_OStreamMemory_close(s), L_end);
  FEN_CHECK_VALUE(ret, (s->name = copyText(s->env, name)) != nullptr, FEN_ERROR_MALLOC, L_end);
  s->synced = 0;
  s->current = s->high = s->begin;
L_end:
  return ret;
}

fen_Result fen_OStreamMemory_close(fen_OStreamMemory *s) {
  FEN_REQUIRE(s != nullptr, FEN_ERROR_PARAM);
  const fen_Result ret = freeBlock(s->env, &s->name);
  s->current = s->begin;
  return ret;
}

fen_Int32 fen_OStreamMemory_write(fen_OStreamMemory *s, const void *data, fen_Int32 count) {
  if (s == nullptr || count <= 0 || data == nullptr) return 0;
  const size_t n = std::min(size_t(count), size_t(s->end - s->current));
  if (n != 0) memcpy(s->current, data, n);
  s->current += n;
  if (s->current > s->high) s->high = s->current;
  return fen_Int32(n);
}

fen_Int32 fen_OStreamMemory_tell(fen_OStreamMemory *s) { return s != nullptr ? fen_Int32(s->current - s->begin) : 0; }

fen_Result fen_OStreamMemory_seek(fen_OStreamMemory *s, fen_Int32 position) {
  FEN_REQUIRE(s != nullptr && position >= 0, FEN_ERROR_PARAM);
  FEN_REQUIRE(size_t(position) <= size_t(s->end - s->begin), FEN_ERROR_IO);
  s->current = s->begin + position;
  if (s->current > s->high) s->high = s->current;
  return FEN_OK;
}

fen_Result fen_OStreamMemory_sync(fen_OStreamMemory *s) {
  fen_Result ret = FEN_OK;
  fennic_PressjetCallbacks *cb = nullptr;
  void *handle = nullptr;
  bool opened = false;
  FEN_REQUIRE(s != nullptr, FEN_ERROR_PARAM);
  FEN_CHECK_COND(ret, s->name != nullptr && s->synced == 0, FEN_ERROR_STATE, L_end);
  FEN_CHECK_VALUE(ret, (handle = createHandle(s->env)) != nullptr, FEN_ERROR_STATE, L_end);
  cb = callbacksOf(s->env);
  FEN_CHECK_COND(ret, cb->open != nullptr && cb->open(cb->context, s->name, "wb", handle, 0) == 0, FEN_ERROR_STATE,
                 L_end);
  opened = true;
  FEN_CHECK_COND(ret, writeFile(s->env, handle, s->begin, fen_Int32(s->high - s->begin)), FEN_ERROR_IO, L_end);
  s->synced = 1;
L_end:
  if (opened) closeFile(s->env, handle);
  freeHandle(s->env, &handle);
  return ret;
}

}  // extern "C"
