// The planner and the forward run.
//
// A compile runs three passes over the layers of the chained nets, the
// layers of a routine's child net following their owner:
// 1. routinize: every layer is bound to a routine; child nets are parsed,
//    get their adapt layers and are routinized in their owner's place;
// 2. buffers: every output and work tensor belongs to a logical buffer;
//    tensors that hold the same bytes share one (in place, pipes, a child
//    net's sources and sinks). A buffer lives from the first layer that
//    touches it to the last; buffers whose lives do not overlap take turns
//    in one memory block;
// 3. compile: the routines' stages become task nodes, each layer after its
//    producers and after every layer that touched the earlier occupant of a
//    block it writes, so that parallel branches never overwrite live data.
#include "fen_dnn_dnn_plan.h"
#include "fen_dnn_dnn_items.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "fen_dnn_check.h"
#include "fen_dnn_env.h"
#include "fen_dnn_para.h"

#define FEN_DNN_PLAN_SOURCE "src_dnn/dnn4/fen_dnn_dnn_plan"

namespace {

using fen_dnn_items::indexOf;
using fen_dnn_items::itemAt;

// A growable array of plain records from the Env heap.
template <typename T>
struct Records {
  T *items;
  int32_t length;
  int32_t capacity;
  fen_dnn_Env *env;
};

template <typename T>
fen_dnn_Result append(Records<T> *r, const T &item) {
  if (r->length == r->capacity) {
    int32_t cap = r->capacity ? r->capacity * 2 : 16;
    T *p = (T *)fen_dnn_Env_malloc(r->env, (int64_t)cap * (int64_t)sizeof(T));
    if (!p) return FEN_DNN_ERROR_MALLOC;
    if (r->length) memcpy(p, r->items, (size_t)r->length * sizeof(T));
    fen_dnn_Env_free(r->env, r->items);
    r->items = p;
    r->capacity = cap;
  }
  r->items[r->length++] = item;
  return FEN_DNN_OK;
}

template <typename T>
void release(Records<T> *r) {
  fen_dnn_Env_free(r->env, r->items);
  r->items = NULL;
  r->length = r->capacity = 0;
}

// One deployed layer.
struct Entry {
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnNet *root;        // the network's net the layer serves
  int32_t owner;               // the entry whose child net holds the layer, or -1
  int32_t child_end;           // an owner's children are the entries up to here
  fen_dnn_ParaNode *join;      // after the producers
  fen_dnn_ParaNode *tail;      // after all of the layer's work
};

// Lives that reach past every layer: a network input is written before the
// run, a network output read after it.
const int32_t kBeforeRun = -1;
const int32_t kAfterRun = INT32_MAX;

// A logical buffer: the bytes that a group of tensors holds.
struct Buffer {
  int32_t parent;              // union-find: the group's representative
  int64_t size;
  int32_t first, last;         // the entries of its first and last use
  int32_t fixed;               // a block of its own for the plan's life
  fen_dnn_Tensor *data;        // a tensor that already holds the bytes (an immutable output), or NULL
  int32_t block;
  int32_t prev;                // the buffer that held the block before, or -1
};

struct Use {
  fen_dnn_Tensor *tensor;
  int32_t buffer;
};

struct Touch {
  int32_t buffer;              // as recorded; its group is looked up
  int32_t entry;
};

// A memory block that buffers take in turns.
struct Block {
  int64_t size;
  int32_t busy_until;          // the last use of its latest buffer
  int32_t last_buffer;
  int32_t fixed;
  fen_dnn_Tensor *carrier;     // holds the memory
};

// What a compiled network holds.
struct Plan {
  Records<Entry> entries;
  Records<Buffer> buffers;
  Records<Use> uses;
  Records<Touch> touches;
  Records<Block> blocks;
  fen_dnn_ParaNet net;
  fen_dnn_Dnn *dnn;            // whose tensor manager holds the blocks
  int32_t all_fixed;           // an immutable layer's run: every buffer outlives the plan
  int64_t memory;              // bytes of the blocks
  fen_dnn_Env *env;
};

void initPlan(Plan *plan, fen_dnn_Dnn *dnn) {
  memset(plan, 0, sizeof *plan);
  plan->dnn = dnn;
  plan->env = dnn->env;
  plan->entries.env = plan->buffers.env = plan->uses.env = plan->touches.env = plan->blocks.env = dnn->env;
  fen_dnn_construct_ParaNet(&plan->net, dnn->env);
}

bool planKey(char *key, size_t size, const fen_dnn_Dnn *dnn) {
  int n = snprintf(key, size, "DnnPlan_%p", (const void *)dnn);
  return n > 0 && (size_t)n < size;
}

Plan *findPlan(const fen_dnn_Dnn *dnn) {
  char key[64];
  return planKey(key, sizeof key, dnn) ? (Plan *)fen_dnn_Env_find(dnn->env, key) : NULL;
}

// Whether t is the blob of one of the network's inputs, which the caller
// writes: it keeps its memory from one compile to the next.
bool isNetworkInput(const Plan *plan, const fen_dnn_Tensor *t) {
  for (int32_t i = 0; !plan->all_fixed && i < plan->dnn->input_layers.length; ++i) {
    const fen_dnn_DnnLayer *source = itemAt<fen_dnn_DnnLayer>(plan->dnn->input_layers, i);
    if (source->output_num > 0 && source->outputs[0].tensor == t) return true;
  }
  return false;
}

int32_t entryOf(const Plan *plan, const fen_dnn_DnnLayer *layer) {
  for (int32_t e = 0; layer && e < plan->entries.length; ++e) {
    if (plan->entries.items[e].layer == layer) return e;
  }
  return -1;
}

// The blobs let go of the blocks (an immutable run's results and the
// network's inputs keep theirs), the routines end, and the layers go back
// to PARSED.
fen_dnn_Result endPlan(Plan *plan) {
  fen_dnn_Result ret = FEN_DNN_OK;
  for (int32_t u = 0; !plan->all_fixed && u < plan->uses.length; ++u) {
    const Use &use = plan->uses.items[u];
    int32_t b = use.buffer;
    while (plan->buffers.items[b].parent != b) b = plan->buffers.items[b].parent;
    if (plan->buffers.items[b].data != use.tensor && !isNetworkInput(plan, use.tensor)) ret |= fen_dnn_Tensor_dropData(use.tensor);
  }
  for (int32_t e = plan->entries.length - 1; e >= 0; --e) {
    Entry &entry = plan->entries.items[e];
    if (entry.layer->state > FEN_DNN_DNN_LAYER_STATE_PARSED) entry.layer->state = FEN_DNN_DNN_LAYER_STATE_PARSED;
    ret |= fen_dnn_destroy_DnnRoutine(plan->env, entry.routine);
  }
  ret |= fen_dnn_ParaNet_cleanup(&plan->net);
  for (int32_t k = 0; k < plan->blocks.length; ++k) {
    if (plan->blocks.items[k].carrier) ret |= fen_dnn_TensorMgr_destroyTensor(plan->dnn->mgr, plan->blocks.items[k].carrier);
  }
  release(&plan->entries);
  release(&plan->buffers);
  release(&plan->uses);
  release(&plan->touches);
  release(&plan->blocks);
  return ret;
}

// Starts the network's executor with the worker count its routines are
// bound for (a child network runs on its owner's).
fen_dnn_Result startExecutor(fen_dnn_Dnn *dnn) {
  int32_t workers = fen_dnn_Dnn_getWorkerNum(dnn);
  if (fen_dnn_Para_workerNum(dnn->para) == workers || (dnn->is_child && fen_dnn_Para_workerNum(dnn->para) > 0))
    return FEN_DNN_OK;
  return fen_dnn_Para_init(dnn->para, workers);
}

// ---- adapt layers ----

// The descriptor a layer is computed by: its own; without one, that of the
// routine owning its net (a child net is computed as its owner asks); else
// the default "cpu" (float32, chl).
fen_dnn_DnnRoutineDesc requestDescOf(const fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnRoutineDesc d;
  if (layer->routine_desc[0] && !fen_dnn_DnnRoutineDesc_fromText(&d, layer->routine_desc)) return d;
  if (layer->net && layer->net->routine) return layer->net->routine->desc;
  fen_dnn_DnnRoutineDesc_fromText(&d, "cpu");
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

// An adapt layer's 'from' names the dtype its producer gives now: an
// insertion in front of the producer may have changed it since the adapt
// went in (a transpose gives its input's dtype). A stale dtype is rewritten
// (the channel order stays as written) and the net parsed again.
fen_dnn_Result refreshAdapt(fen_dnn_DnnLayer *adapt, int32_t *changed) {
  const fen_dnn_DnnLayerInput *in = adapt->input_num > 0 ? &adapt->inputs[0] : NULL;
  const char *from = fen_dnn_Param_getText(fen_dnn_Params_find(&adapt->params, "from"));
  fen_dnn_DnnBlobDesc desc;
  if (!in || !in->from || !from || fen_dnn_DnnBlobDesc_fromText(&desc, adapt->env, from)) return FEN_DNN_OK;
  const int32_t dtype = producedDType(in->from, in->from_index);
  if (!desc.device || dtype == desc.dtype) return FEN_DNN_OK;
  ++*changed;
  return addBlobText(&adapt->params, "from", dtype, desc.channel) | fen_dnn_DnnNet_unparse(adapt->net);
}

// An adapt layer between a producer and a consumer that asks for another
// dtype (a forced input dtype, else its own request's when it has one) or
// another channel order, with its 'from' and 'to' blob descriptors.
fen_dnn_Result insertAdapts(fen_dnn_DnnNet *net, int32_t *inserted) {
  fen_dnn_Result ret = FEN_DNN_OK;
  int32_t n = net->layers.length;
  for (int32_t l = 0; l < n; ++l) {
    fen_dnn_DnnLayer *layer = itemAt<fen_dnn_DnnLayer>(net->layers, l);
    if (strcmp(layer->type, "adapt") == 0) ret |= refreshAdapt(layer, inserted);
    for (int32_t i = 0; i < layer->input_num; ++i) {
      fen_dnn_DnnLayerInput *in = &layer->inputs[i];
      // Layers of a conversion chain take what the chain hands them.
      if (!in->from || in->is_param || strcmp(in->from->type, "adapt") == 0 || strcmp(layer->type, "adapt") == 0 ||
          layer->routine_desc_mode == FEN_DNN_ROUTINE_DESC_MODE_ADAPT)
        continue;
      // A forced generic dtype (a pass behind a layer whose dtype its routine
      // decides) asks for nothing.
      int32_t from_dtype = producedDType(in->from, in->from_index);
      bool forced = in->forced_dtype != FEN_DNN_DTYPE_NONE && in->forced_dtype != FEN_DNN_DTYPE_GENERIC;
      int32_t to_dtype = forced ? in->forced_dtype : layer->routine_desc[0] ? requestDescOf(layer).dtype : from_dtype;
      int32_t from_channel = requestDescOf(in->from).channel, to_channel = requestDescOf(layer).channel;
      if (to_dtype == from_dtype && to_channel == from_channel) continue;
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

// Parses every net of a network, with the adapt layers its consumers need
// (the nets are parsed again after an insertion).
fen_dnn_Result prepareNets(fen_dnn_Dnn *dnn) {
  for (int32_t round = 0; round < 8; ++round) {
    fen_dnn_Result ret = fen_dnn_Dnn_parse(dnn);
    int32_t inserted = 0;
    const fen_dnn_Array &nets = *fen_dnn_Dnn_getOwnedNets(dnn);
    for (int32_t n = 0; !ret && n < nets.length; ++n) ret |= insertAdapts(itemAt<fen_dnn_DnnNet>(nets, n), &inserted);
    if (ret || !inserted) return ret;
  }
  return FEN_DNN_ERROR_STATE;
}

// A nested-net layer gets its entity net from the planner too, which also
// sees the hidden nets of a secret network.
fen_dnn_Result callEntityNetHooks(fen_dnn_Dnn *dnn) {
  fen_dnn_Result ret = FEN_DNN_OK;
  const fen_dnn_Array &nets = *fen_dnn_Dnn_getOwnedNets(dnn);
  for (int32_t n = 0; n < nets.length; ++n) {
    const fen_dnn_Array &layers = itemAt<fen_dnn_DnnNet>(nets, n)->layers;
    for (int32_t i = 0; i < layers.length; ++i) {
      fen_dnn_DnnLayer *l = itemAt<fen_dnn_DnnLayer>(layers, i);
      fen_dnn_DnnEntityNetHook hook = fen_dnn_Dnn_static_findEntityNetHook(dnn->env, l->type);
      const char *name = fen_dnn_Param_getText(fen_dnn_Params_find(&l->params, "net"));
      if (!hook || !name || l->failed) continue;
      for (int32_t m = 0; m < nets.length; ++m) {
        fen_dnn_DnnNet *entity = itemAt<fen_dnn_DnnNet>(nets, m);
        if (strcmp(entity->name, name) == 0) ret |= hook(l->obj, entity);
      }
    }
  }
  return ret;
}

// ---- pass 1: routines ----

fen_dnn_Result routinizeNet(Plan *plan, fen_dnn_DnnNet *net, fen_dnn_DnnNet *root, int32_t owner);

// An output declared generic takes the dtype of the routine bound (again
// at every compile: the routine may differ).
fen_dnn_Result settleDTypes(fen_dnn_DnnLayer *layer, const fen_dnn_DnnRoutine *routine) {
  fen_dnn_Result ret = FEN_DNN_OK;
  for (int32_t k = 0; k < layer->output_num; ++k) {
    fen_dnn_Tensor *out = layer->outputs[k].tensor;
    if (out && layer->outputs[k].declared_dtype == FEN_DNN_DTYPE_GENERIC)
      ret |= fen_dnn_Tensor_init(out, routine->desc.dtype, out->rank, out->shape);
  }
  return ret;
}

// Binds one layer: the requests are its own descriptor; without one, the
// descriptor of the routine owning its net, then the default; else the
// default. A routine with a child net brings the child's layers after it.
fen_dnn_Result routinizeLayer(Plan *plan, fen_dnn_DnnLayer *layer, fen_dnn_DnnNet *root, int32_t owner) {
  fen_dnn_DnnRoutine *routine = fen_dnn_create_DnnRoutine(plan->env);
  if (!routine) return FEN_DNN_ERROR_MALLOC;
  const int32_t at = plan->entries.length;
  fen_dnn_Result ret = append(&plan->entries, Entry{layer, routine, root, owner, at + 1, NULL, NULL});
  if (ret) {
    fen_dnn_destroy_DnnRoutine(plan->env, routine);
    return ret;
  }
  fen_dnn_String inherited;
  fen_dnn_construct_String(&inherited, plan->env);
  const char *requests[2] = {"cpu", "cpu"};
  int32_t n = 1;
  if (layer->routine_desc[0]) {
    requests[0] = layer->routine_desc;
  } else if (layer->net && layer->net->routine) {
    ret = fen_dnn_DnnRoutineDesc_toText(&layer->net->routine->desc, &inherited);
    requests[0] = fen_dnn_String_getText(&inherited);
    n = 2;
  }
  if (!ret) {
    ret = fen_dnn_DnnRoutine_selectAmong(routine, layer, layer->full_name, layer->type, requests, n, &layer->routine_params,
                                         layer->routine_desc_mode == FEN_DNN_ROUTINE_DESC_MODE_EXACT ? 0 : 1);
  }
  fen_dnn_String_cleanup(&inherited);
  if (!ret) {
    layer->state = FEN_DNN_DNN_LAYER_STATE_ROUTINIZED;
    ret = settleDTypes(layer, routine);
  }
  if (!ret && routine->child_net) {
    ret = prepareNets(routine->child_dnn);
    if (!ret) ret = routinizeNet(plan, routine->child_net, root, at);
    plan->entries.items[at].child_end = plan->entries.length;
  }
  return ret;
}

// Layers computed at parse time are not deployed again.
fen_dnn_Result routinizeNet(Plan *plan, fen_dnn_DnnNet *net, fen_dnn_DnnNet *root, int32_t owner) {
  fen_dnn_Result ret = FEN_DNN_OK;
  for (int32_t l = 0; !ret && l < net->parsed_layers.length; ++l) {
    fen_dnn_DnnLayer *layer = itemAt<fen_dnn_DnnLayer>(net->parsed_layers, l);
    if (!layer->forwarded) ret = routinizeLayer(plan, layer, root, owner);
  }
  return ret;
}

// ---- pass 2: buffers ----

int32_t groupOf(Plan *plan, int32_t b) {
  Buffer *buffers = plan->buffers.items;
  while (buffers[b].parent != b) b = buffers[b].parent = buffers[buffers[b].parent].parent;
  return b;
}

// The buffer of a tensor the plan uses, or -1.
int32_t findBuffer(Plan *plan, const fen_dnn_Tensor *t) {
  for (int32_t u = 0; t && u < plan->uses.length; ++u) {
    if (plan->uses.items[u].tensor == t) return groupOf(plan, plan->uses.items[u].buffer);
  }
  return -1;
}

// The buffer of a tensor, made on first sight (NULL tensor: -1).
int32_t bufferOf(Plan *plan, fen_dnn_Tensor *t, fen_dnn_Result *ret) {
  if (!t) return -1;
  int32_t found = findBuffer(plan, t);
  if (found >= 0) return found;
  int32_t b = plan->buffers.length;
  *ret |= append(&plan->buffers, Buffer{b, t->size, INT32_MAX, -1, plan->all_fixed, NULL, -1, -1});
  if (!*ret) *ret |= append(&plan->uses, Use{t, b});
  return *ret ? -1 : b;
}

fen_dnn_Result touch(Plan *plan, int32_t b, int32_t entry) {
  if (b < 0) return FEN_DNN_OK;
  Buffer &buf = plan->buffers.items[groupOf(plan, b)];
  if (entry < buf.first) buf.first = entry;
  if (entry > buf.last) buf.last = entry;
  return append(&plan->touches, Touch{b, entry});
}

// Two tensors hold the same bytes from now on.
fen_dnn_Result merge(Plan *plan, int32_t a, int32_t b) {
  if (a < 0 || b < 0) return FEN_DNN_ERROR_STATE;
  a = groupOf(plan, a);
  b = groupOf(plan, b);
  if (a == b) return FEN_DNN_OK;
  Buffer &x = plan->buffers.items[a], &y = plan->buffers.items[b];
  if (x.data && y.data) {
    fen_dnn_Env_beginLog(plan->env, FEN_DNN_LOG_ERROR, NULL, FEN_DNN_PLAN_SOURCE, __LINE__);
    fen_dnn_Env_endLog(plan->env, "fen_dnn_Dnn_compile(): two computed tensors cannot share one buffer.\n");
    return FEN_DNN_ERROR_STATE;
  }
  y.parent = a;
  if (y.size > x.size) x.size = y.size;
  if (y.first < x.first) x.first = y.first;
  if (y.last > x.last) x.last = y.last;
  x.fixed |= y.fixed;
  if (!x.data) x.data = y.data;
  return FEN_DNN_OK;
}

fen_dnn_Tensor *inputTensor(const fen_dnn_DnnLayer *layer, int32_t i) {
  const fen_dnn_DnnLayerInput &in = layer->inputs[i];
  return in.from && in.from_index < in.from->output_num ? in.from->outputs[in.from_index].tensor : NULL;
}

// The owner's input that a child net's source stands for, or NULL.
fen_dnn_Tensor *ownerInputOf(const fen_dnn_DnnLayer *source) {
  const fen_dnn_DnnRoutine *r = source->net ? source->net->routine : NULL;
  int32_t s = r && r->layer ? indexOf(source->net->sources, source) : -1;
  for (int32_t i = 0, main = 0; s >= 0 && i < r->layer->input_num; ++i) {
    if (!r->layer->inputs[i].is_param && main++ == s) return inputTensor(r->layer, i);
  }
  return NULL;
}

// Every tensor of every entry with its uses; the groups that must hold
// the same bytes whatever happens.
fen_dnn_Result collectUses(Plan *plan) {
  fen_dnn_Result ret = FEN_DNN_OK;
  for (int32_t e = 0; !ret && e < plan->entries.length; ++e) {
    const Entry &entry = plan->entries.items[e];
    fen_dnn_DnnLayer *l = entry.layer;
    // An owner computes nothing itself: its child layers touch its data.
    const bool owner = entry.routine->child_net != NULL;
    for (int32_t i = 0; !ret && i < l->input_num; ++i) {
      fen_dnn_Tensor *t = inputTensor(l, i);
      const fen_dnn_DnnLayer *p = l->inputs[i].from;
      // An immutable run reads only what is computed already.
      if (!t || (plan->all_fixed && !(p && p->forwarded))) continue;
      int32_t b = bufferOf(plan, t, &ret);
      if (!ret && p->forwarded) {
        Buffer &buf = plan->buffers.items[groupOf(plan, b)];
        buf.data = t;
        buf.fixed = 1;
      }
      if (!ret && !owner) ret = touch(plan, b, e);
    }
    for (int32_t k = 0; !ret && k < l->output_num; ++k) {
      fen_dnn_Tensor *t = l->outputs[k].tensor;
      int32_t b = bufferOf(plan, t, &ret);
      if (!ret && !owner) ret = touch(plan, b, e);
      // What the caller wrote into an input before a recompile stays.
      const fen_dnn_DeviceBuf *kept = t->bufs[0];
      if (!ret && isNetworkInput(plan, t) && t->data && kept->refs == 1 && kept->size >= t->size) {
        plan->buffers.items[b].data = t;
        plan->buffers.items[b].fixed = 1;
        plan->memory += kept->size;
      }
    }
    for (int32_t w = 0; !ret && w < l->works.length; ++w) {
      const fen_dnn_DnnLayerWork *work = itemAt<fen_dnn_DnnLayerWork>(l->works, w);
      int32_t b = bufferOf(plan, work->tensor, &ret);
      if (!ret && work->is_static) plan->buffers.items[b].fixed = 1;
      if (!ret) ret = touch(plan, b, e);
    }
  }
  // Bytes that must be one: a child net's sinks are its owner's outputs and
  // its sources the owner's inputs; a piped source is its sender's input;
  // a forced in-place output is its input.
  for (int32_t e = 0; !ret && e < plan->entries.length; ++e) {
    const Entry &entry = plan->entries.items[e];
    fen_dnn_DnnLayer *l = entry.layer;
    const fen_dnn_DnnNet *child = entry.routine->child_net;
    for (int32_t k = 0; !ret && child && k < l->output_num; ++k) {
      const fen_dnn_DnnLayer *sink = itemAt<fen_dnn_DnnLayer>(child->sinks, k);
      ret = merge(plan, bufferOf(plan, l->outputs[k].tensor, &ret), bufferOf(plan, inputTensor(sink, 0), &ret));
    }
    if (!ret && strcmp(l->type, "source") == 0 && l->output_num > 0) {
      fen_dnn_Tensor *same = l->pipe_sender && l->pipe_sender->input_num > 0 ? inputTensor(l->pipe_sender, 0) : ownerInputOf(l);
      if (same) ret = merge(plan, bufferOf(plan, l->outputs[0].tensor, &ret), bufferOf(plan, same, &ret));
    }
    for (int32_t k = 0; !ret && !child && k < l->output_num; ++k) {
      const fen_dnn_DnnLayerOutput &out = l->outputs[k];
      if (out.inplace_input >= 0 && out.inplace_input < l->input_num && out.inplace_forced)
        ret = merge(plan, bufferOf(plan, out.tensor, &ret), bufferOf(plan, inputTensor(l, out.inplace_input), &ret));
    }
  }
  return ret;
}

// The network's inputs are written before a run and its outputs read
// after it: their lives span the run (those computed at parse time are
// left as they are).
void spanRun(Plan *plan) {
  for (int32_t i = 0; i < plan->dnn->input_layers.length; ++i) {
    const fen_dnn_DnnLayer *source = itemAt<fen_dnn_DnnLayer>(plan->dnn->input_layers, i);
    int32_t b = source->output_num > 0 ? findBuffer(plan, source->outputs[0].tensor) : -1;
    if (b >= 0) plan->buffers.items[b].first = kBeforeRun;
    if (b >= 0) plan->buffers.items[b].last = kAfterRun;
  }
  for (int32_t i = 0; i < plan->dnn->output_layers.length; ++i) {
    const fen_dnn_DnnLayer *sink = itemAt<fen_dnn_DnnLayer>(plan->dnn->output_layers, i);
    int32_t b = sink->input_num > 0 ? findBuffer(plan, inputTensor(sink, 0)) : -1;
    if (b >= 0) plan->buffers.items[b].last = kAfterRun;
  }
}

// An output offered in place of its input without force shares it when
// nothing reads the input afterwards and both hold the same bytes.
fen_dnn_Result shareInPlace(Plan *plan) {
  fen_dnn_Result ret = FEN_DNN_OK;
  for (int32_t e = 0; !ret && e < plan->entries.length; ++e) {
    const Entry &entry = plan->entries.items[e];
    const fen_dnn_DnnLayer *l = entry.layer;
    for (int32_t k = 0; !ret && !entry.routine->child_net && k < l->output_num; ++k) {
      const fen_dnn_DnnLayerOutput &out = l->outputs[k];
      if (out.inplace_input < 0 || out.inplace_input >= l->input_num || out.inplace_forced) continue;
      fen_dnn_Tensor *in = inputTensor(l, out.inplace_input);
      int32_t a = in ? bufferOf(plan, in, &ret) : -1, b = bufferOf(plan, out.tensor, &ret);
      if (ret || a < 0 || a == b) continue;
      const Buffer &input = plan->buffers.items[a];
      if (input.fixed || input.last != e || in->size != out.tensor->size || in->dtype != out.tensor->dtype) continue;
      ret = merge(plan, a, b);
    }
  }
  return ret;
}

// Blocks: a fixed buffer gets one of its own; the others, by first use, take
// the smallest free block that fits, else the largest free one (grown),
// else a new one.
fen_dnn_Result assignBlocks(Plan *plan) {
  fen_dnn_Result ret = FEN_DNN_OK;
  Records<int32_t> order = {NULL, 0, 0, plan->env};
  for (int32_t b = 0; !ret && b < plan->buffers.length; ++b) {
    Buffer &buf = plan->buffers.items[b];
    if (buf.parent != b || buf.data) continue;
    // A buffer no layer touches (all its tensors seen through others only) keeps its own block.
    if (buf.first > buf.last) buf.fixed = 1;
    if (buf.fixed) {
      buf.block = plan->blocks.length;
      ret = append(&plan->blocks, Block{buf.size, kAfterRun, b, 1, NULL});
    } else {
      int32_t at = order.length;
      ret = append(&order, b);
      // Insertion by first use, then by number.
      for (; !ret && at > 0 && plan->buffers.items[order.items[at - 1]].first > buf.first; --at) order.items[at] = order.items[at - 1];
      if (!ret) order.items[at] = b;
    }
  }
  for (int32_t i = 0; !ret && i < order.length; ++i) {
    Buffer &buf = plan->buffers.items[order.items[i]];
    int32_t fit = -1, grow = -1;
    for (int32_t k = 0; k < plan->blocks.length; ++k) {
      const Block &block = plan->blocks.items[k];
      if (block.fixed || block.busy_until >= buf.first) continue;
      if (block.size >= buf.size && (fit < 0 || block.size < plan->blocks.items[fit].size)) fit = k;
      if (grow < 0 || block.size > plan->blocks.items[grow].size) grow = k;
    }
    int32_t k = fit >= 0 ? fit : grow;
    if (k < 0) {
      k = plan->blocks.length;
      ret = append(&plan->blocks, Block{buf.size, -1, -1, 0, NULL});
      if (ret) break;
    }
    Block &block = plan->blocks.items[k];
    buf.block = k;
    buf.prev = block.last_buffer;
    if (block.size < buf.size) block.size = buf.size;
    block.busy_until = buf.last;
    block.last_buffer = order.items[i];
  }
  release(&order);
  return ret;
}

// The memory of every block, and every tensor placed in its buffer's.
fen_dnn_Result placeTensors(Plan *plan) {
  fen_dnn_Result ret = FEN_DNN_OK;
  const int32_t kRow = 4096;
  for (int32_t k = 0; !ret && k < plan->blocks.length; ++k) {
    Block &block = plan->blocks.items[k];
    block.carrier = fen_dnn_Dnn_addTensor(plan->dnn, NULL);
    int64_t rows = (block.size + kRow - 1) / kRow;
    const int32_t shape[2] = {rows > 0 ? (int32_t)rows : 1, kRow};
    ret = !block.carrier || rows > INT32_MAX ? FEN_DNN_ERROR_MALLOC : fen_dnn_Tensor_format(block.carrier, FEN_DNN_DTYPE_UINT8, 2, shape);
    if (!ret) plan->memory += block.carrier->size;
  }
  for (int32_t u = 0; !ret && u < plan->uses.length; ++u) {
    const Use &use = plan->uses.items[u];
    const Buffer &buf = plan->buffers.items[groupOf(plan, use.buffer)];
    const fen_dnn_Tensor *holder = buf.data ? buf.data : plan->blocks.items[buf.block].carrier;
    if (holder != use.tensor) ret = fen_dnn_Tensor_shareData(use.tensor, holder);
  }
  for (int32_t e = 0; !ret && e < plan->entries.length; ++e) {
    fen_dnn_DnnLayer *l = plan->entries.items[e].layer;
    for (int32_t k = 0; !ret && k < l->output_num; ++k) ret = fen_dnn_DnnLayerOutput_enableBlob(&l->outputs[k]);
    l->state = ret ? l->state : FEN_DNN_DNN_LAYER_STATE_PRECOMPILED;
  }
  return ret;
}

fen_dnn_Result planBuffers(Plan *plan) {
  fen_dnn_Result ret = collectUses(plan);
  if (!ret && !plan->all_fixed) spanRun(plan);
  if (!ret) ret = shareInPlace(plan);
  if (!ret) ret = assignBlocks(plan);
  if (!ret) ret = placeTensors(plan);
  return ret;
}

// ---- pass 3: task graph ----

// Tensors that hold one buffer's bytes under two names carry one range and
// quantisation: a routine measures them at run time on the tensor it
// writes, and the other name must read the same. A child net's sources take
// their owner's inputs' as the owner starts, the owner's outputs take the
// child's sinks' as it ends, and a piped source takes its sender's input's
// as it starts. Done once at compile (for what is known then) and by the
// owner's join and end nodes (and the source's join) at every run.
fen_dnn_Result carryIntoChild(const Entry *entry) {
  const fen_dnn_DnnNet *child = entry->routine->child_net;
  fen_dnn_Result ret = FEN_DNN_OK;
  for (int32_t s = 0; s < child->sources.length; ++s) {
    fen_dnn_DnnLayer *source = itemAt<fen_dnn_DnnLayer>(child->sources, s);
    fen_dnn_Tensor *from = ownerInputOf(source);
    if (from && source->output_num > 0) ret |= fen_dnn_Tensor_copyQuant(source->outputs[0].tensor, from);
  }
  return ret;
}

fen_dnn_Result carryOutOfChild(const Entry *entry) {
  const fen_dnn_DnnLayer *owner = entry->layer;
  const fen_dnn_DnnNet *child = entry->routine->child_net;
  fen_dnn_Result ret = FEN_DNN_OK;
  for (int32_t k = 0; k < owner->output_num && k < child->sinks.length; ++k) {
    const fen_dnn_DnnLayer *sink = itemAt<fen_dnn_DnnLayer>(child->sinks, k);
    fen_dnn_Tensor *from = sink->input_num > 0 ? inputTensor(sink, 0) : NULL;
    if (from) ret |= fen_dnn_Tensor_copyQuant(owner->outputs[k].tensor, from);
  }
  return ret;
}

fen_dnn_Result carryThroughPipe(const Entry *entry) {
  const fen_dnn_DnnLayer *source = entry->layer;
  fen_dnn_Tensor *from = source->pipe_sender->input_num > 0 ? inputTensor(source->pipe_sender, 0) : NULL;
  return from && source->output_num > 0 ? fen_dnn_Tensor_copyQuant(source->outputs[0].tensor, from) : FEN_DNN_OK;
}

fen_dnn_Result carryIntoChildTask(void *entry, int32_t, fen_dnn_DnnForwardArg *) { return carryIntoChild((const Entry *)entry); }
fen_dnn_Result carryOutOfChildTask(void *entry, int32_t, fen_dnn_DnnForwardArg *) { return carryOutOfChild((const Entry *)entry); }
fen_dnn_Result carryThroughPipeTask(void *entry, int32_t, fen_dnn_DnnForwardArg *) { return carryThroughPipe((const Entry *)entry); }

bool isPipedSource(const fen_dnn_DnnLayer *layer) { return layer->pipe_sender && strcmp(layer->type, "source") == 0; }

fen_dnn_Result carryAtCompile(Plan *plan) {
  fen_dnn_Result ret = FEN_DNN_OK;
  for (int32_t e = 0; e < plan->entries.length; ++e) {
    const Entry *entry = &plan->entries.items[e];
    if (entry->routine->child_net) ret |= carryIntoChild(entry) | carryOutOfChild(entry);
    if (isPipedSource(entry->layer)) ret |= carryThroughPipe(entry);
  }
  return ret;
}

fen_dnn_Result compileEntries(Plan *plan, int32_t begin, int32_t end, fen_dnn_ParaNode *owner_join);

// The nodes that must finish before entry e starts: its producers, the
// sender of its pipe and everything that touched the earlier occupant of a
// block e is the first to use.
fen_dnn_Result connectBefore(Plan *plan, int32_t e, fen_dnn_ParaNode *join, bool *after_any) {
  fen_dnn_Result ret = FEN_DNN_OK;
  const fen_dnn_DnnLayer *l = plan->entries.items[e].layer;
  for (int32_t i = 0; !ret && i <= l->input_num; ++i) {
    int32_t p = entryOf(plan, i < l->input_num ? l->inputs[i].from : l->pipe_sender);
    if (p < 0) continue;
    // Producers come first in the plan (the chain orders the nets by their pipes).
    FEN_DNN_CHECK_RETURN(plan->env, NULL == plan->entries.items[p].tail, FEN_DNN_ERROR_STATE);
    ret = fen_dnn_ParaNode_connect(plan->entries.items[p].tail, join);
    *after_any = true;
  }
  for (int32_t t = 0; !ret && t < plan->touches.length; ++t) {
    const Buffer &buf = plan->buffers.items[groupOf(plan, plan->touches.items[t].buffer)];
    if (plan->touches.items[t].entry != e || buf.first != e || buf.prev < 0) continue;
    for (int32_t s = 0; !ret && s < plan->touches.length; ++s) {
      const Touch &earlier = plan->touches.items[s];
      if (groupOf(plan, earlier.buffer) == buf.prev && earlier.entry != e)
        ret = fen_dnn_ParaNode_connect(plan->entries.items[earlier.entry].tail, join);
    }
  }
  return ret;
}

fen_dnn_Result compileEntry(Plan *plan, int32_t e, fen_dnn_ParaNode *owner_join) {
  Entry *entry = &plan->entries.items[e];
  fen_dnn_ParaTaskFn carry = entry->routine->child_net ? carryIntoChildTask : isPipedSource(entry->layer) ? carryThroughPipeTask : NULL;
  fen_dnn_ParaNode *join = fen_dnn_ParaNet_add(&plan->net, carry, carry ? entry : NULL, carry ? 1 : 0);
  if (!join) return FEN_DNN_ERROR_MALLOC;
  entry->join = entry->tail = join;
  bool after_any = false;
  fen_dnn_Result ret = connectBefore(plan, e, join, &after_any);
  if (!ret && !after_any && owner_join) ret = fen_dnn_ParaNode_connect(owner_join, join);
  if (ret) return ret;
  if (entry->routine->child_net) {
    // The child's layers run in the owner's place; an end node follows them all.
    ret = compileEntries(plan, e + 1, entry->child_end, join);
    fen_dnn_ParaNode *end = ret ? NULL : fen_dnn_ParaNet_add(&plan->net, carryOutOfChildTask, entry, 1);
    if (!ret && !end) ret = FEN_DNN_ERROR_MALLOC;
    for (int32_t c = e + 1; !ret && c < entry->child_end; ++c) ret = fen_dnn_ParaNode_connect(plan->entries.items[c].tail, end);
    entry->tail = end;
  } else {
    fen_dnn_ParaNode *tail = join;
    ret = fen_dnn_DnnRoutine_compile(entry->routine, &plan->net, join, plan->dnn->time_stat, &tail);
    entry->tail = tail;
  }
  if (!ret) entry->layer->state = FEN_DNN_DNN_LAYER_STATE_COMPILED;
  return ret;
}

fen_dnn_Result compileEntries(Plan *plan, int32_t begin, int32_t end, fen_dnn_ParaNode *owner_join) {
  fen_dnn_Result ret = FEN_DNN_OK;
  for (int32_t e = begin; !ret && e < end; e = plan->entries.items[e].child_end) ret = compileEntry(plan, e, owner_join);
  return ret;
}

// The passes after the routines: buffers, then the task graph.
fen_dnn_Result buildPlan(Plan *plan) {
  fen_dnn_Result ret = fen_dnn_ParaNet_init(&plan->net);
  if (!ret) ret = planBuffers(plan);
  if (!ret) ret = carryAtCompile(plan);
  if (!ret) ret = compileEntries(plan, 0, plan->entries.length, NULL);
  return ret;
}

}  // namespace

fen_dnn_Result fen_dnn_Dnn_compile(fen_dnn_Dnn *self) {
  if (!self) return FEN_DNN_ERROR_PARAM;
  if (findPlan(self)) return FEN_DNN_OK;
  fen_dnn_Env *env = self->env;
  // The executor first: routines size per-worker scratch at their init.
  fen_dnn_Result ret = startExecutor(self);
  if (!ret) ret = prepareNets(self);
  if (!ret) ret = callEntityNetHooks(self);
  if (!ret && !self->chained) ret = fen_dnn_Dnn_chain(self);
  if (ret) {
    self->failed = 1;
    return ret;
  }
  char key[64];
  Plan *plan = planKey(key, sizeof key, self) ? (Plan *)fen_dnn_Env_allocAndInsert(env, key, sizeof(Plan), 1) : NULL;
  FEN_DNN_CHECK_RETURN(env, !plan, FEN_DNN_ERROR_MALLOC);
  initPlan(plan, self);
  for (int32_t n = 0; !ret && n < self->chained_nets.length; ++n) {
    fen_dnn_DnnNet *net = itemAt<fen_dnn_DnnNet>(self->chained_nets, n);
    ret = routinizeNet(plan, net, net, -1);
  }
  if (!ret) ret = buildPlan(plan);
  if (ret) {
    endPlan(plan);
    fen_dnn_Env_erase(env, key);
    self->failed = 1;
    return ret;
  }
  fen_dnn_Env_beginLog(env, FEN_DNN_LOG_INFO, NULL, FEN_DNN_PLAN_SOURCE, __LINE__);
  fen_dnn_Env_endLog(env, "Blobs and works of the network take %lld bytes in %d buffers.\n", (long long)plan->memory,
                     plan->blocks.length);
  self->state = FEN_DNN_DNN_LAYER_STATE_COMPILED;
  self->failed = 0;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_Dnn_uncompile(fen_dnn_Dnn *self) {
  if (!self) return FEN_DNN_ERROR_PARAM;
  Plan *plan = findPlan(self);
  if (!plan) return FEN_DNN_OK;
  self->state = FEN_DNN_DNN_LAYER_STATE_PARSED;
  fen_dnn_Result ret = endPlan(plan);
  char key[64];
  if (planKey(key, sizeof key, self)) ret |= fen_dnn_Env_erase(self->env, key);
  return ret;
}

fen_dnn_Result fen_dnn_Dnn_forward(fen_dnn_Dnn *self) {
  if (!self) return FEN_DNN_ERROR_PARAM;
  if (self->failed) return FEN_DNN_ERROR_STATE;
  // Routines were bound for the executor's worker count.
  fen_dnn_Result ret = FEN_DNN_OK;
  if (fen_dnn_Para_workerNum(self->para) != fen_dnn_Dnn_getWorkerNum(self)) ret = fen_dnn_Dnn_uncompile(self);
  if (!ret) ret = fen_dnn_Dnn_compile(self);
  if (ret) return ret | FEN_DNN_ERROR_STATE;
  return fen_dnn_Para_exec(self->para, &findPlan(self)->net);
}

fen_dnn_Result fen_dnn_DnnLayer_forwardImmutable(fen_dnn_DnnLayer *layer) {
  if (!layer || !layer->net || !layer->net->dnn) return FEN_DNN_ERROR_PARAM;
  if (layer->forwarded) return FEN_DNN_OK;
  if (!layer->immutable || layer->state != FEN_DNN_DNN_LAYER_STATE_PARSED) return FEN_DNN_ERROR_STATE;
  fen_dnn_Dnn *dnn = layer->net->dnn;
  Plan *plan = (Plan *)fen_dnn_Env_malloc(layer->env, sizeof(Plan));
  FEN_DNN_CHECK_RETURN(layer->env, NULL == plan, FEN_DNN_ERROR_MALLOC);
  initPlan(plan, dnn);
  plan->all_fixed = 1;
  const int32_t works = layer->works.length;
  fen_dnn_Result ret = startExecutor(dnn);
  if (!ret) ret = routinizeLayer(plan, layer, layer->net, -1);
  if (!ret) ret = buildPlan(plan);
  if (!ret) ret = fen_dnn_Para_exec(dnn->para, &plan->net);
  ret |= endPlan(plan);
  fen_dnn_Env_free(layer->env, plan);
  // The results stay in the outputs; the routine's scratch goes.
  ret |= fen_dnn_DnnLayer_dropWorksFrom(layer, works);
  layer->state = FEN_DNN_DNN_LAYER_STATE_PARSED;
  layer->forwarded = ret ? 0 : 1;
  return ret;
}

fen_dnn_DnnRoutine *fen_dnn_Dnn_getRoutine(fen_dnn_Dnn *self, const fen_dnn_DnnLayer *layer) {
  Plan *plan = self ? findPlan(self) : NULL;
  int32_t e = plan ? entryOf(plan, layer) : -1;
  return e >= 0 ? plan->entries.items[e].routine : NULL;
}

int64_t fen_dnn_Dnn_getPeakMemory(const fen_dnn_Dnn *self) {
  const Plan *plan = self ? findPlan(self) : NULL;
  return plan ? plan->memory : 0;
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
  for (int32_t e = 0; e < plan->entries.length; ++e) {
    const Entry &entry = plan->entries.items[e];
    if (entry.root == net) ret |= fen_dnn_DnnRoutine_reset(entry.routine);
  }
  return ret;
}
