// The registry of layer types and routines held in the Env, and the
// engine's initialisation that fills it.
#include <stdio.h>
#include <string.h>

#include "fen_dnn_check.h"
#include "fen_dnn_dnn.h"
#include "fen_dnn_dnn_routines_graph.h"
#include "fen_dnn_dnn_routines_layout.h"
#include "fen_dnn_dnn_routines_eltwise.h"
#include "fen_dnn_dnn_routines_shape.h"
#include "fen_dnn_dnn_routines_slice.h"
#include "fen_dnn_dnn_routines_resize.h"
#include "fen_dnn_dnn_routines_pool.h"
#include "fen_dnn_dnn_routines_reduce.h"
#include "fen_dnn_dnn_routines_norm.h"
#include "fen_dnn_dnn_layers_complex.h"
#include "fen_dnn_dnn_routines_conv.h"
#include "fen_dnn_dnn_routines_conv_qint8.h"
#include "fen_dnn_dnn_routines_detect.h"
#include "fen_dnn_dnn_routines_lstm.h"
#include "fen_dnn_dnn_routines_filter.h"
#include "fen_dnn_env.h"

#define FEN_DNN_DNN_SOURCE "src_dnn/dnn4/fen_dnn_dnn"

namespace {

void logError(fen_dnn_Env *env, int line, const char *format, const char *a, const char *b = NULL) {
  fen_dnn_Env_beginLog(env, FEN_DNN_LOG_ERROR, NULL, FEN_DNN_DNN_SOURCE, line);
  fen_dnn_Env_endLog(env, format, a, b);
}

// Registry names are formed into a fixed buffer; a name that does not fit
// is refused rather than cut, so two names never share a key.
bool formKey(char *key, size_t size, const char *format, const char *a, const char *b = NULL) {
  int n = snprintf(key, size, format, a, b);
  return n > 0 && (size_t)n < size;
}

fen_dnn_Texts *findOrCreateList(fen_dnn_Env *env, const char *name) {
  return (fen_dnn_Texts *)fen_dnn_Env_createAndInsert(env, name, fen_dnn_constructFn(Texts), fen_dnn_cleanupFn(Texts),
                                                      (int32_t)sizeof(fen_dnn_Texts), 1);
}

// One layer type of the engine: its name, its record (NULL until the type
// is built; such a row keeps its place in the order and is skipped) and,
// for a type that stands for a whole net of its network, the hook the
// planner hands that net to.
struct LayerTypeRow {
  const char *name;
  const fen_dnn_DnnLayerCB *cb;
  fen_dnn_DnnEntityNetHook entity_net_hook;
};

// Every layer type, in the order of registration (alphabetical).
const LayerTypeRow kLayerTypes[] = {
    {"adapt", &fen_dnn_DnnLayerCB_adapt, NULL},
    {"adaptive_unit_scale", &fen_dnn_DnnLayerCB_adaptive_unit_scale, NULL},
    {"add", &fen_dnn_DnnLayerCB_add, NULL},
    {"arg_max", &fen_dnn_DnnLayerCB_arg_max, NULL},
    {"ave_pool2", &fen_dnn_DnnLayerCB_ave_pool2, NULL},
    {"batch_norm", &fen_dnn_DnnLayerCB_batch_norm, NULL},
    {"box_filter", &fen_dnn_DnnLayerCB_box_filter, NULL},
    {"broadcast", &fen_dnn_DnnLayerCB_broadcast, NULL},
    {"cast", &fen_dnn_DnnLayerCB_cast, NULL},
    {"clip", &fen_dnn_DnnLayerCB_clip, NULL},
    {"complex", &fen_dnn_DnnLayerCB_complex, fen_dnn_DnnLayerComplex_setEntityNet},
    {"concat", &fen_dnn_DnnLayerCB_concat, NULL},
    {"const", &fen_dnn_DnnLayerCB_const, NULL},
    {"const_of_shape", &fen_dnn_DnnLayerCB_const_of_shape, NULL},
    {"conv1", &fen_dnn_DnnLayerCB_conv1, NULL},
    {"conv2", &fen_dnn_DnnLayerCB_conv2, NULL},
    {"conv2t", &fen_dnn_DnnLayerCB_conv2t, NULL},
    {"crop2", &fen_dnn_DnnLayerCB_crop2, NULL},
    {"decode_centernet", &fen_dnn_DnnLayerCB_decode_centernet, NULL},
    {"decode_pelee", &fen_dnn_DnnLayerCB_decode_pelee, NULL},
    {"decode_ssd", &fen_dnn_DnnLayerCB_decode_ssd, NULL},
    {"decode_yolov3", &fen_dnn_DnnLayerCB_decode_yolov3, NULL},
    {"decode_yolov4", &fen_dnn_DnnLayerCB_decode_yolov4, NULL},
    {"dense", &fen_dnn_DnnLayerCB_dense, NULL},
    {"depth_to_space", &fen_dnn_DnnLayerCB_depth_to_space, NULL},
    {"depthwise_conv2", &fen_dnn_DnnLayerCB_depthwise_conv2, NULL},
    {"div", &fen_dnn_DnnLayerCB_div, NULL},
    {"dropout", &fen_dnn_DnnLayerCB_dropout, NULL},
    {"elu", &fen_dnn_DnnLayerCB_elu, NULL},
    {"equal", &fen_dnn_DnnLayerCB_equal, NULL},
    {"exp", &fen_dnn_DnnLayerCB_exp, NULL},
    {"fast_guided_filter", &fen_dnn_DnnLayerCB_fast_guided_filter, NULL},
    {"fast_guided_filter_regression", &fen_dnn_DnnLayerCB_fast_guided_filter_regression, NULL},
    {"floor", &fen_dnn_DnnLayerCB_floor, NULL},
    {"gather", &fen_dnn_DnnLayerCB_gather, NULL},
    {"global_average_pool", &fen_dnn_DnnLayerCB_global_average_pool, NULL},
    {"global_max_pool", &fen_dnn_DnnLayerCB_global_max_pool, NULL},
    {"greater", &fen_dnn_DnnLayerCB_greater, NULL},
    {"instance_norm", &fen_dnn_DnnLayerCB_instance_norm, NULL},
    {"leaky_relu", &fen_dnn_DnnLayerCB_leaky_relu, NULL},
    {"lrn", &fen_dnn_DnnLayerCB_lrn, NULL},
    {"lstm", &fen_dnn_DnnLayerCB_lstm, NULL},
    {"madd", &fen_dnn_DnnLayerCB_madd, NULL},
    {"max_pool2", &fen_dnn_DnnLayerCB_max_pool2, NULL},
    {"mean", &fen_dnn_DnnLayerCB_mean, NULL},
    {"mul", &fen_dnn_DnnLayerCB_mul, NULL},
    {"normalize", &fen_dnn_DnnLayerCB_normalize, NULL},
    {"not", &fen_dnn_DnnLayerCB_not, NULL},
    {"padding2", &fen_dnn_DnnLayerCB_padding2, NULL},
    {"pass", &fen_dnn_DnnLayerCB_pass, NULL},
    {"permute", &fen_dnn_DnnLayerCB_permute, NULL},
    {"pow", &fen_dnn_DnnLayerCB_pow, NULL},
    {"prelu", &fen_dnn_DnnLayerCB_prelu, NULL},
    {"priorbox", &fen_dnn_DnnLayerCB_priorbox, NULL},
    {"proposal", &fen_dnn_DnnLayerCB_proposal, NULL},
    {"relu", &fen_dnn_DnnLayerCB_relu, NULL},
    {"reshape", &fen_dnn_DnnLayerCB_reshape, NULL},
    {"resize", &fen_dnn_DnnLayerCB_resize, NULL},
    {"roi_pool", &fen_dnn_DnnLayerCB_roi_pool, NULL},
    {"rotate", &fen_dnn_DnnLayerCB_rotate, NULL},
    {"rsqrt", &fen_dnn_DnnLayerCB_rsqrt, NULL},
    {"separable_conv2", &fen_dnn_DnnLayerCB_separable_conv2, NULL},
    {"shape", &fen_dnn_DnnLayerCB_shape, NULL},
    {"sigmoid", &fen_dnn_DnnLayerCB_sigmoid, NULL},
    {"sin", &fen_dnn_DnnLayerCB_sin, NULL},
    {"sink", &fen_dnn_DnnLayerCB_sink, NULL},
    {"slice", &fen_dnn_DnnLayerCB_slice, NULL},
    {"softmax", &fen_dnn_DnnLayerCB_softmax, NULL},
    {"softplus", &fen_dnn_DnnLayerCB_softplus, NULL},
    {"source", &fen_dnn_DnnLayerCB_source, NULL},
    {"space_to_depth", &fen_dnn_DnnLayerCB_space_to_depth, NULL},
    {"split", &fen_dnn_DnnLayerCB_split, NULL},
    {"sqrt", &fen_dnn_DnnLayerCB_sqrt, NULL},
    {"sub", &fen_dnn_DnnLayerCB_sub, NULL},
    {"sum", &fen_dnn_DnnLayerCB_sum, NULL},
    {"sync", &fen_dnn_DnnLayerCB_sync, NULL},
    {"tanh", &fen_dnn_DnnLayerCB_tanh, NULL},
    {"transpose", &fen_dnn_DnnLayerCB_transpose, NULL},
    {"unpool2", &fen_dnn_DnnLayerCB_unpool2, NULL},
    {"wg2conv", &fen_dnn_DnnLayerCB_wg2conv, NULL},
    {"wg2dec", &fen_dnn_DnnLayerCB_wg2dec, NULL},
    {"wg2enc", &fen_dnn_DnnLayerCB_wg2enc, NULL},
    {"where", &fen_dnn_DnnLayerCB_where, NULL},
    {"zero_padding2", &fen_dnn_DnnLayerCB_zero_padding2, NULL},
};

// One routine registration.
struct RoutineRow {
  const char *type;
  const char *desc;
  const fen_dnn_DnnRoutineCB *cb;
};

#define kAllDTypes "int8,uint8,int32,uint32,int64,uint64,qint8,quint8,float16,float32"

// The 108 portable routine registrations in registration order: first by
// type alphabetically, then adapt "cpu", concat "cpu:float32,float16", conv2
// "cpu/wg2", dense "cpu:qint8:pt_sym,pt_asym,pc_sym,pc_asym,", sync and
// transpose "cpu:<all dtypes>:chf,chl". A row's record stays NULL until its
// routine is built (the row keeps its place and is skipped); pass and
// dropout share one record.
const RoutineRow kRoutines[] = {
    {"adaptive_unit_scale", "cpu/naive", &fen_dnn_DnnRoutineCB_AdaptiveUnitScaleCpuNaive},
    {"add", "cpu:float32,qint8/bcast", &fen_dnn_DnnRoutineCB_AddCpuBcast},
    {"add", "cpu:chf,chl/naive", &fen_dnn_DnnRoutineCB_AddCpuNaive},
    {"add", "cpu:qint8:chf,chl/naive", &fen_dnn_DnnRoutineCB_AddCpuQint8Naive},
    {"arg_max", "cpu/naive", &fen_dnn_DnnRoutineCB_ArgMaxCpuNaive},
    {"ave_pool2", "cpu/naive", &fen_dnn_DnnRoutineCB_AvePool2CpuNaive},
    {"batch_norm", "cpu/naive", &fen_dnn_DnnRoutineCB_BatchNormCpuNaive},
    {"box_filter", "cpu/naive", &fen_dnn_DnnRoutineCB_BoxFilterCpuNaive},
    {"broadcast", "cpu:" kAllDTypes "/naive", &fen_dnn_DnnRoutineCB_BroadcastCpuNaive},
    {"cast", "cpu:chf,chl/naive", &fen_dnn_DnnRoutineCB_CastCpuNaive},
    {"clip", "cpu:chf,chl/naive", &fen_dnn_DnnRoutineCB_ClipCpuNaive},
    {"concat", "cpu/naive", &fen_dnn_DnnRoutineCB_ConcatCpuNaive},
    {"concat", "cpu:qint8/naive", &fen_dnn_DnnRoutineCB_ConcatCpuQint8Naive},
    {"const", "cpu/naive", &fen_dnn_DnnRoutineCB_ConstCpuNaive},
    {"const_of_shape", "cpu/naive", &fen_dnn_DnnRoutineCB_ConstOfShapeCpuNaive},
    {"conv1", "cpu/naive", &fen_dnn_DnnRoutineCB_Conv1CpuNaive},
    {"conv2", "cpu/naive", &fen_dnn_DnnRoutineCB_Conv2CpuNaive},
    {"conv2", "cpu/naive/wg2", &fen_dnn_DnnRoutineCB_Conv2CpuWg2},
    {"conv2", "cpu:chf/naive", &fen_dnn_DnnRoutineCB_Conv2CpuChfNaive},
    {"conv2", "cpu:qint8:pc_sym,pc_asym,/naive", &fen_dnn_DnnRoutineCB_Conv2CpuQint8PCNaive},
    {"conv2", "cpu:qint8:pt_sym,pt_asym/naive", &fen_dnn_DnnRoutineCB_Conv2CpuQint8PTNaive},
    {"conv2t", "cpu/naive", &fen_dnn_DnnRoutineCB_Conv2tCpuNaive},
    {"crop2", "cpu/naive", &fen_dnn_DnnRoutineCB_Crop2CpuNaive},
    {"decode_centernet", "cpu/naive", &fen_dnn_DnnRoutineCB_DecodeCenterNetCpuNaive},
    {"decode_pelee", "cpu/naive", &fen_dnn_DnnRoutineCB_DecodePeleeCpuNaive},
    {"decode_ssd", "cpu/naive", &fen_dnn_DnnRoutineCB_DecodeSsdCpuNaive},
    {"decode_yolov3", "cpu/naive", &fen_dnn_DnnRoutineCB_DecodeYolov3CpuNaive},
    {"decode_yolov4", "cpu/naive", &fen_dnn_DnnRoutineCB_DecodeYolov4CpuNaive},
    {"dense", "cpu/naive", &fen_dnn_DnnRoutineCB_DenseCpuNaive},
    {"dense", "cpu:qint8:pt_sym,pt_asym,pc_sym,pc_asym,/naive", &fen_dnn_DnnRoutineCB_DenseCpuQint8},
    {"depth_to_space", "cpu/naive", &fen_dnn_DnnRoutineCB_DepthToSpaceCpuNaive},
    {"depthwise_conv2", "cpu/naive", &fen_dnn_DnnRoutineCB_DepthwiseConv2CpuNaive},
    {"depthwise_conv2", "cpu:chf/naive", &fen_dnn_DnnRoutineCB_DepthwiseConv2CpuChfNaive},
    {"depthwise_conv2", "cpu:qint8:pc_sym,pc_asym,/naive", &fen_dnn_DnnRoutineCB_DepthwiseConv2CpuQint8PCNaive},
    {"depthwise_conv2", "cpu:qint8:pt_sym,pt_asym/naive", &fen_dnn_DnnRoutineCB_DepthwiseConv2CpuQint8PTNaive},
    {"div", "cpu/bcast", &fen_dnn_DnnRoutineCB_DivCpuBcast},
    {"div", "cpu/naive", &fen_dnn_DnnRoutineCB_DivCpuNaive},
    {"dropout", "cpu:" kAllDTypes ":chf,chl/naive", &fen_dnn_DnnRoutineCB_PassCpuNaive},
    {"elu", "cpu:chf,chl/naive", &fen_dnn_DnnRoutineCB_EluCpuNaive},
    {"equal", "cpu/bcast", &fen_dnn_DnnRoutineCB_EqualCpuBcast},
    {"equal", "cpu/naive", &fen_dnn_DnnRoutineCB_EqualCpuNaive},
    {"exp", "cpu:chf,chl/naive", &fen_dnn_DnnRoutineCB_ExpCpuNaive},
    {"fast_guided_filter", "cpu/naive", &fen_dnn_DnnRoutineCB_FastGuidedFilterCpuNaive},
    {"fast_guided_filter_regression", "cpu/naive", &fen_dnn_DnnRoutineCB_FastGuidedFilterRegressionCpuNaive},
    {"floor", "cpu/naive", &fen_dnn_DnnRoutineCB_FloorCpuNaive},
    {"gather", "cpu/naive", &fen_dnn_DnnRoutineCB_GatherCpuNaive},
    {"global_average_pool", "cpu/naive", &fen_dnn_DnnRoutineCB_GlobalAveragePoolCpuNaive},
    {"global_max_pool", "cpu/naive", &fen_dnn_DnnRoutineCB_GlobalMaxPoolCpuNaive},
    {"greater", "cpu/bcast", &fen_dnn_DnnRoutineCB_GreaterCpuBcast},
    {"greater", "cpu/naive", &fen_dnn_DnnRoutineCB_GreaterCpuNaive},
    {"instance_norm", "cpu/naive", &fen_dnn_DnnRoutineCB_InstanceNormCpuNaive},
    {"leaky_relu", "cpu:chf,chl/naive", &fen_dnn_DnnRoutineCB_LeakyReluCpuNaive},
    {"lrn", "cpu:chf,chl/naive", &fen_dnn_DnnRoutineCB_LRNCpuNaive},
    {"lrn", "cpu/within_ch_naive", &fen_dnn_DnnRoutineCB_LRNWithinChCpuNaive},
    {"lstm", "cpu/naive", &fen_dnn_DnnRoutineCB_LSTMCpuNaive},
    {"madd", "cpu/naive", &fen_dnn_DnnRoutineCB_MaddCpuNaive},
    {"max_pool2", "cpu/naive", &fen_dnn_DnnRoutineCB_MaxPool2CpuNaive},
    {"max_pool2", "cpu:chf/naive", &fen_dnn_DnnRoutineCB_MaxPool2CpuChfNaive},
    {"max_pool2", "cpu:qint8/naive", &fen_dnn_DnnRoutineCB_MaxPool2CpuQint8Naive},
    {"mean", "cpu/naive", &fen_dnn_DnnRoutineCB_MeanCpuNaive},
    {"mul", "cpu/bcast", &fen_dnn_DnnRoutineCB_MulCpuBcast},
    {"mul", "cpu/naive", &fen_dnn_DnnRoutineCB_MulCpuNaive},
    {"normalize", "cpu/naive", &fen_dnn_DnnRoutineCB_NormalizeCpuNaive},
    {"not", "cpu/naive", &fen_dnn_DnnRoutineCB_NotCpuNaive},
    {"padding2", "cpu/naive", &fen_dnn_DnnRoutineCB_Padding2CpuNaive},
    {"pass", "cpu:" kAllDTypes ":chf,chl/naive", &fen_dnn_DnnRoutineCB_PassCpuNaive},
    {"permute", "cpu/naive", &fen_dnn_DnnRoutineCB_PermuteCpuNaive},
    {"pow", "cpu/bcast", &fen_dnn_DnnRoutineCB_PowCpuBcast},
    {"pow", "cpu:chf,chl/naive/1input", &fen_dnn_DnnRoutineCB_Pow1InputCpuNaive},
    {"pow", "cpu:chf,chl/naive/2inputs", &fen_dnn_DnnRoutineCB_Pow2InputsCpuNaive},
    {"prelu", "cpu/naive", &fen_dnn_DnnRoutineCB_PreluCpuNaive},
    {"priorbox", "cpu/naive", &fen_dnn_DnnRoutineCB_PriorBoxCpuNaive},
    {"proposal", "cpu/naive", &fen_dnn_DnnRoutineCB_ProposalCpuNaive},
    {"relu", "cpu:chf,chl/naive", &fen_dnn_DnnRoutineCB_ReluCpuNaive},
    {"reshape", "cpu:" kAllDTypes "/naive,", &fen_dnn_DnnRoutineCB_ReshapeCpuNaive},
    {"resize", "cpu/naive", &fen_dnn_DnnRoutineCB_ResizeCpuNaive},
    {"roi_pool", "cpu/naive", &fen_dnn_DnnRoutineCB_RoiPoolCpuNaive},
    {"rotate", "cpu/naive", &fen_dnn_DnnRoutineCB_RotateCpuNaive},
    {"rsqrt", "cpu/naive", &fen_dnn_DnnRoutineCB_RsqrtCpuNaive},
    {"separable_conv2", "cpu:chf,chl/naive", &fen_dnn_DnnRoutineCB_SeparableConv2CpuNaive},
    {"shape", "cpu/naive", &fen_dnn_DnnRoutineCB_ShapeCpuNaive},
    {"sigmoid", "cpu:chf,chl/naive", &fen_dnn_DnnRoutineCB_SigmoidCpuNaive},
    {"sin", "cpu/naive", &fen_dnn_DnnRoutineCB_SinCpuNaive},
    {"sink", "cpu/naive", &fen_dnn_DnnRoutineCB_NullCpuNaive},
    {"slice", "cpu/naive", &fen_dnn_DnnRoutineCB_SliceCpuNaive},
    {"softmax", "cpu/naive", &fen_dnn_DnnRoutineCB_SoftmaxCpuNaive},
    {"softplus", "cpu/naive", &fen_dnn_DnnRoutineCB_SoftplusCpuNaive},
    {"source", "cpu/naive", &fen_dnn_DnnRoutineCB_NullCpuNaive},
    {"space_to_depth", "cpu/naive", &fen_dnn_DnnRoutineCB_SpaceToDepthCpuNaive},
    {"split", "cpu/naive", &fen_dnn_DnnRoutineCB_SplitCpuNaive},
    {"sqrt", "cpu/naive", &fen_dnn_DnnRoutineCB_SqrtCpuNaive},
    {"sub", "cpu/bcast", &fen_dnn_DnnRoutineCB_SubCpuBcast},
    {"sub", "cpu/naive", &fen_dnn_DnnRoutineCB_SubCpuNaive},
    {"sum", "cpu/naive", &fen_dnn_DnnRoutineCB_SumCpuNaive},
    {"tanh", "cpu/naive", &fen_dnn_DnnRoutineCB_TanhCpuNaive},
    {"transpose", "cpu:" kAllDTypes ":chf,chl/naive", &fen_dnn_DnnRoutineCB_TransposeCpuNaive},
    {"unpool2", "cpu/naive", &fen_dnn_DnnRoutineCB_Unpool2CpuNaive},
    {"wg2conv", "cpu/naive", &fen_dnn_DnnRoutineCB_Wg2convCpuNaive},
    {"wg2dec", "cpu/naive", &fen_dnn_DnnRoutineCB_Wg2decCpuNaive},
    {"wg2enc", "cpu/naive", &fen_dnn_DnnRoutineCB_Wg2encCpuNaive},
    {"where", "cpu/naive", &fen_dnn_DnnRoutineCB_WhereCpuNaive},
    {"zero_padding2", "cpu/naive", &fen_dnn_DnnRoutineCB_ZeroPadding2CpuNaive},
    {"adapt", "cpu", &fen_dnn_DnnRoutineCB_AdaptCpu},
    {"concat", "cpu:float32,float16", &fen_dnn_DnnRoutineCB_ConcatCpu},
    {"conv2", "cpu/wg2", &fen_dnn_DnnRoutineCB_Conv2CpuWg2},
    {"dense", "cpu:qint8:pt_sym,pt_asym,pc_sym,pc_asym,", &fen_dnn_DnnRoutineCB_DenseCpuQint8},
    {"sync", "cpu:" kAllDTypes ":chf,chl", &fen_dnn_DnnRoutineCB_SyncCpu},
    {"transpose", "cpu:" kAllDTypes ":chf,chl", &fen_dnn_DnnRoutineCB_TransposeCpu},
};

#undef kAllDTypes

const char *const kRoutineSchemas[] = {"cpu", "cpu:qint8"};

// The nested-net executor, registered last.
const RoutineRow kComplexRoutine = {"complex", "cpu/naive,fast", &fen_dnn_DnnRoutineCB_DnnExecutorCortexel};

// Expands the comma lists of desc field by field: each field of the text
// (between the separators ':', '/' and '#') may hold a list; every
// combination is one descriptor. fn is called with each expanded text.
template <typename Fn>
fen_dnn_Result expand(const char *desc, Fn fn) {
  // Split into fields, remembering the separator before each.
  enum { kMaxFields = 8, kMaxItems = 16, kMaxText = 256 };
  struct Field {
    char sep;
    const char *items[kMaxItems];
    int lens[kMaxItems];
    int count;
  } fields[kMaxFields];
  int nf = 0;
  const char *s = desc;
  char sep = 0;
  for (;;) {
    if (nf == kMaxFields) return FEN_DNN_ERROR_PARAM;
    Field &f = fields[nf++];
    f.sep = sep;
    f.count = 0;
    const char *start = s;
    for (;; ++s) {
      if (*s == ',' || *s == ':' || *s == '/' || *s == '#' || !*s) {
        if (f.count == kMaxItems) return FEN_DNN_ERROR_PARAM;
        f.items[f.count] = start;
        f.lens[f.count++] = (int)(s - start);
        if (*s != ',') break;
        start = s + 1;
      }
    }
    if (!*s) break;
    sep = *s++;
  }
  int idx[kMaxFields] = {0};
  fen_dnn_Result ret = FEN_DNN_OK;
  for (;;) {
    char text[kMaxText];
    size_t n = 0;
    for (int i = 0; i < nf; ++i) {
      const Field &f = fields[i];
      if (n + 2 + (size_t)f.lens[idx[i]] >= sizeof text) return ret | FEN_DNN_ERROR_PARAM;
      if (f.sep) text[n++] = f.sep;
      memcpy(text + n, f.items[idx[i]], (size_t)f.lens[idx[i]]);
      n += (size_t)f.lens[idx[i]];
    }
    text[n] = 0;
    ret |= fn(text);
    int i = nf - 1;
    while (i >= 0 && ++idx[i] == fields[i].count) idx[i--] = 0;
    if (i < 0) break;
  }
  return ret;
}

}  // namespace

fen_dnn_Result fen_dnn_DnnForward_clear(fen_dnn_DnnForward *forward) {
  if (!forward) return FEN_DNN_ERROR_PARAM;
  memset(forward, 0, sizeof(*forward));
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnForward_append(fen_dnn_DnnForward *forward, const char *name, fen_dnn_DnnTaskFn fn, void *arg,
                                         int32_t task_num) {
  if (!forward) return FEN_DNN_ERROR_PARAM;
  if (forward->num < 0 || forward->num >= FEN_DNN_FORWARD_STAGES) return FEN_DNN_ERROR_STATE;
  int32_t k = forward->num++;
  forward->names[k] = name;
  forward->fns[k] = fn;
  forward->args[k] = arg;
  forward->task_nums[k] = task_num;
  forward->fns2[k] = NULL;
  forward->args2[k] = NULL;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_Dnn_static_installLayerCB(fen_dnn_Env *env, const char *type, const fen_dnn_DnnLayerCB *cb) {
  if (!env || !type || !cb) return FEN_DNN_ERROR_PARAM;
  fen_dnn_Result ret = FEN_DNN_OK;
  char key[256], descs[256];
  do {
    if (!formKey(key, sizeof key, "DnnLayerCB_%s", type) || !formKey(descs, sizeof descs, "DnnRoutineDescs_%s", type)) {
      ret = FEN_DNN_ERROR_PARAM;
      break;
    }
    if (fen_dnn_Env_find(env, key)) {
      logError(env, __LINE__, "fen_dnn_Dnn_static_installLayerCB(): '%s' is already installed.\n", type);
      ret = FEN_DNN_ERROR_STATE;
      break;
    }
    fen_dnn_Texts *types = findOrCreateList(env, FEN_DNN_DNN_LAYER_TYPES_KEY);
    fen_dnn_DnnLayerCB *copy = (fen_dnn_DnnLayerCB *)fen_dnn_Env_allocAndInsert(env, key, sizeof(fen_dnn_DnnLayerCB), 1);
    if (!types || !copy || !findOrCreateList(env, descs)) {
      if (copy) fen_dnn_Env_erase(env, key);
      ret = FEN_DNN_ERROR_MALLOC;
      break;
    }
    *copy = *cb;
    ret = fen_dnn_Texts_insertN(types, type, (int32_t)strlen(type), types->length);
    if (ret) {
      fen_dnn_Env_erase(env, key);
      fen_dnn_Env_erase(env, descs);
    }
  } while (0);
  if (ret) logError(env, __LINE__, "fen_dnn_DnninstallDnnLayerCB(): failed to install '%s'.\n", type);
  return ret;
}

const fen_dnn_DnnLayerCB *fen_dnn_Dnn_static_findLayerCB(fen_dnn_Env *env, const char *type) {
  char key[256];
  if (!env || !type || !formKey(key, sizeof key, "DnnLayerCB_%s", type)) return NULL;
  return (const fen_dnn_DnnLayerCB *)fen_dnn_Env_find(env, key);
}

const fen_dnn_Texts *fen_dnn_Dnn_static_getRoutineDescs(fen_dnn_Env *env, const char *type) {
  char key[256];
  if (!env || !type || !formKey(key, sizeof key, "DnnRoutineDescs_%s", type)) return NULL;
  return (const fen_dnn_Texts *)fen_dnn_Env_find(env, key);
}

fen_dnn_Result fen_dnn_Dnn_static_installRoutineCB(fen_dnn_Env *env, const char *type, const char *desc,
                                                   const fen_dnn_DnnRoutineCB *cb) {
  if (!env || !type || !desc || !cb) return FEN_DNN_ERROR_PARAM;
  fen_dnn_Texts *descs = (fen_dnn_Texts *)fen_dnn_Dnn_static_getRoutineDescs(env, type);
  if (!descs) {
    logError(env, __LINE__, "fen_dnn_Dnn_static_installRoutineCB(): layer '%s' is not installed.\n", type);
    return FEN_DNN_ERROR_STATE;
  }
  if (!fen_dnn_Env_find(env, FEN_DNN_DNN_ROUTINE_SCHEMAS_KEY)) {
    logError(env, __LINE__, "No routine schemas.\n", NULL);
    return FEN_DNN_ERROR_STATE;
  }
  fen_dnn_String canon;
  fen_dnn_construct_String(&canon, env);
  fen_dnn_Result ret = expand(desc, [&](const char *one) -> fen_dnn_Result {
    fen_dnn_DnnRoutineDesc d;
    fen_dnn_Result r = fen_dnn_DnnRoutineDesc_fromText(&d, one);
    fen_dnn_String_setN(&canon, "", 0);
    r |= r ? FEN_DNN_OK : fen_dnn_DnnRoutineDesc_toText(&d, &canon);
    if (r) return r;
    const char *text = fen_dnn_String_getText(&canon);
    char key[320];
    if (!formKey(key, sizeof key, "DnnRoutineCB_%s_%s", type, text)) return FEN_DNN_ERROR_PARAM;
    if (fen_dnn_Env_find(env, key)) {
      logError(env, __LINE__, "fen_dnn_Dnn_static_installRoutineCB(): '%s' is already installed for layer '%s'.\n", text,
               type);
      return FEN_DNN_ERROR_STATE;
    }
    fen_dnn_DnnRoutineCB *copy = (fen_dnn_DnnRoutineCB *)fen_dnn_Env_allocAndInsert(env, key, sizeof(fen_dnn_DnnRoutineCB), 1);
    if (!copy || fen_dnn_Texts_insertN(descs, text, (int32_t)strlen(text), descs->length)) {
      if (copy) fen_dnn_Env_erase(env, key);
      logError(env, __LINE__, "fen_dnn_Dnn_static_installRoutineCB(): malloc error.\n", NULL);
      return FEN_DNN_ERROR_MALLOC;
    }
    *copy = *cb;
    return FEN_DNN_OK;
  });
  fen_dnn_String_cleanup(&canon);
  return ret;
}

const fen_dnn_DnnRoutineCB *fen_dnn_Dnn_static_findRoutineCB(fen_dnn_Env *env, const char *type, const char *canonical_desc) {
  char key[320];
  if (!env || !type || !canonical_desc || !formKey(key, sizeof key, "DnnRoutineCB_%s_%s", type, canonical_desc)) return NULL;
  return (const fen_dnn_DnnRoutineCB *)fen_dnn_Env_find(env, key);
}

fen_dnn_Result fen_dnn_Dnn_static_installRoutineSchema(fen_dnn_Env *env, const char *schema) {
  if (!env || !schema) return FEN_DNN_ERROR_PARAM;
  fen_dnn_Texts *schemas = findOrCreateList(env, FEN_DNN_DNN_ROUTINE_SCHEMAS_KEY);
  if (!schemas) return FEN_DNN_ERROR_MALLOC;
  if (fen_dnn_Texts_find(schemas, schema) >= 0) return FEN_DNN_OK;
  return fen_dnn_Texts_insertN(schemas, schema, (int32_t)strlen(schema), schemas->length);
}

fen_dnn_Result fen_dnn_Dnn_static_getRoutineParamsRecipe(fen_dnn_Env *env, const char *type, const char *desc,
                                                        fen_dnn_String *out) {
  if (!out) return FEN_DNN_ERROR_PARAM;
  const fen_dnn_DnnRoutineCB *cb = fen_dnn_Dnn_static_findRoutineCB(env, type, desc);
  if (!cb) return FEN_DNN_ERROR_PARAM;
  void *object = cb->create ? cb->create(env) : NULL;
  const char *recipe = (object && cb->getParamsRecipe) ? cb->getParamsRecipe(object) : NULL;
  fen_dnn_Result ret = fen_dnn_String_setN(out, recipe && *recipe ? recipe : "{}", (int32_t)strlen(recipe && *recipe ? recipe : "{}"));
  if (object && cb->destroy) ret |= cb->destroy(env, object);
  return ret;
}

fen_dnn_Result fen_dnn_init_Dnn(fen_dnn_Env *env) {
  if (!env) return FEN_DNN_ERROR_PARAM;
  if (fen_dnn_Env_find(env, FEN_DNN_DNN_INITIALIZED_KEY)) return FEN_DNN_OK;
  fen_dnn_Result ret = FEN_DNN_OK;
  // The schema list exists from the start, so routines can register before
  // the schemas themselves are recorded.
  if (!findOrCreateList(env, FEN_DNN_DNN_ROUTINE_SCHEMAS_KEY)) return FEN_DNN_ERROR_MALLOC;
  for (const LayerTypeRow &row : kLayerTypes) {
    if (row.cb) ret |= fen_dnn_Dnn_static_installLayerCB(env, row.name, row.cb);
    if (row.cb && row.entity_net_hook) ret |= fen_dnn_Dnn_static_installEntityNetHook(env, row.name, row.entity_net_hook);
  }
  for (const RoutineRow &row : kRoutines) {
    if (row.cb) ret |= fen_dnn_Dnn_static_installRoutineCB(env, row.type, row.desc, row.cb);
  }
  for (const char *schema : kRoutineSchemas) ret |= fen_dnn_Dnn_static_installRoutineSchema(env, schema);
#if FEN_DNN_NEON_ROUTINES
  ret |= fen_dnn_install_DnnNeon(env);
#endif
  if (kComplexRoutine.cb) ret |= fen_dnn_Dnn_static_installRoutineCB(env, kComplexRoutine.type, kComplexRoutine.desc, kComplexRoutine.cb);
  if (!fen_dnn_Env_allocAndInsert(env, FEN_DNN_DNN_INITIALIZED_KEY, 1, 1)) ret |= FEN_DNN_ERROR_MALLOC;
  return ret;
}

// The layer-type names in registration order, for tests and tools.
FEN_DNN_API int32_t fen_dnn_Dnn_static_getLayerTypeOrder(const char **names, int32_t max) {
  int32_t n = (int32_t)(sizeof kLayerTypes / sizeof kLayerTypes[0]);
  for (int32_t i = 0; names && i < n && i < max; ++i) names[i] = kLayerTypes[i].name;
  return n;
}

int32_t fen_dnn_Dnn_static_getRoutineOrder(const char **types, const char **descs, int32_t max) {
  const int32_t portable = (int32_t)(sizeof kRoutines / sizeof kRoutines[0]);
  for (int32_t i = 0; i <= portable && i < max; ++i) {
    const RoutineRow &row = i < portable ? kRoutines[i] : kComplexRoutine;
    if (types) types[i] = row.type;
    if (descs) descs[i] = row.desc;
  }
  return portable + 1;
}

fen_dnn_Result fen_dnn_Dnn_static_installEntityNetHook(fen_dnn_Env *env, const char *type, fen_dnn_DnnEntityNetHook hook) {
  char key[256];
  if (!env || !type || !hook || !formKey(key, sizeof key, "DnnEntityNetHook_%s", type)) return FEN_DNN_ERROR_PARAM;
  if (!fen_dnn_Dnn_static_findLayerCB(env, type)) {
    logError(env, __LINE__, "fen_dnn_Dnn_static_installEntityNetHook(): layer '%s' is not installed.\n", type);
    return FEN_DNN_ERROR_STATE;
  }
  fen_dnn_DnnEntityNetHook *slot =
      (fen_dnn_DnnEntityNetHook *)fen_dnn_Env_allocAndInsert(env, key, sizeof(fen_dnn_DnnEntityNetHook), 1);
  FEN_DNN_CHECK_RETURN(env, NULL == slot, FEN_DNN_ERROR_MALLOC);
  *slot = hook;
  return FEN_DNN_OK;
}

fen_dnn_DnnEntityNetHook fen_dnn_Dnn_static_findEntityNetHook(fen_dnn_Env *env, const char *type) {
  char key[256];
  if (!env || !type || !formKey(key, sizeof key, "DnnEntityNetHook_%s", type)) return NULL;
  const fen_dnn_DnnEntityNetHook *slot = (const fen_dnn_DnnEntityNetHook *)fen_dnn_Env_find(env, key);
  return slot ? *slot : NULL;
}
