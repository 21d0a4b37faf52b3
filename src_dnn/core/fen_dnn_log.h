// Logging of the DNN engine: leveled records and plain messages, completed
// lines passed to the sinks of the global environment.
//
// Every record is written through fen_dnn_Env_beginLog and fen_dnn_Env_endLog.
// The line prefix is the tag and ":" when a tag is given, otherwise the
// source file's base name, ":", the line number and ":"; then for levels 0
// to 3 the level word and ":"; then one blank. Level 4 is a plain message
// that goes to the message sink. Every '%' of a message is doubled before
// the line reaches its sink.
//
// This is the line log only: fixed-size buffers (lines longer than
// FEN_DNN_LOG_TEXT_MAX bytes are cut), no flush, no timing statistics.
#pragma once

#include <stdarg.h>

#include "fen_dnn_types.h"

FEN_DNN_EXTERN_C_BEGIN

#define FEN_DNN_LOG_DEBUG 0u
#define FEN_DNN_LOG_INFO 1u
#define FEN_DNN_LOG_WARN 2u
#define FEN_DNN_LOG_ERROR 3u
#define FEN_DNN_LOG_MESSAGE 4u

#define FEN_DNN_LOG_PREFIX_MAX 64
#define FEN_DNN_LOG_TEXT_MAX 512

typedef void (*fen_dnn_LogSinkFn)(void *user, const char *text);
typedef void (*fen_dnn_LogFlushFn)(void *user);

typedef struct fen_dnn_Log {
  fen_dnn_LogSinkFn sink;
  fen_dnn_LogFlushFn flush;
  void *user;
  uint32_t level;                       // level of the record being written; 4 after construction
  char prefix[FEN_DNN_LOG_PREFIX_MAX];  // put in front of every emitted line
  char text[FEN_DNN_LOG_TEXT_MAX];      // pending partial line
  int32_t line_max;                     // bytes of an emitted line, prefix included, NUL excluded
  int32_t depth;                        // re-entry guard
  fen_dnn_Env *env;                     // its log level filters records
} fen_dnn_Log;

FEN_DNN_API fen_dnn_Result fen_dnn_construct_Log(fen_dnn_Log *self, fen_dnn_Env *env);
// capacity > 0 caps emitted lines at capacity / 2 bytes (the boot log's
// 128-byte line); buffer is not used.
FEN_DNN_API fen_dnn_Result fen_dnn_Log_init(fen_dnn_Log *self, int32_t capacity, void *buffer);
FEN_DNN_API fen_dnn_Result fen_dnn_Log_cleanup(fen_dnn_Log *self);
FEN_DNN_API fen_dnn_Result fen_dnn_Log_vlog(fen_dnn_Log *self, const char *format, va_list args);

// Records of the global environment (the env argument is not used).
FEN_DNN_API void fen_dnn_Env_beginLog(fen_dnn_Env *env, uint32_t level, const char *tag, const char *file,
                                      int32_t line);
FEN_DNN_API void fen_dnn_Env_endLog(fen_dnn_Env *env, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
FEN_DNN_API void fen_dnn_Env_vendLog(fen_dnn_Env *env, const char *format, va_list args);

// The environment's own boot log ("env: " prefix, line sink), for
// allocation failures and the leak report.
FEN_DNN_API void fen_dnn_Env_plog(fen_dnn_Env *env, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

FEN_DNN_EXTERN_C_END
