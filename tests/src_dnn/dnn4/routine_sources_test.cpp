// The CPU routines that share a file with others: every log line of a
// routine starts with the routine's own source name, from its create and
// from the checks its compile shares with its siblings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fen_dnn_dnn_routines_detect.h"
#include "fen_dnn_dnn_routines_eltwise.h"
#include "fen_dnn_dnn_routines_norm.h"
#include "fen_dnn_dnn_routines_pool.h"
#include "fen_dnn_dnn_routines_reduce.h"
#include "layers_graph_util.h"

namespace {

using layers_test::Engine;
using layers_test::Graph;
using layers_test::Shape;

// True when a captured line starts with "<source>:" (the file name that
// leads every record) and holds part.
bool loggedFrom(Engine &engine, const char *source, const std::string &part) {
  const std::string lead = std::string(source) + ":";
  for (const std::string &l : engine.env.lines()) {
    if (l.compare(0, lead.size(), lead) == 0 && l.find(part) != std::string::npos) return true;
  }
  return false;
}

struct Record {
  const fen_dnn_DnnRoutineCB *cb;
  const char *source;
};

const Record kRecords[] = {
    {&fen_dnn_DnnRoutineCB_BatchNormCpuNaive, "fen_dnn_dnn_routine_batch_norm_cpu_naive"},
    {&fen_dnn_DnnRoutineCB_InstanceNormCpuNaive, "fen_dnn_dnn_routine_instance_norm_cpu_naive"},
    {&fen_dnn_DnnRoutineCB_NormalizeCpuNaive, "fen_dnn_dnn_routine_normalize_cpu_naive"},
    {&fen_dnn_DnnRoutineCB_LRNWithinChCpuNaive, "fen_dnn_dnn_routine_lrn_within_ch_cpu_naive"},
    {&fen_dnn_DnnRoutineCB_MaxPool2CpuChfNaive, "fen_dnn_dnn_routine_max_pool2_cpu_chf_naive"},
    {&fen_dnn_DnnRoutineCB_GlobalAveragePoolCpuNaive, "fen_dnn_dnn_routine_global_average_pool_cpu_naive"},
    {&fen_dnn_DnnRoutineCB_GlobalMaxPoolCpuNaive, "fen_dnn_dnn_routine_global_max_pool_cpu_naive"},
    {&fen_dnn_DnnRoutineCB_MeanCpuNaive, "fen_dnn_dnn_routine_mean_cpu_naive"},
    {&fen_dnn_DnnRoutineCB_SumCpuNaive, "fen_dnn_dnn_routine_sum_cpu_naive"},
    {&fen_dnn_DnnRoutineCB_SoftmaxCpuNaive, "fen_dnn_dnn_routine_softmax_cpu_naive"},
    {&fen_dnn_DnnRoutineCB_ArgMaxCpuNaive, "fen_dnn_dnn_routine_arg_max_cpu_naive"},
    {&fen_dnn_DnnRoutineCB_DecodeCenterNetCpuNaive, "fen_dnn_dnn_routine_decode_centernet_cpu_naive"},
    {&fen_dnn_DnnRoutineCB_DecodePeleeCpuNaive, "fen_dnn_dnn_routine_decode_pelee_cpu_naive"},
    {&fen_dnn_DnnRoutineCB_DecodeSsdCpuNaive, "fen_dnn_dnn_routine_decode_ssd_cpu_naive"},
    {&fen_dnn_DnnRoutineCB_DecodeYolov3CpuNaive, "fen_dnn_dnn_routine_decode_yolov3_cpu_naive"},
    {&fen_dnn_DnnRoutineCB_DecodeYolov4CpuNaive, "fen_dnn_dnn_routine_decode_yolov4_cpu_naive"},
    {&fen_dnn_DnnRoutineCB_AddCpuNaive, "fen_dnn_dnn_routine_add_cpu_naive"},
};

TEST(DnnRoutineSources, CreateWithoutMemoryNamesTheRoutinesOwnSource) {
  Engine engine;
  // The log writes into the test's buffer, so that records print whole
  // (file name first) once the heap is taken.
  std::vector<char> text(4096);
  ASSERT_EQ(fen_dnn_Log_init(engine.get()->main_log, (int32_t)text.size(), text.data()), FEN_DNN_OK);
  std::vector<void *> taken;
  for (int64_t size = 1 << 20; size > 0; size /= 2) {
    while (void *p = fen_dnn_Env_malloc(engine.get(), size)) taken.push_back(p);
  }
  for (const Record &r : kRecords) {
    SCOPED_TRACE(r.source);
    engine.env.lines().clear();
    EXPECT_EQ(r.cb->create(engine.get()), nullptr);
    EXPECT_TRUE(loggedFrom(engine, r.source, "'NULL == self' causes 'return NULL'.\n")) << engine.log();
  }
  for (void *p : taken) fen_dnn_Env_free(engine.get(), p);
  EXPECT_EQ(fen_dnn_Log_init(engine.get()->main_log, 0, nullptr), FEN_DNN_OK);
}

// The source name of a record of the table above.
const char *sourceOf(const fen_dnn_DnnRoutineCB *cb) {
  for (const Record &r : kRecords)
    if (r.cb == cb) return r.source;
  return "";
}

// A layer bound to its routine; compile refuses an output blob of another
// dtype than the routine's with a failed check.
struct CompileCase {
  const char *type;
  const char *params;
  const char *desc;
  std::vector<Shape> inputs;
  std::vector<const char *> weights;  // C = the last input extent float32 values each
  const fen_dnn_DnnRoutineCB *cb;
};

TEST(DnnRoutineSources, CompileRefusalNamesTheRoutinesOwnSource) {
  const Shape image = {1, 2, 2, 3}, pool = {1, 4, 4, 2}, cube = {2, 3, 4};
  const CompileCase cases[] = {
      {"batch_norm", nullptr, "cpu/naive", {image}, {"gamma", "beta", "moving_mean", "moving_variance"},
       &fen_dnn_DnnRoutineCB_BatchNormCpuNaive},
      {"instance_norm", nullptr, "cpu/naive", {image}, {"gamma", "beta"}, &fen_dnn_DnnRoutineCB_InstanceNormCpuNaive},
      {"normalize", nullptr, "cpu/naive", {image}, {"gamma"}, &fen_dnn_DnnRoutineCB_NormalizeCpuNaive},
      {"max_pool2", "{'pool_size': 2, 'strides': 2}", "cpu:chf/naive", {pool}, {}, &fen_dnn_DnnRoutineCB_MaxPool2CpuChfNaive},
      {"global_average_pool", nullptr, "cpu/naive", {pool}, {}, &fen_dnn_DnnRoutineCB_GlobalAveragePoolCpuNaive},
      {"global_max_pool", nullptr, "cpu/naive", {pool}, {}, &fen_dnn_DnnRoutineCB_GlobalMaxPoolCpuNaive},
      {"mean", "{'axes': [1]}", "cpu/naive", {cube}, {}, &fen_dnn_DnnRoutineCB_MeanCpuNaive},
      {"sum", "{'axes': [1]}", "cpu/naive", {cube}, {}, &fen_dnn_DnnRoutineCB_SumCpuNaive},
      {"softmax", nullptr, "cpu/naive", {cube}, {}, &fen_dnn_DnnRoutineCB_SoftmaxCpuNaive},
      {"arg_max", nullptr, "cpu/naive", {cube}, {}, &fen_dnn_DnnRoutineCB_ArgMaxCpuNaive},
      {"decode_centernet", nullptr, "cpu/naive", {{1, 8, 8, 3}, {1, 8, 8, 2}, {1, 8, 8, 2}, {1, 8, 8, 3}}, {},
       &fen_dnn_DnnRoutineCB_DecodeCenterNetCpuNaive},
      {"decode_pelee", nullptr, "cpu/naive", {{1, 30, 33}}, {}, &fen_dnn_DnnRoutineCB_DecodePeleeCpuNaive},
      {"decode_ssd", "{'keep_top_k': 7}", "cpu/naive", {{1, 30, 15}}, {}, &fen_dnn_DnnRoutineCB_DecodeSsdCpuNaive},
      {"decode_yolov3", nullptr, "cpu/naive", {{1, 2, 2, 255}, {1, 4, 4, 255}, {1, 8, 8, 255}}, {},
       &fen_dnn_DnnRoutineCB_DecodeYolov3CpuNaive},
      {"decode_yolov4", nullptr, "cpu/naive", {{1, 80, 2535}, {1, 1, 4, 2535}}, {}, &fen_dnn_DnnRoutineCB_DecodeYolov4CpuNaive},
      {"add", nullptr, "cpu/naive", {image, image}, {}, &fen_dnn_DnnRoutineCB_AddCpuNaive},
  };
  Engine engine;
  for (const CompileCase &c : cases) {
    const char *source = sourceOf(c.cb);
    SCOPED_TRACE(source);
    Graph g(engine.get());
    for (const Shape &s : c.inputs) g.source("float32", s);
    fen_dnn_DnnLayer *l = g.add(c.type, c.params, c.desc);
    ASSERT_NE(l, nullptr);
    const int32_t channels = c.inputs[0].back();
    const std::vector<float> ones((size_t)channels, 1.0f);
    for (const char *w : c.weights) g.weight(w, FEN_DNN_DTYPE_FLOAT32, {channels}, ones.data());
    ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
    const fen_dnn_DnnRoutine *r = g.routine();
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->cb->compile, c.cb->compile);
    fen_dnn_Tensor *out = fen_dnn_DnnLayer_getOutputBlob(l, 0);
    ASSERT_TRUE(out && out->data);
    const int32_t dtype = out->dtype;
    out->dtype = FEN_DNN_DTYPE_UINT8;
    fen_dnn_DnnForward forward = r->forward;
    engine.env.lines().clear();
    EXPECT_EQ(r->cb->compile(r->obj, &forward), FEN_DNN_ERROR_UNSUPPORTED);
    EXPECT_TRUE(loggedFrom(engine, source, "' causes 'return FEN_DNN_ERROR_UNSUPPORTED'.\n")) << engine.log();
    out->dtype = dtype;
  }
}

}  // namespace
