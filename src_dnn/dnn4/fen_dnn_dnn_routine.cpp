// The routine binding and the selection scan.
#include "fen_dnn_dnn_routine.h"

#include <stdio.h>
#include <string.h>

#include "fen_dnn_check.h"
#include "fen_dnn_dnn_net.h"
#include "fen_dnn_env.h"
#include "fen_dnn_dnn_routine_test_hooks.h"

#define FEN_DNN_ROUTINE_SOURCE "src_dnn/dnn4/fen_dnn_dnn_routine"

namespace {

// The level words that name a class; any other word is a fast implementation.
const char *const kLevelWords[] = {"naive", "fast", "faster"};

int32_t levelWordClass(const char *level) {
  for (int32_t i = 0; i < 3; ++i) {
    if (strcmp(level, kLevelWords[i]) == 0) return i;
  }
  return -1;
}

void setLevel(fen_dnn_DnnRoutineDesc *d, int32_t cls) {
  snprintf(d->level, sizeof d->level, "%s", kLevelWords[cls]);
  d->aux[0] = 0;
}

fen_dnn_DnnRoutineBindHook g_bind_hook = NULL;  // accessed atomically

void reportBinding(fen_dnn_Env *env, const char *type, const fen_dnn_DnnRoutineDesc *desc) {
  fen_dnn_DnnRoutineBindHook hook = __atomic_load_n(&g_bind_hook, __ATOMIC_ACQUIRE);
  if (!hook) return;
  fen_dnn_String key;
  fen_dnn_construct_String(&key, env);
  if (!fen_dnn_DnnRoutineDesc_toText(desc, &key)) hook(type, fen_dnn_String_getText(&key));
  fen_dnn_String_cleanup(&key);
}

void logNoRoutine(fen_dnn_Env *env, const char *name, const char *type) {
  fen_dnn_Env_beginLog(env, FEN_DNN_LOG_ERROR, NULL, FEN_DNN_ROUTINE_SOURCE, __LINE__);
  fen_dnn_Env_endLog(env, "cannot find an available routine for '%s' (%s).\n", name ? name : "", type ? type : "");
}

fen_dnn_Result deleteNodes(fen_dnn_DnnRoutine *self) {
  fen_dnn_Result ret = FEN_DNN_OK;
  for (int32_t i = 0; i < self->node_num; ++i) ret |= fen_dnn_ParaNet_del(self->para_net, self->nodes[i]);
  memset(self->nodes, 0, sizeof self->nodes);
  self->node_num = 0;
  self->para_net = NULL;
  return ret;
}

fen_dnn_Result destroyChild(fen_dnn_DnnRoutine *self) {
  if (!self->child_dnn) return FEN_DNN_OK;
  fen_dnn_Result ret = fen_dnn_Dnn_cleanup(self->child_dnn);
  ret |= fen_dnn_Env_free(self->env, self->child_dnn);
  self->child_dnn = NULL;
  self->child_net = NULL;
  return ret;
}

// The child's sources stand for the layer's main inputs, in order: each
// takes its input's dtype and shape; its sinks stand for the outputs; its
// layers are named (the child's layers are found by name).
fen_dnn_Result matchChild(fen_dnn_DnnRoutine *self) {
  fen_dnn_DnnLayer *layer = self->layer;
  int32_t s = 0;
  fen_dnn_Result ret = FEN_DNN_OK;
  if (layer && self->child_net->sinks.length != layer->output_num) return FEN_DNN_ERROR_STATE;
  for (int32_t i = 0; i < self->child_net->layers.length; ++i) {
    if (((const fen_dnn_DnnLayer *)self->child_net->layers.items[i])->anonymous) return FEN_DNN_ERROR_STATE;
  }
  for (int32_t i = 0; layer && i < layer->input_num && !ret; ++i) {
    if (layer->inputs[i].is_param) continue;
    const fen_dnn_Tensor *in = fen_dnn_DnnLayer_getInput(layer, i);
    if (s >= self->child_net->sources.length || !in) return FEN_DNN_ERROR_STATE;
    fen_dnn_DnnLayer *source = (fen_dnn_DnnLayer *)self->child_net->sources.items[s++];
    fen_dnn_Params_erase(&source->params, "dtype");
    fen_dnn_Params_erase(&source->params, "shape");
    ret |= fen_dnn_Params_addText(&source->params, "dtype", fen_dnn_DTypeToText(in->dtype));
    ret |= fen_dnn_Params_addInt32s(&source->params, "shape", in->rank, in->shape);
  }
  return ret ? ret : s == self->child_net->sources.length ? FEN_DNN_OK : FEN_DNN_ERROR_STATE;
}

// The record's params: a copy of the caller's, normalised against the
// first candidates of the recipe when it has entries.
fen_dnn_Result buildParams(fen_dnn_DnnRoutine *self, const fen_dnn_Params *params) {
  fen_dnn_Result ret = fen_dnn_Params_clear(&self->params);
  if (params) ret |= fen_dnn_Params_copy(&self->params, params);
  const char *text = self->cb->getParamsRecipe ? self->cb->getParamsRecipe(self->obj) : NULL;
  if (ret || !text || !*text) return ret;
  fen_dnn_Params recipe, defaults;
  fen_dnn_construct_Params(&recipe, self->env);
  fen_dnn_construct_Params(&defaults, self->env);
  ret = fen_dnn_Params_fromText(&recipe, text);
  if (!ret && recipe.count > 0) {
    ret = fen_dnn_Params_setDefaultFromRecipe(&defaults, &recipe);
    if (!ret) ret = fen_dnn_Params_normalize(&self->params, &defaults);
  }
  fen_dnn_Params_cleanup(&defaults);
  fen_dnn_Params_cleanup(&recipe);
  return ret;
}

}  // namespace

int32_t fen_dnn_DnnRoutineDesc_getLevelClass(const char *level) {
  if (!level || !*level) return FEN_DNN_ROUTINE_LEVEL_FAST;
  int32_t cls = levelWordClass(level);
  return cls < 0 ? FEN_DNN_ROUTINE_LEVEL_FAST : cls;
}

fen_dnn_Bool fen_dnn_DnnRoutineDesc_matches(const fen_dnn_DnnRoutineDesc *request, const fen_dnn_DnnRoutineDesc *registered) {
  if (!request || !registered) return 0;
  if (strcmp(request->device, registered->device) != 0 || request->device_index != registered->device_index ||
      request->dtype != registered->dtype || request->channel != registered->channel ||
      strcmp(request->method, registered->method) != 0)
    return 0;
  if (levelWordClass(request->level) < 0) return strcmp(request->level, registered->level) == 0;
  return fen_dnn_DnnRoutineDesc_getLevelClass(request->level) == fen_dnn_DnnRoutineDesc_getLevelClass(registered->level);
}

int32_t fen_dnn_DnnRoutineDesc_getFallbacks(const fen_dnn_DnnRoutineDesc *request, fen_dnn_DnnRoutineDesc *out, int32_t max) {
  if (!request) return 0;
  fen_dnn_DnnRoutineDesc list[4];
  int32_t n = 0;
  list[n++] = *request;
  int32_t cls = fen_dnn_DnnRoutineDesc_getLevelClass(request->level);
  // A named implementation first widens to its class, then steps down.
  if (levelWordClass(request->level) < 0) {
    list[n] = *request;
    setLevel(&list[n++], cls);
  }
  for (int32_t c = cls - 1; c >= FEN_DNN_ROUTINE_LEVEL_NAIVE; --c) {
    list[n] = *request;
    setLevel(&list[n++], c);
  }
  for (int32_t i = 0; out && i < n && i < max; ++i) out[i] = list[i];
  return n;
}

fen_dnn_Result fen_dnn_construct_DnnRoutine(fen_dnn_DnnRoutine *self, fen_dnn_Env *env) {
  if (!self) return FEN_DNN_ERROR_PARAM;
  memset(self, 0, sizeof(*self));
  self->env = env;
  return fen_dnn_construct_Params(&self->params, env);
}

fen_dnn_Result fen_dnn_DnnRoutine_cleanup(fen_dnn_DnnRoutine *self) {
  if (!self) return FEN_DNN_ERROR_PARAM;
  fen_dnn_Result ret = fen_dnn_DnnRoutine_uncompile(self);
  if (self->obj && self->cb && self->cb->destroy) ret |= self->cb->destroy(self->env, self->obj);
  self->obj = NULL;
  self->cb = NULL;
  ret |= destroyChild(self);
  self->flags = 0;
  self->layer = NULL;
  ret |= fen_dnn_Params_clear(&self->params);
  return ret;
}

fen_dnn_DnnRoutine *fen_dnn_create_DnnRoutine(fen_dnn_Env *env) {
  fen_dnn_DnnRoutine *self = (fen_dnn_DnnRoutine *)fen_dnn_Env_malloc(env, sizeof(fen_dnn_DnnRoutine));
  FEN_DNN_CHECK_RETURN(env, NULL == self, NULL);
  fen_dnn_construct_DnnRoutine(self, env);
  return self;
}

fen_dnn_Result fen_dnn_destroy_DnnRoutine(fen_dnn_Env *env, fen_dnn_DnnRoutine *self) {
  if (!self) return FEN_DNN_OK;
  fen_dnn_Result ret = fen_dnn_DnnRoutine_cleanup(self);
  ret |= fen_dnn_Params_cleanup(&self->params);
  return ret | fen_dnn_Env_free(env, self);
}

fen_dnn_Result fen_dnn_DnnRoutine_init(fen_dnn_DnnRoutine *self, fen_dnn_DnnLayer *layer, const char *name, const char *type,
                                       const fen_dnn_DnnRoutineDesc *desc, const fen_dnn_Params *params) {
  if (!self || !type || !desc) return FEN_DNN_ERROR_PARAM;
  fen_dnn_Result ret = fen_dnn_DnnRoutine_cleanup(self);
  if (ret) return ret;
  fen_dnn_String key;
  fen_dnn_construct_String(&key, self->env);
  ret = fen_dnn_DnnRoutineDesc_toText(desc, &key);
  const fen_dnn_DnnRoutineCB *cb = ret ? NULL : fen_dnn_Dnn_static_findRoutineCB(self->env, type, fen_dnn_String_getText(&key));
  fen_dnn_String_cleanup(&key);
  if (!cb || !cb->create || strlen(type) >= sizeof self->type) return ret | FEN_DNN_ERROR_PARAM;
  self->cb = cb;
  self->desc = *desc;
  self->layer = layer;
  snprintf(self->type, sizeof self->type, "%s", type);
  snprintf(self->name, sizeof self->name, "%s", name ? name : "");
  self->obj = cb->create(self->env);
  FEN_DNN_CHECK_RETURN(self->env, !self->obj, FEN_DNN_ERROR_MALLOC);
  ret = buildParams(self, params);
  if (ret) return ret;
  self->routinizing = 1;
  ret = cb->init ? cb->init(self->obj, self) : FEN_DNN_OK;
  self->routinizing = 0;
  if (!ret && self->child_net) ret = matchChild(self);
  if (!ret) {
    self->flags |= FEN_DNN_ROUTINE_EXECUTABLE;
    reportBinding(self->env, type, desc);
  }
  return ret;
}

void fen_dnn_DnnRoutine_setBindHook(fen_dnn_DnnRoutineBindHook hook) {
  __atomic_store_n(&g_bind_hook, hook, __ATOMIC_RELEASE);
}

fen_dnn_Result fen_dnn_DnnRoutine_compile(fen_dnn_DnnRoutine *self, fen_dnn_ParaNet *net, fen_dnn_ParaNode *prev,
                                          fen_dnn_Bool time_stat, fen_dnn_ParaNode **last) {
  if (!self || !net) return FEN_DNN_ERROR_PARAM;
  if (!(self->flags & FEN_DNN_ROUTINE_EXECUTABLE) || self->node_num) return FEN_DNN_ERROR_STATE;
  fen_dnn_Result ret = fen_dnn_DnnForward_clear(&self->forward);
  if (self->cb->compile) ret |= self->cb->compile(self->obj, &self->forward);
  if (!ret && self->cb->reset) ret |= self->cb->reset(self->obj);
  self->para_net = net;
  fen_dnn_ParaNode *tail = prev;
  // Every slot with a task function takes part, whatever the stage count says.
  for (int32_t i = 0; !ret && i < FEN_DNN_FORWARD_STAGES; ++i) {
    fen_dnn_DnnForward *f = &self->forward;
    if (!f->fns[i]) continue;
    fen_dnn_ParaNode *node = fen_dnn_ParaNet_add(net, f->fns[i], f->args[i] ? f->args[i] : self->obj, f->task_nums[i]);
    FEN_DNN_BREAK_IF(self->env, !node, ret |= FEN_DNN_ERROR_MALLOC);
    self->nodes[self->node_num++] = node;
    node->caller_only = (self->flags & FEN_DNN_ROUTINE_CALLING_THREAD_ONLY) ? 1 : 0;
    if (tail) ret |= fen_dnn_ParaNode_connect(tail, node);
    tail = node;
    if (!time_stat) continue;
    char label[320];
    const char *device = self->device ? self->device->name : self->desc.device;
    if (f->names[i] && *f->names[i])
      snprintf(label, sizeof label, "[%s] %s.%s (%s)", device, self->name, f->names[i], self->type);
    else
      snprintf(label, sizeof label, "[%s] %s[%d] (%s)", device, self->name, i, self->type);
    ret |= fen_dnn_ParaNode_setTimeStat(node, label);
  }
  if (ret) {
    deleteNodes(self);
    return ret;
  }
  if (last) *last = tail;
  return ret;
}

fen_dnn_DnnNet *fen_dnn_DnnRoutine_enableChildNet(fen_dnn_DnnRoutine *self) {
  if (!self) return NULL;
  if (!self->routinizing) {
    fen_dnn_Env_beginLog(self->env, FEN_DNN_LOG_ERROR, NULL, FEN_DNN_ROUTINE_SOURCE, __LINE__);
    fen_dnn_Env_endLog(self->env,
                       "fen_dnn_DnnRoutine_enableChildNet(): failed because %s (%s) is already (pre-)compiled.\n"
                       "    Call this function by fen_dnn_DnnRoutineCB_init().\n",
                       self->name, self->type);
    return NULL;
  }
  if (self->child_net) return self->child_net;
  self->child_dnn = (fen_dnn_Dnn *)fen_dnn_Env_malloc(self->env, sizeof(fen_dnn_Dnn));
  if (self->child_dnn && fen_dnn_construct_Dnn(self->child_dnn, self->env) == FEN_DNN_OK) {
    self->child_dnn->is_child = 1;
    // The child runs on the owning network's executor, with its settings.
    const fen_dnn_Dnn *owner = self->layer && self->layer->net ? self->layer->net->dnn : NULL;
    if (owner) {
      self->child_dnn->para = owner->para;
      self->child_dnn->thread_num = owner->thread_num;
      self->child_dnn->time_stat = owner->time_stat;
    }
    self->child_net = fen_dnn_Dnn_addNet(self->child_dnn, self->name);
    if (self->child_net) self->child_net->routine = self;
  }
  if (!self->child_net) destroyChild(self);
  FEN_DNN_CHECK_RETURN(self->env, !self->child_net, NULL);
  return self->child_net;
}

fen_dnn_Result fen_dnn_DnnRoutine_uncompile(fen_dnn_DnnRoutine *self) {
  if (!self) return FEN_DNN_ERROR_PARAM;
  if (self->child_dnn) {
    self->flags &= ~FEN_DNN_ROUTINE_EXECUTABLE;
    return destroyChild(self);
  }
  if (!self->para_net) return FEN_DNN_OK;
  fen_dnn_Result ret = deleteNodes(self);
  if (self->cb && self->cb->cleanup && self->obj) ret |= self->cb->cleanup(self->obj);
  // cleanup returns the object to its created state: it is bound anew
  // (init) before the next compile.
  self->flags &= ~FEN_DNN_ROUTINE_EXECUTABLE;
  return ret;
}

fen_dnn_Result fen_dnn_DnnRoutine_reset(fen_dnn_DnnRoutine *self) {
  if (!self) return FEN_DNN_ERROR_PARAM;
  if (!(self->flags & FEN_DNN_ROUTINE_EXECUTABLE)) return FEN_DNN_ERROR_STATE;
  return self->cb->reset ? self->cb->reset(self->obj) : FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnRoutine_select(fen_dnn_DnnRoutine *self, fen_dnn_DnnLayer *layer, const char *name, const char *type,
                                         const char *request, const fen_dnn_Params *params, fen_dnn_Bool allow_fallback) {
  return fen_dnn_DnnRoutine_selectAmong(self, layer, name, type, &request, 1, params, allow_fallback);
}

fen_dnn_Result fen_dnn_DnnRoutine_selectAmong(fen_dnn_DnnRoutine *self, fen_dnn_DnnLayer *layer, const char *name,
                                              const char *type, const char *const *requests, int32_t request_num,
                                              const fen_dnn_Params *params, fen_dnn_Bool allow_fallback) {
  if (!self || !type || !requests || request_num < 1) return FEN_DNN_ERROR_PARAM;
  // Works a refused candidate added to the layer go with it.
  const int32_t works = layer ? layer->works.length : 0;
  auto refused = [&] {
    fen_dnn_DnnRoutine_cleanup(self);
    if (layer) fen_dnn_DnnLayer_dropWorksFrom(layer, works);
  };
  const fen_dnn_Texts *descs = fen_dnn_Dnn_static_getRoutineDescs(self->env, type);
  for (int32_t q = 0; q < request_num; ++q) {
    fen_dnn_DnnRoutineDesc want;
    if (!requests[q] || fen_dnn_DnnRoutineDesc_fromText(&want, requests[q])) return FEN_DNN_ERROR_PARAM;
    fen_dnn_DnnRoutineDesc candidates[4];
    int32_t n = fen_dnn_DnnRoutineDesc_getFallbacks(&want, candidates, 4);
    if (!allow_fallback) n = 1;
    // The request's own key first, aux name included.
    if (fen_dnn_DnnRoutine_init(self, layer, name, type, &want, params) == FEN_DNN_OK) return FEN_DNN_OK;
    refused();
    for (int32_t c = 0; descs && c < n; ++c) {
      for (int32_t i = fen_dnn_Texts_getNum(descs) - 1; i >= 0; --i) {
        fen_dnn_DnnRoutineDesc have;
        if (fen_dnn_DnnRoutineDesc_fromText(&have, (const char *)descs->items[i]) ||
            !fen_dnn_DnnRoutineDesc_matches(&candidates[c], &have) || memcmp(&have, &want, sizeof have) == 0)
          continue;
        if (fen_dnn_DnnRoutine_init(self, layer, name, type, &have, params) == FEN_DNN_OK) return FEN_DNN_OK;
        // A refusal is not an error of the network: drop it and go on.
        refused();
      }
    }
  }
  logNoRoutine(self->env, name, type);
  return FEN_DNN_ERROR_STATE;
}
