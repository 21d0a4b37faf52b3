// What the NEON routine tests share.
#pragma once

#include "layers_graph_util.h"

namespace neon_test {

// The record bound to the graph's layer under test is the registered copy
// of rec.
inline bool boundTo(layers_test::Graph &g, const fen_dnn_DnnRoutineCB &rec) {
  const fen_dnn_DnnRoutine *r = g.routine();
  return r && r->cb && r->cb->compile == rec.compile && r->cb->init == rec.init;
}

// Both bounds of a layer's output known (as a calibrated or fixed range).
inline void fixRange(fen_dnn_DnnLayer *l, float lo, float hi) {
  fen_dnn_DnnPrimitiveRange *r = fen_dnn_create_DnnPrimitiveRange(l->env);
  ASSERT_NE(r, nullptr);
  r->minv = lo;
  r->maxv = hi;
  r->known = 1;
  ASSERT_EQ(fen_dnn_DnnLayer_addReservedOutputRanges(l, r), FEN_DNN_OK);
}

}  // namespace neon_test
