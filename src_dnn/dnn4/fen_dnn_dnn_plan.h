// The planner: inserts adapt layers where a consumer asks for another dtype
// than its producer gives, binds every layer to a routine, decides generic dtypes, plans the buffers (in-place
// sharing, works) and compiles the routines into one task graph that
// fen_dnn_Dnn_forward runs on the network's workers.
#pragma once

#include "fen_dnn_dnn_net.h"
#include "fen_dnn_dnn_routine.h"
#include "fen_dnn_image.h"

FEN_DNN_EXTERN_C_BEGIN

// Starts the executor with the network's worker count, parses, inserts
// adapt layers, hands nested-net layers their entity nets, chains when
// needed (fen_dnn_Dnn_chain), binds every layer to a routine (a layer of a
// child net without a descriptor of its own asks for its owner routine's
// descriptor first, then the default), plans the buffers (docs/dnn-core.md)
// and compiles. A compiled network is left as it is (FEN_DNN_OK).
// On failure the network's failed flag is set and nothing stays compiled;
// the result is the OR of what failed ("cannot find an available routine
// for '%s' (%s).\n" and FEN_DNN_ERROR_STATE when a layer has no routine).
FEN_DNN_API fen_dnn_Result fen_dnn_Dnn_compile(fen_dnn_Dnn *self);
// Ends the routines, the task graph and the workers; FEN_DNN_OK when not compiled.
FEN_DNN_API fen_dnn_Result fen_dnn_Dnn_uncompile(fen_dnn_Dnn *self);
// Compiles when needed (not when failed: FEN_DNN_ERROR_STATE; again when
// the worker count changed), then runs the task graph once on the
// network's executor; the OR of the task results.
FEN_DNN_API fen_dnn_Result fen_dnn_Dnn_forward(fen_dnn_Dnn *self);
// Resets the routines of a root net (one of a network's own nets, not a
// routine's child net; else "fen_dnn_DnnNet_reset(): not a root net.\n" and
// FEN_DNN_ERROR_STATE): compiles the network first when it is not compiled
// (a failure comes back OR-ed with FEN_DNN_ERROR_STATE), refuses a failed
// net or network with FEN_DNN_ERROR_STATE, then calls the reset of the
// routine of every layer deployed for the net (its child nets' layers
// included) in compile order; the OR of their results.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnNet_reset(fen_dnn_DnnNet *net);
// The routine bound to a layer of a compiled network, or NULL (also for
// an immutable layer, computed at parse time).
FEN_DNN_API fen_dnn_DnnRoutine *fen_dnn_Dnn_getRoutine(fen_dnn_Dnn *self, const fen_dnn_DnnLayer *layer);
// The bytes of the memory the compiled network holds for its blobs and
// works (the buffers its planner allocated; immutable results and weights
// not counted); 0 when not compiled. The compile also logs it (Info).
FEN_DNN_API int64_t fen_dnn_Dnn_getPeakMemory(const fen_dnn_Dnn *self);
// Computes an immutable layer's outputs once, right after it parses
// (fen_dnn_DnnLayer_parse calls it): its routine is bound, run on the
// network's executor and ended again; the outputs keep buffers of their
// own, which consumers may read in their init (fen_dnn_DnnLayer_getInputBlob)
// and which later compiles leave in place. The layer stays PARSED, marked
// forwarded. FEN_DNN_OK at once when forwarded; FEN_DNN_ERROR_STATE for a
// layer not immutable or not parsed; the binding's, compile's or run's error.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayer_forwardImmutable(fen_dnn_DnnLayer *layer);

// Writes an image into item batch_index of input input_index (in
// fen_dnn_Dnn::input_layers order), compiling the network first when it is
// not compiled. The input's blob gives the attributes: N, H, W, C channels
// last with C = 3, float32 (samples 0 to 255) or uint8. An image of the
// input's size is copied; another size is resized bilinearly between pixel
// centres (a position (x + 0.5) W'/W, (y + 0.5) H'/H in the image, edge
// pixels repeated beyond the outer centres), computed in float and rounded
// half up for uint8. The image is interleaved RGB888 in its first plane.
// FEN_DNN_ERROR_PARAM for NULL arguments, an image without data or extents,
// an input or batch index out of range; FEN_DNN_ERROR_UNSUPPORTED for
// another image format or an input of another shape or dtype; the
// compile's error. Nothing is written on failure.
FEN_DNN_API fen_dnn_Result fen_dnn_Dnn_setInputImage(fen_dnn_Dnn *self, const fen_dnn_Image *image, int32_t input_index,
                                                    int32_t batch_index);

FEN_DNN_EXTERN_C_END
