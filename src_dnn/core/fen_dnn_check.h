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

#define FEN_DNN_REPORT(env, cond_text, action_text)                                     \
  do {                                                                                  \
    fen_dnn_Env_beginLog((env), FEN_DNN_LOG_ERROR, NULL, FEN_DNN_LOG_SOURCE, __LINE__); \
    fen_dnn_Env_endLog((env), "'%s' causes '%s'.\n", (cond_text), (action_text));       \
  } while (0)

// One record of a message at level (FEN_DNN_LOG_ERROR, ...).
#define FEN_DNN_LOG(env, level, ...)                                                   \
  do {                                                                                 \
    fen_dnn_Env_beginLog((env), (level), NULL, FEN_DNN_LOG_SOURCE, __LINE__);          \
    fen_dnn_Env_endLog((env), __VA_ARGS__);                                            \
  } while (0)

// When cond holds: report and return value.
#define FEN_DNN_CHECK_RETURN(env, cond, value)                                      \
  do {                                                                              \
    if (cond) {                                                                     \
      FEN_DNN_REPORT(env, #cond, "return " #value);                                 \
      return value;                                                                 \
    }                                                                               \
  } while (0)

// When cond holds: report, perform stmt (record the error bits) and leave
// the enclosing loop or switch.
#define FEN_DNN_BREAK_IF(env, cond, stmt)                                           \
  if (cond) {                                                                       \
    FEN_DNN_REPORT(env, #cond, "FEN_DNN_BREAK(" #stmt ")");                         \
    stmt;                                                                           \
    break;                                                                          \
  } else                                                                            \
    (void)0
