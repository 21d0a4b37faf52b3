// The planner: inserts adapt layers where a consumer asks for another dtype
// than its producer gives, binds every layer to a routine, decides generic dtypes, plans the buffers (in-place
// sharing, works) and compiles the routines into one task graph that
// fen_dnn_Dnn_forward runs on the network's workers.
#pragma once

#include "fen_dnn_dnn_net.h"
#include "fen_dnn_dnn_routine.h"

FEN_DNN_EXTERN_C_BEGIN

// Parses, inserts adapt layers, chains when needed (fen_dnn_Dnn_chain),
// routinizes, plans the buffers and compiles. A compiled network is left as
// it is (FEN_DNN_OK).
// On failure the network's failed flag is set and nothing stays compiled;
// the result is the OR of what failed ("cannot find an available routine
// for '%s' (%s).\n" and FEN_DNN_ERROR_STATE when a layer has no routine).
FEN_DNN_API fen_dnn_Result fen_dnn_Dnn_compile(fen_dnn_Dnn *self);
// Ends the routines, the task graph and the workers; FEN_DNN_OK when not compiled.
FEN_DNN_API fen_dnn_Result fen_dnn_Dnn_uncompile(fen_dnn_Dnn *self);
// Compiles when needed (not when failed: FEN_DNN_ERROR_STATE), then runs
// the task graph once; the OR of the task results.
FEN_DNN_API fen_dnn_Result fen_dnn_Dnn_forward(fen_dnn_Dnn *self);
// Resets the routines of a root net (one of a network's own nets, not a
// routine's child net; else "fen_dnn_DnnNet_reset(): not a root net.\n" and
// FEN_DNN_ERROR_STATE): compiles the network first when it is not compiled
// (a failure comes back OR-ed with FEN_DNN_ERROR_STATE), refuses a failed
// net or network with FEN_DNN_ERROR_STATE, then calls the reset of the
// routine of every layer deployed for the net (its child nets' layers
// included) in compile order; the OR of their results.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnNet_reset(fen_dnn_DnnNet *net);
// The routine bound to a layer of a compiled network, or NULL.
FEN_DNN_API fen_dnn_DnnRoutine *fen_dnn_Dnn_getRoutine(fen_dnn_Dnn *self, const fen_dnn_DnnLayer *layer);

FEN_DNN_EXTERN_C_END
