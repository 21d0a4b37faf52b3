// Helpers shared by the layer types.
#include "fen_dnn_dnn_layer.h"

namespace fen_dnn_layers {

int32_t usedOutputNum(const fen_dnn_DnnLayer *layer) {
  if (!layer) return 0;
  int32_t n = layer->output_num;
  const fen_dnn_Array *layers = layer->net ? &layer->net->layers : NULL;
  for (int32_t l = 0; layers && l < layers->length; ++l) {
    const fen_dnn_DnnLayer *consumer = (const fen_dnn_DnnLayer *)layers->items[l];
    for (int32_t i = 0; i < consumer->input_num; ++i) {
      const fen_dnn_DnnLayerInput &in = consumer->inputs[i];
      if (in.from == layer && in.from_index + 1 > n) n = in.from_index + 1;
    }
  }
  return n;
}

}  // namespace fen_dnn_layers
