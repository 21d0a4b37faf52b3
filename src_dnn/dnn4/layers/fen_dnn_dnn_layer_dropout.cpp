// "dropout": a pass layer at inference; its ratio is accepted and never read.
#include "fen_dnn_dnn_layers_graph.h"

const char *fen_dnn_DnnLayerDropout_getDefaultParams(void) { return "{'ratio': 0.5f}"; }

const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_dropout = {
    fen_dnn_create_DnnLayerPass, fen_dnn_destroy_DnnLayerPass, fen_dnn_DnnLayerDropout_getDefaultParams,
    fen_dnn_DnnLayerPass_init,   fen_dnn_DnnLayerPass_cleanup, fen_dnn_DnnLayerNull_optimizeWeight};
