// Diagnostic printer: formats text and writes it to the Android log under
// the tag "FENNIC", one log record per text line.
//
// Six levels (1 fatal, 2 error, 3 warning, 4 info, 5 debug, 6 verbose) each
// keep a 65,536-byte line buffer and a 16,384-byte format buffer under their
// own mutex; only levels 1 and 2 print. Text after the last newline of a call
// waits for the next call on the same level or for the flush.
#pragma once

#include <stdarg.h>

#include "fen_types.h"

FEN_EXTERN_C_BEGIN

// Appends the formatted text to the level's line and writes every completed
// line. Levels other than 1 and 2 print nothing and return the level itself.
// Otherwise 0, or the error number of a failed mutex lock or unlock.
// At most 16,383 characters of one call are taken; lines longer than 65,535
// characters are split.
FEN_API int fen_log_printf(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
FEN_API int fen_log_vprintf(int level, const char *fmt, va_list ap);

// Writes the level's partial line, if any. Levels outside 1 to 6: nothing, 0.
FEN_API int fen_log_flush(int level);

// fen_log_printf and fen_log_flush at level 2 (error); they share its line.
FEN_API int fen_eprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
FEN_API int fen_eflush(void);

FEN_EXTERN_C_END
