// Networks, nets and layers: building in code, connecting, parsing through
// the layer types and unparsing.
#include "fen_dnn_dnn_net.h"
#include "fen_dnn_dnn_items.h"
#include "fen_dnn_dnn_io.h"
#include "fen_dnn_dnn_plan.h"
#include "fen_dnn_dnn_routine.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "fen_dnn_check.h"
#include "fen_dnn_env.h"

#define FEN_DNN_DNN_SOURCE "src_dnn/dnn4/fen_dnn_dnn"
#define FEN_DNN_DNN_LAYER_SOURCE "src_dnn/dnn4/fen_dnn_dnn_layer"
#define FEN_DNN_DNN_NET_SOURCE "src_dnn/dnn4/fen_dnn_dnn_net"

namespace {

using fen_dnn_items::dupText;
using fen_dnn_items::indexOf;
using fen_dnn_items::itemAt;
using fen_dnn_items::push;

void logAt(fen_dnn_Env *env, uint32_t level, const char *source, int line, const char *format, ...)
    __attribute__((format(printf, 5, 6)));
void logAt(fen_dnn_Env *env, uint32_t level, const char *source, int line, const char *format, ...) {
  va_list args;
  va_start(args, format);
  fen_dnn_Env_beginLog(env, level, NULL, source, line);
  fen_dnn_Env_vendLog(env, format, args);
  va_end(args);
}


char *formatText(fen_dnn_Env *env, const char *a, const char *sep, const char *b) {
  size_t n = strlen(a) + strlen(sep) + strlen(b);
  char *p = (char *)fen_dnn_Env_malloc(env, (int64_t)n + 1);
  if (p) snprintf(p, n + 1, "%s%s%s", a, sep, b);
  return p;
}




// Grows a heap array of records to hold n, zero-filling the new records.
template <typename T>
fen_dnn_Result growTo(fen_dnn_Env *env, T **array, int32_t *capacity, int32_t n) {
  if (n <= *capacity) return FEN_DNN_OK;
  if (n > 4096) return FEN_DNN_ERROR_PARAM;
  int32_t cap = *capacity ? *capacity : 4;
  while (cap < n) cap *= 2;
  T *p = (T *)fen_dnn_Env_malloc(env, (int64_t)cap * (int64_t)sizeof(T));
  if (!p) return FEN_DNN_ERROR_MALLOC;
  memset(p, 0, (size_t)cap * sizeof(T));
  if (*array) {
    memcpy(p, *array, (size_t)*capacity * sizeof(T));
    fen_dnn_Env_free(env, *array);
  }
  *array = p;
  *capacity = cap;
  return FEN_DNN_OK;
}

const char *nameOf(const fen_dnn_DnnLayer *l) { return l && l->name ? l->name : ""; }
const char *typeOf(const fen_dnn_DnnLayer *l) { return l && l->type ? l->type : ""; }

fen_dnn_TensorMgr *mgrOf(fen_dnn_DnnLayer *layer) {
  return (layer->net && layer->net->dnn) ? layer->net->dnn->mgr : NULL;
}

fen_dnn_Tensor *newTensor(fen_dnn_DnnLayer *layer) {
  fen_dnn_TensorMgr *mgr = mgrOf(layer);
  return mgr ? fen_dnn_TensorMgr_createTensor(mgr, NULL) : NULL;
}

void dropTensor(fen_dnn_DnnLayer *layer, fen_dnn_Tensor *t) {
  fen_dnn_TensorMgr *mgr = mgrOf(layer);
  if (t && mgr) fen_dnn_TensorMgr_destroyTensor(mgr, t);
}

// While the type's init runs, only then may outputs and hints be declared.
bool inInit(const fen_dnn_DnnLayer *l) { return l->state == FEN_DNN_DNN_LAYER_STATE_INITIALIZED && l->parsing; }

void clearWorks(fen_dnn_DnnLayer *layer) {
  for (int32_t i = 0; i < layer->works.length; ++i) {
    fen_dnn_DnnLayerWork *w = itemAt<fen_dnn_DnnLayerWork>(layer->works, i);
    dropTensor(layer, w->tensor);
    fen_dnn_Env_free(layer->env, w->name);
    fen_dnn_Env_free(layer->env, w);
  }
  fen_dnn_Array_cleanup(&layer->works);
}

void destroySet(fen_dnn_Env *env, fen_dnn_Tensors *set) {
  fen_dnn_Tensors_cleanup(set);
  fen_dnn_Env_free(env, set);
}

// The weight layouts made for routines go; kept sets (a model's stored
// layouts) stay unless everything goes.
void clearOptimized(fen_dnn_DnnLayer *layer, bool everything) {
  for (int32_t i = layer->optimized.length - 1; i >= 0; --i) {
    fen_dnn_Tensors *set = itemAt<fen_dnn_Tensors>(layer->optimized, i);
    if (set->kept && !everything) continue;
    destroySet(layer->env, set);
    fen_dnn_Array_erase(&layer->optimized, i);
  }
  if (everything) fen_dnn_Array_cleanup(&layer->optimized);
}

void destroyLayer(fen_dnn_DnnLayer *layer) {
  fen_dnn_Env *env = layer->env;
  fen_dnn_DnnLayer_unparse(layer);
  if (layer->obj && layer->cb->destroy) layer->cb->destroy(env, layer->obj);
  for (int32_t k = 0; k < layer->output_num; ++k) dropTensor(layer, layer->outputs[k].tensor);
  for (int32_t i = 0; i < layer->weights.length; ++i) {
    fen_dnn_DnnLayerWeight *w = itemAt<fen_dnn_DnnLayerWeight>(layer->weights, i);
    dropTensor(layer, w->tensor);
    fen_dnn_Env_free(env, w->name);
    fen_dnn_Env_free(env, w);
  }
  fen_dnn_Array_cleanup(&layer->weights);
  clearWorks(layer);
  fen_dnn_DnnLayer_clearReservedOutputRanges(layer);
  fen_dnn_Array_cleanup(&layer->reserved_ranges);
  clearOptimized(layer, true);
  fen_dnn_Params_cleanup(&layer->params);
  fen_dnn_Params_cleanup(&layer->effective_params);
  fen_dnn_Params_cleanup(&layer->routine_params);
  fen_dnn_Env_free(env, layer->inputs);
  fen_dnn_Env_free(env, layer->outputs);
  fen_dnn_Env_free(env, layer->name);
  fen_dnn_Env_free(env, layer->full_name);
  fen_dnn_Env_free(env, layer->type);
  fen_dnn_Env_free(env, layer);
}

void destroyNet(fen_dnn_DnnNet *net) {
  // Newest first, so a layer never outlives what it reads.
  for (int32_t i = net->layers.length - 1; i >= 0; --i) destroyLayer(itemAt<fen_dnn_DnnLayer>(net->layers, i));
  fen_dnn_Array_cleanup(&net->layers);
  fen_dnn_Array_cleanup(&net->parsed_layers);
  fen_dnn_Array_cleanup(&net->sources);
  fen_dnn_Array_cleanup(&net->sinks);
  fen_dnn_Env_free(net->env, net->name);
  fen_dnn_Env_free(net->env, net);
}

const fen_dnn_Device kCpuDevice = {"cpu", 0, 0};

fen_dnn_Array *ownedNets(fen_dnn_Dnn *self) { return self->secret ? &self->secret_nets : &self->nets; }

fen_dnn_DnnNet *findOwnedNet(fen_dnn_Dnn *self, const char *name) {
  fen_dnn_Array *nets = ownedNets(self);
  for (int32_t i = 0; i < nets->length; ++i) {
    fen_dnn_DnnNet *n = itemAt<fen_dnn_DnnNet>(*nets, i);
    if (strcmp(n->name, name) == 0) return n;
  }
  return NULL;
}

// Whether a nested-net layer of the network names net as its entity net.
bool isEntityNet(fen_dnn_Dnn *self, const fen_dnn_DnnNet *net) {
  const fen_dnn_Array &nets = *ownedNets(self);
  for (int32_t n = 0; n < nets.length; ++n) {
    const fen_dnn_Array &layers = itemAt<fen_dnn_DnnNet>(nets, n)->layers;
    for (int32_t i = 0; i < layers.length; ++i) {
      const fen_dnn_DnnLayer *l = itemAt<fen_dnn_DnnLayer>(layers, i);
      const char *entity = fen_dnn_Param_getText(fen_dnn_Params_find(&l->params, "net"));
      if (entity && strcmp(entity, net->name) == 0 && fen_dnn_Dnn_static_findEntityNetHook(self->env, l->type)) return true;
    }
  }
  return false;
}

// Whether every pipe into net comes from a net already chained.
bool pipesReady(const fen_dnn_Dnn *self, const fen_dnn_DnnNet *net) {
  for (int32_t s = 0; s < net->sources.length; ++s) {
    const fen_dnn_DnnLayer *sender = itemAt<fen_dnn_DnnLayer>(net->sources, s)->pipe_sender;
    if (sender && indexOf(self->chained_nets, sender->net) < 0) return false;
  }
  return true;
}

// input_num 0 for a copy or a read layer that had no inputs: addLayer's
// implicit connection is dropped.
void dropImplicitInput(fen_dnn_DnnLayer *layer) {
  if (layer->input_num > 0 && layer->inputs[0].implicit) {
    layer->inputs[0].from = NULL;
    layer->inputs[0].from_index = 0;
    layer->inputs[0].implicit = 0;
    if (layer->input_num == 1) layer->input_num = 0;
  }
}

}  // namespace

// Network.

fen_dnn_Result fen_dnn_construct_Dnn(fen_dnn_Dnn *self, fen_dnn_Env *env) {
  if (!self) return FEN_DNN_ERROR_PARAM;
  memset(self, 0, sizeof(*self));
  self->env = env;
  fen_dnn_construct_Para(&self->executor, env);
  self->para = &self->executor;
  fen_dnn_construct_Array(&self->nets, env);
  fen_dnn_construct_Array(&self->secret_nets, env);
  fen_dnn_construct_Array(&self->chained_nets, env);
  fen_dnn_construct_Array(&self->input_layers, env);
  fen_dnn_construct_Array(&self->output_layers, env);
  self->mgr = fen_dnn_create_TensorMgr(env);
  FEN_DNN_CHECK_RETURN(env, NULL == self->mgr, FEN_DNN_ERROR_MALLOC);
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_Dnn_cleanup(fen_dnn_Dnn *self) {
  if (!self) return FEN_DNN_OK;
  // A compiled network keeps its plan in the environment's registry; drop it
  // first, or the plan's routines and buffers outlive the network.
  fen_dnn_Result plan_ret = fen_dnn_Dnn_uncompile(self);
  plan_ret |= fen_dnn_Para_cleanup(&self->executor);
  for (fen_dnn_Array *nets : {&self->nets, &self->secret_nets}) {
    for (int32_t i = nets->length - 1; i >= 0; --i) destroyNet(itemAt<fen_dnn_DnnNet>(*nets, i));
    fen_dnn_Array_cleanup(nets);
  }
  // Weights are gone, so nothing loads from the store any more.
  plan_ret |= fen_dnn_DnnWeightStore_destroy(self->store);
  self->store = NULL;
  self->secret = 0;
  self->tuned = 0;
  fen_dnn_Array_cleanup(&self->chained_nets);
  fen_dnn_Array_cleanup(&self->input_layers);
  fen_dnn_Array_cleanup(&self->output_layers);
  fen_dnn_Result ret = self->mgr ? fen_dnn_destroy_TensorMgr(self->env, self->mgr) : FEN_DNN_OK;
  self->mgr = NULL;
  return ret | plan_ret;
}

fen_dnn_DnnNet *fen_dnn_Dnn_findNet(const fen_dnn_Dnn *self, const char *name) {
  if (!self || !name || self->secret) return NULL;
  return findOwnedNet((fen_dnn_Dnn *)self, name);
}

const fen_dnn_Array *fen_dnn_Dnn_getOwnedNets(const fen_dnn_Dnn *self) { return self ? ownedNets((fen_dnn_Dnn *)self) : NULL; }

fen_dnn_DnnNet *fen_dnn_Dnn_addNet(fen_dnn_Dnn *self, const char *name) {
  if (!self || !name || !self->mgr) return NULL;
  fen_dnn_DnnNet *net = (fen_dnn_DnnNet *)fen_dnn_Env_malloc(self->env, sizeof(fen_dnn_DnnNet));
  FEN_DNN_CHECK_RETURN(self->env, NULL == net, NULL);
  memset(net, 0, sizeof(*net));
  net->env = self->env;
  net->dnn = self;
  fen_dnn_construct_Array(&net->layers, self->env);
  fen_dnn_construct_Array(&net->parsed_layers, self->env);
  fen_dnn_construct_Array(&net->sources, self->env);
  fen_dnn_construct_Array(&net->sinks, self->env);
  char unique[256];
  snprintf(unique, sizeof unique, "%s", name);
  for (int32_t n = 1; findOwnedNet(self, unique); ++n) snprintf(unique, sizeof unique, "%s_%d", name, n);
  net->name = dupText(self->env, unique);
  if (!net->name || push(ownedNets(self), net)) {
    destroyNet(net);
    return NULL;
  }
  self->chained = 0;
  return net;
}

fen_dnn_Tensor *fen_dnn_Dnn_addTensor(fen_dnn_Dnn *self, const char *name) {
  if (!self || !self->mgr) return NULL;
  fen_dnn_Tensor *tensor = fen_dnn_TensorMgr_createTensor(self->mgr, name);
  FEN_DNN_CHECK_RETURN(self->env, NULL == tensor, NULL);
  return tensor;
}

fen_dnn_Result fen_dnn_Dnn_chain(fen_dnn_Dnn *self) {
  if (!self) return FEN_DNN_ERROR_PARAM;
  if (self->chained) return FEN_DNN_OK;
  fen_dnn_Array_cleanup(&self->chained_nets);
  fen_dnn_Array_cleanup(&self->input_layers);
  fen_dnn_Array_cleanup(&self->output_layers);
  fen_dnn_Result ret = FEN_DNN_OK;
  const fen_dnn_Array &nets = *ownedNets(self);
  int32_t runnable = 0;
  for (int32_t i = 0; i < nets.length; ++i) runnable += isEntityNet(self, itemAt<fen_dnn_DnnNet>(nets, i)) ? 0 : 1;
  // Each step takes the first net, in insertion order, whose pipes are all fed.
  while (!ret && self->chained_nets.length < runnable) {
    fen_dnn_DnnNet *next = NULL, *waiting = NULL;
    for (int32_t i = 0; i < nets.length && !next; ++i) {
      fen_dnn_DnnNet *net = itemAt<fen_dnn_DnnNet>(nets, i);
      if (indexOf(self->chained_nets, net) >= 0 || isEntityNet(self, net)) continue;
      if (pipesReady(self, net)) next = net;
      else if (!waiting) waiting = net;
    }
    if (!next) {
      logAt(self->env, FEN_DNN_LOG_ERROR, FEN_DNN_DNN_SOURCE, __LINE__,
            "fen_dnn_Dnn_chain(): the pipes of '%s' form a cycle or leave the network.\n", waiting ? waiting->name : "");
      ret = FEN_DNN_ERROR_STATE;
      break;
    }
    ret |= push(&self->chained_nets, next);
  }
  for (int32_t i = 0; i < self->chained_nets.length && !ret; ++i) {
    fen_dnn_DnnNet *net = itemAt<fen_dnn_DnnNet>(self->chained_nets, i);
    for (int32_t s = 0; s < net->sources.length && !ret; ++s) {
      fen_dnn_DnnLayer *l = itemAt<fen_dnn_DnnLayer>(net->sources, s);
      if (!l->pipe_sender) ret |= push(&self->input_layers, l);
    }
  }
  for (int32_t i = 0; i < self->chained_nets.length && !ret; ++i) {
    fen_dnn_DnnNet *net = itemAt<fen_dnn_DnnNet>(self->chained_nets, i);
    for (int32_t s = 0; s < net->sinks.length && !ret; ++s) {
      fen_dnn_DnnLayer *sink = itemAt<fen_dnn_DnnLayer>(net->sinks, s);
      bool feeds = false;
      for (int32_t j = 0; j < self->chained_nets.length && !feeds; ++j) {
        const fen_dnn_DnnNet *other = itemAt<fen_dnn_DnnNet>(self->chained_nets, j);
        for (int32_t k = 0; k < other->sources.length && !feeds; ++k)
          feeds = itemAt<fen_dnn_DnnLayer>(other->sources, k)->pipe_sender == sink;
      }
      if (!feeds) ret |= push(&self->output_layers, sink);
    }
  }
  if (ret) {
    fen_dnn_Array_cleanup(&self->chained_nets);
    fen_dnn_Array_cleanup(&self->input_layers);
    fen_dnn_Array_cleanup(&self->output_layers);
  }
  self->chained = ret ? 0 : 1;
  return ret;
}

fen_dnn_Result fen_dnn_Dnn_parse(fen_dnn_Dnn *self) {
  if (!self) return FEN_DNN_ERROR_PARAM;
  fen_dnn_Result ret = FEN_DNN_OK;
  const fen_dnn_Array &nets = *ownedNets(self);
  for (int32_t i = 0; i < nets.length; ++i) ret |= fen_dnn_DnnNet_parse(itemAt<fen_dnn_DnnNet>(nets, i));
  return ret;
}

fen_dnn_Result fen_dnn_Dnn_setThreadNum(fen_dnn_Dnn *self, int32_t n) {
  if (!self) return FEN_DNN_ERROR_PARAM;
  self->thread_num = n;
  // Routines may have sized per-worker scratch by the old count.
  if (fen_dnn_Para_workerNum(self->para) != fen_dnn_Dnn_getWorkerNum(self)) return fen_dnn_Dnn_uncompile(self);
  return FEN_DNN_OK;
}

int32_t fen_dnn_Dnn_getWorkerNum(const fen_dnn_Dnn *self) {
  if (!self) return 1;
  if (self->thread_num > 0) return self->thread_num;
  return self->env && self->env->cpu_num > 0 ? self->env->cpu_num : 1;
}

fen_dnn_Result fen_dnn_Dnn_setTimeStat(fen_dnn_Dnn *self, fen_dnn_Bool on) {
  if (!self) return FEN_DNN_ERROR_PARAM;
  on = on ? 1 : 0;
  if (self->time_stat == on) return FEN_DNN_OK;
  self->time_stat = on;
  return fen_dnn_Dnn_uncompile(self);
}

const fen_dnn_Device *fen_dnn_Dnn_static_findDevice(fen_dnn_Env *env, const char *name) {
  (void)env;
  return (name && strcmp(name, kCpuDevice.name) == 0) ? &kCpuDevice : NULL;
}

// Net.

fen_dnn_DnnLayer *fen_dnn_DnnNet_findLayer(const fen_dnn_DnnNet *net, const char *name) {
  if (!net || !name) return NULL;
  for (int32_t i = 0; i < net->layers.length; ++i) {
    fen_dnn_DnnLayer *l = itemAt<fen_dnn_DnnLayer>(net->layers, i);
    if (!l->anonymous && strcmp(l->name, name) == 0) return l;
  }
  return NULL;
}

fen_dnn_DnnLayer *fen_dnn_DnnNet_addLayer(fen_dnn_DnnNet *net, const char *name, const char *type) {
  if (!net || !type) return NULL;
  fen_dnn_Env *env = net->env;
  const char *shown = name ? name : "";
  const fen_dnn_DnnLayerCB *cb = fen_dnn_Dnn_static_findLayerCB(env, type);
  fen_dnn_DnnLayer *layer = NULL;
  fen_dnn_Result ret = FEN_DNN_OK;
  do {
    if (!cb) {
      logAt(env, FEN_DNN_LOG_ERROR, FEN_DNN_DNN_NET_SOURCE, __LINE__, "Unknown layer type '%s'.\n", type);
      break;
    }
    layer = (fen_dnn_DnnLayer *)fen_dnn_Env_malloc(env, sizeof(fen_dnn_DnnLayer));
    if (!layer) break;
    memset(layer, 0, sizeof(*layer));
    layer->env = env;
    layer->net = net;
    layer->cb = cb;
    layer->routine_desc_mode = FEN_DNN_ROUTINE_DESC_MODE_DEFAULT;
    fen_dnn_construct_Params(&layer->params, env);
    fen_dnn_construct_Params(&layer->effective_params, env);
    fen_dnn_construct_Params(&layer->routine_params, env);
    fen_dnn_construct_Array(&layer->weights, env);
    fen_dnn_construct_Array(&layer->works, env);
    fen_dnn_construct_Array(&layer->reserved_ranges, env);
    fen_dnn_construct_Array(&layer->optimized, env);
    char unique[256];
    snprintf(unique, sizeof unique, "%s", shown);
    layer->anonymous = shown[0] == 0;
    for (int32_t n = 1; !layer->anonymous && fen_dnn_DnnNet_findLayer(net, unique); ++n)
      snprintf(unique, sizeof unique, "%s_%d", shown, n);
    layer->name = dupText(env, unique);
    layer->full_name = formatText(env, net->name, ".", unique);
    layer->type = dupText(env, type);
    if (!layer->name || !layer->full_name || !layer->type) break;
    if (cb->create) {
      layer->obj = cb->create(env);
      if (!layer->obj) {
        logAt(env, FEN_DNN_LOG_ERROR, FEN_DNN_DNN_LAYER_SOURCE, __LINE__, "cannot create a layer object for '%s'.\n", type);
        break;
      }
    }
    // Implicitly fed by the layer added just before, unless this one has no
    // inputs by nature or that one ends the net.
    fen_dnn_DnnLayer *prev = net->layers.length ? itemAt<fen_dnn_DnnLayer>(net->layers, net->layers.length - 1) : NULL;
    if (prev && strcmp(type, "source") != 0 && strcmp(type, "const") != 0 && strcmp(prev->type, "sink") != 0) {
      ret |= fen_dnn_DnnLayer_connect(prev, 0, layer, 0);
      if (layer->input_num) layer->inputs[0].implicit = 1;
    }
    if (ret || push(&net->layers, layer)) break;
    if (strcmp(type, "source") == 0) ret |= push(&net->sources, layer);
    if (strcmp(type, "sink") == 0) ret |= push(&net->sinks, layer);
    if (ret) {
      fen_dnn_Array_erase(&net->layers, net->layers.length - 1);
      int32_t s = indexOf(net->sources, layer);
      if (s >= 0) fen_dnn_Array_erase(&net->sources, s);
      break;
    }
    layer->state = FEN_DNN_DNN_LAYER_STATE_INITIALIZED;
    net->state = FEN_DNN_DNN_LAYER_STATE_INITIALIZED;
    if (net->dnn) {
      // The new layer joins at the next compile.
      net->dnn->chained = 0;
      fen_dnn_Dnn_uncompile(net->dnn);
    }
    return layer;
  } while (0);
  if (layer) destroyLayer(layer);
  logAt(env, FEN_DNN_LOG_ERROR, FEN_DNN_DNN_NET_SOURCE, __LINE__, "fen_dnn_DnnNet_addLayer(): failed to add the layer '%s (%s)'.\n",
        shown, type);
  return NULL;
}

fen_dnn_Result fen_dnn_DnnNet_removeLayer(fen_dnn_DnnNet *net, fen_dnn_DnnLayer *layer) {
  if (!net || !layer || layer->net != net) return FEN_DNN_ERROR_PARAM;
  int32_t at = indexOf(net->layers, layer);
  if (at < 0) return FEN_DNN_ERROR_PARAM;
  fen_dnn_Result ret = fen_dnn_DnnNet_unparse(net);
  for (int32_t i = 0; i < net->layers.length; ++i) {
    fen_dnn_DnnLayer *l = itemAt<fen_dnn_DnnLayer>(net->layers, i);
    for (int32_t k = 0; k < l->input_num; ++k) {
      if (l->inputs[k].from == layer) {
        l->inputs[k].from = NULL;
        l->inputs[k].from_index = 0;
      }
    }
  }
  fen_dnn_Array_erase(&net->layers, at);
  for (fen_dnn_Array *list : {&net->sources, &net->sinks}) {
    int32_t s = indexOf(*list, layer);
    if (s >= 0) fen_dnn_Array_erase(list, s);
  }
  destroyLayer(layer);
  return ret;
}

fen_dnn_Result fen_dnn_DnnNet_parse(fen_dnn_DnnNet *net) {
  if (!net) return FEN_DNN_ERROR_PARAM;
  fen_dnn_Result ret = FEN_DNN_OK;
  for (int32_t i = 0; i < net->layers.length; ++i) ret |= fen_dnn_DnnLayer_parseUpstreamLayers(itemAt<fen_dnn_DnnLayer>(net->layers, i));
  net->ops = 0;
  net->failed = 0;
  for (int32_t i = 0; i < net->layers.length; ++i) {
    fen_dnn_DnnLayer *l = itemAt<fen_dnn_DnnLayer>(net->layers, i);
    // Each layer's count saturates; so does their sum.
    if (__builtin_add_overflow(net->ops, l->ops, &net->ops)) net->ops = INT64_MAX;
    net->failed |= l->failed;
  }
  net->state = FEN_DNN_DNN_LAYER_STATE_PARSED;
  return ret;
}

fen_dnn_Result fen_dnn_DnnNet_unparse(fen_dnn_DnnNet *net) {
  if (!net) return FEN_DNN_ERROR_PARAM;
  // A plan refers to the parsed layers: it goes first.
  fen_dnn_Result ret = net->dnn ? fen_dnn_Dnn_uncompile(net->dnn) : FEN_DNN_OK;
  for (int32_t i = net->layers.length - 1; i >= 0; --i) ret |= fen_dnn_DnnLayer_unparse(itemAt<fen_dnn_DnnLayer>(net->layers, i));
  fen_dnn_Array_cleanup(&net->parsed_layers);
  net->state = FEN_DNN_DNN_LAYER_STATE_INITIALIZED;
  net->failed = 0;
  net->ops = 0;
  if (!net->dnn) return ret;
  net->dnn->chained = 0;
  // Sources fed by this net's sinks took their shapes from them.
  const fen_dnn_Array &nets = *ownedNets(net->dnn);
  for (int32_t n = 0; n < nets.length; ++n) {
    fen_dnn_DnnNet *other = itemAt<fen_dnn_DnnNet>(nets, n);
    for (int32_t s = 0; s < other->sources.length; ++s) {
      const fen_dnn_DnnLayer *source = itemAt<fen_dnn_DnnLayer>(other->sources, s);
      if (source->pipe_sender && source->pipe_sender->net == net && source->state > FEN_DNN_DNN_LAYER_STATE_INITIALIZED)
        ret |= fen_dnn_DnnNet_unparse(other);
    }
  }
  return ret;
}

int32_t fen_dnn_DnnNet_getInputNum(const fen_dnn_DnnNet *net) { return net ? net->sources.length : 0; }
int32_t fen_dnn_DnnNet_getOutputNum(const fen_dnn_DnnNet *net) { return net ? net->sinks.length : 0; }

fen_dnn_Result fen_dnn_DnnNet_copy(fen_dnn_DnnNet *dst, const fen_dnn_DnnNet *src, const fen_dnn_DnnLayer *source,
                                   const fen_dnn_DnnLayer *sink) {
  if (!dst || !src || !source || !sink || dst == src || source->net != src || sink->net != src ||
      strcmp(source->type, "source") != 0 || strcmp(sink->type, "sink") != 0 || !dst->dnn || !dst->dnn->mgr)
    return FEN_DNN_ERROR_PARAM;
  fen_dnn_Env *env = dst->env;
  const int32_t n = src->layers.length;
  // copies[i]: the copy of src layer i, or NULL when the sink does not need it.
  fen_dnn_DnnLayer **copies = (fen_dnn_DnnLayer **)fen_dnn_Env_malloc(env, (int64_t)n * (int64_t)sizeof(void *));
  FEN_DNN_CHECK_RETURN(env, NULL == copies, FEN_DNN_ERROR_MALLOC);
  memset(copies, 0, (size_t)n * sizeof(void *));
  // Mark the sink's upstream (a non-NULL placeholder until copied).
  fen_dnn_DnnLayer *const kNeeded = (fen_dnn_DnnLayer *)src;
  fen_dnn_Array stack;
  fen_dnn_construct_Array(&stack, env);
  fen_dnn_Result ret = push(&stack, (void *)sink);
  while (!ret && stack.length) {
    const fen_dnn_DnnLayer *l = itemAt<fen_dnn_DnnLayer>(stack, stack.length - 1);
    fen_dnn_Array_erase(&stack, stack.length - 1);
    int32_t at = indexOf(src->layers, l);
    if (at < 0 || copies[at]) continue;
    copies[at] = kNeeded;
    // The part between the two ends has one way in.
    if (strcmp(l->type, "source") == 0 && l != source) ret = FEN_DNN_ERROR_PARAM;
    for (int32_t i = 0; i < l->input_num && !ret; ++i) {
      if (l->inputs[i].from) ret = push(&stack, l->inputs[i].from);
    }
  }
  fen_dnn_Array_cleanup(&stack);
  if (!ret && !copies[indexOf(src->layers, source)]) ret = FEN_DNN_ERROR_PARAM;
  for (int32_t i = 0; i < n && !ret; ++i) {
    if (!copies[i]) continue;
    const fen_dnn_DnnLayer *l = itemAt<fen_dnn_DnnLayer>(src->layers, i);
    fen_dnn_DnnLayer *c = fen_dnn_DnnNet_addLayer(dst, l->anonymous ? NULL : l->name, l->type);
    copies[i] = c;
    if (!c) {
      ret = FEN_DNN_ERROR_MALLOC;
      break;
    }
    dropImplicitInput(c);
    ret |= fen_dnn_Params_copy(&c->params, &l->params);
    ret |= fen_dnn_Params_copy(&c->routine_params, &l->routine_params);
    snprintf(c->routine_desc, sizeof c->routine_desc, "%s", l->routine_desc);
    c->routine_desc_mode = l->routine_desc_mode;
    for (int32_t r = 0; r < l->reserved_ranges.length && !ret; ++r) ret |= fen_dnn_DnnLayer_copyOutputRange(c, r, l, r);
    for (int32_t w = 0; w < l->weights.length && !ret; ++w) {
      const fen_dnn_DnnLayerWeight *weight = itemAt<fen_dnn_DnnLayerWeight>(l->weights, w);
      fen_dnn_Tensor *t = weight->tensor ? fen_dnn_Dnn_addTensor(dst->dnn, NULL) : NULL;
      if (weight->tensor && (!t || fen_dnn_Tensor_copy(t, weight->tensor))) ret |= FEN_DNN_ERROR_MALLOC;
      if (!ret && !fen_dnn_DnnLayer_setWeightP(c, weight->name, t)) ret |= FEN_DNN_ERROR_MALLOC;
      // Kept layouts stand in for the weight's data: they come along.
      for (int32_t k = 0; !ret && t && k < l->optimized.length; ++k) {
        const fen_dnn_Tensors *set = itemAt<fen_dnn_Tensors>(l->optimized, k);
        if (set->kept && set->base == weight->tensor &&
            !fen_dnn_DnnLayer_keepWeightSet(c, t, fen_dnn_String_getText(&set->layout), (fen_dnn_Tensor *const *)set->tensors.items,
                                            set->tensors.length))
          ret |= FEN_DNN_ERROR_MALLOC;
      }
      // The layer holds its own reference.
      if (t) fen_dnn_TensorMgr_destroyTensor(dst->dnn->mgr, t);
    }
  }
  for (int32_t i = 0; i < n && !ret; ++i) {
    const fen_dnn_DnnLayer *l = itemAt<fen_dnn_DnnLayer>(src->layers, i);
    for (int32_t k = 0; copies[i] && k < l->input_num && !ret; ++k) {
      const fen_dnn_DnnLayerInput &in = l->inputs[k];
      int32_t from = in.from ? indexOf(src->layers, in.from) : -1;
      if (from < 0) continue;
      ret |= fen_dnn_DnnLayer_connect(copies[from], in.from_index, copies[i], k);
      copies[i]->inputs[k].implicit = in.implicit;
    }
  }
  fen_dnn_Env_free(env, copies);
  return ret;
}

// Layer.

fen_dnn_Result fen_dnn_DnnLayer_connect(fen_dnn_DnnLayer *from, int32_t k, fen_dnn_DnnLayer *to, int32_t i) {
  if (!from || !to || k < 0 || i < 0 || from->net != to->net || from == to) return FEN_DNN_ERROR_PARAM;
  if (to->state > FEN_DNN_DNN_LAYER_STATE_INITIALIZED) fen_dnn_DnnNet_unparse(to->net);
  fen_dnn_Result ret = growTo(to->env, &to->inputs, &to->input_capacity, i + 1);
  if (ret) return ret;
  fen_dnn_DnnLayerInput *in = &to->inputs[i];
  in->from = from;
  in->from_index = k;
  in->implicit = 0;
  if (i >= to->input_num) to->input_num = i + 1;
  return FEN_DNN_OK;
}

fen_dnn_Params *fen_dnn_DnnLayer_getParams(fen_dnn_DnnLayer *layer) {
  if (!layer) return NULL;
  return layer->parsing ? &layer->effective_params : &layer->params;
}

fen_dnn_Result fen_dnn_DnnLayer_parse(fen_dnn_DnnLayer *layer) {
  if (!layer) return FEN_DNN_ERROR_PARAM;
  if (layer->state >= FEN_DNN_DNN_LAYER_STATE_PARSED) return layer->failed ? FEN_DNN_ERROR_STATE : FEN_DNN_OK;
  fen_dnn_Env *env = layer->env;
  // The inputs' producers, and the sink that feeds a source through a pipe.
  for (int32_t i = 0; i <= layer->input_num; ++i) {
    const fen_dnn_DnnLayer *p = i < layer->input_num ? layer->inputs[i].from : layer->pipe_sender;
    if (i == layer->input_num && !p) break;
    if (!p || p->state < FEN_DNN_DNN_LAYER_STATE_PARSED || p->failed) {
      logAt(env, FEN_DNN_LOG_ERROR, FEN_DNN_DNN_LAYER_SOURCE, __LINE__,
            "Cannot parse %s (%s) because previous layer is not parsed correctly.\n", nameOf(layer), typeOf(layer));
      layer->failed = 1;
      layer->state = FEN_DNN_DNN_LAYER_STATE_PARSED;
      return FEN_DNN_ERROR_STATE;
    }
  }
  fen_dnn_Result ret = fen_dnn_Params_copy(&layer->effective_params, &layer->params);
  fen_dnn_Params defaults;
  fen_dnn_construct_Params(&defaults, env);
  if (!ret) ret = fen_dnn_Params_fromText(&defaults, layer->cb->getDefaultParams ? layer->cb->getDefaultParams() : "");
  if (!ret) ret = fen_dnn_Params_normalize(&layer->effective_params, &defaults);
  fen_dnn_Params_cleanup(&defaults);
  layer->ops = 0;
  if (!ret && layer->cb->init) {
    layer->parsing = 1;
    ret = layer->cb->init(layer->obj, layer);
    layer->parsing = 0;
  }
  // What init made of the parameters (the defaults filled in) is kept.
  if (!ret) ret = fen_dnn_Params_copy(&layer->params, &layer->effective_params);
  layer->state = FEN_DNN_DNN_LAYER_STATE_PARSED;
  // A layer fed by immutable layers only is immutable too; its outputs are
  // computed now, so that consumers may read them in their init.
  bool fed_by_immutables = layer->input_num > 0;
  for (int32_t i = 0; i < layer->input_num; ++i) fed_by_immutables &= layer->inputs[i].from->immutable != 0;
  if (!ret && fed_by_immutables) layer->immutable = 1;
  if (!ret && layer->immutable) ret = fen_dnn_DnnLayer_forwardImmutable(layer);
  layer->failed = ret ? 1 : 0;
  if (ret) {
    logAt(env, FEN_DNN_LOG_ERROR, FEN_DNN_DNN_LAYER_SOURCE, __LINE__, "fen_dnn_DnnLayer_parse(): failed to parse %s.\n",
          layer->full_name);
  } else if (layer->net && indexOf(layer->net->parsed_layers, layer) < 0) {
    ret = push(&layer->net->parsed_layers, layer);
  }
  return ret;
}

fen_dnn_Result fen_dnn_DnnLayer_parseUpstreamLayers(fen_dnn_DnnLayer *layer) {
  if (!layer) return FEN_DNN_ERROR_PARAM;
  if (layer->state >= FEN_DNN_DNN_LAYER_STATE_PARSED) return layer->failed ? FEN_DNN_ERROR_STATE : FEN_DNN_OK;
  // Depth-first over the producers with an explicit stack: a long chain of
  // layers must not exhaust the thread's stack. A producer met again while
  // still on the stack closes a cycle and is left to fail its parse.
  fen_dnn_Array stack;
  fen_dnn_construct_Array(&stack, layer->env);
  fen_dnn_Result ret = push(&stack, layer);
  int32_t guard = 0;
  while (!ret && stack.length) {
    fen_dnn_DnnLayer *top = itemAt<fen_dnn_DnnLayer>(stack, stack.length - 1);
    fen_dnn_DnnLayer *next = NULL;
    for (int32_t i = 0; i <= top->input_num && !next; ++i) {
      fen_dnn_DnnLayer *p = i < top->input_num ? top->inputs[i].from : top->pipe_sender;
      if (p && p->state < FEN_DNN_DNN_LAYER_STATE_PARSED && indexOf(stack, p) < 0) next = p;
    }
    if (next && ++guard < (1 << 20)) {
      ret = push(&stack, next);
      continue;
    }
    fen_dnn_Array_erase(&stack, stack.length - 1);
    fen_dnn_Result r = fen_dnn_DnnLayer_parse(top);
    if (top == layer) ret |= r;
  }
  fen_dnn_Array_cleanup(&stack);
  return ret;
}

fen_dnn_Result fen_dnn_DnnLayer_unparse(fen_dnn_DnnLayer *layer) {
  if (!layer) return FEN_DNN_ERROR_PARAM;
  if (layer->state < FEN_DNN_DNN_LAYER_STATE_PARSED) return FEN_DNN_OK;
  fen_dnn_Result ret = (layer->obj && layer->cb->cleanup) ? layer->cb->cleanup(layer->obj) : FEN_DNN_OK;
  clearWorks(layer);
  clearOptimized(layer, false);
  for (int32_t i = 0; i < layer->input_num; ++i) {
    layer->inputs[i].forced_dtype = FEN_DNN_DTYPE_NONE;
    layer->inputs[i].is_param = 0;
  }
  for (int32_t k = 0; k < layer->output_num; ++k) {
    layer->outputs[k].inplace_input = -1;
    layer->outputs[k].inplace_forced = 0;
  }
  layer->ops = 0;
  layer->failed = 0;
  layer->immutable = 0;
  layer->forwarded = 0;
  layer->state = FEN_DNN_DNN_LAYER_STATE_INITIALIZED;
  return ret;
}

int32_t fen_dnn_DnnLayer_getInputNum(const fen_dnn_DnnLayer *layer) { return layer ? layer->input_num : 0; }
int32_t fen_dnn_DnnLayer_getOutputNum(const fen_dnn_DnnLayer *layer) { return layer ? layer->output_num : 0; }

fen_dnn_Tensor *fen_dnn_DnnLayer_getInput(fen_dnn_DnnLayer *layer, int32_t i) {
  if (!layer) return NULL;
  const fen_dnn_DnnLayer *p = (i >= 0 && i < layer->input_num) ? layer->inputs[i].from : NULL;
  int32_t k = p ? layer->inputs[i].from_index : -1;
  if (!p || k < 0 || k >= p->output_num) {
    logAt(layer->env, FEN_DNN_LOG_ERROR, FEN_DNN_DNN_LAYER_SOURCE, __LINE__,
          "fen_dnn_DnnLayer_getInput(): out of range index %d for %s (%s).\n", i, nameOf(layer), typeOf(layer));
    return NULL;
  }
  return p->outputs[k].tensor;
}

fen_dnn_Tensor *fen_dnn_DnnLayer_getOutput(fen_dnn_DnnLayer *layer, int32_t k) {
  return (layer && k >= 0 && k < layer->output_num) ? layer->outputs[k].tensor : NULL;
}

int32_t fen_dnn_DnnLayer_getOutputDType(const fen_dnn_DnnLayer *layer, int32_t k) {
  // Follow generic outputs to what decides them; the hop count bounds a cycle.
  for (int32_t hops = 0; layer && hops < 4096; ++hops) {
    if (k < 0 || k >= layer->output_num || !layer->outputs[k].tensor) return FEN_DNN_DTYPE_NONE;
    int32_t dtype = layer->outputs[k].declared_dtype;
    if (dtype != FEN_DNN_DTYPE_GENERIC) return dtype;
    if (layer->routine_desc[0]) {
      fen_dnn_DnnRoutineDesc d;
      return fen_dnn_DnnRoutineDesc_fromText(&d, layer->routine_desc) ? FEN_DNN_DTYPE_NONE : d.dtype;
    }
    if (strcmp(layer->type, "source") != 0 || !layer->pipe_sender || layer->pipe_sender->input_num < 1) return FEN_DNN_DTYPE_NONE;
    const fen_dnn_DnnLayerInput *in = &layer->pipe_sender->inputs[0];
    layer = in->from;
    k = in->from_index;
  }
  return FEN_DNN_DTYPE_NONE;
}

fen_dnn_DnnLayer *fen_dnn_DnnLayer_getPrevLayer(const fen_dnn_DnnLayer *layer, int32_t i) {
  return (layer && i >= 0 && i < layer->input_num) ? layer->inputs[i].from : NULL;
}

int32_t fen_dnn_DnnLayer_getPrevLayerOutputIndex(const fen_dnn_DnnLayer *layer, int32_t i) {
  return (layer && i >= 0 && i < layer->input_num && layer->inputs[i].from) ? layer->inputs[i].from_index : 0;
}

namespace {
// The j-th consumer input (in net order) of output k: its layer and input index.
fen_dnn_DnnLayer *consumer(const fen_dnn_DnnLayer *layer, int32_t k, int32_t j, int32_t *input, int32_t *count) {
  *count = 0;
  if (!layer || !layer->net) return NULL;
  const fen_dnn_Array &layers = layer->net->layers;
  for (int32_t n = 0; n < layers.length; ++n) {
    fen_dnn_DnnLayer *l = itemAt<fen_dnn_DnnLayer>(layers, n);
    for (int32_t i = 0; i < l->input_num; ++i) {
      if (l->inputs[i].from == layer && l->inputs[i].from_index == k && (*count)++ == j) {
        *input = i;
        return l;
      }
    }
  }
  return NULL;
}
}  // namespace

int32_t fen_dnn_DnnLayer_getNextLayerNumAt(const fen_dnn_DnnLayer *layer, int32_t k) {
  int32_t input = 0, count = 0;
  consumer(layer, k, -1, &input, &count);
  return count;
}

fen_dnn_DnnLayer *fen_dnn_DnnLayer_getNextLayer(const fen_dnn_DnnLayer *layer, int32_t k, int32_t j) {
  int32_t input = 0, count = 0;
  return j < 0 ? NULL : consumer(layer, k, j, &input, &count);
}

int32_t fen_dnn_DnnLayer_getNextLayerInputIndex(const fen_dnn_DnnLayer *layer, int32_t k, int32_t j) {
  int32_t input = -1, count = 0;
  return (j >= 0 && consumer(layer, k, j, &input, &count)) ? input : -1;
}

fen_dnn_Result fen_dnn_DnnLayer_enableOutput(fen_dnn_DnnLayer *layer, int32_t k, int32_t dtype, int32_t rank,
                                             const int32_t *shape) {
  if (!layer || k < 0) return FEN_DNN_ERROR_PARAM;
  if (!inInit(layer)) return FEN_DNN_ERROR_STATE;
  fen_dnn_Result ret = growTo(layer->env, &layer->outputs, &layer->output_capacity, k + 1);
  if (ret) return ret;
  for (int32_t n = layer->output_num; n <= k; ++n) {
    layer->outputs[n].inplace_input = -1;
    layer->outputs[n].tensor = newTensor(layer);
    if (!layer->outputs[n].tensor) return FEN_DNN_ERROR_MALLOC;
    layer->output_num = n + 1;
  }
  layer->outputs[k].declared_dtype = dtype;
  return fen_dnn_Tensor_init(layer->outputs[k].tensor, dtype, rank, shape);
}

fen_dnn_Result fen_dnn_DnnLayer_setInputDType(fen_dnn_DnnLayer *layer, int32_t i, int32_t dtype) {
  if (!layer || i < 0 || i >= layer->input_num) return FEN_DNN_ERROR_PARAM;
  if (layer->state >= FEN_DNN_DNN_LAYER_STATE_PARSED) return FEN_DNN_ERROR_STATE;
  layer->inputs[i].forced_dtype = dtype;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnLayer_setInputForLayerParam(fen_dnn_DnnLayer *layer, int32_t i, int32_t flag) {
  if (!layer || i < 0 || i >= layer->input_num) return FEN_DNN_ERROR_PARAM;
  if (layer->state >= FEN_DNN_DNN_LAYER_STATE_PARSED) return FEN_DNN_ERROR_STATE;
  layer->inputs[i].is_param = flag ? 1 : 0;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnLayer_setInplace(fen_dnn_DnnLayer *layer, int32_t i, int32_t k, int32_t forced) {
  if (!layer) return FEN_DNN_ERROR_PARAM;
  if (layer->state >= FEN_DNN_DNN_LAYER_STATE_ROUTINIZED) {
    logAt(layer->env, FEN_DNN_LOG_ERROR, FEN_DNN_DNN_LAYER_SOURCE, __LINE__,
          "fen_dnn_DnnLayer_setInplace(): failed because %s (%s) is already routinized.\n    Call this function by "
          "fen_dnn_DnnLayerCB_init() or fen_dnn_DnnRoutineCB_init().\n",
          nameOf(layer), typeOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  if (k < 0 || k >= layer->output_num || i < 0 || i >= layer->input_num) return FEN_DNN_ERROR_PARAM;
  layer->outputs[k].inplace_input = i;
  layer->outputs[k].inplace_forced = forced ? 1 : 0;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnLayer_setOps(fen_dnn_DnnLayer *layer, int64_t ops) {
  if (!layer) return FEN_DNN_ERROR_PARAM;
  if (layer->state >= FEN_DNN_DNN_LAYER_STATE_ROUTINIZED) return FEN_DNN_ERROR_STATE;
  layer->ops = ops;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnLayer_setImmutable(fen_dnn_DnnLayer *layer, int32_t flag) {
  if (!layer) return FEN_DNN_ERROR_PARAM;
  layer->immutable = flag ? 1 : 0;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnLayer_setRoutineDesc(fen_dnn_DnnLayer *layer, const char *desc) {
  if (!layer || !desc) return FEN_DNN_ERROR_PARAM;
  if (layer->state < FEN_DNN_DNN_LAYER_STATE_INITIALIZED) return FEN_DNN_ERROR_STATE;
  fen_dnn_DnnRoutineDesc d;
  if (fen_dnn_DnnRoutineDesc_fromText(&d, desc) || strlen(desc) >= sizeof layer->routine_desc) return FEN_DNN_ERROR_PARAM;
  fen_dnn_Dnn *dnn = layer->net ? layer->net->dnn : NULL;
  // A recipe's choice was measured on this network; a later general
  // request must not undo it.
  if (dnn && dnn->tuned && layer->routine_desc[0]) {
    logAt(layer->env, FEN_DNN_LOG_WARN, FEN_DNN_DNN_LAYER_SOURCE, __LINE__,
          "fen_dnn_DnnLayer_setRoutineDesc(): ignored because %s (%s) is already tuned.\n", nameOf(layer), typeOf(layer));
    return FEN_DNN_OK;
  }
  fen_dnn_Result ret = dnn ? fen_dnn_Dnn_uncompile(dnn) : FEN_DNN_OK;
  snprintf(layer->routine_desc, sizeof layer->routine_desc, "%s", desc);
  return ret;
}

fen_dnn_DnnLayerWeight *fen_dnn_DnnLayer_setWeightP(fen_dnn_DnnLayer *layer, const char *name, fen_dnn_Tensor *tensor) {
  if (!layer || !name) return NULL;
  fen_dnn_TensorMgr *mgr = mgrOf(layer);
  if (tensor && (!mgr || fen_dnn_TensorMgr_retainTensor(mgr, tensor))) return NULL;
  for (int32_t i = 0; i < layer->weights.length; ++i) {
    fen_dnn_DnnLayerWeight *w = itemAt<fen_dnn_DnnLayerWeight>(layer->weights, i);
    if (strcmp(w->name, name) == 0) {
      // Routines may hold the old data's layouts, which go with it.
      if (layer->net && layer->net->dnn) fen_dnn_Dnn_uncompile(layer->net->dnn);
      for (int32_t k = layer->optimized.length - 1; k >= 0; --k) {
        fen_dnn_Tensors *set = itemAt<fen_dnn_Tensors>(layer->optimized, k);
        if (set->base != w->tensor) continue;
        destroySet(layer->env, set);
        fen_dnn_Array_erase(&layer->optimized, k);
      }
      dropTensor(layer, w->tensor);
      w->tensor = tensor;
      return w;
    }
  }
  fen_dnn_DnnLayerWeight *w = (fen_dnn_DnnLayerWeight *)fen_dnn_Env_malloc(layer->env, sizeof(fen_dnn_DnnLayerWeight));
  char *n = dupText(layer->env, name);
  if (!w || !n || push(&layer->weights, w)) {
    fen_dnn_Env_free(layer->env, w);
    fen_dnn_Env_free(layer->env, n);
    dropTensor(layer, tensor);
    return NULL;
  }
  w->name = n;
  w->tensor = tensor;
  return w;
}

fen_dnn_Tensor *fen_dnn_DnnLayer_findWeight(const fen_dnn_DnnLayer *layer, const char *name) {
  if (!layer || !name) return NULL;
  for (int32_t i = 0; i < layer->weights.length; ++i) {
    fen_dnn_DnnLayerWeight *w = itemAt<fen_dnn_DnnLayerWeight>(layer->weights, i);
    if (strcmp(w->name, name) == 0) return w->tensor;
  }
  return NULL;
}

fen_dnn_Result fen_dnn_DnnLayer_dropWorksFrom(fen_dnn_DnnLayer *layer, int32_t count) {
  if (!layer || count < 0) return FEN_DNN_ERROR_PARAM;
  for (int32_t i = layer->works.length - 1; i >= count; --i) {
    fen_dnn_DnnLayerWork *w = itemAt<fen_dnn_DnnLayerWork>(layer->works, i);
    dropTensor(layer, w->tensor);
    fen_dnn_Env_free(layer->env, w->name);
    fen_dnn_Env_free(layer->env, w);
    fen_dnn_Array_erase(&layer->works, i);
  }
  return FEN_DNN_OK;
}

fen_dnn_Tensor *fen_dnn_DnnLayer_addWork(fen_dnn_DnnLayer *layer, const char *name, int32_t dtype, int32_t rank,
                                         const int32_t *shape, int32_t is_static) {
  if (!layer || !name) return NULL;
  if (layer->state != FEN_DNN_DNN_LAYER_STATE_INITIALIZED && layer->state != FEN_DNN_DNN_LAYER_STATE_PARSED) {
    logAt(layer->env, FEN_DNN_LOG_ERROR, FEN_DNN_DNN_LAYER_SOURCE, __LINE__,
          "fen_dnn_DnnLayer_addWork(): failed because %s (%s) is already routinized.\n    Call this function by "
          "fen_dnn_DnnLayerCB_init() or fen_dnn_DnnRoutineCB_init().\n",
          nameOf(layer), typeOf(layer));
    return NULL;
  }
  fen_dnn_DnnLayerWork *work = NULL;
  for (int32_t i = 0; i < layer->works.length && !work; ++i) {
    fen_dnn_DnnLayerWork *w = itemAt<fen_dnn_DnnLayerWork>(layer->works, i);
    if (strcmp(w->name, name) == 0) work = w;
  }
  if (!work) {
    work = (fen_dnn_DnnLayerWork *)fen_dnn_Env_malloc(layer->env, sizeof(fen_dnn_DnnLayerWork));
    char *n = dupText(layer->env, name);
    fen_dnn_Tensor *t = newTensor(layer);
    if (!work || !n || !t || push(&layer->works, work)) {
      fen_dnn_Env_free(layer->env, work);
      fen_dnn_Env_free(layer->env, n);
      dropTensor(layer, t);
      logAt(layer->env, FEN_DNN_LOG_ERROR, FEN_DNN_DNN_LAYER_SOURCE, __LINE__, "fen_dnn_DnnLayer_addWorkTensor(): failed.\n");
      return NULL;
    }
    work->name = n;
    work->tensor = t;
  }
  work->is_static = is_static ? 1 : 0;
  if (fen_dnn_Tensor_init(work->tensor, dtype, rank, shape)) {
    logAt(layer->env, FEN_DNN_LOG_ERROR, FEN_DNN_DNN_LAYER_SOURCE, __LINE__,
          "fen_dnn_DnnLayerWork_init(): cannot initialize the working tensor.\n");
    return NULL;
  }
  return work->tensor;
}

fen_dnn_DnnPrimitiveRange *fen_dnn_create_DnnPrimitiveRange(fen_dnn_Env *env) {
  fen_dnn_DnnPrimitiveRange *r = (fen_dnn_DnnPrimitiveRange *)fen_dnn_Env_malloc(env, sizeof(fen_dnn_DnnPrimitiveRange));
  FEN_DNN_CHECK_RETURN(env, NULL == r, NULL);
  memset(r, 0, sizeof(*r));
  return r;
}

fen_dnn_Result fen_dnn_DnnLayer_clearReservedOutputRanges(fen_dnn_DnnLayer *layer) {
  if (!layer) return FEN_DNN_ERROR_PARAM;
  for (int32_t i = 0; i < layer->reserved_ranges.length; ++i) fen_dnn_Env_free(layer->env, layer->reserved_ranges.items[i]);
  return fen_dnn_Array_cleanup(&layer->reserved_ranges);
}

fen_dnn_Result fen_dnn_DnnLayer_addReservedOutputRanges(fen_dnn_DnnLayer *layer, fen_dnn_DnnPrimitiveRange *range) {
  if (!layer || !range) return FEN_DNN_ERROR_PARAM;
  return push(&layer->reserved_ranges, range);
}

fen_dnn_Result fen_dnn_DnnLayer_applyReservedOutputRanges(fen_dnn_DnnLayer *layer) {
  if (!layer) return FEN_DNN_ERROR_PARAM;
  if (layer->reserved_ranges.length == 0) return FEN_DNN_OK;
  if (layer->reserved_ranges.length != layer->output_num) return FEN_DNN_ERROR;
  for (int32_t k = 0; k < layer->output_num; ++k) {
    const fen_dnn_DnnPrimitiveRange *r = itemAt<fen_dnn_DnnPrimitiveRange>(layer->reserved_ranges, k);
    fen_dnn_Tensor *t = layer->outputs[k].tensor;
    t->has_minv = t->has_maxv = r->known ? 1 : 0;
    t->minv = r->minv;
    t->maxv = r->maxv;
  }
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnLayer_copyOutputRange(fen_dnn_DnnLayer *dst, int32_t k, const fen_dnn_DnnLayer *src, int32_t j) {
  if (!dst || !src || j < 0 || j >= src->reserved_ranges.length) return FEN_DNN_ERROR_PARAM;
  const fen_dnn_DnnPrimitiveRange *from = itemAt<fen_dnn_DnnPrimitiveRange>(src->reserved_ranges, j);
  while (dst->reserved_ranges.length <= k) {
    fen_dnn_DnnPrimitiveRange *r = fen_dnn_create_DnnPrimitiveRange(dst->env);
    if (!r || push(&dst->reserved_ranges, r)) {
      fen_dnn_Env_free(dst->env, r);
      return FEN_DNN_ERROR_MALLOC;
    }
  }
  *itemAt<fen_dnn_DnnPrimitiveRange>(dst->reserved_ranges, k) = *from;
  return FEN_DNN_OK;
}

fen_dnn_Tensors *fen_dnn_DnnLayer_optimizeWeight(fen_dnn_DnnLayer *layer, const char *name, const char *format) {
  if (!layer || !name) return NULL;
  fen_dnn_Env *env = layer->env;
  if (layer->state != FEN_DNN_DNN_LAYER_STATE_PARSED && layer->state != FEN_DNN_DNN_LAYER_STATE_PRECOMPILED) {
    logAt(env, FEN_DNN_LOG_ERROR, FEN_DNN_DNN_LAYER_SOURCE, __LINE__,
          "fen_dnn_DnnLayer_optimizeWeight(): failed because %s (%s) is not precompiled yet.\n    Call this function by "
          "fen_dnn_DnnRoutineCB_compile().\n",
          nameOf(layer), typeOf(layer));
    return NULL;
  }
  const char *layout = format ? format : "";
  fen_dnn_Tensor *weight = fen_dnn_DnnLayer_findWeight(layer, name);
  fen_dnn_Tensors *optimized = NULL;
  for (int32_t i = 0; i < layer->optimized.length && weight; ++i) {
    fen_dnn_Tensors *set = itemAt<fen_dnn_Tensors>(layer->optimized, i);
    if (set->base != weight || strcmp(fen_dnn_String_getText(&set->layout), layout) != 0) continue;
    // A kept set may still wait in its file.
    fen_dnn_Result loaded = FEN_DNN_OK;
    for (int32_t k = 0; set->kept && k < fen_dnn_Tensors_getCount(set); ++k) loaded |= fen_dnn_Tensor_loadLazy(fen_dnn_Tensors_get(set, k));
    FEN_DNN_CHECK_RETURN(env, FEN_DNN_OK != loaded, NULL);
    return set;
  }
  fen_dnn_TensorMgr *mgr = mgrOf(layer);
  if (weight && mgr) optimized = (fen_dnn_Tensors *)fen_dnn_Env_malloc(env, sizeof(fen_dnn_Tensors));
  if (optimized) {
    fen_dnn_construct_Tensors(optimized, env);
    if (fen_dnn_Tensors_init(optimized, mgr, weight, layout)) {
      fen_dnn_Tensors_cleanup(optimized);
      fen_dnn_Env_free(env, optimized);
      optimized = NULL;
    }
  }
  FEN_DNN_CHECK_RETURN(env, NULL == optimized, NULL);
  fen_dnn_Result ret = fen_dnn_Tensor_loadLazy(weight);
  if (!ret && !layout[0]) {
    ret = fen_dnn_Tensors_copyTensor(optimized, weight);
  } else if (!ret) {
    // The installed optimizers are asked in turn while they decline.
    ret = FEN_DNN_ERROR_UNSUPPORTED;
    if (layer->cb->optimizeWeight && !layer->failed) ret = layer->cb->optimizeWeight(layer->obj, optimized, name, layout);
  }
  if (!ret) ret = push(&layer->optimized, optimized);
  if (ret) {
    logAt(env, FEN_DNN_LOG_ERROR, FEN_DNN_DNN_LAYER_SOURCE, __LINE__,
          "cannot optimize weight (layer type='%s', weight name='%s', format='%s')\n", typeOf(layer), name, layout);
    fen_dnn_Tensors_cleanup(optimized);
    fen_dnn_Env_free(env, optimized);
    return NULL;
  }
  return optimized;
}

fen_dnn_Tensors *fen_dnn_DnnLayer_keepWeightSet(fen_dnn_DnnLayer *layer, fen_dnn_Tensor *base, const char *layout,
                                                fen_dnn_Tensor *const *tensors, int32_t count) {
  if (!layer || !base || !layout || !layout[0] || count < 0 || (count > 0 && !tensors) || !mgrOf(layer)) return NULL;
  bool known = false;
  for (int32_t i = 0; i < layer->weights.length; ++i) known |= itemAt<fen_dnn_DnnLayerWeight>(layer->weights, i)->tensor == base;
  if (!known) return NULL;
  fen_dnn_Tensors *set = (fen_dnn_Tensors *)fen_dnn_Env_malloc(layer->env, sizeof(fen_dnn_Tensors));
  FEN_DNN_CHECK_RETURN(layer->env, NULL == set, NULL);
  fen_dnn_construct_Tensors(set, layer->env);
  fen_dnn_Result ret = fen_dnn_Tensors_init(set, mgrOf(layer), base, layout);
  for (int32_t i = 0; !ret && i < count; ++i) {
    fen_dnn_Tensor *t = fen_dnn_Tensors_add(set);
    ret = t ? fen_dnn_Tensor_copy(t, tensors[i]) : FEN_DNN_ERROR_MALLOC;
  }
  if (!ret) ret = push(&layer->optimized, set);
  if (ret) {
    destroySet(layer->env, set);
    return NULL;
  }
  set->kept = 1;
  return set;
}

fen_dnn_Tensor *fen_dnn_DnnLayer_optimizeWeight0(fen_dnn_DnnLayer *layer, const char *name, const char *format) {
  fen_dnn_Tensors *set = fen_dnn_DnnLayer_optimizeWeight(layer, name, format);
  return (set && fen_dnn_Tensors_getCount(set) > 0) ? fen_dnn_Tensors_get(set, 0) : NULL;
}

fen_dnn_Tensor *fen_dnn_DnnLayer_getInputBlob(fen_dnn_DnnLayer *layer, int32_t i) {
  const fen_dnn_DnnLayer *p = fen_dnn_DnnLayer_getPrevLayer(layer, i);
  if (!p || p->failed || (p->state < FEN_DNN_DNN_LAYER_STATE_DEPLOYED && !p->forwarded)) return NULL;
  int32_t k = layer->inputs[i].from_index;
  return (k >= 0 && k < p->output_num) ? p->outputs[k].tensor : NULL;
}

fen_dnn_Tensor *fen_dnn_DnnLayer_getOutputBlob(fen_dnn_DnnLayer *layer, int32_t k) {
  if (!layer || layer->state < FEN_DNN_DNN_LAYER_STATE_PRECOMPILED) return NULL;
  return fen_dnn_DnnLayer_getOutput(layer, k);
}

int32_t fen_dnn_DnnLayer_isTransposeInAdapt(const fen_dnn_DnnLayer *layer) {
  const fen_dnn_DnnRoutine *owner = layer && layer->net ? layer->net->routine : NULL;
  return owner && owner->layer && strcmp(layer->type, "transpose") == 0 && strcmp(owner->layer->type, "adapt") == 0;
}

fen_dnn_Result fen_dnn_DnnLayerOutput_enableBlob(fen_dnn_DnnLayerOutput *output) {
  fen_dnn_Tensor *t = output ? output->tensor : NULL;
  if (!t) return FEN_DNN_ERROR_PARAM;
  fen_dnn_Result ret = t->data ? FEN_DNN_OK : fen_dnn_Tensor_format(t, t->dtype, t->rank, t->shape);
  bool quantised8 = t->dtype == FEN_DNN_DTYPE_QINT8 || t->dtype == FEN_DNN_DTYPE_QUINT8;
  if (ret || !quantised8 || !fen_dnn_Tensor_isFinite(t)) return ret;
  if (!fen_dnn_QMode_isPerTensor(t->qmode)) ret = fen_dnn_Tensor_initQuant(t, FEN_DNN_QMODE_PER_TENSOR_ASYMMETRIC, -1);
  return ret ? ret : fen_dnn_Tensor_calcQuantFromMinvMaxv(t);
}

fen_dnn_Result fen_dnn_DeviceBuf_memcpyDeviceToCpu(const fen_dnn_DeviceBuf *buf, void *cpu) {
  if (!buf || !cpu || (!buf->data && buf->size > 0) || !__atomic_load_n(&buf->loaded, __ATOMIC_ACQUIRE))
    return FEN_DNN_ERROR_PARAM;
  if (buf->device && buf->device->own_memory) return FEN_DNN_ERROR_UNSUPPORTED;
  if (buf->size > 0 && buf->data != cpu) memmove(cpu, buf->data, (size_t)buf->size);
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DeviceBuf_memcpyCpuToDevice(fen_dnn_DeviceBuf *buf, const void *cpu) {
  if (!buf || !cpu || (!buf->data && buf->size > 0)) return FEN_DNN_ERROR_PARAM;
  if (buf->device && buf->device->own_memory) return FEN_DNN_ERROR_UNSUPPORTED;
  if (buf->size > 0 && buf->data != cpu) memmove(buf->data, cpu, (size_t)buf->size);
  return FEN_DNN_OK;
}
