// Element callbacks shared by the containers of the imaging base.
//
// A container holds elements of a fixed size in slots of its own storage.
// `init` runs when a slot begins to hold an element (before a value is copied
// into it), `free` when the slot stops holding one, `copy` gives an
// initialised slot the value of another element (NULL: a byte copy of the
// element size). Ordered containers also take `compare`. Callback results are
// OR-ed into the result of the container operation that ran them; a failing
// callback does not stop the operation.
//
// Containers are constructed over a fen_Env without storage, return to the
// empty state by init, clear or recycle, release everything at destruct and
// take every byte from the environment's arena. None of them locks.
#pragma once

#include "fen_env.h"

FEN_EXTERN_C_BEGIN

typedef fen_Result (*fen_ElementInitFunc)(void *element, void *context);
typedef fen_Result (*fen_ElementFreeFunc)(void *element);
typedef fen_Result (*fen_ElementCopyFunc)(void *dst, const void *src);
// Negative when a orders below b, 0 when equal, positive when above.
typedef fen_Int32 (*fen_ElementCompareFunc)(const void *a, const void *b);

FEN_EXTERN_C_END
