// fen_String: a growable zero-terminated text over the environment's arena,
// or over a caller's buffer (borrowed: never freed, never grown).
//
// Every setter first makes room for the bytes it needs: a borrowed buffer too
// small gives FEN_ERROR_STATE; an owned buffer too small is replaced by one
// of exactly that size (FEN_ERROR_MALLOC when the arena has none). On every
// error the string keeps its text. A source text may lie in the string's own
// buffer.
#pragma once

#include "fen_env.h"

FEN_EXTERN_C_BEGIN

typedef struct fen_String {
  char *text;          // NULL while the string has no buffer
  fen_Int32 capacity;  // bytes in the buffer, the terminating zero included
  fen_Int32 borrowed;  // nonzero: the buffer is the caller's
  fen_Env *env;
} fen_String;

// No buffer, env recorded. FEN_OK; FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_construct_String(fen_String *s, fen_Env *env);
// Frees an owned buffer (a borrowed one is left alone). FEN_OK, or the
// arena's refusal.
FEN_API fen_Result fen_destruct_String(fen_String *s);
// Releases the buffer in hand, then: a given buffer becomes the borrowed
// text of that capacity (emptied when capacity > 0); else capacity > 0 takes
// an owned, empty buffer; else no buffer. FEN_OK; FEN_ERROR_PARAM for NULL or
// a negative capacity; FEN_ERROR_MALLOC (the string then has none).
FEN_API fen_Result fen_String_init(fen_String *s, char *buffer, fen_Int32 capacity);
// Empties the text when there is a buffer. FEN_OK; FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_String_clear(fen_String *s);
// The first min(n, length) characters of text. FEN_OK; FEN_ERROR_PARAM for
// NULL or a negative n; FEN_ERROR_STATE; FEN_ERROR_MALLOC.
FEN_API fen_Result fen_String_setN(fen_String *s, const char *text, fen_Int32 n);
// The whole text. As setN.
FEN_API fen_Result fen_String_set(fen_String *s, const char *text);
// Appends one character. FEN_OK; FEN_ERROR_PARAM for NULL;
// FEN_ERROR_STATE; FEN_ERROR_MALLOC.
FEN_API fen_Result fen_String_add(fen_String *s, char c);
// Exchanges the two strings' fields. FEN_OK; FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_String_swap(fen_String *a, fen_String *b);
// s = first followed by second, built in a temporary string of s's
// environment. FEN_OK; FEN_ERROR_PARAM for NULL; FEN_ERROR_STATE;
// FEN_ERROR_MALLOC.
FEN_API fen_Result fen_String_safe_append(fen_String *s, const char *first, const char *second);
// The same as fen_String_safe_append.
FEN_API fen_Result fen_String_append(fen_String *s, const char *first, const char *second);

FEN_EXTERN_C_END
