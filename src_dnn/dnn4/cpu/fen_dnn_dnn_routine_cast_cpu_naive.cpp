// CastCpuNaive: dtype conversions through float32, one stage per step.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_cast_cpu_naive"
#include "fen_dnn_dnn_routines_graph.h"

using namespace fen_dnn_routines;

namespace {

typedef fen_dnn_DnnRoutineCastCpuNaive Self;

// The float32 side of a conversion is "temp" when there is one.
fen_dnn_Result intoFloat32(void *object, int32_t, fen_dnn_DnnForwardArg *) {
  Self *self = (Self *)object;
  return fen_dnn_Tensor_cast(self->temp ? self->temp : self->output, FEN_DNN_DTYPE_FLOAT32, self->input);
}
fen_dnn_Result outOfFloat32(void *object, int32_t, fen_dnn_DnnForwardArg *) {
  Self *self = (Self *)object;
  return fen_dnn_Tensor_cast(self->output, self->output->dtype, self->temp ? self->temp : self->input);
}
// The output's quantisation from the range of the values it will hold.
fen_dnn_Result measureQuant(void *object, int32_t, fen_dnn_DnnForwardArg *) {
  Self *self = (Self *)object;
  return fen_dnn_Tensor_calcQuant(self->output, self->temp ? self->temp : self->input);
}
fen_dnn_Result requantise(void *object, int32_t, fen_dnn_DnnForwardArg *) {
  Self *self = (Self *)object;
  return fen_dnn_Tensor_castQint32ToQint8(self->output, self->input);
}

struct Stage {
  int32_t from;
  int32_t to;
  const char *name;
  fen_dnn_DnnTaskFn fn;
};

// Every conversion the routine makes, one stage each.
const Stage kStages[] = {
    {FEN_DNN_DTYPE_UINT8, FEN_DNN_DTYPE_FLOAT32, "uint8_to_float32", intoFloat32},
    {FEN_DNN_DTYPE_INT32, FEN_DNN_DTYPE_FLOAT32, "int32_to_float32", intoFloat32},
    {FEN_DNN_DTYPE_INT64, FEN_DNN_DTYPE_FLOAT32, "int64_to_float32", intoFloat32},
    {FEN_DNN_DTYPE_FLOAT16, FEN_DNN_DTYPE_FLOAT32, "float16_to_float32", intoFloat32},
    {FEN_DNN_DTYPE_QINT8, FEN_DNN_DTYPE_FLOAT32, "qint8_to_float32", intoFloat32},
    {FEN_DNN_DTYPE_FLOAT32, FEN_DNN_DTYPE_UINT8, "float32_to_uint8", outOfFloat32},
    {FEN_DNN_DTYPE_FLOAT32, FEN_DNN_DTYPE_INT32, "float32_to_int32", outOfFloat32},
    {FEN_DNN_DTYPE_FLOAT32, FEN_DNN_DTYPE_INT64, "float32_to_int64", outOfFloat32},
    {FEN_DNN_DTYPE_FLOAT32, FEN_DNN_DTYPE_FLOAT16, "float32_to_float16", outOfFloat32},
    {FEN_DNN_DTYPE_FLOAT32, FEN_DNN_DTYPE_QINT8, "float32_to_qint8", outOfFloat32},
    {FEN_DNN_DTYPE_QINT32, FEN_DNN_DTYPE_QINT8, "qint32_to_qint8", requantise},
};

const Stage *findStage(int32_t from, int32_t to) {
  for (const Stage &s : kStages) {
    if (s.from == from && s.to == to) return &s;
  }
  return NULL;
}

fen_dnn_Result appendStage(Self *self, fen_dnn_DnnForward *forward, int32_t from, int32_t to) {
  const Stage *stage = findStage(from, to);
  if (!stage) {
    const bool into = to == FEN_DNN_DTYPE_FLOAT32;
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, into ? "not support cast from %s to float32.\n" : "not support cast from float32 to %s.\n",
                fen_dnn_DTypeToText(into ? from : to));
    return FEN_DNN_ERROR_UNSUPPORTED;
  }
  return fen_dnn_DnnForward_append(forward, stage->name, stage->fn, self, 1);
}

}  // namespace

void *fen_dnn_create_DnnRoutineCastCpuNaive(fen_dnn_Env *env) {
  return fen_dnn_layers::createObject<Self>(env, FEN_DNN_LOG_SOURCE);
}

fen_dnn_Result fen_dnn_destroy_DnnRoutineCastCpuNaive(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineCastCpuNaive_cleanup);
}

fen_dnn_Result fen_dnn_DnnRoutineCastCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine) {
  Self *self = (Self *)object;
  bind(self, routine);
  const fen_dnn_DnnLayer *prev_layer = fen_dnn_DnnLayer_getPrevLayer(self->layer, 0);
  FEN_DNN_CHECK_RETURN(self->env, NULL == prev_layer, FEN_DNN_ERROR_STATE);
  // The producer's output as its routine settled it.
  const fen_dnn_Tensor *in = fen_dnn_DnnLayer_getInput(self->layer, 0);
  const int32_t from = in->dtype, to = self->obj->dtype;
  if (from == to) return fen_dnn_DnnLayer_setInplace(self->layer, 0, 0, 1);
  const bool through_float32 = from != FEN_DNN_DTYPE_FLOAT32 && to != FEN_DNN_DTYPE_FLOAT32 &&
                               !(from == FEN_DNN_DTYPE_QINT32 && to == FEN_DNN_DTYPE_QINT8);
  if (!through_float32) return FEN_DNN_OK;
  self->temp = fen_dnn_DnnLayer_addWork(self->layer, "temp", FEN_DNN_DTYPE_FLOAT32, in->rank, in->shape, 0);
  return self->temp ? FEN_DNN_OK : FEN_DNN_ERROR_MALLOC;
}

fen_dnn_Result fen_dnn_DnnRoutineCastCpuNaive_cleanup(void *object) {
  return cleanupObject<Self>(object);
}

fen_dnn_Result fen_dnn_DnnRoutineCastCpuNaive_compile(void *object, fen_dnn_DnnForward *forward) {
  Self *self = (Self *)object;
  fen_dnn_Result ret = takeBlobs(self->layer, &self->input, &self->output) | fen_dnn_DnnForward_clear(forward);
  if (ret) return ret;
  int32_t from = self->input->dtype;
  const int32_t to = self->output->dtype;
  if (self->temp) {
    ret |= appendStage(self, forward, from, FEN_DNN_DTYPE_FLOAT32);
    from = FEN_DNN_DTYPE_FLOAT32;
  }
  if (ret || from == to) return ret;
  if (from == FEN_DNN_DTYPE_FLOAT32 && to == FEN_DNN_DTYPE_QINT8) {
    // Both bounds known: the quantisation follows from them, no measuring.
    if (fen_dnn_Tensor_isFinite(self->output) && fen_dnn_QMode_isPerTensor(self->output->qmode))
      return ret | fen_dnn_Tensor_calcQuantFromMinvMaxv(self->output) | appendStage(self, forward, from, to);
    ret |= fen_dnn_DnnForward_append(forward, "preprocess_float32_to_qint8", measureQuant, self, 1);
  }
  return ret | appendStage(self, forward, from, to);
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_CastCpuNaive = {
    fen_dnn_create_DnnRoutineCastCpuNaive,   fen_dnn_destroy_DnnRoutineCastCpuNaive, fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe,
    fen_dnn_DnnRoutineCastCpuNaive_init,     fen_dnn_DnnRoutineCastCpuNaive_cleanup, fen_dnn_DnnRoutineCastCpuNaive_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
