// Direct length edits of a fen_dnn_String for code that writes into its
// buffer itself (the log, path normalisation, stream input).
#pragma once

#include "fen_dnn_string.h"

// Sets the length word (keeping the ownership bit) and the terminating NUL;
// length must lie below the capacity.
static inline void fen_dnn_String_setLengthP(fen_dnn_String *s, int32_t length) {
  s->length_owns = (uint32_t)length << 1 | (s->length_owns & 1u);
  if (s->buffer) s->buffer[length] = '\0';
}
