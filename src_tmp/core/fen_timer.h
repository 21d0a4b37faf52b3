// fen_Timer: a stopwatch in microseconds on CLOCK_MONOTONIC_RAW with pause
// and resume; paused time is excluded. One thread drives a timer.
#pragma once

#include <time.h>

#include "fen_env.h"

FEN_EXTERN_C_BEGIN

typedef struct fen_TimerTimes {
  struct timespec start;
  struct timespec paused_at;
} fen_TimerTimes;

typedef struct fen_Timer {
  fen_Int32 state;        // 0 stopped, 1 running, 2 paused
  fen_TimerTimes *times;  // from the arena by init; NULL before
  fen_Env *env;
} fen_Timer;

// All return FEN_ERROR_PARAM for a NULL timer.
// State 0, no block, env kept. FEN_OK.
FEN_API fen_Result fen_construct_Timer(fen_Timer *timer, fen_Env *env);
// Releases a previous block, state 0, allocates a new one.
// FEN_OK or FEN_ERROR_MALLOC (times then NULL).
FEN_API fen_Result fen_Timer_init(fen_Timer *timer);
// Starts (from 0) or resumes (from 2). Needs init. FEN_OK.
FEN_API fen_Result fen_Timer_run(fen_Timer *timer);
// Running: records the pause. Otherwise nothing. FEN_OK.
FEN_API fen_Result fen_Timer_pause(fen_Timer *timer);
// State 0; the elapsed time is discarded. FEN_OK.
FEN_API fen_Result fen_Timer_stop(fen_Timer *timer);
// Elapsed running microseconds (rounded to nearest), 32-bit wrapping:
// 0 when stopped, up to now when running, up to the pause when paused.
// A NULL timer gives 0x80000001, like the other calls' FEN_ERROR_PARAM.
FEN_API fen_Int32 fen_Timer_get(fen_Timer *timer);
// Releases the block; state 0, times NULL, env kept. FEN_OK.
FEN_API fen_Result fen_Timer_recycle(fen_Timer *timer);
// Releases the block and clears every field. FEN_OK.
FEN_API fen_Result fen_destruct_Timer(fen_Timer *timer);

FEN_EXTERN_C_END
