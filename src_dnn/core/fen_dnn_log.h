// Logging of the DNN engine: leveled records and plain messages, completed
// lines passed to the sinks of the global environment; and timing
// statistics.
//
// Every record is written through fen_dnn_Env_beginLog and fen_dnn_Env_endLog
// (or the logInfo/logWarn/logError/msg shorthands). The line prefix is the
// tag and ":" when a tag is given, otherwise the source file's base name
// and ":" and the line number and ":"; then for levels 0 to 3 the level
// word and ":"; then one blank when the prefix is not empty. Level 4 is a
// plain message that goes to the message sink. Every '%' of a message is
// doubled before the line reaches its sink, so a sink may use the line as
// a format. The log lock stays with the writing thread from beginLog until
// the line is complete, so lines of different threads never interleave;
// sinks run under it and must not log themselves.
#pragma once

#include <stdarg.h>

#include "fen_dnn_array.h"
#include "fen_dnn_factory.h"
#include "fen_dnn_string.h"
#include "fen_dnn_types.h"

FEN_DNN_EXTERN_C_BEGIN

#define FEN_DNN_LOG_DEBUG 0u
#define FEN_DNN_LOG_INFO 1u
#define FEN_DNN_LOG_WARN 2u
#define FEN_DNN_LOG_ERROR 3u
#define FEN_DNN_LOG_MESSAGE 4u

typedef void (*fen_dnn_LogSinkFn)(void *user, const char *text);
typedef void (*fen_dnn_LogFlushFn)(void *user);

typedef struct fen_dnn_Log {
  fen_dnn_LogSinkFn sink;
  fen_dnn_LogFlushFn flush;
  void *user;
  uint32_t level;                      // level of the record being written; 4 after construction
  fen_dnn_String prefix;               // put in front of every emitted line
  fen_dnn_String text;                 // pending partial line
  fen_dnn_String line;                 // scratch: prefix and line joined
  int32_t depth;                       // re-entry counter
  fen_dnn_Env *env;                    // its log level filters records
} fen_dnn_Log;

FEN_DNN_API fen_dnn_Result fen_dnn_construct_Log(fen_dnn_Log *self, fen_dnn_Env *env);
// Prefix c/8 bytes, text c/2 - c/8, line c/2: from buffer (fixed; what
// does not fit is cut, a cut line still ends with its newline) or, for a
// NULL buffer, from the heap (growing). c = 0: everything grows on demand.
FEN_DNN_API fen_dnn_Result fen_dnn_Log_init(fen_dnn_Log *self, int32_t capacity, void *buffer);
FEN_DNN_API fen_dnn_Result fen_dnn_Log_cleanup(fen_dnn_Log *self);
// Appends to the pending text and emits every completed line; records
// below the Env's log level and calls from inside the log are dropped.
// When the text cannot be stored, what is pending is emitted as a line so
// that a line always completes.
FEN_DNN_API fen_dnn_Result fen_dnn_Log_vlog(fen_dnn_Log *self, const char *format, va_list args);
FEN_DNN_API fen_dnn_Result fen_dnn_Log_log(fen_dnn_Log *self, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
// Emits the pending partial line (no newline added) and calls the flush function.
FEN_DNN_API fen_dnn_Result fen_dnn_Log_flush(fen_dnn_Log *self);

// Records of the global environment (the env argument is not used). With
// no valid global environment nothing happens and no lock is taken.
FEN_DNN_API void fen_dnn_Env_beginLog(fen_dnn_Env *env, uint32_t level, const char *tag, const char *file,
                                      int32_t line);
FEN_DNN_API void fen_dnn_Env_endLog(fen_dnn_Env *env, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
FEN_DNN_API void fen_dnn_Env_vendLog(fen_dnn_Env *env, const char *format, va_list args);
FEN_DNN_API void fen_dnn_Env_logWithLevel(fen_dnn_Env *env, uint32_t level, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
FEN_DNN_API void fen_dnn_Env_logInfo(fen_dnn_Env *env, const char *tag, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
FEN_DNN_API void fen_dnn_Env_logWarn(fen_dnn_Env *env, const char *tag, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
FEN_DNN_API void fen_dnn_Env_logError(fen_dnn_Env *env, const char *tag, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
FEN_DNN_API void fen_dnn_Env_msg(fen_dnn_Env *env, const char *format, ...) __attribute__((format(printf, 2, 3)));
FEN_DNN_API void fen_dnn_Env_flush(fen_dnn_Env *env);

// The environment's own boot log ("env: " prefix, fixed buffers, line
// sink), for allocation failures and the leak report.
FEN_DNN_API void fen_dnn_Env_plog(fen_dnn_Env *env, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// Durations in microseconds with a 32-bin power-of-two histogram: bin 0
// counts d < 1, bin k (1..30) 2^(k-1) <= d < 2^k, bin 31 d >= 2^30.
#define FEN_DNN_TIME_STAT_BINS 32

typedef struct fen_dnn_TimeStat {
  fen_dnn_String name;
  int64_t total;
  int32_t count;
  int32_t histogram[FEN_DNN_TIME_STAT_BINS];
  int32_t min;                         // 2147483647 when empty
  int32_t max;                         // 0 when empty
  int32_t started;
  int64_t last_start;
  int64_t last_end;
  int32_t last_duration;
  int32_t last_bin;                    // -1 when none
  int32_t history_size;                // how many recent samples can be undone
  fen_dnn_Factory history_pool;        // 32-byte history records
  fen_dnn_List history;                // oldest first
  int32_t initialised;
  fen_dnn_Env *env;
} fen_dnn_TimeStat;

FEN_DNN_API fen_dnn_Result fen_dnn_construct_TimeStat(fen_dnn_TimeStat *self, fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_TimeStat_init(fen_dnn_TimeStat *self, const char *name, int32_t history_size);
FEN_DNN_API fen_dnn_Result fen_dnn_TimeStat_cleanup(fen_dnn_TimeStat *self);
// Totals, histogram and history emptied; name and history size kept.
FEN_DNN_API fen_dnn_Result fen_dnn_TimeStat_clear(fen_dnn_TimeStat *self);
// Adds end - start; FEN_DNN_ERROR_MALLOC (reported, sample not counted)
// when the history record cannot be kept.
FEN_DNN_API fen_dnn_Result fen_dnn_TimeStat_add(fen_dnn_TimeStat *self, int64_t start, int64_t end);
// Removes the newest sample still in the history; 0 when it is empty.
FEN_DNN_API fen_dnn_Result fen_dnn_TimeStat_undo(fen_dnn_TimeStat *self);
// One Info line: "name ave=.. min=.. max=.. num=.." and " (count)<label" per used bin.
FEN_DNN_API fen_dnn_Result fen_dnn_TimeStat_log(fen_dnn_TimeStat *self);
// The bin label ("1u" .. "2048"), NULL outside 0..31.
FEN_DNN_API const char *fen_dnn_TimeStat_binLabel(int32_t bin);

// Named statistics of the environment (created in its scope, history 8).
FEN_DNN_API fen_dnn_TimeStat *fen_dnn_Env_addTimeStat(fen_dnn_Env *env, const char *name);
FEN_DNN_API fen_dnn_Result fen_dnn_Env_removeTimeStat(fen_dnn_Env *env, fen_dnn_TimeStat *stat);
FEN_DNN_API fen_dnn_Result fen_dnn_Env_startTimeStat(fen_dnn_Env *env, const char *name);
FEN_DNN_API fen_dnn_Result fen_dnn_Env_stopTimeStat(fen_dnn_Env *env, const char *name);
FEN_DNN_API fen_dnn_Result fen_dnn_Env_logTimeStat(fen_dnn_Env *env);

typedef struct fen_dnn_Timer {
  int32_t running;
  int64_t total;
  int64_t start;
  fen_dnn_Env *env;
} fen_dnn_Timer;

FEN_DNN_API fen_dnn_Result fen_dnn_construct_Timer(fen_dnn_Timer *self, fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_Timer_init(fen_dnn_Timer *self);
FEN_DNN_API fen_dnn_Result fen_dnn_Timer_cleanup(fen_dnn_Timer *self);

FEN_DNN_EXTERN_C_END
