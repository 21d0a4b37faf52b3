// The detection decoders, prior boxes and proposals: their parameter and
// shape rules with the exact refusals, and the rows they write for
// hand-made tensors (suppression across classes, clipping, padding, peaks,
// batches), compared with values worked out here from the definitions.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fen_dnn_dnn_routines_detect.h"
#include "layers_graph_util.h"

namespace {

using layers_test::Engine;
using layers_test::Graph;
using layers_test::sameFloats;
using layers_test::Shape;
using layers_test::shapeOf;

typedef std::vector<float> Floats;

struct Input {
  Shape shape;
  Floats values;  // empty: zeros
};

// inputs -> layer -> sink, compiled and run once; the output's values
// (empty when a step fails, with the failing result in *result).
Floats run(Engine &engine, const char *type, const char *params, const std::vector<Input> &inputs, int32_t threads = 1,
           fen_dnn_Result *result = nullptr, std::vector<Floats> *after = nullptr) {
  Graph g(engine.get());
  for (const Input &in : inputs) g.source("float32", in.shape);
  g.add(type, params);
  fen_dnn_Result r = fen_dnn_Dnn_setThreadNum(&g.dnn, threads) | fen_dnn_Dnn_compile(&g.dnn);
  if (!r) {
    for (size_t i = 0; i < inputs.size(); ++i) {
      Floats v = inputs[i].values;
      v.resize((size_t)layers_test::countOf(inputs[i].shape));
      g.set(i, v);
    }
    r = fen_dnn_Dnn_forward(&g.dnn);
  }
  if (result) *result = r;
  EXPECT_TRUE(result || r == FEN_DNN_OK) << engine.log();
  if (after) {
    for (size_t i = 0; i < inputs.size(); ++i) after->push_back(layers_test::floatsOf(g.in(i)));
  }
  return r ? Floats{} : g.result<float>();
}

// keep rows: the given ones, then padding rows (pad, 0, 0, 0, 0, 0).
Floats rows(const std::vector<Floats> &given, int32_t keep, float pad = 0) {
  Floats out;
  for (const Floats &r : given) out.insert(out.end(), r.begin(), r.end());
  for (int32_t i = (int32_t)given.size(); i < keep; ++i) out.insert(out.end(), {pad, 0, 0, 0, 0, 0});
  return out;
}

void expectSame(const Floats &got, const Floats &want) {
  std::string where;
  EXPECT_TRUE(sameFloats(got, want, &where)) << where << "\n" << ::testing::PrintToString(got);
}

inline float sigmoid(float v) { return 1.0f / ((float)std::exp(-(double)v) + 1.0f); }

TEST(DnnDetectLayers, ParametersAndShapes) {
  const struct {
    const char *type;
    const char *params;
    std::vector<Shape> in;
    Shape out;  // empty: the parse fails with result
    fen_dnn_Result result;
    const char *message;
  } cases[] = {
      {"decode_centernet", nullptr, {{1, 8, 8, 3}, {1, 8, 8, 6}, {1, 8, 8, 2}, {1, 8, 8, 3}}, {1, 300, 6}, 0, nullptr},
      {"decode_centernet", nullptr, {{1, 8, 8, 3}, {1, 8, 8, 4}, {1, 8, 8, 2}, {1, 8, 8, 3}}, {}, FEN_DNN_ERROR_STATE,
       "fen_dnn_DnnLayerDecodeCenterNet_init(): 'l' sizes must have global width/height or a pair per class.\n"},
      {"decode_centernet", nullptr, {{1, 8, 8, 3}, {1, 8, 8, 2}, {1, 8, 8, 2}}, {}, FEN_DNN_ERROR_STATE,
       "fen_dnn_DnnLayerDecodeCenterNet_init(): 'l' needs to receive 4 inputs but it got 3\n"},
      {"decode_centernet", nullptr, {{1, 8, 8, 3}, {1, 8, 7, 2}, {1, 8, 8, 2}, {1, 8, 8, 3}}, {}, FEN_DNN_ERROR_STATE,
       "fen_dnn_DnnLayerDecodeCenterNet_init(): 'l' heatmap, sizes and offsets tensor sizes must match.\n"},
      {"decode_centernet", nullptr, {{1, 8, 8, 3}, {1, 8, 8, 2}, {1, 8, 8, 3}, {1, 8, 8, 3}}, {}, FEN_DNN_ERROR_STATE,
       "fen_dnn_DnnLayerDecodeCenterNet_init(): 'l' offsets must be x and y pairs.\n"},
      {"decode_centernet", "{'keep_top_k': 0}", {{1, 8, 8, 3}, {1, 8, 8, 2}, {1, 8, 8, 2}, {1, 8, 8, 3}}, {}, FEN_DNN_ERROR,
       "'self->keep_top_k <= 0' causes 'return FEN_DNN_ERROR'.\n"},
      {"decode_centernet", "{'nms_thresh': -1}", {{1, 8, 8, 3}, {1, 8, 8, 2}, {1, 8, 8, 2}, {1, 8, 8, 3}}, {}, FEN_DNN_ERROR,
       "'self->nms_thresh < 0' causes 'return FEN_DNN_ERROR'.\n"},
      {"decode_centernet", "{'conf_thresh': [0.1, 0.2]}", {{1, 8, 8, 3}, {1, 8, 8, 2}, {1, 8, 8, 2}, {1, 8, 8, 3}}, {},
       FEN_DNN_ERROR_STATE,
       "fen_dnn_DnnLayerDecodeCenterNet_init(): 'l' confidence threshold must be a single number or one value per class\n"},
      {"decode_pelee", "{'conf_thresh': [-0.5]}", {{1, 30, 33}}, {}, FEN_DNN_ERROR,
       "'conf_thresh->reals[0] < 0' causes 'return FEN_DNN_ERROR'.\n"},
      {"decode_pelee", nullptr, {{1, 3000, 33}}, {1, 300, 6}, 0, nullptr},
      {"decode_pelee", nullptr, {{1, 30, 33}, {1, 30, 33}}, {}, FEN_DNN_ERROR_STATE,
       "fen_dnn_DnnLayerDecodePelee_init(): 'l' does not have just one input.\n"},
      {"decode_pelee", "{'keep_top_k': 0}", {{1, 30, 33}}, {}, FEN_DNN_ERROR_PARAM, nullptr},
      {"decode_ssd", "{'conf_thresh': [0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, "
                     "0.1]}",
       {{1, 30, 33}}, {}, FEN_DNN_ERROR_STATE,
       "fen_dnn_DnnLayerDecodeSsd_init(): 'l' confidence threshold must be a single number or one value per class\n"},
      {"decode_ssd", "{'conf_thresh': [0.1, 0.2, -0.1]}", {{1, 30, 15}}, {}, FEN_DNN_ERROR,
       "'self->conf_thresh[i] < 0' causes 'return FEN_DNN_ERROR'.\n"},
      {"decode_ssd", "{'keep_top_k': 7}", {{2, 30, 15}}, {2, 7, 6}, 0, nullptr},
      {"decode_ssd", nullptr, {{1, 30, 12}}, {}, FEN_DNN_ERROR_STATE, "fen_dnn_DnnLayerDecodeSsd_init(): 'l' invalid input. \n"},
      {"decode_yolov3", nullptr, {{1, 13, 13, 255}, {1, 26, 26, 255}, {1, 52, 52, 255}}, {1, 300, 6}, 0, nullptr},
      {"decode_yolov3", nullptr, {{1, 13, 13, 255}, {1, 13, 13, 255}, {1, 13, 13, 255}, {1, 13, 13, 255}, {1, 13, 13, 255},
                                  {1, 13, 13, 255}, {1, 13, 13, 255}, {1, 13, 13, 255}, {1, 13, 13, 255}},
       {}, FEN_DNN_ERROR_STATE, "fen_dnn_DnnLayerDecodeYolov3_init(): 'l' has too many inputs or anchors.\n"},
      {"decode_yolov3", "{'num_anchors_per_out': 9}", {{1, 2, 2, 54}, {1, 2, 2, 54}, {1, 2, 2, 54}, {1, 2, 2, 54}, {1, 2, 2, 54},
                                                       {1, 2, 2, 54}, {1, 2, 2, 54}, {1, 2, 2, 54}},
       {}, FEN_DNN_ERROR_STATE, "fen_dnn_DnnLayerDecodeYolov3_init(): 'l' has too many inputs or anchors.\n"},
      {"decode_yolov3", nullptr, {{1, 13, 13, 255}, {1, 13, 13}}, {}, FEN_DNN_ERROR_STATE,
       "fen_dnn_DnnLayerDecodeYolov3_init(): 'l' invalid input. \n"},
      {"decode_yolov3", "{'anchors': []}", {{1, 2, 2, 18}}, {1, 300, 6}, 0, "invalid anchors 'l'"},
      {"decode_yolov4", nullptr, {{1, 80, 2535}, {1, 1, 4, 2535}}, {1, 300, 6}, 0, nullptr},
      {"decode_yolov4", nullptr, {{1, 80, 2535}, {1, 1, 4, 2534}}, {}, FEN_DNN_ERROR_IO,
       "fen_dnn_DnnLayerDecodeYolov4_init(): 'l' box count and confidence array sizes must match.\n"},
      {"decode_yolov4", nullptr, {{1, 80, 2535}, {1, 4, 2535}}, {}, FEN_DNN_ERROR_IO,
       "fen_dnn_DnnLayerDecodeYolov4_init(): 'l' confidence array or box array dimensions are invalid.\n"},
      {"decode_yolov4", nullptr, {{1, 80, 2535}}, {}, FEN_DNN_ERROR_STATE,
       "fen_dnn_DnnLayerDecodeYolov4_init(): 'l' needs to receive 2 inputs but it got 1\n"},
      {"priorbox", "{'box_widths': [30, 42], 'box_heights': [30, 42, 60]}", {{1, 19, 19, 512}}, {1, 722, 8}, 0, nullptr},
      {"priorbox", "{'box_widths': [], 'box_heights': [30]}", {{1, 4, 4, 2}}, {}, FEN_DNN_ERROR_PARAM,
       "fen_dnn_DnnLayerProirBox_parse(): the number of prior boxes is 0.\n"},
      {"priorbox", "{'box_widths': [1, 2, 3, 4, 5, 6, 7, 8, 9], 'box_heights': [30]}", {{1, 4, 4, 2}}, {}, FEN_DNN_ERROR_PARAM,
       "'*count > FEN_DNN_PRIORBOX_MAX' causes 'return FEN_DNN_ERROR_PARAM'.\n"},
      {"priorbox", "{'box_widths': [3], 'box_heights': [3], 'variances': []}", {{1, 4, 4, 2}}, {}, FEN_DNN_ERROR_PARAM, nullptr},
      {"priorbox", "{'box_widths': [3], 'box_heights': [3], 'img_w': 1e12}", {{1, 4, 4, 2}}, {}, FEN_DNN_ERROR_PARAM,
       "causes 'return FEN_DNN_ERROR_PARAM'.\n"},
      {"proposal", "{'scales': [8, 16, 32]}", {{1, 38, 50, 18}, {1, 38, 50, 36}}, {1, 300, 5}, 0, nullptr},
      {"proposal", "{'scales': [8, 16, 32]}", {{1, 38, 50, 18}, {1, 38, 50, 35}}, {}, FEN_DNN_ERROR_STATE,
       "fen_dnn_DnnLayerProposal_init(): 'l' has invalid shapes of input or output.\n"},
      {"proposal", nullptr, {{1, 4, 4, 48}, {1, 4, 4, 96}}, {1, 300, 5}, 0, nullptr},
      {"proposal", "{'scales': []}", {{1, 4, 4, 48}, {1, 4, 4, 96}}, {}, FEN_DNN_ERROR_PARAM,
       "'NULL == param->reals || param->num <= 0' causes 'return FEN_DNN_ERROR_PARAM'.\n"},
      {"proposal", nullptr, {{1, 4, 4, 48}}, {}, FEN_DNN_ERROR_STATE, "fen_dnn_DnnLayerProposal_init(): main.l does not have two inputs.\n"},
  };
  Engine engine;
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + (c.params ? c.params : "") + " " + std::to_string(c.in.size()));
    Graph g(engine.get());
    for (const Shape &s : c.in) g.source("generic", s);
    fen_dnn_DnnLayer *l = g.add(c.type, c.params);
    const fen_dnn_Result r = layers_test::parseExpecting(engine, g, c.message);
    if (c.out.empty()) {
      EXPECT_EQ(r & c.result, c.result) << engine.log();
      continue;
    }
    ASSERT_EQ(r, FEN_DNN_OK) << engine.log();
    EXPECT_EQ(shapeOf(fen_dnn_DnnLayer_getOutput(l, 0)), c.out);
  }
}

TEST(DnnDetectLayers, WhatInitKeeps) {
  Engine engine;
  {  // Per-class sizes; one threshold for all classes.
    Graph g(engine.get());
    for (const Shape &s : std::vector<Shape>{{1, 4, 5, 3}, {1, 4, 5, 6}, {1, 4, 5, 2}, {1, 4, 5, 3}}) g.source("generic", s);
    fen_dnn_DnnLayer *l = g.add("decode_centernet", "{'conf_thresh': [0.25]}");
    ASSERT_EQ(fen_dnn_DnnNet_parse(g.net), FEN_DNN_OK) << engine.log();
    const auto *o = (const fen_dnn_DnnLayerDecodeCenterNet *)l->obj;
    EXPECT_EQ(o->per_class_sizes, 1);
    EXPECT_EQ(o->map_size, 60);
    EXPECT_EQ(Floats(o->conf_thresh, o->conf_thresh + 3), Floats(3, 0.25f));
  }
  {  // Pelee on (1, 3000, 33): 21 classes at 0.01.
    Graph g(engine.get());
    g.source("generic", {1, 3000, 33});
    fen_dnn_DnnLayer *l = g.add("decode_pelee");
    ASSERT_EQ(fen_dnn_DnnNet_parse(g.net), FEN_DNN_OK) << engine.log();
    const auto *o = (const fen_dnn_DnnLayerDecodePelee *)l->obj;
    EXPECT_EQ(Floats(o->conf_thresh, o->conf_thresh + 21), Floats(21, 0.01f));
    EXPECT_EQ(o->keep_top_k, 300);
    EXPECT_EQ(o->clips, 1);
  }
  const Floats defaults = {10, 13, 16, 30, 33, 23, 30, 61, 62, 45, 59, 119, 116, 90, 156, 198, 373, 326};
  const Floats two_scale = {10, 14, 23, 27, 37, 58, 81, 82, 135, 169, 344, 319};
  const struct {
    const char *params;
    int32_t inputs;
    Floats anchors;
  } yolo[] = {{nullptr, 3, defaults}, {"{'anchors': []}", 2, two_scale}, {"{'anchors': [5, 6, 7]}", 1, {5, 6, 7, 7, 7, 7}}};
  for (const auto &c : yolo) {
    Graph g(engine.get());
    for (int32_t i = 0; i < c.inputs; ++i) g.source("generic", {1, 13, 13, 255});
    fen_dnn_DnnLayer *l = g.add("decode_yolov3", c.params);
    ASSERT_EQ(fen_dnn_DnnNet_parse(g.net), FEN_DNN_OK) << engine.log();
    const auto *o = (const fen_dnn_DnnLayerDecodeYolov3 *)l->obj;
    EXPECT_EQ(Floats(o->anchors, o->anchors + c.anchors.size()), c.anchors);
    EXPECT_EQ(o->conf_thresh[79], 0.3f);
    // Parsed again (the threshold array made anew): the same.
    ASSERT_EQ(fen_dnn_DnnNet_unparse(g.net), FEN_DNN_OK);
    ASSERT_EQ(fen_dnn_DnnNet_parse(g.net), FEN_DNN_OK);
    EXPECT_EQ(((const fen_dnn_DnnLayerDecodeYolov3 *)l->obj)->conf_thresh[79], 0.3f);
  }
  {  // Variances repeat their last value; proposal's fixed values and origin.
    Graph g(engine.get());
    g.source("generic", {1, 4, 4, 2});
    fen_dnn_DnnLayer *l = g.add("priorbox", "{'box_widths': [3], 'box_heights': [4], 'variances': [0.1, 0.2]}");
    ASSERT_EQ(fen_dnn_DnnNet_parse(g.net), FEN_DNN_OK) << engine.log();
    const auto *o = (const fen_dnn_DnnLayerPriorBox *)l->obj;
    EXPECT_EQ(Floats(o->variances, o->variances + 4), (Floats{0.1f, 0.2f, 0.2f, 0.2f}));
  }
  {
    Graph g(engine.get());
    g.source("generic", {1, 2, 2, 18});
    g.source("generic", {1, 2, 2, 36});
    fen_dnn_DnnLayer *l = g.add("proposal", "{'scales': [8, 16, 32], 'origin': 'chf', 'feat_stride': 16.7}");
    ASSERT_EQ(fen_dnn_DnnNet_parse(g.net), FEN_DNN_OK) << engine.log();
    const auto *o = (const fen_dnn_DnnLayerProposal *)l->obj;
    EXPECT_EQ(o->num_scales, 3);
    EXPECT_EQ(o->feat_stride, 16);
    EXPECT_EQ(o->origin, FEN_DNN_CHANNEL_FIRST);
    EXPECT_EQ(o->pre_nms_top_n, 6000);
    EXPECT_EQ(o->post_nms_top_n, 300);
    EXPECT_EQ(o->nms_thresh, 0.7f);
    EXPECT_EQ(o->min_size, 16);
  }
  {  // The variable-length reader.
    fen_dnn_Params p;
    fen_dnn_construct_Params(&p, engine.get());
    ASSERT_EQ(fen_dnn_Params_fromText(&p, "{'v': [1, 2, 3, 4, 5, 6, 7, 8, 9, 10], 'e': []}"), FEN_DNN_OK);
    float values[8] = {0};
    int32_t count = -1;
    EXPECT_EQ(fen_dnn_Params_parseVarFloat32s(&p, &count, values, 8, "v"), FEN_DNN_OK);
    EXPECT_EQ(count, 8);
    EXPECT_EQ(values[7], 8.0f);
    count = -1;
    EXPECT_EQ(fen_dnn_Params_parseVarFloat32s(&p, &count, values, 8, "missing"), FEN_DNN_ERROR_PARAM);
    EXPECT_TRUE(engine.logged("'NULL == param' causes 'return FEN_DNN_ERROR_PARAM'.\n"));
    EXPECT_EQ(count, -1);
    fen_dnn_Params_cleanup(&p);
  }
}

// Two boxes of different classes with IoU 0.6 and nms_thresh 0.45: the
// class-agnostic decoders (pelee, ssd, yolov3) keep the better one only,
// the per-class ones (centernet, yolov4) both.
TEST(DnnDetectRoutines, SuppressionAcrossClasses) {
  Engine engine;
  const int32_t keep = 4;
  {  // Pelee: priors (centre x, centre y, width, height); deltas 0, variances 1.
    // The third prior reaches below 0 and is clipped.
    const Floats v = {
        0, 0.9f, 0,    0, 0, 0, 0, 0.2f, 0.5f, 0.4f, 1, 1, 1, 1, 1,
        0, 0,    0.8f, 0, 0, 0, 0, 0.3f, 0.5f, 0.4f, 1, 1, 1, 1, 1,
        0, 0,    0.7f, 0, 0, 0, 0, 0.05f, 0.5f, 0.2f, 0.2f, 1, 1, 1, 1,
    };
    const Floats got = run(engine, "decode_pelee", "{'keep_top_k': 4, 'conf_thresh': [0.3]}", {{{1, 3, 15}, v}});
    const float hw = 0.5f * (float)(1.0 * (double)0.2f), hh = 0.5f * (float)(1.0 * (double)0.2f);
    expectSame(got, rows({{1, 0.9f, 0.2f - 0.5f * 0.4f, 0.5f - 0.5f, 0.2f + 0.5f * 0.4f, 0.5f + 0.5f},
                          {2, 0.7f, 0, 0.5f - hh, 0.05f + hw, 0.5f + hh}},
                         keep));
    // A background label of 1 skips class 1 and pads with 1; without NMS
    // both class-2 boxes stay.
    const Floats skip = run(engine, "decode_pelee", "{'keep_top_k': 4, 'conf_thresh': [0.3], 'background_label_id': 1, 'do_nms': false}",
                            {{{1, 3, 15}, v}});
    expectSame(skip, rows({{2, 0.8f, 0.3f - 0.2f, 0, 0.3f + 0.2f, 1}, {2, 0.7f, 0, 0.5f - hh, 0.05f + hw, 0.5f + hh}}, keep, 1));
  }
  {  // Ssd: deltas, scores, prior corners, variances.
    const Floats v = {
        0, 0, 0, 0, 0, 0.9f, 0, 0,    0, 0.4f, 1, 1, 1, 1, 1,
        0, 0, 0, 0, 0, 0,    0.8f, 0.1f, 0, 0.5f, 1, 1, 1, 1, 1,
    };
    const Floats got = run(engine, "decode_ssd", "{'keep_top_k': 4, 'conf_thresh': [0.3]}", {{{1, 2, 15}, v}});
    const float hw0 = 0.5f * (float)(1.0 * (double)0.4f);
    expectSame(got, rows({{1, 0.9f, 0.5f * 0.4f - hw0, 0, 0.5f * 0.4f + hw0, 1}}, keep));
    // Apart (IoU 0): both, in score order.
    Floats apart = v;
    apart[15 + 7] = 0.6f, apart[15 + 9] = 1.0f;
    const Floats both = run(engine, "decode_ssd", "{'keep_top_k': 4, 'conf_thresh': [0.3]}", {{{1, 2, 15}, apart}});
    const float cx = 0.5f * (0.6f + 1.0f), hw = 0.5f * (float)(1.0 * (double)(1.0f - 0.6f));
    expectSame(both, rows({{1, 0.9f, 0.5f * 0.4f - hw0, 0, 0.5f * 0.4f + hw0, 1}, {2, 0.8f, cx - hw, 0, cx + hw, 1}}, keep));
  }
  {  // Yolov3: one cell, two anchors of widths 50 and 30 pixels around one
    // centre (IoU 0.6), classes 0 and 1.
    const Floats v = {0, 0, 0, 0, 0, 2, -9, 0, 0, 0, 0, 0, -9, 1};
    const Floats got = run(engine, "decode_yolov3",
                           "{'img_width': 100, 'img_height': 100, 'num_anchors_per_out': 2, 'anchors': [50, 100, 30, 100], "
                           "'keep_top_k': 4, 'nms_thresh': 0.45}",
                           {{{1, 1, 1, 14}, v}});
    const float s = sigmoid(0) * sigmoid(2), hw = 50 * (float)std::exp(0.0) / 100.0f * 0.5f;
    const float hh = 100 * (float)std::exp(0.0) / 100.0f * 0.5f, c = (sigmoid(0) + 0) / 1.0f;
    expectSame(got, rows({{0, s, c - hw, c - hh, c + hw, c + hh}}, keep));
  }
  {  // Yolov4: ready boxes (x1, y1, x2, y2) along extent 2.
    const Floats conf = {0.9f, 0.1f, 0.2f, 0.8f};  // (1, K 2, B 2)
    const Floats boxes = {0, 0.1f, 0, 0, 0.4f, 0.5f, 1, 1};
    const Floats got = run(engine, "decode_yolov4", "{'keep_top_k': 4, 'nms_thresh': 0.45}", {{{1, 2, 2}, conf}, {{1, 1, 4, 2}, boxes}});
    expectSame(got, rows({{0, 0.9f, 0, 0, 0.4f, 1}, {1, 0.8f, 0.1f, 0, 0.5f, 1}}, keep));
    // The same class: the second is suppressed.
    const Floats one_class = {0.9f, 0.8f, 0.1f, 0.2f};
    expectSame(run(engine, "decode_yolov4", "{'keep_top_k': 4, 'nms_thresh': 0.45}", {{{1, 2, 2}, one_class}, {{1, 1, 4, 2}, boxes}}),
               rows({{0, 0.9f, 0, 0, 0.4f, 1}}, keep));
  }
  {  // Centernet: one cell, per-class sizes 0.5 and 0.3 wide around 0.5.
    const Floats heat = {0.9f, 0.8f}, sizes = {0.5f, 1, 0.3f, 1}, offsets = {0.5f, 0.5f};
    const Floats got = run(engine, "decode_centernet", "{'keep_top_k': 4, 'nms_thresh': 0.45}",
                           {{{1, 1, 1, 2}, heat}, {{1, 1, 1, 4}, sizes}, {{1, 1, 1, 2}, offsets}, {{1, 1, 1, 2}, heat}});
    expectSame(got, rows({{0, 0.9f, 0.5f - 0.25f, 0, 0.5f + 0.25f, 1}, {1, 0.8f, 0.5f - 0.15f, 0, 0.5f + 0.15f, 1}}, keep));
  }
}

TEST(DnnDetectRoutines, CenterNetPeaksAndSuppressedScores) {
  Engine engine;
  // One class on a 1 x 3 map: cells 0 and 1 are peaks whose boxes overlap,
  // cell 2 is not a peak. Global sizes.
  const Floats heat = {0.9f, 0.8f, 0.7f}, pooled = {0.9f, 0.8f, 0.95f};
  const Floats sizes = {2, 1, 2, 1, 2, 1}, offsets = {0.5f, 0.5f, -0.9f, 0.5f, 0.5f, 0.5f};
  const std::vector<Input> in = {{{1, 1, 3, 1}, heat}, {{1, 1, 3, 2}, sizes}, {{1, 1, 3, 2}, offsets}, {{1, 1, 3, 1}, pooled}};
  const float w = 3;
  auto box = [&](int x, float score) {
    const float cx = offsets[(size_t)x * 2] + (float)x;
    return Floats{0, score, (cx - 0.5f * 2) / w, (0.5f - 0.5f) / 1, (cx + 0.5f * 2) / w, (0.5f + 0.5f) / 1};
  };
  std::vector<Floats> after;
  expectSame(run(engine, "decode_centernet", "{'keep_top_k': 3, 'conf_thresh': [0.5]}", in, 1, nullptr, &after), rows({box(0, 0.9f)}, 3));
  // The heatmap input stays as it was (another layer may read it).
  expectSame(after[0], heat);
  // Threshold 0: the suppressed peak keeps score 0 and comes after the
  // others; so does the non-peak cell (score 0).
  const Floats zero = run(engine, "decode_centernet", "{'keep_top_k': 4, 'conf_thresh': [0], 'clips': true}", in);
  ASSERT_EQ(zero.size(), 24u);
  auto clipped = [](Floats r) {
    for (size_t i = 2; i < 6; ++i) r[i] = std::min(std::max(r[i], 0.0f), 1.0f);
    return r;
  };
  expectSame(Floats(zero.begin(), zero.begin() + 6), clipped(box(0, 0.9f)));
  std::vector<Floats> rest = {Floats(zero.begin() + 6, zero.begin() + 12), Floats(zero.begin() + 12, zero.begin() + 18)};
  std::sort(rest.begin(), rest.end());  // equal scores have no fixed order
  EXPECT_EQ(rest[0], clipped(box(1, 0)));
  EXPECT_EQ(rest[1], clipped(box(2, 0)));
  expectSame(Floats(zero.begin() + 18, zero.end()), Floats(6, 0));
  // A pooled heatmap of another shape is logged by the type and refused
  // by the routine.
  Graph g(engine.get());
  for (const Shape &s : std::vector<Shape>{{1, 1, 3, 1}, {1, 1, 3, 2}, {1, 1, 3, 2}, {1, 1, 2, 1}}) g.source("float32", s);
  g.add("decode_centernet");
  EXPECT_NE(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK);
  EXPECT_TRUE(engine.logged("fen_dnn_DnnLayerDecodeCenterNet_init(): 'l' heatmap and max pooled heatmap sizes must match.\n"));
}

TEST(DnnDetectRoutines, YoloGridsThresholdsAndBatches) {
  Engine engine;
  // A 13 x 13 grid, 3 anchors, one class: logits 0 at cell (0, 0) anchor 0,
  // objectness -100 elsewhere.
  Floats grid(13 * 13 * 18, 0.0f);
  for (size_t i = 4; i < grid.size(); i += 6) grid[i] = i == 4 ? 0.0f : -100.0f;
  const char *anchors = "'anchors': [116, 90, 156, 198, 373, 326]";
  const Floats got = run(engine, "decode_yolov3", (std::string("{'keep_top_k': 2, 'conf_thresh': [0.2], ") + anchors + "}").c_str(),
                         {{{1, 13, 13, 18}, grid}});
  const float c = 0.5f / 13, hw = 116 * (float)std::exp(0.0) / 416.0f * 0.5f, hh = 90 * (float)std::exp(0.0) / 416.0f * 0.5f;
  expectSame(got, rows({{0, 0.25f, c - hw, c - hh, c + hw, c + hh}}, 2));
  expectSame(run(engine, "decode_yolov3", (std::string("{'keep_top_k': 2, ") + anchors + "}").c_str(), {{{1, 13, 13, 18}, grid}}),
             rows({}, 2));
  // Two identical boxes of zero area: IoU 0 / 0 never passes, both stay.
  expectSame(run(engine, "decode_yolov4", "{'keep_top_k': 3}", {{{1, 1, 2}, {0.9f, 0.8f}}, {{1, 1, 4, 2}, {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}}}),
             rows({{0, 0.9f, 0.5f, 0.5f, 0.5f, 0.5f}, {0, 0.8f, 0.5f, 0.5f, 0.5f, 0.5f}}, 3));
  // Exactly the threshold is not enough for yolov4; a batch of two decodes
  // each image into its own rows.
  const Floats conf = {0.5f, 0.4f, /* image 1 */ 0.2f, 0.6f};  // (2, K 2, B 1)
  const Floats boxes = {0.1f, 0.2f, 0.3f, 0.4f, /* image 1 */ -0.5f, 0.5f, 1.5f, 0.7f};
  expectSame(run(engine, "decode_yolov4", "{'keep_top_k': 2, 'conf_thresh': [0.5, 0.3], 'clips': true}",
                 {{{2, 2, 1}, conf}, {{2, 1, 4, 1}, boxes}}, 2),
             rows({{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {1, 0.6f, 0, 0.5f, 1, 0.7f}}, 4));
}

TEST(DnnDetectRoutines, PriorBoxes) {
  Engine engine;
  const Floats got = run(engine, "priorbox",
                         "{'img_w': 600.5, 'img_h': 300, 'box_widths': [60, 700], 'box_heights': [30, 20], 'variances': [0.1, 0.2], "
                         "'clips': false}",
                         {{{2, 5, 10, 3}, {}}});
  ASSERT_EQ(got.size(), 2u * 5 * 10 * 2 * 8);
  Floats want;
  const float iw = 600, ih = 300, sx = iw / 10, sy = ih / 5;
  const float bw[2] = {60, 700}, bh[2] = {30, 20};
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 10; ++x) {
      const float cx = sx * ((float)x + 0.5f), cy = sy * ((float)y + 0.5f);
      for (int k = 0; k < 2; ++k) {
        want.insert(want.end(), {(cx - 0.5f * bw[k]) / iw, (cy - 0.5f * bh[k]) / ih, (cx + 0.5f * bw[k]) / iw, (cy + 0.5f * bh[k]) / ih,
                                 0.1f, 0.2f, 0.2f, 0.2f});
      }
    }
  }
  EXPECT_EQ(want[0], 0.0f);
  EXPECT_EQ(want[2], 0.1f);
  const Floats image0 = want;
  want.insert(want.end(), image0.begin(), image0.end());  // image 1 repeats image 0
  expectSame(got, want);
  // Clipped: the wide prior ends at 1 (and starts at 0).
  const Floats clipped = run(engine, "priorbox", "{'img_w': 600.5, 'img_h': 300, 'box_widths': [60, 700], 'box_heights': [30, 20]}",
                             {{{1, 5, 10, 3}, {}}});
  for (size_t r = 0; r < clipped.size(); r += 8) {
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(clipped[r + i], std::min(std::max(want[r + i], 0.0f), 1.0f)) << r;
  }
  EXPECT_EQ(clipped[19 * 8 + 2], 1.0f);  // the wide prior of column 9
}

// Proposals over a 1 x 2 grid with one scale (3 anchors per cell) and the
// network input as the clipping frame.
TEST(DnnDetectRoutines, Proposals) {
  Engine engine;
  {  // The Part's anchors for scales 8, 16, 32.
    Graph g(engine.get());
    g.source("float32", {1, 2, 3, 18});
    g.source("float32", {1, 2, 3, 36});
    g.add("proposal", "{'scales': [8, 16, 32], 'feat_stride': 16}");
    ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
    const auto *r = (const fen_dnn_DnnRoutineProposalCpuNaive *)g.routine()->obj;
    ASSERT_EQ(r->num_anchors, 9);
    ASSERT_EQ(r->anchor_total, 2 * 3 * 9);
    EXPECT_EQ(std::vector<int32_t>(r->anchors, r->anchors + 4), (std::vector<int32_t>{-84, -40, 99, 55}));
    EXPECT_EQ(std::vector<int32_t>(r->anchors + 12, r->anchors + 16), (std::vector<int32_t>{-56, -56, 71, 71}));
    // Cell (1, 2) shifts by (32, 16).
    const int32_t *last = r->anchors + 4 * (5 * 9 + 3);
    EXPECT_EQ(std::vector<int32_t>(last, last + 4), (std::vector<int32_t>{-56 + 32, -56 + 16, 71 + 32, 71 + 16}));
  }
  // Scale 1: anchors (-3, 2, 18, 13), (0, 0, 15, 15), (2, -3, 13, 18) per
  // cell, shifted by 20 pixels. The network input (1, 40, 60) is the
  // scores source (40 rows, 60 columns as its extents 1 and 2).
  auto decode = [&](const char *origin, const Floats &scores, const Floats &deltas, fen_dnn_Result *result) {
    std::string params = std::string("{'scales': [1], 'feat_stride': 20, 'origin': '") + origin + "'}";
    return run(engine, "proposal", params.c_str(), {{{1, 40, 60, 6}, scores}, {{1, 40, 60, 12}, deltas}}, 1, result);
  };
  const int64_t cells = 40 * 60;
  Floats scores((size_t)cells * 6, 0.0f), deltas((size_t)cells * 12, 0.0f);
  // Anchor 1 of cell 0: w = h = 16, a 16 x 16 box (kept); anchor 0 of
  // cell 0 widened: dw = log 2 gives 44 wide centred at 7.5 + 0.5, clipped at 0.
  auto set = [&](int64_t t, float score, float dx, float dw) {
    scores[(size_t)(2 * t + 1)] = score;
    deltas[(size_t)(4 * t)] = dx;
    deltas[(size_t)(4 * t + 2)] = dw;
  };
  set(1, 0.9f, 0, 0);
  set(0, 0.8f, 0, 0);          // 22 x 12: too low
  set(4, 0.7f, 0, 0);          // cell 1 anchor 1: 16 x 16 at x 20
  set(7, 0.95f, 0.0625f, 0);   // cell 2 anchor 1, moved 1 pixel: (41, 0, 56, 15)
  set(181, 0.6f, 0, std::log(2.0f));  // row 1 cell 0 anchor 1, 32 wide, clipped at 0
  set(184, 0.3f, 0, 0);
  set(187, 0.2f, 0, 0);
  fen_dnn_Result result;
  const Floats got = decode("chl", scores, deltas, &result);
  ASSERT_EQ(result, FEN_DNN_OK) << engine.log();
  auto expectedBox = [&](int64_t t, float dx, float dw) {
    const int32_t base[3][4] = {{-3, 2, 18, 13}, {0, 0, 15, 15}, {2, -3, 13, 18}};
    const int32_t *a = base[t % 3];
    const float sx = (float)(t / 3 % 60 * 20), sy = (float)(t / 3 / 60 * 20);
    const float w = (float)(a[2] - a[0] + 1), h = (float)(a[3] - a[1] + 1);
    const float cx = dx * w + 0.5f * w + ((float)a[0] + sx), cy = 0 * h + 0.5f * h + ((float)a[1] + sy);
    const float hw = 0.5f * w * (float)std::exp((double)dw), hh = 0.5f * h * (float)std::exp(0.0);
    auto clip = [](float v, float e) { return v >= e ? e - 1 : (v >= 0 ? v : 0.0f); };
    return Floats{0, clip(cx - hw, 60), clip(cy - hh, 40), clip(cx + hw, 60), clip(cy + hh, 40)};
  };
  Floats want;
  for (const Floats &r : {expectedBox(7, 0.0625f, 0), expectedBox(1, 0, 0), expectedBox(4, 0, 0), expectedBox(181, 0, std::log(2.0f)),
                          expectedBox(184, 0, 0), expectedBox(187, 0, 0)}) {
    want.insert(want.end(), r.begin(), r.end());
  }
  for (int i = 6; i < 300; ++i) want.insert(want.end(), {-1, 0, 0, 0, 0});
  expectSame(got, want);
  // chf: the cell's foreground scores are its last three channels.
  Floats chf((size_t)cells * 6, 0.0f);
  chf[3 + 1] = 0.9f;  // anchor 1 of cell 0
  const Floats first = decode("chf", chf, deltas, &result);
  ASSERT_EQ(result, FEN_DNN_OK);
  Floats only = expectedBox(1, 0, 0);
  EXPECT_EQ(Floats(first.begin(), first.begin() + 5), only);
  // No origin: the stage fails with 0x80000100.
  decode("none", scores, deltas, &result);
  EXPECT_EQ(result, (fen_dnn_Result)0x80000100u);
}

}  // namespace
