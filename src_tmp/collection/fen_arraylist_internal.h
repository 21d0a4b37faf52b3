// Helpers the node-based containers use on their ArrayList of nodes. Not
// exported.
#pragma once

#include "fen_arraylist.h"

FEN_EXTERN_C_BEGIN

// As fen_ArrayList_resize, except that a failed reallocation leaves the list
// exactly as it was (FEN_ERROR_MALLOC): the linked list must keep its nodes
// when a new node cannot be had.
fen_Result fen_ArrayList_resizeKeeping_(fen_ArrayList *self, fen_Int32 new_count);

FEN_EXTERN_C_END
