// The registry of layer types and routines held in the Env, and the
// engine's initialisation that fills it.
#include <stdio.h>
#include <string.h>

#include "fen_dnn_check.h"
#include "fen_dnn_dnn.h"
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

// One layer type of the engine: its name and its record (NULL until the
// type is built; such a row keeps its place in the order and is skipped).
struct LayerTypeRow {
  const char *name;
  const fen_dnn_DnnLayerCB *cb;
};

// Every layer type, in the order of registration (alphabetical).
const LayerTypeRow kLayerTypes[] = {
    {"adapt", NULL},
    {"adaptive_unit_scale", NULL},
    {"add", NULL},
    {"arg_max", NULL},
    {"ave_pool2", NULL},
    {"batch_norm", NULL},
    {"box_filter", NULL},
    {"broadcast", NULL},
    {"cast", NULL},
    {"clip", NULL},
    {"complex", NULL},
    {"concat", NULL},
    {"const", NULL},
    {"const_of_shape", NULL},
    {"conv1", NULL},
    {"conv2", NULL},
    {"conv2t", NULL},
    {"crop2", NULL},
    {"decode_centernet", NULL},
    {"decode_pelee", NULL},
    {"decode_ssd", NULL},
    {"decode_yolov3", NULL},
    {"decode_yolov4", NULL},
    {"dense", NULL},
    {"depth_to_space", NULL},
    {"depthwise_conv2", NULL},
    {"div", NULL},
    {"dropout", NULL},
    {"elu", NULL},
    {"equal", NULL},
    {"exp", NULL},
    {"fast_guided_filter", NULL},
    {"fast_guided_filter_regression", NULL},
    {"floor", NULL},
    {"gather", NULL},
    {"global_average_pool", NULL},
    {"global_max_pool", NULL},
    {"greater", NULL},
    {"instance_norm", NULL},
    {"leaky_relu", NULL},
    {"lrn", NULL},
    {"lstm", NULL},
    {"madd", NULL},
    {"max_pool2", NULL},
    {"mean", NULL},
    {"mul", NULL},
    {"normalize", NULL},
    {"not", NULL},
    {"padding2", NULL},
    {"pass", NULL},
    {"permute", NULL},
    {"pow", NULL},
    {"prelu", NULL},
    {"priorbox", NULL},
    {"proposal", NULL},
    {"relu", NULL},
    {"reshape", NULL},
    {"resize", NULL},
    {"roi_pool", NULL},
    {"rotate", NULL},
    {"rsqrt", NULL},
    {"separable_conv2", NULL},
    {"shape", NULL},
    {"sigmoid", NULL},
    {"sin", NULL},
    {"sink", NULL},
    {"slice", NULL},
    {"softmax", NULL},
    {"softplus", NULL},
    {"source", NULL},
    {"space_to_depth", NULL},
    {"split", NULL},
    {"sqrt", NULL},
    {"sub", NULL},
    {"sum", NULL},
    {"sync", NULL},
    {"tanh", NULL},
    {"transpose", NULL},
    {"unpool2", NULL},
    {"wg2conv", NULL},
    {"wg2dec", NULL},
    {"wg2enc", NULL},
    {"where", NULL},
    {"zero_padding2", NULL},
};

// One routine registration.
struct RoutineRow {
  const char *type;
  const char *desc;
  const fen_dnn_DnnRoutineCB *cb;
};

// The portable routines in registration order: first by type
// alphabetically, then adapt "cpu", concat "cpu:float32,float16", conv2
// "cpu/wg2", dense "cpu:qint8:pt_sym,pt_asym,pc_sym,pc_asym,", sync and
// transpose "cpu:<all dtypes>:chf,chl". Rows join as the routines are built.
const RoutineRow kRoutines[] = {
    {NULL, NULL, NULL},
};

const char *const kRoutineSchemas[] = {"cpu", "cpu:qint8"};

// The nested-net executor, registered last.
const RoutineRow kComplexRoutine = {"complex", "cpu/naive,fast", NULL};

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
  }
  for (const RoutineRow &row : kRoutines) {
    if (row.cb) ret |= fen_dnn_Dnn_static_installRoutineCB(env, row.type, row.desc, row.cb);
  }
  for (const char *schema : kRoutineSchemas) ret |= fen_dnn_Dnn_static_installRoutineSchema(env, schema);
  // The vector routine sets (fen_dnn_install_DnnNeon) join here.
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
