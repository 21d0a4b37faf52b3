// The file-information record.
#include <string.h>

#include "fen_check.h"
#include "jpeg/fen_file_info.h"
#include "jpeg/fen_file_name.h"
#include "jpeg/fen_stream_internal.h"

extern "C" {

fen_Result fen_construct_FileInfo(fen_FileInfo *info, fen_Env *env) {
  FEN_REQUIRE(info != nullptr, FEN_ERROR_PARAM);
  *info = fen_FileInfo{};
  info->env = env;
  return FEN_OK;
}

fen_Result fen_FileInfo_clear(fen_FileInfo *info) {
  FEN_REQUIRE(info != nullptr, FEN_ERROR_PARAM);
  memset(info->info, 0, sizeof info->info);
  return fen_jpeg_io::freeBlock(info->env, &info->path);
}

fen_Result fen_destruct_FileInfo(fen_FileInfo *info) {
  FEN_REQUIRE(info != nullptr, FEN_ERROR_PARAM);
  return fen_jpeg_io::freeBlock(info->env, &info->path);
}

fen_Result fen_FileInfo_setExt(fen_FileInfo *info, const char *path, fen_IntPtr option) {
  fen_Result ret = FEN_OK;
  fen_String system;
  fen_Int32 record[FEN_FILEINFO_WORDS] = {};
  fennic_PressjetCallbacks *cb = nullptr;
  FEN_REQUIRE(info != nullptr && path != nullptr, FEN_ERROR_PARAM);
  fen_construct_String(&system, info->env);
  FEN_CHECK(ret, fen_FileName_toSystemPath(&system, path), L_end);
  FEN_CHECK(ret, fen_FileInfo_clear(info), L_end);
  FEN_CHECK_VALUE(ret, (info->path = fen_jpeg_io::copyText(info->env, system.text)) != nullptr, FEN_ERROR_MALLOC,
                  L_end);
  // An absent or failing query is no error: the words stay 0.
  cb = fen_jpeg_io::callbacksOf(info->env);
  if (cb->queryFileInfo != nullptr && cb->queryFileInfo(cb->context, info->path, record, option) == 0)
    memcpy(info->info, record, sizeof record);
L_end:
  ret |= fen_destruct_String(&system);
  return ret;
}

fen_Result fen_FileInfo_set(fen_FileInfo *info, const char *path) { return fen_FileInfo_setExt(info, path, 0); }

fen_Uint32 fen_get_file_size(const char *path, fen_Env *env) {
  fen_FileInfo info;
  fen_construct_FileInfo(&info, env);
  const fen_Uint32 size = FEN_IS_ERROR(fen_FileInfo_set(&info, path)) ? 0 : fen_Uint32(info.info[1]);
  fen_destruct_FileInfo(&info);
  return size;
}

}  // extern "C"
