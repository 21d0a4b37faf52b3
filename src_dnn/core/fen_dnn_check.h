// Failure reports of the DNN engine.
//
// A failed check is one Error record with the source file and line whose text
// is "'%s' causes '%s'.\n": the failing condition as written and the action
// taken ("return FEN_DNN_ERROR_MALLOC", "FEN_DNN_BREAK(ret |= ...)", ...).
#pragma once

#include "fen_dnn_log.h"

// The source path the records of a file name: a file that defines
// FEN_DNN_LOG_SOURCE before its first include names itself so (the layer
// types and routines, as "src_dnn/dnn4/layers/fen_dnn_dnn_layer_relu");
// otherwise the compiled file.
#ifndef FEN_DNN_LOG_SOURCE
#define FEN_DNN_LOG_SOURCE __FILE__
#endif

// The records below name FEN_DNN_LOG_SOURCE; their _FROM forms name the
// source given, for a file that holds several routines or types whose
// lines each name their own.
#define FEN_DNN_REPORT_FROM(env, source, cond_text, action_text)                 \
  do {                                                                          \
    fen_dnn_Env_beginLog((env), FEN_DNN_LOG_ERROR, NULL, (source), __LINE__);   \
    fen_dnn_Env_endLog((env), "'%s' causes '%s'.\n", (cond_text), (action_text)); \
  } while (0)
#define FEN_DNN_REPORT(env, cond_text, action_text) FEN_DNN_REPORT_FROM(env, FEN_DNN_LOG_SOURCE, cond_text, action_text)

// One record of a message at level (FEN_DNN_LOG_ERROR, ...).
#define FEN_DNN_LOG_FROM(env, source, level, ...)                          \
  do {                                                                    \
    fen_dnn_Env_beginLog((env), (level), NULL, (source), __LINE__);       \
    fen_dnn_Env_endLog((env), __VA_ARGS__);                               \
  } while (0)
#define FEN_DNN_LOG(env, level, ...) FEN_DNN_LOG_FROM(env, FEN_DNN_LOG_SOURCE, level, __VA_ARGS__)

// When cond holds: report and return value. Both forms stringify their
// own arguments (passed on, a condition's macros would expand first).
#define FEN_DNN_CHECK_RETURN_TEXTS(env, source, cond, cond_text, action_text, value) \
  do {                                                                              \
    if (cond) {                                                                     \
      FEN_DNN_REPORT_FROM(env, source, cond_text, action_text);                     \
      return value;                                                                 \
    }                                                                               \
  } while (0)
#define FEN_DNN_CHECK_RETURN(env, cond, value) \
  FEN_DNN_CHECK_RETURN_TEXTS(env, FEN_DNN_LOG_SOURCE, cond, #cond, "return " #value, value)
#define FEN_DNN_CHECK_RETURN_FROM(env, source, cond, value) \
  FEN_DNN_CHECK_RETURN_TEXTS(env, source, cond, #cond, "return " #value, value)

// When cond holds: report, perform stmt (record the error bits) and leave
// the enclosing loop or switch.
#define FEN_DNN_BREAK_IF(env, cond, stmt)                                           \
  if (cond) {                                                                       \
    FEN_DNN_REPORT(env, #cond, "FEN_DNN_BREAK(" #stmt ")");                         \
    stmt;                                                                           \
    break;                                                                          \
  } else                                                                            \
    (void)0
