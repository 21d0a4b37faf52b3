// Helpers shared by the CPU routines.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_cpu"
#include "fen_dnn_dnn_routine_cpu.h"

namespace fen_dnn_routines {

fen_dnn_Result takeBlobs(fen_dnn_DnnLayer *layer, fen_dnn_Tensor **in, fen_dnn_Tensor **out) {
  *in = fen_dnn_DnnLayer_getInputBlob(layer, 0);
  *out = fen_dnn_DnnLayer_getOutputBlob(layer, 0);
  FEN_DNN_CHECK_RETURN(layer->env, !*in || !*out || !(*in)->data || !(*out)->data, FEN_DNN_ERROR_STATE);
  return FEN_DNN_OK;
}

fen_dnn_Result sameDType(const fen_dnn_Tensor *in, const fen_dnn_Tensor *out) {
  FEN_DNN_CHECK_RETURN(in->env, in->dtype != out->dtype, FEN_DNN_ERROR_UNSUPPORTED);
  return FEN_DNN_OK;
}

}  // namespace fen_dnn_routines
