// Helpers the linked list uses on its node array and free-index deque. Not
// exported.
#pragma once

#include "fen_arraydeque.h"
#include "fen_arraylist.h"

FEN_EXTERN_C_BEGIN

// As fen_ArrayList_resize, except that a failed reallocation leaves the list
// exactly as it was (FEN_ERROR_MALLOC): the linked list must keep its nodes
// when a new node cannot be had.
fen_Result fen_ArrayList_resizeKeeping_(fen_ArrayList *self, fen_Int32 new_count);

// Makes room for at least `count` elements (a power of two of slots, at
// least the minimum capacity). FEN_OK; FEN_ERROR_MALLOC as the deque's growth
// (the deque is then empty).
fen_Result fen_ArrayDeque_reserve_(fen_ArrayDeque *self, fen_Int32 count);

FEN_EXTERN_C_END
