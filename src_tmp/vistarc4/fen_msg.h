// fen_Msg: text built in a caller's fixed buffer by a small printf of its
// own. A call that would not fit writes nothing and says so; the buffer
// always holds a NUL-terminated string.
#pragma once

#include <stdarg.h>

#include "core/fen_types.h"

FEN_EXTERN_C_BEGIN

typedef struct fen_Msg {
  char *p_start;  // the text: a NUL-terminated string
  char *p_pos;    // its terminating NUL after every successful call
  char *p_end;    // one past the buffer
} fen_Msg;

// Binds the buffer of `size` bytes and empties it. A NULL buffer or a size
// below 1 gives a message without room: nothing is ever written.
FEN_API void fen_construct_Msg(fen_Msg *msg, char *buffer, fen_Int32 size);
FEN_API void fen_destruct_Msg(fen_Msg *msg);
FEN_API void fen_Msg_clear(fen_Msg *msg);

// Appends the formatted text. Conversions: d i u o x X p c s and %%, with
// flags ' ' # + - 0, a width, an ignored precision and the lengths hh h l ll
// ("l" and %p read the target's long and pointer). 0 on success;
// 0x80000010 when the text does not fit; 0x80000001 for a NULL message or
// format, an unknown conversion, a length the conversion does not take, or
// the character NUL. A failed call leaves the text as it was.
FEN_API fen_Result fen_Msg_sprintf(fen_Msg *msg, const char *format, ...);
FEN_API fen_Result fen_Msg_vsprintf(fen_Msg *msg, const char *format, va_list args);

// Removes the characters [max(from, 0), min(to, length)); nothing when empty.
FEN_API void fen_Msg_remove(fen_Msg *msg, fen_Int32 from, fen_Int32 to);

// Length; line feeds + 1; the index just after the n-th line feed (0 for
// n = 0, -1 for n < 0 or when the text has fewer line feeds).
FEN_API fen_Int32 fen_Msg_len(const fen_Msg *msg);
FEN_API fen_Int32 fen_Msg_lineNum(const fen_Msg *msg);
FEN_API fen_Int32 fen_Msg_indexAtLine(const fen_Msg *msg, fen_Int32 n);

FEN_EXTERN_C_END
