// Test hook of the routine binding: which registered record each bound
// routine came from, so that a test suite can tell which records none of
// its networks reached.
#pragma once

#include "fen_dnn_types.h"

FEN_DNN_EXTERN_C_BEGIN

// Called with the layer type and the canonical descriptor of the record
// each time a routine's init accepts a layer, on the compiling thread.
typedef void (*fen_dnn_DnnRoutineBindHook)(const char *type, const char *canonical_desc);

// Installs the hook for the whole process (NULL: none).
FEN_DNN_API void fen_dnn_DnnRoutine_setBindHook(fen_dnn_DnnRoutineBindHook hook);

FEN_DNN_EXTERN_C_END
