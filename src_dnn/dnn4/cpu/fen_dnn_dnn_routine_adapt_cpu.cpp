// AdaptCpu: an adapt layer computed by a child net of source, sync,
// transpose, cast and sink layers, each in the adapt mode so that no
// conversion is put in front of them again.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_adapt_cpu"
#include "fen_dnn_dnn_routines_graph.h"

#include <stdio.h>

using namespace fen_dnn_routines;

namespace {

typedef fen_dnn_DnnRoutineAdaptCpu Self;

// Where the data stands while the chain is built.
struct Point {
  const fen_dnn_Device *device;
  int32_t device_index;
  int32_t dtype;
  int32_t channel;
};

// "name" or "name#index" for an index above 0.
void deviceText(char *text, size_t size, const fen_dnn_Device *device, int32_t index) {
  if (index > 0)
    snprintf(text, size, "%s#%d", device->name, index);
  else
    snprintf(text, size, "%s", device->name);
}

// A layer of the chain: the descriptor it is computed by and the adapt mode.
fen_dnn_Result settle(fen_dnn_DnnLayer *layer, const char *desc) {
  fen_dnn_Result ret = fen_dnn_DnnLayer_setRoutineDesc(layer, desc);
  layer->routine_desc_mode = FEN_DNN_ROUTINE_DESC_MODE_ADAPT;
  return ret;
}

fen_dnn_Result addSync(Self *self, fen_dnn_DnnNet *net, const char *name, const Point &from, const Point &to) {
  fen_dnn_DnnLayer *sync = fen_dnn_DnnNet_addLayer(net, name, "sync");
  FEN_DNN_CHECK_RETURN(self->env, !sync, FEN_DNN_ERROR_MALLOC);
  char text[80], desc[96];
  deviceText(text, sizeof text, from.device, from.device_index);
  fen_dnn_Result ret = fen_dnn_Params_addText(&sync->params, "from", text);
  deviceText(text, sizeof text, to.device, to.device_index);
  ret |= fen_dnn_Params_addText(&sync->params, "to", text);
  snprintf(desc, sizeof desc, "cpu:%s:%s", fen_dnn_DTypeToText(from.dtype), fen_dnn_DnnChannelToText(from.channel));
  return ret | settle(sync, desc);
}

fen_dnn_Result addTranspose(Self *self, fen_dnn_DnnNet *net, const Point &at, int32_t dtype, int32_t to_channel) {
  fen_dnn_DnnLayer *transpose = fen_dnn_DnnNet_addLayer(net, "transpose", "transpose");
  FEN_DNN_CHECK_RETURN(self->env, !transpose, FEN_DNN_ERROR_MALLOC);
  const int32_t rank = self->obj->input->rank;
  int32_t axes[8];
  fen_dnn_Result ret = fen_dnn_DnnTool_setAxesForTranspose(axes, to_channel, at.channel, rank);
  ret |= fen_dnn_Params_addInt32s(&transpose->params, "axes", rank, axes);
  char device[80], desc[128];
  deviceText(device, sizeof device, at.device, at.device_index);
  snprintf(desc, sizeof desc, "%s:%s%s", device, fen_dnn_DTypeToText(dtype), at.channel == FEN_DNN_CHANNEL_FIRST ? ":chf" : "");
  return ret | settle(transpose, desc);
}

fen_dnn_Result addCast(Self *self, fen_dnn_DnnNet *net, const Point &at, int32_t dtype) {
  fen_dnn_DnnLayer *cast = fen_dnn_DnnNet_addLayer(net, "cast", "cast");
  FEN_DNN_CHECK_RETURN(self->env, !cast, FEN_DNN_ERROR_MALLOC);
  char device[80];
  deviceText(device, sizeof device, at.device, at.device_index);
  return fen_dnn_Params_addText(&cast->params, "dtype", fen_dnn_DTypeToText(dtype)) | settle(cast, device);
}

// The conversion from at to the target's dtype and channel order on at's
// device; the transpose runs on the smaller element size. at becomes the
// target.
fen_dnn_Result convert(Self *self, fen_dnn_DnnNet *net, Point *at, const fen_dnn_DnnBlobDesc &to) {
  const bool move = at->channel != to.channel && self->obj->input->rank >= 3;
  const bool recast = at->dtype != to.dtype;
  fen_dnn_Result ret = FEN_DNN_OK;
  const bool transpose_first = move && recast && fen_dnn_DType_getSize(at->dtype) < fen_dnn_DType_getSize(to.dtype);
  if (transpose_first) ret |= addTranspose(self, net, *at, at->dtype, to.channel);
  if (!ret && recast) ret |= addCast(self, net, *at, to.dtype);
  if (!ret && move && !transpose_first) ret |= addTranspose(self, net, *at, to.dtype, to.channel);
  at->dtype = to.dtype;
  at->channel = to.channel;
  return ret;
}

bool isCpu(const fen_dnn_Device *device) { return strcmp(device->name, "cpu") == 0; }

}  // namespace

void *fen_dnn_create_DnnRoutineAdaptCpu(fen_dnn_Env *env) {
  return fen_dnn_layers::createObject<Self>(env, FEN_DNN_LOG_SOURCE);
}

fen_dnn_Result fen_dnn_destroy_DnnRoutineAdaptCpu(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineAdaptCpu_cleanup);
}

const char *fen_dnn_DnnRoutineAdaptCpu_getParamsRecipe(void *object) {
  (void)object;
  return "{'run_on': ['cpu', 'input_device', 'output_device']}";
}

fen_dnn_Result fen_dnn_DnnRoutineAdaptCpu_init(void *object, fen_dnn_DnnRoutine *routine) {
  Self *self = (Self *)object;
  bind(self, routine);
  const char *run_on = fen_dnn_Param_getText(fen_dnn_Params_find(&routine->params, "run_on"));
  snprintf(self->run_on, sizeof self->run_on, "%s", run_on ? run_on : "cpu");
  const bool on_cpu = strcmp(self->run_on, "cpu") == 0, on_input = strcmp(self->run_on, "input_device") == 0,
             on_output = strcmp(self->run_on, "output_device") == 0;
  const fen_dnn_Device *cpu = fen_dnn_Dnn_static_findDevice(self->env, "cpu");
  if (!self->obj || !self->obj->input || !cpu || !(on_cpu || on_input || on_output)) return FEN_DNN_ERROR_UNSUPPORTED;
  const fen_dnn_DnnBlobDesc &from = self->obj->from, &to = self->obj->to;
  const bool differ = from.dtype != to.dtype || from.channel != to.channel;
  if ((on_input && differ && isCpu(from.device)) || (on_output && differ && isCpu(to.device))) return FEN_DNN_ERROR_UNSUPPORTED;
  fen_dnn_DnnNet *net = fen_dnn_DnnRoutine_enableChildNet(routine);
  if (!net) return FEN_DNN_ERROR_MALLOC;
  Point at = {from.device, from.device_index, from.dtype, from.channel};
  char device[80];
  fen_dnn_Result ret = FEN_DNN_OK;
  do {
    fen_dnn_DnnLayer *input = fen_dnn_DnnNet_addLayer(net, "input", "source");
    FEN_DNN_BREAK_IF(self->env, !input, ret |= FEN_DNN_ERROR_MALLOC);
    deviceText(device, sizeof device, at.device, at.device_index);
    ret |= fen_dnn_Params_addText(&input->params, "dtype", fen_dnn_DTypeToText(at.dtype)) | settle(input, device);
    if (!ret && on_input && differ) ret |= convert(self, net, &at, to);
    if (!ret && at.device->own_memory) {
      const Point host = {cpu, 0, at.dtype, at.channel};
      ret |= addSync(self, net, "sync_to_cpu", at, host);
      at = host;
    }
    if (!ret && on_cpu && differ) ret |= convert(self, net, &at, to);
    const bool elsewhere = to.device != at.device || to.device_index != at.device_index;
    if (!ret && elsewhere && (to.device->own_memory || at.device->own_memory)) {
      const Point there = {to.device, to.device_index, at.dtype, at.channel};
      ret |= addSync(self, net, "sync", at, there);
      at = there;
    }
    if (!ret && on_output && differ) ret |= convert(self, net, &at, to);
    if (ret) break;
    fen_dnn_DnnLayer *output = fen_dnn_DnnNet_addLayer(net, "output", "sink");
    FEN_DNN_BREAK_IF(self->env, !output, ret |= FEN_DNN_ERROR_MALLOC);
    deviceText(device, sizeof device, to.device, to.device_index);
    ret |= settle(output, device);
  } while (0);
  return ret;
}

fen_dnn_Result fen_dnn_DnnRoutineAdaptCpu_cleanup(void *object) { return cleanupObject<Self>(object); }

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_AdaptCpu = {
    fen_dnn_create_DnnRoutineAdaptCpu,   fen_dnn_destroy_DnnRoutineAdaptCpu, fen_dnn_DnnRoutineAdaptCpu_getParamsRecipe,
    fen_dnn_DnnRoutineAdaptCpu_init,     fen_dnn_DnnRoutineAdaptCpu_cleanup, fen_dnn_DnnRoutineNullCpuNaive_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
