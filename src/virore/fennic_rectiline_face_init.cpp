// Initialisation of the face correction interface: the state in the work
// buffer, the nested lens correction, the radial model, the mesh engine, the
// worker pool and the two networks.
#include <math.h>
#include <stdio.h>
#include <string.h>
#if defined(__linux__)
#include <sched.h>
#endif

#include "fen_check.h"
#include "fen_dnn_dnn.h"
#include "fen_dnn_dnn_io.h"
#include "fen_dnn_dnn_plan.h"
#include "fen_dnn_dnn_recipe.h"
#include "fen_dnn_stream.h"
#include "fen_face_models.h"
#include "fen_libc.h"
#include "fen_rectiline_face_state.h"

namespace {

// The pool's four workers go to CPUs 4 to 7.
constexpr fen_Int32 kPoolWorkers = 4;
constexpr fen_Uint32 kPoolCpus = 0xF0;

// The CPUs of kPoolCpus this process may run on. A machine (or a process
// restricted by its parent) without them gets an unpinned pool rather than
// workers that try to pin themselves before every task.
fen_Uint32 poolAffinity() {
#if defined(__linux__)
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 0;
  fen_Uint32 mask = 0;
  for (int cpu = 0; cpu < 32; ++cpu)
    if ((kPoolCpus >> cpu & 1) != 0 && CPU_ISSET(cpu, &allowed)) mask |= 1u << cpu;
  return mask;
#else
  return kPoolCpus;
#endif
}

const struct {
  fen_Int32 loop_max;
  fen_Int32 target_nodes;
} kQuality[3] = {{10, 7000}, {15, 10000}, {20, 13000}};

void printLine(void *, const char *text) { fputs(text, stdout); }

// The bytes of one network (and its recipe) and the arena it gets.
struct NetworkSource {
  const void *model;
  fen_Int32 model_size;
  fen_Int32 heap_size;
  const void *recipe;
  fen_Int32 recipe_size;
};

// Routine descriptor of a network and whether it goes to the chained nets'
// parse-ordered layers (else to the listed nets' layers).
const char *routineDesc(fen_Int32 k, fen_Int32 accelerator, bool *chained) {
  static const char *const kChained[3] = {"cpu/faster/zqa", "cpu/faster/zqp", "cpu/faster/zqn"};
  *chained = false;
  if (k == FEN_RECTILINE_FACE_DETECTION || accelerator == 0) return "cpu/fast";
  if (accelerator >= 1 && accelerator <= 3) {
    *chained = true;
    return kChained[accelerator - 1];
  }
  return "cpu/naive";
}

fen_dnn_Result setDescs(const fen_dnn_Array *nets, bool parsed, const char *desc) {
  fen_dnn_Result ret = FEN_DNN_OK;
  for (int32_t n = 0; n < nets->length; ++n) {
    const fen_dnn_DnnNet *net = (const fen_dnn_DnnNet *)nets->items[n];
    const fen_dnn_Array *layers = parsed ? &net->parsed_layers : &net->layers;
    for (int32_t i = 0; i < layers->length; ++i)
      ret |= fen_dnn_DnnLayer_setRoutineDesc((fen_dnn_DnnLayer *)layers->items[i], desc);
  }
  return ret;
}

// Reads a box file held in memory with reader(stream).
template <typename Reader>
fen_dnn_Result readBytes(fen_dnn_Env *env, const void *bytes, fen_Int32 size, Reader reader) {
  fen_dnn_ByteArray array;
  fen_dnn_IStreamByteArray stream;
  fen_dnn_Result ret = fen_dnn_construct_ByteArray(&array, env);
  ret |= fen_dnn_construct_IStreamByteArray(&stream, env);
  if (ret == FEN_DNN_OK) {
    // The bytes are borrowed as the array's block, then sized.
    ret |= fen_dnn_ByteArray_init(&array, size, (void *)bytes);
    ret |= fen_dnn_ByteArray_resize(&array, size);
    ret |= fen_dnn_IStreamByteArray_open(&stream, &array);
    if (ret == FEN_DNN_OK) ret |= reader(&stream.base);
    ret |= fen_dnn_IStreamByteArray_close(&stream);
  }
  (void)fen_dnn_IStreamByteArray_cleanup(&stream);
  (void)fen_dnn_ByteArray_cleanup(&array);
  return ret;
}

// The input the frame path fills and the output it reads have the shapes
// it relies on: segmentation N x S x S x 3 float32 in, N x S x S x C
// (C >= 2) float32 out; detection a float32 output of six-float records.
bool shapesUsable(fen_dnn_Dnn *dnn, fen_Int32 k) {
  if (dnn->input_layers.length < 1 || dnn->output_layers.length < 1) return false;
  const fen_dnn_Tensor *in = fen_dnn_DnnLayer_getOutput((fen_dnn_DnnLayer *)dnn->input_layers.items[0], 0);
  const fen_dnn_Tensor *out = fen_dnn_DnnLayer_getInput((fen_dnn_DnnLayer *)dnn->output_layers.items[0], 0);
  if (in == NULL || out == NULL || out->dtype != FEN_DNN_DTYPE_FLOAT32 || in->rank != 4 || in->shape[3] != 3)
    return false;
  if (k == FEN_RECTILINE_FACE_DETECTION) return out->num >= 6;
  return in->dtype == FEN_DNN_DTYPE_FLOAT32 && in->shape[1] == in->shape[2] && out->rank == 4 &&
         out->shape[1] == out->shape[2] && out->shape[2] == in->shape[2] && out->shape[3] >= 2;
}

// Loads, tunes, describes and compiles network k. FEN_OK or FEN_ERROR.
fen_Result loadNetwork(fen_RectilineFaceState *s, fen_Int32 k, const NetworkSource &src) {
  fen_RectilineFaceNetwork *net = &s->nets[k];
  if (src.model == NULL || src.model_size <= 0 || src.heap_size <= 0) return FEN_ERROR;  // nothing to load
  net->block = fen_Heap2_malloc(&s->env.heap, (fen_Uint32)src.heap_size);
  if (net->block == NULL) return FEN_ERROR;
  net->env = fen_dnn_create_Env(net->block, src.heap_size);
  if (net->env == NULL || !net->env->valid) return FEN_ERROR;
  net->env->line_sink = printLine;
  if (net->env->message_sink == NULL) net->env->message_sink = printLine;
  fen_dnn_Result ret = fen_dnn_init_Dnn(net->env);
  net->dnn = FEN_DNN_CREATE_ARRAY(net->env, Dnn, 1);
  if (ret != FEN_DNN_OK || net->dnn == NULL) return FEN_ERROR;
  fen_dnn_Dnn *dnn = net->dnn;
  ret |= readBytes(net->env, src.model, src.model_size,
                   [&](fen_dnn_IStream *in) { return fen_dnn_Dnn_read(dnn, in, NULL, 0, 0); });
  if (ret == FEN_DNN_OK && src.recipe != NULL) {
    fen_dnn_DnnRecipe recipe;
    ret |= fen_dnn_construct_DnnRecipe(&recipe, net->env);
    ret |= readBytes(net->env, src.recipe, src.recipe_size,
                     [&](fen_dnn_IStream *in) { return fen_dnn_DnnRecipe_read(&recipe, in, NULL, 0); });
    if (ret == FEN_DNN_OK) ret |= fen_dnn_Dnn_tune(dnn, &recipe);
    (void)fen_dnn_DnnRecipe_cleanup(&recipe);
  }
  if (ret == FEN_DNN_OK) {
    ret |= fen_dnn_Dnn_setThreadNum(dnn, 0);
    bool chained = false;
    const char *desc = routineDesc(k, s->accelerator, &chained);
    if (chained) {
      ret |= fen_dnn_Dnn_chain(dnn);
      ret |= setDescs(&dnn->chained_nets, true, desc);
    } else {
      ret |= setDescs(&dnn->nets, false, desc);
    }
    ret |= fen_dnn_Dnn_compile(dnn);
  }
  if (ret != FEN_DNN_OK || !shapesUsable(dnn, k)) return FEN_ERROR;
  net->input_width = fen_dnn_DnnLayer_getOutput((fen_dnn_DnnLayer *)dnn->input_layers.items[0], 0)->shape[2];
  net->output_width = fen_dnn_DnnLayer_getInput((fen_dnn_DnnLayer *)dnn->output_layers.items[0], 0)->shape[2];
  return FEN_OK;
}

// Where network k comes from: the option block, else the embedded networks
// (segmentation: zqx_hq for accelerators 1 to 3, cpu_hq with its recipe for
// 0, none above 3; detection: cpu_hq with its recipe). An empty source
// fails the load.
NetworkSource sourceOf(fen_RectilineFaceState *s, fen_Int32 k, const fennic_RectilineFaceDnnOption *option) {
  NetworkSource src = {};
  fen_RectilineFaceNetwork *net = &s->nets[k];
  if (option->model[k] != NULL) {
    src.model = option->model[k];
    src.model_size = option->model_size[k];
    src.heap_size = option->heap_size[k];
    net->keep_aspect = option->keep_aspect_ratio[k];
    net->model_type = option->model_type[k];
  } else if (k == FEN_RECTILINE_FACE_DETECTION) {
    src = {fen_DetectionModelV5_cpu_hq_getModelPtr(), fen_DetectionModelV5_cpu_hq_getModelSize(),
           fen_DetectionModelV5_cpu_hq_getHeapSize(), fen_DetectionModelV5_cpu_hq_getRecipePtr_arm_cpu(),
           fen_DetectionModelV5_cpu_hq_getRecipeSize_arm_cpu()};
    net->keep_aspect = fen_DetectionModelV5_cpu_hq_getKeepAspectRatio();
  } else if (s->accelerator >= 1 && s->accelerator <= 3) {
    src = {fen_DefocusFaceDnnModelV5_zqx_hq_getModelPtr(), fen_DefocusFaceDnnModelV5_zqx_hq_getModelSize(),
           fen_DefocusFaceDnnModelV5_zqx_hq_getHeapSize(), fen_DefocusFaceDnnModelV5_zqx_hq_getRecipePtr_arm_cpu(),
           fen_DefocusFaceDnnModelV5_zqx_hq_getRecipeSize_arm_cpu()};
    net->keep_aspect = fen_DefocusFaceDnnModelV5_zqx_hq_getKeepAspectRatio();
    net->model_type = fen_DefocusFaceDnnModelV5_zqx_hq_getModelType();
  } else if (s->accelerator == 0) {
    src = {fen_DefocusFaceDnnModelV5_cpu_hq_getModelPtr(), fen_DefocusFaceDnnModelV5_cpu_hq_getModelSize(),
           fen_DefocusFaceDnnModelV5_cpu_hq_getHeapSize(), fen_DefocusFaceDnnModelV5_cpu_hq_getRecipePtr_arm_cpu(),
           fen_DefocusFaceDnnModelV5_cpu_hq_getRecipeSize_arm_cpu()};
    net->keep_aspect = fen_DefocusFaceDnnModelV5_cpu_hq_getKeepAspectRatio();
    net->model_type = fen_DefocusFaceDnnModelV5_cpu_hq_getModelType();
  }
  return src;
}

// Imaging objects, the pool and the engine, bound to the arena.
fen_Result buildObjects(fen_RectilineFaceState *s) {
  fen_Result ret = FEN_OK;
  ret |= fen_construct_Image(&s->input, &s->env);
  ret |= fen_construct_Pel(&s->pel, &s->env);
  s->pel.params.num_cores = kPoolWorkers;
  s->pel.params.affinity_mask = poolAffinity();
  ret |= fen_construct_ImageProc(&s->improc, &s->env);
  ret |= fen_construct_ImageProc2(&s->improc2, &s->env);
  ret |= fen_Pel_init(&s->pel);
  ret |= fen_ImageProc_init(&s->improc);
  ret |= fen_ImageProc2_init(&s->improc2);
  ret |= fen_ImageProc2_setPel(&s->improc2, &s->pel);
  ret |= fen_construct_VIRore(&s->engine, &s->env);
  ret |= fen_VIRore_setPel(&s->engine, &s->pel);
  return ret;
}

// The nested lens correction over its own arena block, started.
fen_Result buildNested(fen_RectilineFaceState *s, const fennic_RectilineFaceParams *params) {
  fennic_RectilineParams nested;
  fen_RectilineFace_nestedParams(&nested, params);
  const fen_Int32 n = fennic_Rectiline_getBufferSize(&nested);
  if (n <= 0) return FEN_ERROR;
  s->nested_block = fen_Heap2_malloc(&s->env.heap, (fen_Uint32)n);
  if (s->nested_block == NULL) return FEN_ERROR;
  fen_Result ret = fennic_Rectiline_initialize(&s->nested, s->nested_block, n, &nested);
  if (ret == FEN_OK && params->distortion.mode == 2)
    ret = fennic_Rectiline_setInputCenter(&s->nested, params->distortion.center_x, params->distortion.center_y);
  if (ret == FEN_OK) ret = fennic_Rectiline_start(&s->nested);
  s->nested_started = ret == FEN_OK;
  return ret == FEN_OK ? FEN_OK : FEN_ERROR;
}

// The radial model of the engine's distortion functions.
fen_Result buildRadial(fen_RectilineFaceState *s, const fennic_RectilineFaceParams *params) {
  const fennic_RectilineFaceDistortionParam &d = params->distortion;
  if (d.mode != params->inverse_distortion.mode || (d.mode != 0 && d.mode != 2)) return FEN_ERROR;
  fen_RectilineFaceRadialModel *m = &s->radial;
  FEN_COPY_BYTES(m->k, d.coef, sizeof m->k);
  FEN_COPY_BYTES(m->c, params->inverse_distortion.coef, sizeof m->c);
  m->center_x = d.mode == 2 ? d.center_x : params->width / 2.0;
  m->center_y = d.mode == 2 ? d.center_y : params->height / 2.0;
  m->R = 0.5 * hypot((double)params->width, (double)params->height);
  m->strength = 1.0;
  m->table = (double *)fen_Heap2_malloc(&s->env.heap, 2 * FEN_RECTILINE_FACE_TABLE_SIZE * sizeof(double));
  if (m->table == NULL) return FEN_ERROR;
  return fen_RectilineFace_buildRadialTable(m);
}

fen_Result buildEngine(fen_RectilineFaceState *s, const fennic_RectilineFaceParams *params) {
  const fen_Int32 q = params->quality == 0 ? 0 : params->quality == 1 ? 1 : 2;
  s->engine.loop_max = kQuality[q].loop_max;
  s->engine.target_nodes = kQuality[q].target_nodes;
  fen_Result ret = fen_VIRore_setDCFunc(&s->engine, &s->radial, dcfunc_param4, dcfunc_table_inv);
  ret |= fen_VIRore_init(&s->engine, params->width, params->height, params->dfov * s->dfov_adjust);
  return ret;
}

}  // namespace

fen_Result fennic_RectilineFace_initializeWithDnn(fennic_RectilineFace *handle, void *buffer, fen_Int32 size,
                                                  const fennic_RectilineFaceParams *params,
                                                  const fennic_RectilineFaceDnnOption *option) {
  FEN_REQUIRE(params != NULL && option != NULL, FEN_ERROR_PARAM);
  const fen_Int32 format = fen_Image_getImageFormat(params->format);
  FEN_REQUIRE(format == FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR || format == FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR,
              FEN_ERROR_UNSUPPORTED);
  FEN_REQUIRE(handle != NULL && buffer != NULL && size >= 1, FEN_ERROR_PARAM);
  auto sizeValid = [](fen_Int32 v) { return v >= 320 && v <= 8192 && (v & 1) == 0; };
  FEN_REQUIRE(sizeValid(params->width) && sizeValid(params->height) && params->distortion.mode != 1,
              FEN_ERROR_PARAM);
  *handle = NULL;
  // The state is placed at the buffer's first 16-byte boundary.
  const fen_UintPtr head = ((fen_UintPtr)buffer + 15) & ~(fen_UintPtr)15;
  const fen_UintPtr end = (fen_UintPtr)buffer + (fen_UintPtr)size;
  FEN_REQUIRE(head <= end && end - head >= sizeof(fen_RectilineFaceState), FEN_ERROR_SYSCALL);
  fen_RectilineFaceState *s = (fen_RectilineFaceState *)head;
  FEN_ZERO_OBJECT(s);
  FEN_REQUIRE(!FEN_IS_ERROR(fen_construct_Env(&s->env, s + 1, (fen_Uint32)(end - (fen_UintPtr)(s + 1)))),
              FEN_ERROR_SYSCALL);

  fen_Result ret = FEN_OK;
  s->format = format;
  s->width = params->width;
  s->height = params->height;
  s->dfov = params->dfov;
  s->face_weight = params->face_weight < 0 ? 0 : params->face_weight > 20 ? 20 : params->face_weight;
  s->dfov_adjust = 1.1f;
  s->extend[0] = 0.8f;
  s->extend[1] = 1.4f;
  s->extend[2] = 0.8f;
  s->extend[3] = 1.4f;
  s->external_faces = params->use_external_face_rect;
  s->accelerator = params->accelerator;

  FEN_CHECK(ret, buildNested(s, params), L_failed);
  FEN_CHECK(ret, buildObjects(s), L_failed);
  FEN_CHECK(ret, buildRadial(s, params), L_failed);
  FEN_CHECK(ret, buildEngine(s, params), L_failed);
  for (fen_Int32 k = 0; k < 2; ++k) {
    if (k == FEN_RECTILINE_FACE_DETECTION && s->external_faces == 1) break;
    FEN_CHECK(ret, loadNetwork(s, k, sourceOf(s, k, option)), L_failed);
  }

  s->state_word = FEN_RECTILINE_FACE_STATE_WORD;
  s->face_count = 0;
  s->zoom = 1.0f;
  s->initialised = 1;
  s->strength = 1.0;
  s->check_word = (fen_Uint32)(fen_UintPtr)handle ^ FEN_RECTILINE_FACE_CHECK_MASK;
  *handle = s;
  return FEN_OK;

L_failed:
  return fen_RectilineFace_release(s) == FEN_OK ? FEN_ERROR : FEN_ERROR_SYSCALL;
}
