// The registry of layer types and routines: order, descriptor expansion to
// canonical texts, refusals with their log lines, recipes; the enumeration
// maps, shape helpers and table calculators.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../core/dnn_test_env.h"
#include "fen_dnn_dnn.h"

namespace {

int gDestroyed = 0;
void *createObj(fen_dnn_Env *env) { return fen_dnn_Env_malloc(env, 8); }
fen_dnn_Result destroyObj(fen_dnn_Env *env, void *o) {
  ++gDestroyed;
  return fen_dnn_Env_free(env, o);
}
const char *recipeOf(void *) { return "{'ops_in_task': [32768, 65536]}"; }
const char *emptyRecipe(void *) { return ""; }

const fen_dnn_DnnLayerCB kLayer = {createObj, destroyObj, NULL, NULL, NULL, NULL};
const fen_dnn_DnnRoutineCB kRoutine = {createObj, destroyObj, recipeOf, NULL, NULL, NULL, NULL};
const fen_dnn_DnnRoutineCB kPlain = {createObj, destroyObj, NULL, NULL, NULL, NULL, NULL};
const fen_dnn_DnnRoutineCB kEmpty = {createObj, destroyObj, emptyRecipe, NULL, NULL, NULL, NULL};

std::vector<std::string> textsOf(const fen_dnn_Texts *t) {
  std::vector<std::string> out;
  for (int32_t i = 0; t && i < fen_dnn_Texts_getNum(t); ++i) out.push_back((const char *)t->items[i]);
  return out;
}

// The 84 layer types, alphabetically, as the engine installs them.
const char *const kTypeNames[] = {
    "adapt", "adaptive_unit_scale", "add", "arg_max", "ave_pool2", "batch_norm", "box_filter", "broadcast", "cast",
    "clip", "complex", "concat", "const", "const_of_shape", "conv1", "conv2", "conv2t", "crop2", "decode_centernet",
    "decode_pelee", "decode_ssd", "decode_yolov3", "decode_yolov4", "dense", "depth_to_space", "depthwise_conv2", "div",
    "dropout", "elu", "equal", "exp", "fast_guided_filter", "fast_guided_filter_regression", "floor", "gather",
    "global_average_pool", "global_max_pool", "greater", "instance_norm", "leaky_relu", "lrn", "lstm", "madd",
    "max_pool2", "mean", "mul", "normalize", "not", "padding2", "pass", "permute", "pow", "prelu", "priorbox", "proposal",
    "relu", "reshape", "resize", "roi_pool", "rotate", "rsqrt", "separable_conv2", "shape", "sigmoid", "sin", "sink",
    "slice", "softmax", "softplus", "source", "space_to_depth", "split", "sqrt", "sub", "sum", "sync", "tanh",
    "transpose", "unpool2", "wg2conv", "wg2dec", "wg2enc", "where", "zero_padding2"};

#define ALL_DTYPES "int8,uint8,int32,uint32,int64,uint64,qint8,quint8,float16,float32"
// The 109 routine registrations in their order: the portable routines by
// type (and within a type as their groups list them), the six late ones,
// then the nested-net executor (after the NEON sets).
const char *const kRoutineOrder[][2] = {
    {"adaptive_unit_scale", "cpu/naive"}, {"add", "cpu:float32,qint8/bcast"}, {"add", "cpu:chf,chl/naive"},
    {"add", "cpu:qint8:chf,chl/naive"}, {"arg_max", "cpu/naive"}, {"ave_pool2", "cpu/naive"}, {"batch_norm", "cpu/naive"},
    {"box_filter", "cpu/naive"}, {"broadcast", "cpu:" ALL_DTYPES "/naive"}, {"cast", "cpu:chf,chl/naive"},
    {"clip", "cpu:chf,chl/naive"}, {"concat", "cpu/naive"}, {"concat", "cpu:qint8/naive"}, {"const", "cpu/naive"},
    {"const_of_shape", "cpu/naive"}, {"conv1", "cpu/naive"}, {"conv2", "cpu/naive"}, {"conv2", "cpu/naive/wg2"},
    {"conv2", "cpu:chf/naive"}, {"conv2", "cpu:qint8:pc_sym,pc_asym,/naive"}, {"conv2", "cpu:qint8:pt_sym,pt_asym/naive"},
    {"conv2t", "cpu/naive"}, {"crop2", "cpu/naive"}, {"decode_centernet", "cpu/naive"}, {"decode_pelee", "cpu/naive"},
    {"decode_ssd", "cpu/naive"}, {"decode_yolov3", "cpu/naive"}, {"decode_yolov4", "cpu/naive"}, {"dense", "cpu/naive"},
    {"dense", "cpu:qint8:pt_sym,pt_asym,pc_sym,pc_asym,/naive"}, {"depth_to_space", "cpu/naive"},
    {"depthwise_conv2", "cpu/naive"}, {"depthwise_conv2", "cpu:chf/naive"},
    {"depthwise_conv2", "cpu:qint8:pc_sym,pc_asym,/naive"}, {"depthwise_conv2", "cpu:qint8:pt_sym,pt_asym/naive"},
    {"div", "cpu/bcast"}, {"div", "cpu/naive"}, {"dropout", "cpu:" ALL_DTYPES ":chf,chl/naive"}, {"elu", "cpu:chf,chl/naive"},
    {"equal", "cpu/bcast"}, {"equal", "cpu/naive"}, {"exp", "cpu:chf,chl/naive"}, {"fast_guided_filter", "cpu/naive"},
    {"fast_guided_filter_regression", "cpu/naive"}, {"floor", "cpu/naive"}, {"gather", "cpu/naive"},
    {"global_average_pool", "cpu/naive"}, {"global_max_pool", "cpu/naive"}, {"greater", "cpu/bcast"},
    {"greater", "cpu/naive"}, {"instance_norm", "cpu/naive"}, {"leaky_relu", "cpu:chf,chl/naive"},
    {"lrn", "cpu:chf,chl/naive"}, {"lrn", "cpu/within_ch_naive"}, {"lstm", "cpu/naive"}, {"madd", "cpu/naive"},
    {"max_pool2", "cpu/naive"}, {"max_pool2", "cpu:chf/naive"}, {"max_pool2", "cpu:qint8/naive"}, {"mean", "cpu/naive"},
    {"mul", "cpu/bcast"}, {"mul", "cpu/naive"}, {"normalize", "cpu/naive"}, {"not", "cpu/naive"}, {"padding2", "cpu/naive"},
    {"pass", "cpu:" ALL_DTYPES ":chf,chl/naive"}, {"permute", "cpu/naive"}, {"pow", "cpu/bcast"},
    {"pow", "cpu:chf,chl/naive/1input"}, {"pow", "cpu:chf,chl/naive/2inputs"}, {"prelu", "cpu/naive"},
    {"priorbox", "cpu/naive"}, {"proposal", "cpu/naive"}, {"relu", "cpu:chf,chl/naive"},
    {"reshape", "cpu:" ALL_DTYPES "/naive,"}, {"resize", "cpu/naive"}, {"roi_pool", "cpu/naive"}, {"rotate", "cpu/naive"},
    {"rsqrt", "cpu/naive"}, {"separable_conv2", "cpu:chf,chl/naive"}, {"shape", "cpu/naive"},
    {"sigmoid", "cpu:chf,chl/naive"}, {"sin", "cpu/naive"}, {"sink", "cpu/naive"}, {"slice", "cpu/naive"},
    {"softmax", "cpu/naive"}, {"softplus", "cpu/naive"}, {"source", "cpu/naive"}, {"space_to_depth", "cpu/naive"},
    {"split", "cpu/naive"}, {"sqrt", "cpu/naive"}, {"sub", "cpu/bcast"}, {"sub", "cpu/naive"}, {"sum", "cpu/naive"},
    {"tanh", "cpu/naive"}, {"transpose", "cpu:" ALL_DTYPES ":chf,chl/naive"}, {"unpool2", "cpu/naive"},
    {"wg2conv", "cpu/naive"}, {"wg2dec", "cpu/naive"}, {"wg2enc", "cpu/naive"}, {"where", "cpu/naive"},
    {"zero_padding2", "cpu/naive"}, {"adapt", "cpu"}, {"concat", "cpu:float32,float16"}, {"conv2", "cpu/wg2"},
    {"dense", "cpu:qint8:pt_sym,pt_asym,pc_sym,pc_asym,"}, {"sync", "cpu:" ALL_DTYPES ":chf,chl"},
    {"transpose", "cpu:" ALL_DTYPES ":chf,chl"}, {"complex", "cpu/naive,fast"}};

// The types and routines built so far; every other row is a NULL record
// that keeps its place.
const char *const kBuiltTypes[] = {
    "adapt",    "broadcast", "cast",   "depth_to_space", "dropout", "pass",    "permute",  "rotate",   "sink",  "source",
    "space_to_depth", "sync", "transpose",
    // shape, constant and element-wise arithmetic
    "adaptive_unit_scale", "add", "clip", "const", "const_of_shape", "div", "elu", "equal", "exp", "floor", "greater",
    "leaky_relu", "madd", "mul", "not", "pow", "prelu", "relu", "reshape", "rsqrt", "shape", "sigmoid", "sin", "softplus",
    "sqrt", "sub", "tanh", "where",
    // slicing and joining
    "concat", "crop2", "gather", "slice", "split", "padding2", "zero_padding2", "resize",
    "ave_pool2", "max_pool2", "global_average_pool", "global_max_pool", "unpool2", "roi_pool", "mean", "sum", "softmax", "arg_max",
    "batch_norm", "instance_norm", "normalize", "lrn", "complex",
    // convolutions
    "conv1", "conv2", "conv2t", "dense", "depthwise_conv2", "separable_conv2", "wg2conv", "wg2dec", "wg2enc",
    // detection
    "decode_centernet", "decode_pelee", "decode_ssd", "decode_yolov3", "decode_yolov4", "priorbox", "proposal", "lstm",
    "box_filter", "fast_guided_filter", "fast_guided_filter_regression"};
bool built(const char *type) {
  for (const char *t : kBuiltTypes) {
    if (strcmp(t, type) == 0) return true;
  }
  return false;
}

// Every row of a built type has its routine.
bool builtRow(const char *const *row) { return built(row[0]); }

TEST(DnnRegistry, TheTablesHoldEveryTypeAndRegistrationInOrder) {
  const char *names[100], *types[128], *descs[128];
  ASSERT_EQ(fen_dnn_Dnn_static_getLayerTypeOrder(names, 100), 84);
  for (int i = 0; i < 84; ++i) EXPECT_STREQ(names[i], kTypeNames[i]) << i;
  ASSERT_EQ(fen_dnn_Dnn_static_getRoutineOrder(types, descs, 128), 109);
  for (int i = 0; i < 109; ++i) {
    EXPECT_STREQ(types[i], kRoutineOrder[i][0]) << i;
    EXPECT_STREQ(descs[i], kRoutineOrder[i][1]) << i;
  }
}

const char *const kNeonRows[][2] = {{"add", "cpu:chf,chl/neon"},
                                   {"ave_pool2", "cpu/neon"},
                                   {"cast", "cpu:chf,chl/neon"},
                                   {"conv2", "cpu/m1x1l_neon"},
                                   {"conv2", "cpu/m1x1l2_neon"},
                                   {"conv2", "cpu/owc32_neon"},
                                   {"conv2", "cpu/owowc32_neon"},
                                   {"conv2", "cpu/wg3x3_nxn2_neon"},
                                   {"conv2", "cpu/wg3x3_nxn_neon"},
                                   {"conv2", "cpu/woc32_neon"},
                                   {"conv2t", "cpu/neon"},
                                   {"dense", "cpu/neon"},
                                   {"depthwise_conv2", "cpu/owc32_neon"},
                                   {"lrn", "cpu/neon"},
                                   {"madd", "cpu/neon"},
                                   {"max_pool2", "cpu/neon"},
                                   {"mul", "cpu/neon"},
                                   {"pow", "cpu/1input_neon"},
                                   {"pow", "cpu/2inputs_neon"},
                                   {"relu", "cpu:chf,chl/neon"},
                                   {"sigmoid", "cpu:chf,chl/neon"},
                                   {"tanh", "cpu/neon"},
                                   {"wg2conv", "cpu/neon"},
                                   {"wg2dec", "cpu/neon"},
                                   {"wg2enc", "cpu/neon"},
                                   {"concat", "cpu:qint8/neon"},
                                   {"add", "cpu:qint8/neon"},
                                   {"add", "cpu:qint8/neon_st"},
                                   {"conv2", "cpu:qint8:pc_sym,pc_asym,/woc32h_neon"},
                                   {"conv2", "cpu:qint8:pt_sym,pt_asym/woc32h_neon"},
                                   {"conv2", "cpu:qint8:pc_sym,pc_asym,/m1x1ex_neon"},
                                   {"depthwise_conv2", "cpu:qint8:pc_asym,/owc32_neon"},
                                   {"depthwise_conv2", "cpu:qint8:pc_asym,/owc32_neon_st"},
                                   {"depthwise_conv2", "cpu:qint8:pt_asym/owc32_neon"},
                                   {"madd", "cpu:qint8/neon"},
                                   {"max_pool2", "cpu:qint8/neon"}};

// fen_dnn_init_Dnn installs the built types in the table's order and the
// keys of their rows in registration order; the other rows stay empty.
TEST(DnnRegistry, InitInstallsTheBuiltRowsInOrder) {
  DnnTestEnv env;
  ASSERT_EQ(fen_dnn_init_Dnn(env.get()), FEN_DNN_OK);
  std::vector<std::string> expected_types;
  for (const char *t : kTypeNames) {
    if (built(t)) expected_types.push_back(t);
  }
  EXPECT_EQ(textsOf((const fen_dnn_Texts *)fen_dnn_Env_find(env.get(), "DnnLayerTypes")), expected_types);
  for (const char *t : kTypeNames) {
    if (!built(t)) EXPECT_EQ(fen_dnn_Dnn_static_findLayerCB(env.get(), t), nullptr) << t;
  }
  // Each built type's keys: the expansions of its rows, in row order.
  DnnTestEnv expected_env;
  ASSERT_EQ(fen_dnn_Dnn_static_installRoutineSchema(expected_env.get(), "cpu"), FEN_DNN_OK);
  for (const char *t : kBuiltTypes) ASSERT_EQ(fen_dnn_Dnn_static_installLayerCB(expected_env.get(), t, &kLayer), FEN_DNN_OK);
  for (const auto &row : kRoutineOrder) {
    if (builtRow(row)) ASSERT_EQ(fen_dnn_Dnn_static_installRoutineCB(expected_env.get(), row[0], row[1], &kPlain), FEN_DNN_OK);
  }
  // Then the NEON routines built so far, in the installer's order.
  for (const auto &row : kNeonRows) ASSERT_EQ(fen_dnn_Dnn_static_installRoutineCB(expected_env.get(), row[0], row[1], &kPlain), FEN_DNN_OK);
  for (const char *t : kBuiltTypes) {
    EXPECT_EQ(textsOf(fen_dnn_Dnn_static_getRoutineDescs(env.get(), t)),
              textsOf(fen_dnn_Dnn_static_getRoutineDescs(expected_env.get(), t)))
        << t;
  }
  // Ten dtypes in both orders for transpose, twice (naive and fast); the
  // same record serves pass and dropout.
  EXPECT_EQ(textsOf(fen_dnn_Dnn_static_getRoutineDescs(env.get(), "transpose")).size(), 40u);
  EXPECT_EQ(fen_dnn_Dnn_static_findRoutineCB(env.get(), "pass", "cpu:qint8:chf/naive")->compile,
            fen_dnn_Dnn_static_findRoutineCB(env.get(), "dropout", "cpu/naive")->compile);
  fen_dnn_String recipe;
  fen_dnn_construct_String(&recipe, env.get());
  EXPECT_EQ(fen_dnn_Dnn_static_getRoutineParamsRecipe(env.get(), "adapt", "cpu", &recipe), FEN_DNN_OK);
  EXPECT_STREQ(fen_dnn_String_getText(&recipe), "{'run_on': ['cpu', 'input_device', 'output_device']}");
  EXPECT_EQ(fen_dnn_Dnn_static_getRoutineParamsRecipe(env.get(), "transpose", "cpu:qint8", &recipe), FEN_DNN_OK);
  EXPECT_STREQ(fen_dnn_String_getText(&recipe), "{}");
  fen_dnn_String_cleanup(&recipe);
}

// Every portable row installs: the keys of the ten-dtype and method lists
// multiply.
TEST(DnnRegistry, EveryRowInstalls) {
  const char *types[128], *descs[128];
  ASSERT_EQ(fen_dnn_Dnn_static_getRoutineOrder(types, descs, 128), 109);
  DnnTestEnv env;
  ASSERT_EQ(fen_dnn_Dnn_static_installRoutineSchema(env.get(), "cpu"), FEN_DNN_OK);
  for (const char *t : kTypeNames) ASSERT_EQ(fen_dnn_Dnn_static_installLayerCB(env.get(), t, &kLayer), FEN_DNN_OK);
  for (int i = 0; i < 109; ++i) EXPECT_EQ(fen_dnn_Dnn_static_installRoutineCB(env.get(), types[i], descs[i], &kPlain), FEN_DNN_OK) << types[i];
  EXPECT_EQ(textsOf(fen_dnn_Dnn_static_getRoutineDescs(env.get(), "pass")).size(), 20u);
  EXPECT_EQ(textsOf(fen_dnn_Dnn_static_getRoutineDescs(env.get(), "reshape")).size(), 20u);
  EXPECT_EQ(textsOf(fen_dnn_Dnn_static_getRoutineDescs(env.get(), "transpose")).size(), 40u);
  EXPECT_EQ(textsOf(fen_dnn_Dnn_static_getRoutineDescs(env.get(), "dense")).size(), 11u);
  EXPECT_EQ(textsOf(fen_dnn_Dnn_static_getRoutineDescs(env.get(), "conv2")).size(), 9u);
  EXPECT_EQ(textsOf(fen_dnn_Dnn_static_getRoutineDescs(env.get(), "complex")), (std::vector<std::string>{"cpu/naive", "cpu"}));
}

TEST(DnnRegistry, EntityNetHooks) {
  DnnTestEnv env;
  auto hook = [](void *, fen_dnn_DnnNet *) -> fen_dnn_Result { return FEN_DNN_OK; };
  EXPECT_EQ(fen_dnn_Dnn_static_installEntityNetHook(env.get(), "complex", hook), FEN_DNN_ERROR_STATE);
  EXPECT_TRUE(env.logged("fen_dnn_Dnn_static_installEntityNetHook(): layer 'complex' is not installed.\n"));
  ASSERT_EQ(fen_dnn_Dnn_static_installLayerCB(env.get(), "complex", &kLayer), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_Dnn_static_findEntityNetHook(env.get(), "complex"), nullptr);
  EXPECT_EQ(fen_dnn_Dnn_static_installEntityNetHook(env.get(), "complex", hook), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_Dnn_static_findEntityNetHook(env.get(), "complex"), (fen_dnn_DnnEntityNetHook)hook);
  EXPECT_EQ(fen_dnn_Dnn_static_installEntityNetHook(env.get(), "complex", nullptr), FEN_DNN_ERROR_PARAM);
}

TEST(DnnRegistry, InitOnceAndSchemas) {
  DnnTestEnv env;
  ASSERT_EQ(fen_dnn_init_Dnn(env.get()), FEN_DNN_OK);
  EXPECT_NE(fen_dnn_Env_find(env.get(), "DnnInitialized"), nullptr);
  EXPECT_EQ(textsOf((const fen_dnn_Texts *)fen_dnn_Env_find(env.get(), "DnnRoutineSchemas")),
            (std::vector<std::string>{"cpu", "cpu:qint8"}));
  EXPECT_EQ(fen_dnn_Dnn_static_installRoutineSchema(env.get(), "cpu"), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_init_Dnn(env.get()), FEN_DNN_OK);
  EXPECT_EQ(textsOf((const fen_dnn_Texts *)fen_dnn_Env_find(env.get(), "DnnRoutineSchemas")).size(), 2u);
}

TEST(DnnRegistry, InstallLayerTypes) {
  DnnTestEnv env;
  ASSERT_EQ(fen_dnn_Dnn_static_installRoutineSchema(env.get(), "cpu"), FEN_DNN_OK);
  for (const char *t : {"source", "relu", "conv2"}) EXPECT_EQ(fen_dnn_Dnn_static_installLayerCB(env.get(), t, &kLayer), FEN_DNN_OK);
  EXPECT_EQ(textsOf((const fen_dnn_Texts *)fen_dnn_Env_find(env.get(), "DnnLayerTypes")),
            (std::vector<std::string>{"source", "relu", "conv2"}));
  const fen_dnn_DnnLayerCB *cb = fen_dnn_Dnn_static_findLayerCB(env.get(), "relu");
  ASSERT_NE(cb, nullptr);
  EXPECT_NE(cb, &kLayer);  // a copy
  EXPECT_EQ(cb->create, &createObj);
  EXPECT_EQ(fen_dnn_Env_find(env.get(), "DnnLayerCB_relu"), (void *)cb);
  EXPECT_NE(fen_dnn_Env_find(env.get(), "DnnRoutineDescs_relu"), nullptr);
  env.lines().clear();
  EXPECT_EQ(fen_dnn_Dnn_static_installLayerCB(env.get(), "relu", &kLayer), FEN_DNN_ERROR_STATE);
  ASSERT_EQ(env.lines().size(), 2u);
  EXPECT_TRUE(env.logged("fen_dnn_Dnn_static_installLayerCB(): 'relu' is already installed.\n"));
  EXPECT_TRUE(env.logged("fen_dnn_DnninstallDnnLayerCB(): failed to install 'relu'.\n"));
}

TEST(DnnRegistry, RoutineDescriptorsExpandToCanonicalKeys) {
  const struct {
    const char *type;
    const char *desc;
    std::vector<std::string> keys;
  } cases[] = {
      {"qint8_test_type", "cpu:qint8:pc_sym,pc_asym,/naive", {"cpu:qint8:pc_sym/naive", "cpu:qint8:pc_asym/naive", "cpu:qint8/naive"}},
      {"lstm", "cpu:chf,chl/slow", {"cpu:chf/slow", "cpu/slow"}},
      {"priorbox", "cpu:int8,float32/slow,", {"cpu:int8/slow", "cpu:int8", "cpu/slow", "cpu"}},
      {"ave_pool2", "cpu:float32,float16", {"cpu", "cpu:float16"}},
      {"proposal", "cpu/within_ch_naive", {"cpu/within_ch_naive"}},
      {"normalize", "cpu:chf,chl/naive/1input", {"cpu:chf/naive/1input", "cpu/naive/1input"}},
      {"sum", "cpu:qint8:chf,chl/naive", {"cpu:qint8:chf/naive", "cpu:qint8/naive"}},
      {"box_filter", "cpu/slow,fast", {"cpu/slow", "cpu"}},
      {"mean", "cpu#1:float32:chl/fast", {"cpu#1"}},
  };
  DnnTestEnv env;
  ASSERT_EQ(fen_dnn_init_Dnn(env.get()), FEN_DNN_OK);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.desc);
    if (!fen_dnn_Dnn_static_findLayerCB(env.get(), c.type)) ASSERT_EQ(fen_dnn_Dnn_static_installLayerCB(env.get(), c.type, &kLayer), FEN_DNN_OK);
    // The keys follow those of the type's built rows.
    std::vector<std::string> expected = textsOf(fen_dnn_Dnn_static_getRoutineDescs(env.get(), c.type));
    expected.insert(expected.end(), c.keys.begin(), c.keys.end());
    ASSERT_EQ(fen_dnn_Dnn_static_installRoutineCB(env.get(), c.type, c.desc, &kRoutine), FEN_DNN_OK);
    std::vector<std::string> got = textsOf(fen_dnn_Dnn_static_getRoutineDescs(env.get(), c.type));
    EXPECT_EQ(got, expected);
    for (const std::string &k : c.keys) {
      EXPECT_NE(fen_dnn_Env_find(env.get(), ("DnnRoutineCB_" + std::string(c.type) + "_" + k).c_str()), nullptr) << k;
      EXPECT_NE(fen_dnn_Dnn_static_findRoutineCB(env.get(), c.type, k.c_str()), nullptr);
    }
  }
  env.lines().clear();
  EXPECT_EQ(fen_dnn_Dnn_static_installRoutineCB(env.get(), "conv2", "cpu:qint8:pc_sym/naive", &kRoutine), FEN_DNN_ERROR_STATE);
  EXPECT_TRUE(env.logged("fen_dnn_Dnn_static_installRoutineCB(): 'cpu:qint8:pc_sym/naive' is already installed for layer 'conv2'.\n"));
  EXPECT_EQ(fen_dnn_Dnn_static_installRoutineCB(env.get(), "nonesuch", "cpu", &kRoutine), FEN_DNN_ERROR_STATE);
  EXPECT_TRUE(env.logged("fen_dnn_Dnn_static_installRoutineCB(): layer 'nonesuch' is not installed.\n"));
  EXPECT_EQ(fen_dnn_Dnn_static_installRoutineCB(env.get(), "softmax", "cpu:bogus:chl:x", &kRoutine), FEN_DNN_ERROR_PARAM);
}

TEST(DnnRegistry, NoSchemasBeforeInit) {
  DnnTestEnv env;
  ASSERT_EQ(fen_dnn_Dnn_static_installLayerCB(env.get(), "relu", &kLayer), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_Dnn_static_installRoutineCB(env.get(), "relu", "cpu/naive", &kRoutine), FEN_DNN_ERROR_STATE);
  EXPECT_TRUE(env.logged("No routine schemas.\n"));
}

TEST(DnnRegistry, RecipeLookUp) {
  DnnTestEnv env;
  ASSERT_EQ(fen_dnn_init_Dnn(env.get()), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_Dnn_static_installRoutineCB(env.get(), "decode_pelee", "cpu/slow", &kRoutine), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_Dnn_static_installRoutineCB(env.get(), "decode_pelee", "cpu/a", &kPlain), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_Dnn_static_installRoutineCB(env.get(), "decode_pelee", "cpu/b", &kEmpty), FEN_DNN_OK);
  const struct {
    const char *desc;
    const char *recipe;
  } cases[] = {{"cpu/slow", "{'ops_in_task': [32768, 65536]}"}, {"cpu/a", "{}"}, {"cpu/b", "{}"}};
  for (const auto &c : cases) {
    fen_dnn_String s;
    fen_dnn_construct_String(&s, env.get());
    gDestroyed = 0;
    EXPECT_EQ(fen_dnn_Dnn_static_getRoutineParamsRecipe(env.get(), "decode_pelee", c.desc, &s), FEN_DNN_OK);
    EXPECT_STREQ(fen_dnn_String_getText(&s), c.recipe);
    EXPECT_EQ(gDestroyed, 1);
    fen_dnn_String_cleanup(&s);
  }
  fen_dnn_String s;
  fen_dnn_construct_String(&s, env.get());
  EXPECT_EQ(fen_dnn_Dnn_static_getRoutineParamsRecipe(env.get(), "decode_pelee", "cpu/zzz", &s), FEN_DNN_ERROR_PARAM);
  fen_dnn_String_cleanup(&s);
}

int dummyTask(void *, int32_t, fen_dnn_DnnForwardArg *) { return 0; }

TEST(DnnRegistry, ForwardTakesEightStages) {
  fen_dnn_DnnForward f;
  fen_dnn_DnnForward_clear(&f);
  int marker = 0;
  for (int i = 0; i < 8; ++i) EXPECT_EQ(fen_dnn_DnnForward_append(&f, "s", (fen_dnn_DnnTaskFn)dummyTask, &marker, i + 1), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_DnnForward_append(&f, "ninth", (fen_dnn_DnnTaskFn)dummyTask, NULL, 99), FEN_DNN_ERROR_STATE);
  EXPECT_EQ(f.num, 8);
  EXPECT_EQ(f.task_nums[7], 8);
  EXPECT_STREQ(f.names[7], "s");
}

TEST(DnnMaps, TextMaps) {
  const struct {
    int32_t (*fn)(const char *);
    const char *text;
    int32_t code;
  } cases[] = {
      {fen_dnn_TextToDnnChannel, "none", 0},       {fen_dnn_TextToDnnChannel, "ch0", 0},
      {fen_dnn_TextToDnnChannel, "first", 1},      {fen_dnn_TextToDnnChannel, "chf", 1},
      {fen_dnn_TextToDnnChannel, "chl", 2},        {fen_dnn_TextToDnnChannel, "whatever", 2},
      {fen_dnn_TextToDnnPadding, "VALID", 0},      {fen_dnn_TextToDnnPadding, "same", 1},
      {fen_dnn_TextToDnnPadding, "Same_Upper", 1}, {fen_dnn_TextToDnnPadding, "same_lower", 2},
      {fen_dnn_TextToDnnPadding, "general", 3},    {fen_dnn_TextToDnnPadding, "causal", 4},
      {fen_dnn_TextToDnnPadding, "caffe", 5},      {fen_dnn_TextToDnnPadding, "x", 0},
      {fen_dnn_TextToDnnPaddingMode, "Reflect", 1}, {fen_dnn_TextToDnnPaddingMode, "symmetric", 2},
      {fen_dnn_TextToDnnPaddingMode, "edge", 3},   {fen_dnn_TextToDnnPaddingMode, "?", 0},
      {fen_dnn_TextToDnnResizeGridMode, "TF_ALIGN", 2}, {fen_dnn_TextToDnnResizeGridMode, "tf2", 3},
      {fen_dnn_TextToDnnResizeMode, "Nearest", 1}, {fen_dnn_TextToDnnResizeMode, "linear", 0},
      {fen_dnn_StringToDnnActivationMode, "RELU", 1}, {fen_dnn_StringToDnnActivationMode, "hard_sigmoid", 5},
      {fen_dnn_StringToDnnActivationMode, "swish", 0},
  };
  for (const auto &c : cases) EXPECT_EQ(c.fn(c.text), c.code) << c.text;
  for (int m = 0; m < 4; ++m) EXPECT_EQ(fen_dnn_TextToDnnResizeGridMode(fen_dnn_DnnResizeGridModeToText(m)), m);
  EXPECT_STREQ(fen_dnn_DnnResizeModeToText(0), "bilinear");
  EXPECT_STREQ(fen_dnn_DnnChannelToText(1), "chf");
  const struct {
    int32_t mode;
    float x;
    double expected;
  } acts[] = {{1, -2, 0}, {1, 3, 3}, {2, -1, -0.3}, {3, 0.5, std::tanh(0.5)}, {4, 0, 0.5},
              {5, -3, 0}, {5, 3, 1}, {5, 1, 0.7},   {0, -7, -7}};
  for (const auto &a : acts) EXPECT_NEAR(fen_dnn_DnnActivationModeDo(a.mode, a.x), a.expected, 1e-6) << a.mode;
}

TEST(DnnMaps, Shapes) {
  DnnTestEnv env;
  fen_dnn_String s;
  fen_dnn_construct_String(&s, env.get());
  const int32_t e[] = {1, 224, 224, 3};
  fen_dnn_Dnn_static_appendShapeToString(&s, 4, e);
  fen_dnn_Dnn_static_appendShapeToString(&s, 0, e);
  EXPECT_STREQ(fen_dnn_String_getText(&s), "(1,224,224,3)()");
  fen_dnn_String_cleanup(&s);
  int32_t rank = -1, ext[8];
  fen_dnn_Dnn_static_textToShape(&rank, ext, "x(4,16)y");
  EXPECT_EQ(rank, 2);
  EXPECT_EQ(ext[1], 16);
  fen_dnn_Dnn_static_textToShape(&rank, ext, "1,2");
  EXPECT_EQ(rank, 0);
  fen_dnn_Dnn_static_textToShape(&rank, ext, "(1,2,3,4,5,6,7,8,9,10)");
  EXPECT_EQ(rank, 8);
  // chf from chl: 0 stays, rank-1 -> 1, k -> k+1; and back
  for (int32_t r = 2; r <= 6; ++r) {
    for (int32_t a = 0; a < r; ++a) {
      int32_t f = fen_dnn_Dnn_static_convAxis(1, 2, r, a);
      int32_t want = a == 0 ? 0 : a == r - 1 ? 1 : a + 1;
      EXPECT_EQ(f, want);
      EXPECT_EQ(fen_dnn_Dnn_static_convAxis(2, 1, r, f), a);
      EXPECT_EQ(fen_dnn_Dnn_static_convAxis(2, 2, r, a), a);
    }
  }
  const int32_t nhwc[] = {2, 5, 7, 3};
  int32_t out[4], back[4];
  fen_dnn_DnnTool_convShape(out, 1, 2, 4, nhwc);
  EXPECT_EQ(std::vector<int32_t>(out, out + 4), (std::vector<int32_t>{2, 3, 5, 7}));
  fen_dnn_DnnTool_convShape(back, 2, 1, 4, out);
  EXPECT_EQ(std::vector<int32_t>(back, back + 4), (std::vector<int32_t>{2, 5, 7, 3}));
}

TEST(DnnMath, ExpTableFollowsTheFormula) {
  DnnTestEnv env;
  fen_dnn_DnnExpCalculator c;
  fen_dnn_construct_DnnExpCalculator(&c, env.get());
  ASSERT_EQ(fen_dnn_DnnExpCalculator_initialize(&c), FEN_DNN_OK);
  EXPECT_EQ(c.size, 11328);
  EXPECT_EQ(c.table[5632], 1.0f);
  // reference: the formula in double for the table, the polynomial in float
  auto ref = [](float x) -> float {
    float s = x >= 0 ? 1.0f : -1.0f;
    double k = std::nearbyint(64.0 * std::fabs((double)x));
    if (s * k <= -5632) return 0.0f;
    if (s * k >= 5696) return INFINITY;
    long n = (long)(s * k);
    float r = x - (float)(s * k / 64.0);
    float t = (float)std::exp((double)(n + 5632) / 64.0 - 88.0);
    return (r + 1.0f + r * (r * (r + 3.0f)) * 0.16666667f) * t;
  };
  const float xs[] = {0.0f, 1.0f, -1.0f, 0.5f / 64, 1.5f / 64, -2.5f / 64, 3.14159f, -10.0f, 88.0f, 88.99f, 89.0f, -87.99f, -88.0f, -100.0f, 1e30f, -1e30f};
  for (float x : xs) {
    float got = fen_dnn_DnnExpCalculator_exp_cpu(&c, x);
    EXPECT_EQ(got, ref(x)) << x;
    if (std::fabs(x) < 80) EXPECT_NEAR(got / std::exp((double)x), 1.0, 1e-6) << x;
  }
  EXPECT_EQ(fen_dnn_DnnExpCalculator_cleanup(&c), FEN_DNN_OK);
  EXPECT_EQ(c.table, nullptr);
}

TEST(DnnMath, LogTables) {
  DnnTestEnv env;
  fen_dnn_DnnLogCalculator c;
  fen_dnn_construct_DnnLogCalculator(&c, env.get());
  ASSERT_EQ(fen_dnn_DnnLogCalculator_initialize(&c), FEN_DNN_OK);
  EXPECT_EQ(c.size, 4096);
  EXPECT_EQ(c.scale, (float)(std::log(2.0) / 8388608.0));
  EXPECT_EQ(c.a[0], 0.0f);
  EXPECT_EQ(c.a[2048], (float)std::log(1.5));
  // B is the slope per mantissa step over one table interval
  for (int i : {0, 1000, 4095}) {
    double a = std::log(1.0 + i / 4096.0);
    double want = (std::log(1.0 + (i + 1) / 4096.0 - std::ldexp(1.0, -24)) - a) / ((1.0 / 4096 - std::ldexp(1.0, -24)) * 8388608.0);
    EXPECT_EQ(c.b[i], (float)want);
  }
  ASSERT_EQ(fen_dnn_DnnLogCalculator_initialize(&c), FEN_DNN_OK);  // again: old tables freed
  EXPECT_EQ(fen_dnn_DnnLogCalculator_cleanup(&c), FEN_DNN_OK);
  EXPECT_EQ(c.scale, 0.0f);
}

}  // namespace

namespace {

TEST(DnnMath, RsqrtNewtonSteps) {
  DnnTestEnv env;
  fen_dnn_DnnRsqrtCalculator c;
  fen_dnn_construct_DnnRsqrtCalculator(&c, env.get());
  ASSERT_EQ(fen_dnn_DnnRsqrtCalculator_initialize(&c), FEN_DNN_OK);
  for (float x : {1.0f, 4.0f, 0.25f, 2.0f, 1e-20f, 3e30f, 12345.678f}) {
    float got = fen_dnn_DnnRsqrtCalculator_exp_cpu(&c, x);
    EXPECT_NEAR(got * std::sqrt((double)x), 1.0, 2e-7) << x;
  }
  for (float x : {0.0f, -1.0f, NAN}) {
    env.lines().clear();
    EXPECT_EQ(fen_dnn_DnnRsqrtCalculator_exp_cpu(&c, x), 0.0f);
    EXPECT_TRUE(env.logged("Input for Rsqrt must be greater than zero. Making output zero.\n"));
  }
  EXPECT_EQ(fen_dnn_DnnRsqrtCalculator_cleanup(&c), FEN_DNN_OK);
}

}  // namespace
