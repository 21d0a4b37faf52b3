// Failure reports of the DNN engine.
//
// A failed check is one Error record with the source file and line whose text
// is "'%s' causes '%s'.\n": the failing condition as written and the action
// taken ("return FEN_DNN_ERROR_MALLOC", "FEN_DNN_BREAK(ret |= ...)", ...).
#pragma once

#include "fen_dnn_log.h"

#define FEN_DNN_REPORT(env, cond_text, action_text)                                 \
  do {                                                                              \
    fen_dnn_Env_beginLog((env), FEN_DNN_LOG_ERROR, NULL, __FILE__, __LINE__);       \
    fen_dnn_Env_endLog((env), "'%s' causes '%s'.\n", (cond_text), (action_text));   \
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
