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

}  // namespace neon_test
