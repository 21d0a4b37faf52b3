// The planner and the forward run.
#include "fen_dnn_dnn_plan.h"
#include "fen_dnn_dnn_items.h"

#include <stdio.h>
#include <string.h>

#include "fen_dnn_check.h"
#include "fen_dnn_env.h"
#include "fen_dnn_para.h"

#define FEN_DNN_PLAN_SOURCE "src_dnn/dnn4/fen_dnn_dnn_plan"

namespace {

using fen_dnn_items::dupText;
using fen_dnn_items::indexOf;
using fen_dnn_items::itemAt;
using fen_dnn_items::push;

// What a compiled network holds: one routine per deployed layer, the task
// graph and the workers.
struct Plan {
  fen_dnn_Array layers;    // fen_dnn_DnnLayer*, in compile order
  fen_dnn_Array routines;  // fen_dnn_DnnRoutine*, same index
  fen_dnn_Array tails;     // fen_dnn_ParaNode*: the node after which consumers start
  fen_dnn_Array roots;     // fen_dnn_DnnNet*, same index: the network's net the layer serves
  fen_dnn_DnnNet *root;    // the net being deployed
  fen_dnn_ParaNet net;
  fen_dnn_Para para;
  int32_t para_ready;
  fen_dnn_Env *env;
};

bool planKey(char *key, size_t size, const fen_dnn_Dnn *dnn) {
  int n = snprintf(key, size, "DnnPlan_%p", (const void *)dnn);
  return n > 0 && (size_t)n < size;
}

Plan *findPlan(const fen_dnn_Dnn *dnn) {
  char key[64];
  return planKey(key, sizeof key, dnn) ? (Plan *)fen_dnn_Env_find(dnn->env, key) : NULL;
}



// The dtype and channel order a layer's request names (none: float32, chl).
fen_dnn_DnnRoutineDesc requestDescOf(const fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnRoutineDesc d;
  if (!layer->routine_desc[0] || fen_dnn_DnnRoutineDesc_fromText(&d, layer->routine_desc)) fen_dnn_DnnRoutineDesc_fromText(&d, "cpu");
  return d;
}

// What a producer's output will hold: its dtype, a generic one decided by
// the producer's request.
int32_t producedDType(const fen_dnn_DnnLayer *from, int32_t k) {
  int32_t dtype = fen_dnn_DnnLayer_getOutputDType(from, k);
  return dtype == FEN_DNN_DTYPE_NONE || dtype == FEN_DNN_DTYPE_GENERIC ? requestDescOf(from).dtype : dtype;
}

fen_dnn_Result addBlobText(fen_dnn_Params *params, const char *name, int32_t dtype, int32_t channel) {
  char text[96];
  snprintf(text, sizeof text, "cpu:%s:%s", fen_dnn_DTypeToText(dtype), fen_dnn_DnnChannelToText(channel));
  fen_dnn_Params_erase(params, name);
  return fen_dnn_Params_addText(params, name, text);
}

// An adapt layer between a producer and a consumer that asks for another
// dtype (a forced input dtype, else its request's when it has one) or
// another channel order (its request's), with its 'from' and 'to' blob
// descriptors; the net is parsed again afterwards.
fen_dnn_Result insertAdapts(fen_dnn_DnnNet *net, int32_t *inserted) {
  fen_dnn_Result ret = FEN_DNN_OK;
  int32_t n = net->layers.length;
  for (int32_t l = 0; l < n; ++l) {
    fen_dnn_DnnLayer *layer = itemAt<fen_dnn_DnnLayer>(net->layers, l);
    for (int32_t i = 0; i < layer->input_num; ++i) {
      fen_dnn_DnnLayerInput *in = &layer->inputs[i];
      // Layers of a conversion chain take what the chain hands them.
      if (!in->from || in->is_param || strcmp(in->from->type, "adapt") == 0 ||
          layer->routine_desc_mode == FEN_DNN_ROUTINE_DESC_MODE_ADAPT)
        continue;
      // The consumer wants its forced dtype, else the one its own request names.
      int32_t from_dtype = producedDType(in->from, in->from_index);
      int32_t to_dtype = in->forced_dtype != FEN_DNN_DTYPE_NONE ? in->forced_dtype
                         : layer->routine_desc[0]           ? requestDescOf(layer).dtype
                                                            : from_dtype;
      int32_t from_channel = requestDescOf(in->from).channel, to_channel = requestDescOf(layer).channel;
      if (to_dtype == from_dtype && to_channel == from_channel) continue;
      if (strcmp(layer->type, "adapt") == 0) continue;
      fen_dnn_DnnLayer *from = in->from;
      int32_t k = in->from_index;
      fen_dnn_DnnLayer *adapt = fen_dnn_DnnNet_addLayer(net, NULL, "adapt");
      FEN_DNN_BREAK_IF(net->env, !adapt, ret |= FEN_DNN_ERROR_STATE);
      ret |= addBlobText(&adapt->params, "from", from_dtype, from_channel);
      ret |= addBlobText(&adapt->params, "to", to_dtype, to_channel);
      ret |= fen_dnn_DnnLayer_connect(from, k, adapt, 0);
      ret |= fen_dnn_DnnLayer_connect(adapt, 0, layer, i);
      ++*inserted;
    }
  }
  return ret;
}

// The request of a layer: its own descriptor, else "cpu" (float32, chl,
// level fast), so generic outputs of layers without a descriptor are float32.
void requestOf(const fen_dnn_DnnLayer *layer, char *out, size_t size) {
  snprintf(out, size, "%s", layer->routine_desc[0] ? layer->routine_desc : "cpu");
}

// Whether output k of a producer feeds only this one consumer input.
bool soleConsumer(const fen_dnn_DnnLayer *from, int32_t k) { return fen_dnn_DnnLayer_getNextLayerNumAt(from, k) == 1; }

// Buffers: generic outputs take the routine's dtype; an output that may
// reuse its input's storage shares the buffer (forced, or when nothing else
// reads the input and the sizes agree); the rest get their own; works too.
fen_dnn_Result planBuffers(fen_dnn_DnnLayer *layer, const fen_dnn_DnnRoutine *routine) {
  fen_dnn_Result ret = FEN_DNN_OK;
  for (int32_t k = 0; k < layer->output_num; ++k) {
    fen_dnn_Tensor *out = layer->outputs[k].tensor;
    if (!out) continue;
    int32_t rank = out->rank, shape[8];
    memcpy(shape, out->shape, sizeof shape);
    int32_t dtype = out->dtype == FEN_DNN_DTYPE_GENERIC ? routine->desc.dtype : out->dtype;
    int32_t i = layer->outputs[k].inplace_input;
    fen_dnn_Tensor *in = (i >= 0 && i < layer->input_num) ? fen_dnn_DnnLayer_getInput(layer, i) : NULL;
    bool share = in && in->data && (layer->outputs[k].inplace_forced || soleConsumer(layer->inputs[i].from, layer->inputs[i].from_index));
    if (share) {
      ret |= fen_dnn_Tensor_init(out, dtype, rank, shape);
      share = !ret && out->size == in->size && out->dtype == in->dtype;
    }
    if (share) {
      ret |= fen_dnn_Tensor_copy(out, in);
      ret |= fen_dnn_Tensor_reshape(out, rank, shape);
    } else {
      ret |= fen_dnn_Tensor_format(out, dtype, rank, shape);
    }
  }
  for (int32_t w = 0; w < layer->works.length; ++w) {
    fen_dnn_Tensor *t = itemAt<fen_dnn_DnnLayerWork>(layer->works, w)->tensor;
    if (t) ret |= fen_dnn_Tensor_format(t, t->dtype, t->rank, t->shape);
  }
  return ret;
}

fen_dnn_Result endPlan(fen_dnn_Dnn *dnn, Plan *plan) {
  fen_dnn_Result ret = FEN_DNN_OK;
  if (plan->para_ready) ret |= fen_dnn_Para_cleanup(&plan->para);
  for (int32_t i = plan->routines.length - 1; i >= 0; --i) {
    fen_dnn_DnnRoutine *r = itemAt<fen_dnn_DnnRoutine>(plan->routines, i);
    ret |= fen_dnn_destroy_DnnRoutine(plan->env, r);
  }
  ret |= fen_dnn_ParaNet_cleanup(&plan->net);
  ret |= fen_dnn_Array_cleanup(&plan->layers);
  ret |= fen_dnn_Array_cleanup(&plan->routines);
  ret |= fen_dnn_Array_cleanup(&plan->tails);
  ret |= fen_dnn_Array_cleanup(&plan->roots);
  char key[64];
  if (planKey(key, sizeof key, dnn)) ret |= fen_dnn_Env_erase(dnn->env, key);
  return ret;
}

fen_dnn_Result deployLayer(Plan *plan, fen_dnn_DnnLayer *layer, fen_dnn_ParaNode *root);

// A child net in its layer's place: its sources share the layer's main
// inputs, its layers run after root, and the layer's outputs share the
// buffers of the child's sinks. *tail receives a node after all of it.
fen_dnn_Result deployChild(Plan *plan, fen_dnn_DnnLayer *layer, fen_dnn_DnnRoutine *routine, fen_dnn_ParaNode *root,
                           fen_dnn_ParaNode **tail) {
  fen_dnn_DnnNet *child = routine->child_net;
  fen_dnn_Result ret = fen_dnn_DnnNet_parse(child);
  int32_t first = plan->layers.length;
  for (int32_t l = 0; !ret && l < child->parsed_layers.length; ++l) {
    fen_dnn_DnnLayer *c = itemAt<fen_dnn_DnnLayer>(child->parsed_layers, l);
    ret |= deployLayer(plan, c, root);
    int32_t s = indexOf(child->sources, c);
    for (int32_t i = 0, main = 0; !ret && s >= 0 && i < layer->input_num; ++i) {
      if (layer->inputs[i].is_param || main++ != s) continue;
      ret |= fen_dnn_Tensor_copy(fen_dnn_DnnLayer_getOutput(c, 0), fen_dnn_DnnLayer_getInput(layer, i));
    }
  }
  for (int32_t k = 0; !ret && k < layer->output_num; ++k) {
    if (k >= child->sinks.length) {
      ret = FEN_DNN_ERROR_STATE;
      break;
    }
    fen_dnn_DnnLayer *sink = itemAt<fen_dnn_DnnLayer>(child->sinks, k);
    ret |= fen_dnn_Tensor_copy(layer->outputs[k].tensor, fen_dnn_DnnLayer_getOutput(sink, 0));
  }
  fen_dnn_ParaNode *end = ret ? NULL : fen_dnn_ParaNet_add(&plan->net, NULL, NULL, 0);
  if (!ret && !end) ret = FEN_DNN_ERROR_MALLOC;
  for (int32_t i = first; !ret && i < plan->tails.length; ++i) ret |= fen_dnn_ParaNode_connect(itemAt<fen_dnn_ParaNode>(plan->tails, i), end);
  *tail = end;
  return ret;
}

// Binds, plans and compiles one layer; its first node runs after the last
// nodes of all its producers (after root when none of them is planned).
fen_dnn_Result deployLayer(Plan *plan, fen_dnn_DnnLayer *layer, fen_dnn_ParaNode *root) {
  fen_dnn_Env *env = plan->env;
  fen_dnn_DnnRoutine *routine = fen_dnn_create_DnnRoutine(env);
  if (!routine) return FEN_DNN_ERROR_MALLOC;
  fen_dnn_Result ret = fen_dnn_Array_insert(&plan->routines, routine, plan->routines.length);
  if (ret) {
    fen_dnn_destroy_DnnRoutine(env, routine);
    return ret;
  }
  ret |= fen_dnn_Array_insert(&plan->layers, layer, plan->layers.length);
  ret |= push(&plan->roots, plan->root);
  char request[128];
  requestOf(layer, request, sizeof request);
  if (!ret) ret = fen_dnn_DnnRoutine_select(routine, layer, layer->full_name, layer->type, request, &layer->routine_params,
                                            layer->routine_desc_mode == FEN_DNN_ROUTINE_DESC_MODE_EXACT ? 0 : 1);
  if (!ret) layer->state = FEN_DNN_DNN_LAYER_STATE_ROUTINIZED;
  if (!ret) ret = planBuffers(layer, routine);
  if (!ret) layer->state = FEN_DNN_DNN_LAYER_STATE_PRECOMPILED;
  fen_dnn_ParaNode *join = ret ? NULL : fen_dnn_ParaNet_add(&plan->net, NULL, NULL, 0);
  if (!ret && !join) ret = FEN_DNN_ERROR_MALLOC;
  bool after_producer = false;
  for (int32_t i = 0; !ret && i < layer->input_num; ++i) {
    int32_t p = indexOf(plan->layers, layer->inputs[i].from);
    if (p < 0) continue;
    ret |= fen_dnn_ParaNode_connect(itemAt<fen_dnn_ParaNode>(plan->tails, p), join);
    after_producer = true;
  }
  if (!ret && !after_producer && root) ret |= fen_dnn_ParaNode_connect(root, join);
  fen_dnn_ParaNode *tail = join;
  // The layer's own tail slot is taken now, so a child's layers come after it.
  int32_t slot = plan->tails.length;
  ret |= fen_dnn_Array_insert(&plan->tails, join, slot);
  if (!ret && routine->child_net) ret = deployChild(plan, layer, routine, join, &tail);
  else if (!ret) ret = fen_dnn_DnnRoutine_compile(routine, &plan->net, join, 0, &tail);
  if (!ret) layer->state = FEN_DNN_DNN_LAYER_STATE_COMPILED;
  if (slot < plan->tails.length) plan->tails.items[slot] = tail;
  return ret;
}

}  // namespace

fen_dnn_Result fen_dnn_Dnn_compile(fen_dnn_Dnn *self) {
  if (!self) return FEN_DNN_ERROR_PARAM;
  if (findPlan(self)) return FEN_DNN_OK;
  fen_dnn_Env *env = self->env;
  fen_dnn_Result ret = FEN_DNN_OK;
  // Adapt layers join the nets, which are then parsed again.
  for (int32_t round = 0; round < 2 && !ret; ++round) {
    ret |= fen_dnn_Dnn_parse(self);
    int32_t inserted = 0;
    const fen_dnn_Array &nets = *fen_dnn_Dnn_getOwnedNets(self);
    for (int32_t n = 0; !ret && n < nets.length; ++n) ret |= insertAdapts(itemAt<fen_dnn_DnnNet>(nets, n), &inserted);
    if (!inserted) break;
  }
  if (!ret && !self->chained) ret = fen_dnn_Dnn_chain(self);
  if (ret) {
    self->failed = 1;
    return ret;
  }
  char key[64];
  Plan *plan = planKey(key, sizeof key, self) ? (Plan *)fen_dnn_Env_allocAndInsert(env, key, sizeof(Plan), 1) : NULL;
  FEN_DNN_CHECK_RETURN(env, !plan, FEN_DNN_ERROR_MALLOC);
  plan->env = env;
  fen_dnn_construct_Array(&plan->layers, env);
  fen_dnn_construct_Array(&plan->routines, env);
  fen_dnn_construct_Array(&plan->tails, env);
  fen_dnn_construct_Array(&plan->roots, env);
  fen_dnn_construct_ParaNet(&plan->net, env);
  fen_dnn_construct_Para(&plan->para, env);
  ret = fen_dnn_ParaNet_init(&plan->net);
  for (int32_t n = 0; !ret && n < self->chained_nets.length; ++n) {
    fen_dnn_DnnNet *net = itemAt<fen_dnn_DnnNet>(self->chained_nets, n);
    plan->root = net;
    for (int32_t l = 0; !ret && l < net->parsed_layers.length; ++l)
      ret |= deployLayer(plan, itemAt<fen_dnn_DnnLayer>(net->parsed_layers, l), NULL);
  }
  int32_t workers = self->thread_num > 0 ? self->thread_num : (env->cpu_num > 0 ? env->cpu_num : 1);
  if (!ret) ret = fen_dnn_Para_init(&plan->para, workers);
  plan->para_ready = ret ? 0 : 1;
  if (ret) {
    endPlan(self, plan);
    self->failed = 1;
    return ret;
  }
  self->state = FEN_DNN_DNN_LAYER_STATE_COMPILED;
  self->failed = 0;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_Dnn_uncompile(fen_dnn_Dnn *self) {
  if (!self) return FEN_DNN_ERROR_PARAM;
  Plan *plan = findPlan(self);
  if (!plan) return FEN_DNN_OK;
  for (int32_t i = 0; i < plan->layers.length; ++i) {
    fen_dnn_DnnLayer *l = itemAt<fen_dnn_DnnLayer>(plan->layers, i);
    if (l->state > FEN_DNN_DNN_LAYER_STATE_PARSED) l->state = FEN_DNN_DNN_LAYER_STATE_PARSED;
  }
  self->state = FEN_DNN_DNN_LAYER_STATE_PARSED;
  return endPlan(self, plan);
}

fen_dnn_Result fen_dnn_Dnn_forward(fen_dnn_Dnn *self) {
  if (!self) return FEN_DNN_ERROR_PARAM;
  if (self->failed) return FEN_DNN_ERROR_STATE;
  fen_dnn_Result ret = fen_dnn_Dnn_compile(self);
  if (ret) return ret | FEN_DNN_ERROR_STATE;
  Plan *plan = findPlan(self);
  // A changed thread count takes effect at the next run.
  int32_t workers = self->thread_num > 0 ? self->thread_num : (self->env->cpu_num > 0 ? self->env->cpu_num : 1);
  if (fen_dnn_Para_workerNum(&plan->para) != workers) {
    ret = fen_dnn_Para_init(&plan->para, workers);
    if (ret) return ret;
  }
  return fen_dnn_Para_exec(&plan->para, &plan->net);
}

fen_dnn_DnnRoutine *fen_dnn_Dnn_getRoutine(fen_dnn_Dnn *self, const fen_dnn_DnnLayer *layer) {
  Plan *plan = self ? findPlan(self) : NULL;
  int32_t i = plan ? indexOf(plan->layers, layer) : -1;
  return i >= 0 ? itemAt<fen_dnn_DnnRoutine>(plan->routines, i) : NULL;
}

fen_dnn_Result fen_dnn_DnnNet_reset(fen_dnn_DnnNet *net) {
  if (!net) return FEN_DNN_ERROR_PARAM;
  fen_dnn_Dnn *dnn = net->dnn;
  if (!dnn || dnn->is_child || indexOf(*fen_dnn_Dnn_getOwnedNets(dnn), net) < 0) {
    fen_dnn_Env_beginLog(net->env, FEN_DNN_LOG_ERROR, NULL, FEN_DNN_PLAN_SOURCE, __LINE__);
    fen_dnn_Env_endLog(net->env, "fen_dnn_DnnNet_reset(): not a root net.\n");
    return FEN_DNN_ERROR_STATE;
  }
  if (!findPlan(dnn)) {
    fen_dnn_Result ret = fen_dnn_Dnn_compile(dnn);
    if (ret) return ret | FEN_DNN_ERROR_STATE;
  }
  if (net->failed || dnn->failed) return FEN_DNN_ERROR_STATE;
  Plan *plan = findPlan(dnn);
  fen_dnn_Result ret = FEN_DNN_OK;
  for (int32_t i = 0; i < plan->layers.length; ++i) {
    if (plan->roots.items[i] == net) ret |= fen_dnn_DnnRoutine_reset(itemAt<fen_dnn_DnnRoutine>(plan->routines, i));
  }
  return ret;
}
