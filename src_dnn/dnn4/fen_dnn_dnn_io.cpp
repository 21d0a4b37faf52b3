// Network files: writing a network into a "dnn" box file and building it
// again from one, with lazily loaded weights and hidden nets for secret
// files.
#include "fen_dnn_dnn_io.h"
#include "fen_dnn_dnn_items.h"
#include "fen_dnn_dnn_routine.h"

#include <string.h>

#include <initializer_list>

#include "fen_dnn_box.h"
#include "fen_dnn_box_fields.h"
#include "fen_dnn_check.h"
#include "fen_dnn_env.h"
#include "fen_dnn_spinlock.h"

// The reader lazily stored weights load from, shared by all of them.
struct fen_dnn_DnnWeightStore {
  fen_dnn_BoxReader reader;
  fen_dnn_Spinlock lock;   // one load at a time through the reader's window
  fen_dnn_Array weights;   // StoredWeight*, freed with the store
  fen_dnn_Env *env;
};

namespace {

using fen_dnn_items::dupText;
using fen_dnn_items::indexOf;
using fen_dnn_items::itemAt;
using fen_dnn_items::push;

using fen_dnn_box_fields::Reader;
using fen_dnn_box_fields::Writer;

// Bounds of what a file may ask for before memory is touched.
const int32_t kMaxIndex = 4096;         // inputs and outputs of a layer
const uint32_t kMaxQuantEntries = 1u << 24;

struct StoredWeight {
  fen_dnn_DnnWeightStore *store;
  int32_t box;
  int64_t offset;  // of the data bytes in the box's content
  int64_t length;
};



fen_dnn_Result loadStored(void *user, const fen_dnn_Tensor *, void *data, int64_t size) {
  StoredWeight *w = (StoredWeight *)user;
  if (size < w->length) return FEN_DNN_ERROR_PARAM;
  fen_dnn_Spinlock_lock(&w->store->lock);
  fen_dnn_Result ret = fen_dnn_BoxReader_read(&w->store->reader, w->box, w->offset, data, w->length);
  fen_dnn_Spinlock_unlock(&w->store->lock);
  return ret ? FEN_DNN_ERROR_IO : FEN_DNN_OK;
}

fen_dnn_DnnWeightStore *createStore(fen_dnn_Env *env) {
  fen_dnn_DnnWeightStore *s = (fen_dnn_DnnWeightStore *)fen_dnn_Env_malloc(env, sizeof(fen_dnn_DnnWeightStore));
  FEN_DNN_CHECK_RETURN(env, NULL == s, NULL);
  memset(s, 0, sizeof *s);
  s->env = env;
  fen_dnn_construct_BoxReader(&s->reader, env);
  fen_dnn_construct_Spinlock(&s->lock, env);
  fen_dnn_Spinlock_init(&s->lock);
  fen_dnn_construct_Array(&s->weights, env);
  return s;
}

// Tensor leaf: u32 dtype, u32 rank, rank i32 extents; the range block
// (i32 has_minv, i32 has_maxv, f32 minv, maxv, pairwise_minv,
// pairwise_maxv); i32 qmode, i32 quant_axis, u32 entry count and the
// entries (f32 scale, f32 offset, i32 zero point); u64 data length (0 or
// the tensor's byte size) and the data, which with_data false leaves out.
fen_dnn_Result encodeTensor(fen_dnn_Tensor *t, fen_dnn_ByteArray *out, bool with_data = true) {
  fen_dnn_Result ret = with_data ? fen_dnn_Tensor_loadLazy(t) : FEN_DNN_OK;
  if (ret) return ret;
  Writer w(out);
  w.u32((uint32_t)t->dtype);
  w.u32((uint32_t)t->rank);
  for (int32_t i = 0; i < t->rank; ++i) w.i32(t->shape[i]);
  w.i32(t->has_minv);
  w.i32(t->has_maxv);
  for (float v : {t->minv, t->maxv, t->pairwise_minv, t->pairwise_maxv}) w.f32(v);
  int32_t entries = t->quants ? t->quant_num : 0;
  w.i32(t->qmode);
  w.i32(t->quant_axis);
  w.u32((uint32_t)entries);
  for (int32_t i = 0; i < entries; ++i) {
    w.f32(t->quants[i].scale);
    w.f32(t->quants[i].offset);
    w.i32(t->quants[i].zero_point);
  }
  int64_t length = t->data && with_data ? t->size : 0;
  w.u64((uint64_t)length);
  w.bytes(t->data, length);
  return w.result();
}

// A tensor of the network from a tensor leaf; NULL with *ret set.
fen_dnn_Tensor *decodeTensor(fen_dnn_Dnn *dnn, fen_dnn_DnnWeightStore *store, int32_t box, bool lazy,
                             fen_dnn_Result *ret) {
  fen_dnn_Env *env = dnn->env;
  Reader r(&store->reader, box);
  int32_t dtype = (int32_t)r.u32();
  uint32_t rank = r.u32();
  int32_t shape[FEN_DNN_TENSOR_RANK_MAX] = {0};
  if (rank > FEN_DNN_TENSOR_RANK_MAX) rank = FEN_DNN_TENSOR_RANK_MAX + 1;  // refused below, nothing read
  for (uint32_t i = 0; i < rank && i < FEN_DNN_TENSOR_RANK_MAX; ++i) shape[i] = r.i32();
  int32_t has_minv = r.i32(), has_maxv = r.i32();
  float range[4];
  for (float &v : range) v = r.f32();
  int32_t qmode = r.i32(), axis = r.i32();
  uint32_t entries = r.u32();
  *ret = FEN_DNN_ERROR_IO;
  if (!r.ok() || rank > FEN_DNN_TENSOR_RANK_MAX || entries > kMaxQuantEntries || (int64_t)entries * 12 > r.left()) return NULL;
  fen_dnn_Tensor *t = fen_dnn_Dnn_addTensor(dnn, NULL);
  if (!t) {
    *ret = FEN_DNN_ERROR_MALLOC;
    return NULL;
  }
  fen_dnn_Result r2 = fen_dnn_Tensor_init(t, dtype, (int32_t)rank, shape) ? FEN_DNN_ERROR_IO : FEN_DNN_OK;
  if (!r2 && entries > 0) {
    // The stored mode and axis must give exactly the stored entries.
    r2 = fen_dnn_Tensor_initQuant(t, qmode, axis) || (uint32_t)t->quant_num != entries ? FEN_DNN_ERROR_IO : FEN_DNN_OK;
    for (uint32_t i = 0; !r2 && i < entries; ++i) {
      t->quants[i].scale = r.f32();
      t->quants[i].offset = r.f32();
      t->quants[i].zero_point = r.i32();
    }
  }
  t->has_minv = has_minv ? 1 : 0;
  t->has_maxv = has_maxv ? 1 : 0;
  t->minv = range[0];
  t->maxv = range[1];
  t->pairwise_minv = range[2];
  t->pairwise_maxv = range[3];
  int64_t length = (int64_t)r.u64();
  if (!r2 && (!r.ok() || (length != 0 && length != t->size) || length != r.left())) r2 = FEN_DNN_ERROR_IO;
  if (!r2 && length > 0 && lazy) {
    StoredWeight *w = (StoredWeight *)fen_dnn_Env_malloc(env, sizeof(StoredWeight));
    r2 = w ? fen_dnn_Array_insert(&store->weights, w, store->weights.length) : FEN_DNN_ERROR_MALLOC;
    if (r2 && w) fen_dnn_Env_free(env, w);
    if (!r2) {
      *w = {store, box, r.offset(), length};
      r2 = fen_dnn_Tensor_setLazy(t, loadStored, w);
    }
  } else if (!r2 && length > 0) {
    r2 = fen_dnn_Tensor_format(t, dtype, (int32_t)rank, shape);
    if (!r2 && !r.bytes(t->data, length)) r2 = FEN_DNN_ERROR_IO;
  }
  *ret = r2;
  if (r2) {
    fen_dnn_TensorMgr_destroyTensor(dnn->mgr, t);
    return NULL;
  }
  return t;
}

// Text of the first child of parent with tag; FEN_DNN_ERROR_IO when there
// is none and it is required.
fen_dnn_Result childText(fen_dnn_BoxReader *reader, int32_t parent, const char *tag, fen_dnn_String *out, bool required,
                         bool *found = NULL) {
  int32_t box = fen_dnn_BoxReader_find(reader, parent, tag, -1);
  if (found) *found = box >= 0;
  if (box < 0) return required ? FEN_DNN_ERROR_IO : fen_dnn_String_setN(out, "", 0);
  if (reader->boxes[box].kind != FEN_DNN_BOX_LEAF) return FEN_DNN_ERROR_IO;
  return fen_dnn_BoxReader_readText(reader, box, out);
}

// The children of parent with tag, in file order.
template <typename Fn>
fen_dnn_Result eachChild(fen_dnn_BoxReader *reader, int32_t parent, const char *tag, Fn fn) {
  fen_dnn_Result ret = FEN_DNN_OK;
  for (int32_t c = fen_dnn_BoxReader_find(reader, parent, tag, -1); c >= 0 && !ret;
       c = fen_dnn_BoxReader_find(reader, parent, tag, c))
    ret = fn(c);
  return ret;
}

// Reading one file into a network.
struct NetworkReader {
  fen_dnn_Dnn *dnn;
  fen_dnn_DnnWeightStore *store;
  bool lazy;
  fen_dnn_String text;

  fen_dnn_BoxReader *reader() { return &store->reader; }
  const fen_dnn_Array &nets() { return *fen_dnn_Dnn_getOwnedNets(dnn); }

  fen_dnn_Result weight(fen_dnn_DnnLayer *layer, int32_t box) {
    fen_dnn_Result ret = childText(reader(), box, "name", &text, true);
    int32_t tensor_box = fen_dnn_BoxReader_find(reader(), box, "tensor", -1);
    fen_dnn_Tensor *t = NULL;
    if (!ret && tensor_box >= 0) t = decodeTensor(dnn, store, tensor_box, lazy, &ret);
    if (ret) return ret;
    if (!fen_dnn_DnnLayer_setWeightP(layer, fen_dnn_String_getText(&text), t)) ret = FEN_DNN_ERROR_MALLOC;
    // The layouts stored in place of (or beside) the weight's data.
    if (!ret) ret = eachChild(reader(), box, "layout", [&](int32_t set) { return layout(layer, t, set); });
    // The layer holds its own reference.
    if (t) fen_dnn_TensorMgr_destroyTensor(dnn->mgr, t);
    return ret;
  }

  // A layout container: its text and the tensors of the set, in order.
  fen_dnn_Result layout(fen_dnn_DnnLayer *layer, fen_dnn_Tensor *base, int32_t box) {
    if (!base || reader()->boxes[box].kind != FEN_DNN_BOX_CONTAINER) return FEN_DNN_ERROR_IO;
    fen_dnn_Result ret = childText(reader(), box, "text", &text, true);
    if (!ret && !fen_dnn_String_getText(&text)[0]) ret = FEN_DNN_ERROR_IO;
    fen_dnn_Array tensors;
    fen_dnn_construct_Array(&tensors, dnn->env);
    if (!ret) {
      ret = eachChild(reader(), box, "tensor", [&](int32_t t) {
        fen_dnn_Result r = FEN_DNN_OK;
        fen_dnn_Tensor *decoded = decodeTensor(dnn, store, t, lazy, &r);
        return r ? r : push(&tensors, decoded);
      });
    }
    if (!ret && !fen_dnn_DnnLayer_keepWeightSet(layer, base, fen_dnn_String_getText(&text), (fen_dnn_Tensor *const *)tensors.items,
                                                 tensors.length))
      ret = FEN_DNN_ERROR_MALLOC;
    // The set holds its own references.
    for (int32_t i = 0; i < tensors.length; ++i) fen_dnn_TensorMgr_destroyTensor(dnn->mgr, itemAt<fen_dnn_Tensor>(tensors, i));
    fen_dnn_Array_cleanup(&tensors);
    return ret;
  }

  fen_dnn_Result layer(fen_dnn_DnnNet *net, int32_t box) {
    fen_dnn_String type;
    fen_dnn_construct_String(&type, dnn->env);
    fen_dnn_Result ret = childText(reader(), box, "name", &text, true);
    ret |= childText(reader(), box, "type", &type, true);
    fen_dnn_DnnLayer *l = NULL;
    if (!ret) {
      bool clash = fen_dnn_String_getText(&text)[0] && fen_dnn_DnnNet_findLayer(net, fen_dnn_String_getText(&text));
      l = clash ? NULL : fen_dnn_DnnNet_addLayer(net, fen_dnn_String_getText(&text), fen_dnn_String_getText(&type));
      if (!l) {
        ret = clash ? FEN_DNN_ERROR_IO
                    : (fen_dnn_Dnn_static_findLayerCB(dnn->env, fen_dnn_String_getText(&type)) ? FEN_DNN_ERROR_MALLOC : FEN_DNN_ERROR_UNSUPPORTED);
      }
    }
    fen_dnn_String_cleanup(&type);
    bool found = false;
    if (!ret) ret = childText(reader(), box, "params", &text, false, &found);
    if (!ret && found && fen_dnn_Params_fromText(&l->params, fen_dnn_String_getText(&text))) ret = FEN_DNN_ERROR_IO;
    if (!ret) ret = childText(reader(), box, "routine", &text, false, &found);
    if (!ret && found && fen_dnn_DnnLayer_setRoutineDesc(l, fen_dnn_String_getText(&text))) ret = FEN_DNN_ERROR_IO;
    int32_t mode = fen_dnn_BoxReader_find(reader(), box, "rmode", -1);
    if (!ret && mode >= 0) {
      Reader r(reader(), mode);
      l->routine_desc_mode = r.i32();
      if (!r.ok() || r.left() || l->routine_desc_mode < FEN_DNN_ROUTINE_DESC_MODE_DEFAULT ||
          l->routine_desc_mode > FEN_DNN_ROUTINE_DESC_MODE_EXACT)
        ret = FEN_DNN_ERROR_IO;
    }
    if (!ret) ret = eachChild(reader(), box, "weight", [&](int32_t w) { return weight(l, w); });
    return ret;
  }

  // Connections, once every layer of the net exists: i32 input index, i32
  // producer index in the net, i32 producer output, i32 implicit flag.
  fen_dnn_Result inputs(fen_dnn_DnnNet *net, fen_dnn_DnnLayer *l, int32_t box) {
    bool has_first = false;
    fen_dnn_Result ret = eachChild(reader(), box, "input", [&](int32_t c) -> fen_dnn_Result {
      Reader r(reader(), c);
      int32_t i = r.i32(), from = r.i32(), k = r.i32(), implicit = r.i32();
      if (!r.ok() || r.left() || i < 0 || i >= kMaxIndex || k < 0 || k >= kMaxIndex || from < 0 ||
          from >= net->layers.length)
        return FEN_DNN_ERROR_IO;
      if (fen_dnn_DnnLayer_connect(itemAt<fen_dnn_DnnLayer>(net->layers, from), k, l, i)) return FEN_DNN_ERROR_IO;
      l->inputs[i].implicit = implicit ? 1 : 0;
      has_first |= i == 0;
      return FEN_DNN_OK;
    });
    // addLayer fed input 0 from the layer before; the file says it was not.
    if (!ret && !has_first && l->input_num > 0 && l->inputs[0].implicit) {
      l->inputs[0].from = NULL;
      l->inputs[0].from_index = 0;
      l->inputs[0].implicit = 0;
    }
    return ret;
  }

  fen_dnn_Result net(int32_t box) {
    fen_dnn_Result ret = childText(reader(), box, "name", &text, true);
    if (ret) return ret;
    fen_dnn_DnnNet *n = fen_dnn_Dnn_addNet(dnn, fen_dnn_String_getText(&text));
    if (!n) return FEN_DNN_ERROR_MALLOC;
    if (strcmp(n->name, fen_dnn_String_getText(&text)) != 0) return FEN_DNN_ERROR_IO;  // two nets of one name
    ret = eachChild(reader(), box, "layer", [&](int32_t l) { return layer(n, l); });
    int32_t at = 0;
    if (!ret) ret = eachChild(reader(), box, "layer", [&](int32_t l) { return inputs(n, itemAt<fen_dnn_DnnLayer>(n->layers, at++), l); });
    return ret;
  }

  // Pipes, once every net exists: i32 net index, i32 layer index of the
  // sink that feeds this source.
  fen_dnn_Result pipes(int32_t net_box, fen_dnn_DnnNet *n) {
    int32_t at = 0;
    return eachChild(reader(), net_box, "layer", [&](int32_t box) -> fen_dnn_Result {
      fen_dnn_DnnLayer *l = itemAt<fen_dnn_DnnLayer>(n->layers, at++);
      int32_t pipe = fen_dnn_BoxReader_find(reader(), box, "pipe", -1);
      if (pipe < 0) return FEN_DNN_OK;
      Reader r(reader(), pipe);
      int32_t ni = r.i32(), li = r.i32();
      if (!r.ok() || r.left() || ni < 0 || ni >= nets().length || strcmp(l->type, "source") != 0) return FEN_DNN_ERROR_IO;
      const fen_dnn_DnnNet *from = itemAt<fen_dnn_DnnNet>(nets(), ni);
      if (from == n || li < 0 || li >= from->layers.length) return FEN_DNN_ERROR_IO;
      fen_dnn_DnnLayer *sink = itemAt<fen_dnn_DnnLayer>(from->layers, li);
      if (strcmp(sink->type, "sink") != 0) return FEN_DNN_ERROR_IO;
      l->pipe_sender = sink;
      return FEN_DNN_OK;
    });
  }

  fen_dnn_Result all() {
    fen_dnn_Result ret = eachChild(reader(), 0, "net", [&](int32_t box) { return net(box); });
    int32_t at = 0;
    if (!ret) ret = eachChild(reader(), 0, "net", [&](int32_t box) { return pipes(box, itemAt<fen_dnn_DnnNet>(nets(), at++)); });
    return ret;
  }
};

// Writing a network.
struct NetworkWriter {
  fen_dnn_BoxWriter *w;
  fen_dnn_Dnn *dnn;
  fen_dnn_String text;
  fen_dnn_ByteArray bytes;

  fen_dnn_Result leaf(const char *tag, std::initializer_list<int32_t> values) {
    fen_dnn_ByteArray_resize(&bytes, 0);
    Writer out(&bytes);
    for (int32_t v : values) out.i32(v);
    return out.result() | fen_dnn_BoxWriter_leaf(w, tag, bytes.data, bytes.length);
  }

  fen_dnn_Result layer(const fen_dnn_DnnNet *net, fen_dnn_DnnLayer *l) {
    fen_dnn_Result ret = fen_dnn_BoxWriter_open(w, "layer");
    ret |= fen_dnn_BoxWriter_text(w, "name", l->anonymous ? "" : l->name);
    ret |= fen_dnn_BoxWriter_text(w, "type", l->type);
    ret |= fen_dnn_String_setN(&text, "", 0);
    ret |= fen_dnn_Params_appendToString(&l->params, &text);
    ret |= fen_dnn_BoxWriter_text(w, "params", fen_dnn_String_getText(&text));
    if (l->routine_desc[0]) ret |= fen_dnn_BoxWriter_text(w, "routine", l->routine_desc);
    if (l->routine_desc_mode != FEN_DNN_ROUTINE_DESC_MODE_DEFAULT) ret |= leaf("rmode", {l->routine_desc_mode});
    for (int32_t i = 0; !ret && i < l->input_num; ++i) {
      const fen_dnn_DnnLayerInput &in = l->inputs[i];
      if (!in.from) continue;
      int32_t from = indexOf(net->layers, in.from);
      // Nets meet through pipes only; anything else has no stored form.
      if (from < 0) return FEN_DNN_ERROR_STATE;
      ret |= leaf("input", {i, from, in.from_index, in.implicit});
    }
    if (!ret && l->pipe_sender) {
      const fen_dnn_Array &nets = *fen_dnn_Dnn_getOwnedNets(dnn);
      int32_t ni = indexOf(nets, l->pipe_sender->net);
      int32_t li = ni >= 0 ? indexOf(l->pipe_sender->net->layers, l->pipe_sender) : -1;
      if (li < 0) return FEN_DNN_ERROR_STATE;
      ret |= leaf("pipe", {ni, li});
    }
    for (int32_t i = 0; !ret && i < l->weights.length; ++i) {
      fen_dnn_DnnLayerWeight *weight = itemAt<fen_dnn_DnnLayerWeight>(l->weights, i);
      ret |= fen_dnn_BoxWriter_open(w, "weight");
      ret |= fen_dnn_BoxWriter_text(w, "name", weight->name);
      if (weight->tensor) {
        // Storable layouts made for the routines replace the weight's own data.
        bool replaced = false;
        for (int32_t k = 0; k < l->optimized.length; ++k) replaced |= storedLayout(l, weight, k) != NULL;
        fen_dnn_ByteArray_resize(&bytes, 0);
        ret |= encodeTensor(weight->tensor, &bytes, !replaced);
        if (!ret) ret = fen_dnn_BoxWriter_leaf(w, "tensor", bytes.data, bytes.length);
        for (int32_t k = 0; !ret && k < l->optimized.length; ++k) {
          const fen_dnn_Tensors *set = storedLayout(l, weight, k);
          if (!set) continue;
          ret |= fen_dnn_BoxWriter_open(w, "layout");
          ret |= fen_dnn_BoxWriter_text(w, "text", fen_dnn_String_getText(&set->layout));
          for (int32_t t = 0; !ret && t < fen_dnn_Tensors_getCount(set); ++t) {
            fen_dnn_ByteArray_resize(&bytes, 0);
            ret |= encodeTensor(fen_dnn_Tensors_get(set, t), &bytes);
            if (!ret) ret = fen_dnn_BoxWriter_leaf(w, "tensor", bytes.data, bytes.length);
          }
          ret |= fen_dnn_BoxWriter_close(w);
        }
      }
      ret |= fen_dnn_BoxWriter_close(w);
    }
    return ret | fen_dnn_BoxWriter_close(w);
  }

  // Set k of the layer when it is a layout of that weight a file stores: a
  // non-empty layout whose storable flag is set.
  static const fen_dnn_Tensors *storedLayout(const fen_dnn_DnnLayer *l, const fen_dnn_DnnLayerWeight *weight, int32_t k) {
    const fen_dnn_Tensors *set = itemAt<fen_dnn_Tensors>(l->optimized, k);
    bool stored = set->base == weight->tensor && set->storable && fen_dnn_String_getText(&set->layout)[0];
    return stored ? set : NULL;
  }

  fen_dnn_Result all() {
    const fen_dnn_Array &nets = *fen_dnn_Dnn_getOwnedNets(dnn);
    fen_dnn_Result ret = FEN_DNN_OK;
    for (int32_t n = 0; !ret && n < nets.length; ++n) {
      const fen_dnn_DnnNet *net = itemAt<fen_dnn_DnnNet>(nets, n);
      ret |= fen_dnn_BoxWriter_open(w, "net");
      ret |= fen_dnn_BoxWriter_text(w, "name", net->name);
      for (int32_t i = 0; !ret && i < net->layers.length; ++i) ret |= layer(net, itemAt<fen_dnn_DnnLayer>(net->layers, i));
      ret |= fen_dnn_BoxWriter_close(w);
    }
    return ret;
  }
};

// Back to an empty network after a failed read; the thread count stays.
fen_dnn_Result resetNetwork(fen_dnn_Dnn *self) {
  int32_t threads = self->thread_num;
  fen_dnn_Env *env = self->env;
  fen_dnn_Result ret = fen_dnn_Dnn_cleanup(self);
  ret |= fen_dnn_construct_Dnn(self, env);
  self->thread_num = threads;
  return ret;
}

}  // namespace

fen_dnn_Result fen_dnn_DnnWeightStore_destroy(fen_dnn_DnnWeightStore *store) {
  if (!store) return FEN_DNN_OK;
  fen_dnn_Env *env = store->env;
  for (int32_t i = 0; i < store->weights.length; ++i) fen_dnn_Env_free(env, store->weights.items[i]);
  fen_dnn_Array_cleanup(&store->weights);
  fen_dnn_Result ret = fen_dnn_BoxReader_cleanup(&store->reader);
  ret |= fen_dnn_Spinlock_cleanup(&store->lock);
  return ret | fen_dnn_Env_free(env, store);
}

fen_dnn_Result fen_dnn_Dnn_read(fen_dnn_Dnn *self, fen_dnn_IStream *stream, const char *password,
                                int32_t password_length, int32_t lazy) {
  if (!self || !stream || password_length < 0) return FEN_DNN_ERROR_PARAM;
  if (!self->mgr || self->store || fen_dnn_Dnn_getOwnedNets(self)->length > 0) return FEN_DNN_ERROR_STATE;
  fen_dnn_DnnWeightStore *store = createStore(self->env);
  if (!store) return FEN_DNN_ERROR_MALLOC;
  fen_dnn_Result ret = fen_dnn_BoxReader_open(&store->reader, stream, "dnn", password, password_length);
  if (!ret) {
    NetworkReader reader{self, store, lazy != 0, {}};
    fen_dnn_construct_String(&reader.text, self->env);
    ret = reader.all();
    fen_dnn_String_cleanup(&reader.text);
  }
  if (ret) {
    resetNetwork(self);
    fen_dnn_DnnWeightStore_destroy(store);
    return ret;
  }
  if (store->reader.secret) {
    self->secret_nets = self->nets;
    fen_dnn_construct_Array(&self->nets, self->env);
    self->secret = 1;
  }
  // Without lazily stored weights nothing reads the file again.
  if (store->weights.length > 0) self->store = store;
  else fen_dnn_DnnWeightStore_destroy(store);
  self->chained = 0;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_Dnn_write(fen_dnn_Dnn *self, fen_dnn_OStream *stream, fen_dnn_Bool secret, const char *password,
                                 int32_t password_length) {
  if (!self || !stream || password_length < 0) return FEN_DNN_ERROR_PARAM;
  if (!secret && password && password_length > 0) return FEN_DNN_ERROR_PARAM;
  if (self->secret && !secret) return FEN_DNN_ERROR_STATE;
  fen_dnn_BoxWriter w;
  fen_dnn_construct_BoxWriter(&w, self->env);
  NetworkWriter writer{&w, self, {}, {}};
  fen_dnn_construct_String(&writer.text, self->env);
  fen_dnn_construct_ByteArray(&writer.bytes, self->env);
  fen_dnn_Result ret = fen_dnn_BoxWriter_begin(&w, "dnn", secret ? 1 : 0);
  if (!ret) ret = writer.all();
  if (!ret) ret = fen_dnn_BoxWriter_finish(&w, stream, password, password_length, NULL);
  fen_dnn_ByteArray_cleanup(&writer.bytes);
  fen_dnn_String_cleanup(&writer.text);
  fen_dnn_BoxWriter_cleanup(&w);
  return ret;
}
