#include "fen_dnn_json.h"

#include <stdarg.h>
#include <string.h>

#include "fen_dnn_check.h"
#include "fen_dnn_env.h"

namespace {

char kEmptyText[1] = "";

void logError(fen_dnn_Env *env, int line, const char *format, ...) __attribute__((format(printf, 3, 4)));
void logError(fen_dnn_Env *env, int line, const char *format, ...) {
  fen_dnn_Env_beginLog(env, FEN_DNN_LOG_ERROR, nullptr, "fen_dnn_json", line);
  va_list args;
  va_start(args, format);
  fen_dnn_Env_vendLog(env, format, args);
  va_end(args);
}

#define JSON_REPORT(env, cond, action) logError((env), __LINE__, "'%s' causes '%s'.\n", (cond), (action))

fen_dnn_Json *parentOf(const fen_dnn_Json *v) {
  return (v->flags & FEN_DNN_JSON_LINK_PARENT) ? (fen_dnn_Json *)v->link : nullptr;
}

fen_dnn_JsonFactory *factoryOf(const fen_dnn_Json *v) {
  if (fen_dnn_Json *p = parentOf(v)) {
    if (p->type == FEN_DNN_JSON_TYPE_ARRAY && p->value.array) return p->value.array->factory;
    if (p->type == FEN_DNN_JSON_TYPE_OBJECT && p->value.object) return p->value.object->factory;
    return nullptr;
  }
  return (v->flags & FEN_DNN_JSON_LINK_FACTORY) ? (fen_dnn_JsonFactory *)v->link : nullptr;
}

uint64_t keyHash(const fen_dnn_JsonObject *o, const char *key) {
  return o->members.hash ? o->members.hash(key) : fen_dnn_Dict_hashText(key);
}

fen_dnn_Json *memberAt(const fen_dnn_JsonObject *o, int32_t i) {
  if (i < 0 || i >= o->keys.length) return nullptr;
  fen_dnn_DictIterator *it = fen_dnn_Dict_findP(&o->members, keyHash(o, (const char *)o->keys.items[i]));
  return it ? (fen_dnn_Json *)fen_dnn_DictIterator_entry(it)->value : nullptr;
}

void renumberArray(fen_dnn_JsonArray *a, int32_t from) {
  for (int32_t i = from < 0 ? 0 : from; i < a->children.length; ++i) ((fen_dnn_Json *)a->children.items[i])->index = i;
}

void renumberObject(fen_dnn_JsonObject *o, int32_t from) {
  for (int32_t i = from < 0 ? 0 : from; i < o->keys.length; ++i) {
    if (fen_dnn_Json *m = memberAt(o, i)) m->index = i;
  }
}

// Returns a child's subtree to the pools.
fen_dnn_Result releaseChild(fen_dnn_JsonFactory *f, fen_dnn_Json *child) {
  return fen_dnn_Factory_destroy(&f->values, child);
}

fen_dnn_Result releaseContent(fen_dnn_Json *v) {
  fen_dnn_Result ret = FEN_DNN_OK;
  fen_dnn_JsonFactory *f;
  switch (v->type) {
    case FEN_DNN_JSON_TYPE_STRING:
      if (v->value.text && v->value.text != kEmptyText) ret = fen_dnn_Env_free(fen_dnn_Json_getEnv(v), v->value.text);
      break;
    case FEN_DNN_JSON_TYPE_ARRAY:
      if (v->value.array) {
        f = v->value.array->factory;
        ret = f ? fen_dnn_Factory_destroy(&f->arrays, v->value.array) : fen_dnn_JsonArray_cleanup(v->value.array);
      }
      break;
    case FEN_DNN_JSON_TYPE_OBJECT:
      if (v->value.object) {
        f = v->value.object->factory;
        ret = f ? fen_dnn_Factory_destroy(&f->objects, v->value.object) : fen_dnn_JsonObject_cleanup(v->value.object);
      }
      break;
    default:
      break;
  }
  v->value.bits = 0;
  v->type = FEN_DNN_JSON_TYPE_NULL;
  return ret;
}

// A root without link gets its own factory on its first change.
fen_dnn_Result ensureLinked(fen_dnn_Json *v) {
  if (v->flags & (FEN_DNN_JSON_LINK_PARENT | FEN_DNN_JSON_LINK_FACTORY)) return FEN_DNN_OK;
  return fen_dnn_Json_init(v, nullptr, nullptr);
}

fen_dnn_Result makeType(fen_dnn_Json *v, int32_t type) {
  return v->type == type ? FEN_DNN_OK : fen_dnn_Json_setType(v, type);
}

void factoryPools(fen_dnn_JsonFactory *f) {
  f->values.element_size = (int32_t)sizeof(fen_dnn_Json);
  f->values.construct = fen_dnn_constructFn(Json);
  f->values.destruct = fen_dnn_cleanupFn(Json);
  f->arrays.element_size = (int32_t)sizeof(fen_dnn_JsonArray);
  f->arrays.construct = fen_dnn_constructFn(JsonArray);
  f->arrays.destruct = fen_dnn_cleanupFn(JsonArray);
  f->objects.element_size = (int32_t)sizeof(fen_dnn_JsonObject);
  f->objects.construct = fen_dnn_constructFn(JsonObject);
  f->objects.destruct = fen_dnn_cleanupFn(JsonObject);
}

}  // namespace

static_assert(sizeof(fen_dnn_Json) == 24, "a JSON value is 24 bytes");
static_assert(sizeof(fen_dnn_JsonArray) == 40, "a JSON array payload is 40 bytes");
static_assert(sizeof(fen_dnn_JsonObject) == 72, "a JSON object payload is 72 bytes");

const char *fen_dnn_JsonTypeToString(uint32_t type) {
  static const char *const kNames[] = {"array", "object", "string", "number", "boolean", "null"};
  return type < 6 ? kNames[type] : "Unknown type.";
}

fen_dnn_Env *fen_dnn_Json_getEnv(const fen_dnn_Json *self) {
  if (fen_dnn_Json *p = parentOf(self)) {
    if (p->type == FEN_DNN_JSON_TYPE_ARRAY && p->value.array) return p->value.array->children.env;
    if (p->type == FEN_DNN_JSON_TYPE_OBJECT && p->value.object) return p->value.object->keys.env;
    return fen_dnn_Json_getEnv(p);
  }
  if (self->flags & FEN_DNN_JSON_LINK_FACTORY) return ((fen_dnn_JsonFactory *)self->link)->env;
  return (fen_dnn_Env *)self->link;
}

fen_dnn_Result fen_dnn_construct_Json(fen_dnn_Json *self, fen_dnn_Env *env) {
  self->value.bits = 0;
  self->index = 0;
  self->type = FEN_DNN_JSON_TYPE_NULL;
  self->flags = 0;
  self->link = env;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_Json_cleanup(fen_dnn_Json *self) {
  fen_dnn_Env *env = fen_dnn_Json_getEnv(self);
  fen_dnn_Result ret = releaseContent(self);
  self->index = 0;
  if (self->flags & FEN_DNN_JSON_OWN_FACTORY) {
    ret |= fen_dnn_Env_destroyArray(env, fen_dnn_cleanupFn(JsonFactory), self->link, sizeof(fen_dnn_JsonFactory), 1);
  }
  self->flags = 0;
  self->link = env;
  return ret;
}

fen_dnn_Result fen_dnn_Json_init(fen_dnn_Json *self, fen_dnn_Json *parent, fen_dnn_JsonFactory *factory) {
  fen_dnn_Env *env = fen_dnn_Json_getEnv(self);
  fen_dnn_Result ret = fen_dnn_Json_cleanup(self);
  if (parent) {
    self->flags = FEN_DNN_JSON_LINK_PARENT;
    self->link = parent;
    return ret;
  }
  if (factory) {
    self->flags = FEN_DNN_JSON_LINK_FACTORY;
    self->link = factory;
    return ret;
  }
  fen_dnn_JsonFactory *own = (fen_dnn_JsonFactory *)fen_dnn_Env_createArray(
      env, fen_dnn_constructFn(JsonFactory), fen_dnn_cleanupFn(JsonFactory), sizeof(fen_dnn_JsonFactory), 1);
  if (!own || FEN_DNN_IS_ERROR(fen_dnn_JsonFactory_init(own))) {
    if (own) fen_dnn_Env_destroyArray(env, fen_dnn_cleanupFn(JsonFactory), own, sizeof(fen_dnn_JsonFactory), 1);
    logError(env, __LINE__, "Failed to initialize a json.\n");
    return ret | FEN_DNN_ERROR_MALLOC;
  }
  self->flags = FEN_DNN_JSON_LINK_FACTORY | FEN_DNN_JSON_OWN_FACTORY;
  self->link = own;
  return ret;
}

fen_dnn_Result fen_dnn_construct_JsonFactory(fen_dnn_JsonFactory *self, fen_dnn_Env *env) {
  self->env = env;
  fen_dnn_Result ret = fen_dnn_construct_Factory(&self->values, env);
  ret |= fen_dnn_construct_Factory(&self->arrays, env);
  ret |= fen_dnn_construct_Factory(&self->objects, env);
  ret |= fen_dnn_construct_DictFactory(&self->dicts, env);
  factoryPools(self);
  return ret;
}

fen_dnn_Result fen_dnn_JsonFactory_cleanup(fen_dnn_JsonFactory *self) {
  fen_dnn_Result ret = fen_dnn_Factory_cleanup(&self->values);
  ret |= fen_dnn_Factory_cleanup(&self->arrays);
  ret |= fen_dnn_Factory_cleanup(&self->objects);
  ret |= fen_dnn_DictFactory_cleanup(&self->dicts);
  factoryPools(self);
  return ret;
}

fen_dnn_Result fen_dnn_JsonFactory_init(fen_dnn_JsonFactory *self) {
  fen_dnn_Result ret = fen_dnn_JsonFactory_cleanup(self);
  ret |= fen_dnn_Factory_init(&self->values, 0);
  ret |= fen_dnn_Factory_init(&self->arrays, 0);
  ret |= fen_dnn_Factory_init(&self->objects, 0);
  ret |= fen_dnn_DictFactory_init(&self->dicts, 0);
  return ret;
}

// Payloads.

fen_dnn_Result fen_dnn_construct_JsonArray(fen_dnn_JsonArray *self, fen_dnn_Env *env) {
  self->owner = nullptr;
  self->factory = nullptr;
  return fen_dnn_construct_Array(&self->children, env);
}

fen_dnn_Result fen_dnn_JsonArray_clear(fen_dnn_JsonArray *self) {
  fen_dnn_Result ret = FEN_DNN_OK;
  for (int32_t i = 0; i < self->children.length; ++i) {
    ret |= releaseChild(self->factory, (fen_dnn_Json *)self->children.items[i]);
  }
  return ret | fen_dnn_Array_clear(&self->children);
}

fen_dnn_Result fen_dnn_JsonArray_init(fen_dnn_JsonArray *self, fen_dnn_Json *owner, fen_dnn_JsonFactory *factory) {
  fen_dnn_Result ret = self->factory ? fen_dnn_JsonArray_clear(self) : FEN_DNN_OK;
  self->owner = owner;
  self->factory = factory;
  return ret;
}

fen_dnn_Result fen_dnn_JsonArray_cleanup(fen_dnn_JsonArray *self) {
  fen_dnn_Result ret = self->factory ? fen_dnn_JsonArray_clear(self) : FEN_DNN_OK;
  return ret | fen_dnn_Array_cleanup(&self->children);
}

fen_dnn_Result fen_dnn_construct_JsonObject(fen_dnn_JsonObject *self, fen_dnn_Env *env) {
  self->owner = nullptr;
  self->factory = nullptr;
  fen_dnn_Result ret = fen_dnn_construct_Texts(&self->keys, env);
  ret |= fen_dnn_construct_Dict(&self->members, env);
  self->members.hash = fen_dnn_Dict_hashText;
  return ret;
}

fen_dnn_Result fen_dnn_JsonObject_clear(fen_dnn_JsonObject *self) {
  fen_dnn_Result ret = FEN_DNN_OK;
  for (fen_dnn_DictIterator *it = fen_dnn_Dict_getFront(&self->members); it; it = fen_dnn_DictIterator_getNext(it)) {
    ret |= releaseChild(self->factory, (fen_dnn_Json *)fen_dnn_DictIterator_entry(it)->value);
  }
  ret |= fen_dnn_Dict_clear(&self->members);
  return ret | fen_dnn_Texts_clear(&self->keys);
}

fen_dnn_Result fen_dnn_JsonObject_init(fen_dnn_JsonObject *self, fen_dnn_Json *owner, fen_dnn_JsonFactory *factory) {
  fen_dnn_Result ret = self->factory ? fen_dnn_JsonObject_clear(self) : FEN_DNN_OK;
  self->owner = owner;
  self->factory = factory;
  return ret | fen_dnn_Dict_init(&self->members, factory ? &factory->dicts : nullptr, 0);
}

fen_dnn_Result fen_dnn_JsonObject_cleanup(fen_dnn_JsonObject *self) {
  fen_dnn_Result ret = self->factory ? fen_dnn_JsonObject_clear(self) : FEN_DNN_OK;
  ret |= fen_dnn_Dict_cleanup(&self->members);
  self->members.hash = fen_dnn_Dict_hashText;
  return ret | fen_dnn_Texts_cleanup(&self->keys);
}

// Types and scalars.

fen_dnn_Result fen_dnn_Json_setType(fen_dnn_Json *self, int32_t type) {
  fen_dnn_Result ret = ensureLinked(self);
  if (FEN_DNN_IS_ERROR(ret)) return ret;
  ret |= releaseContent(self);
  fen_dnn_JsonFactory *f = factoryOf(self);
  switch (type) {
    case FEN_DNN_JSON_TYPE_ARRAY: {
      fen_dnn_JsonArray *a = f ? (fen_dnn_JsonArray *)fen_dnn_Factory_create(&f->arrays) : nullptr;
      if (!a) return ret | FEN_DNN_ERROR_MALLOC;
      ret |= fen_dnn_JsonArray_init(a, self, f);
      self->value.array = a;
      break;
    }
    case FEN_DNN_JSON_TYPE_OBJECT: {
      fen_dnn_JsonObject *o = f ? (fen_dnn_JsonObject *)fen_dnn_Factory_create(&f->objects) : nullptr;
      if (!o) return ret | FEN_DNN_ERROR_MALLOC;
      fen_dnn_Result r = fen_dnn_JsonObject_init(o, self, f);
      if (FEN_DNN_IS_ERROR(r)) {
        fen_dnn_Factory_destroy(&f->objects, o);
        return ret | r | FEN_DNN_ERROR_MALLOC;
      }
      self->value.object = o;
      break;
    }
    case FEN_DNN_JSON_TYPE_STRING:
      self->value.text = kEmptyText;
      break;
    default:
      self->value.bits = 0;
      break;
  }
  self->type = (uint8_t)type;
  return ret;
}

fen_dnn_Result fen_dnn_Json_setText(fen_dnn_Json *self, const char *format, ...) {
  fen_dnn_Env *env = fen_dnn_Json_getEnv(self);
  fen_dnn_String str;
  fen_dnn_construct_String(&str, env);
  va_list args;
  va_start(args, format);
  // Formatted before the old text goes: the arguments may point at it.
  fen_dnn_Result ret = fen_dnn_String_vsprintf(&str, format ? format : "", args);
  va_end(args);
  char *copy = nullptr;
  int32_t n = fen_dnn_String_getLength(&str);
  if (!FEN_DNN_IS_ERROR(ret) && n > 0) {
    copy = (char *)fen_dnn_Env_malloc(env, n + 1);
    if (copy) {
      memcpy(copy, str.buffer, (size_t)n + 1);
    } else {
      JSON_REPORT(env, "!str", "FEN_DNN_BREAK(ret |= FEN_DNN_ERROR_MALLOC)");
      ret |= FEN_DNN_ERROR_MALLOC;
    }
  }
  fen_dnn_String_cleanup(&str);
  if (FEN_DNN_IS_ERROR(ret)) return ret;
  ret |= makeType(self, FEN_DNN_JSON_TYPE_STRING);
  if (FEN_DNN_IS_ERROR(ret)) {
    if (copy) fen_dnn_Env_free(env, copy);
    return ret;
  }
  if (self->value.text && self->value.text != kEmptyText) fen_dnn_Env_free(env, self->value.text);
  self->value.text = copy ? copy : kEmptyText;
  return ret;
}

const char *fen_dnn_Json_getText(const fen_dnn_Json *self) {
  if (self->type != FEN_DNN_JSON_TYPE_STRING) {
    JSON_REPORT(fen_dnn_Json_getEnv(self), "FEN_DNN_JSON_TYPE_STRING != self->type", "return NULL");
    return nullptr;
  }
  return self->value.text;
}

fen_dnn_Result fen_dnn_Json_setReal(fen_dnn_Json *self, double value) {
  fen_dnn_Result ret = makeType(self, FEN_DNN_JSON_TYPE_NUMBER);
  if (!FEN_DNN_IS_ERROR(ret)) self->value.number = value;
  return ret;
}

double fen_dnn_Json_getReal(const fen_dnn_Json *self) {
  if (self->type != FEN_DNN_JSON_TYPE_NUMBER) {
    JSON_REPORT(fen_dnn_Json_getEnv(self), "FEN_DNN_JSON_TYPE_NUMBER != self->type", "return 0.0");
    return 0.0;
  }
  return self->value.number;
}

fen_dnn_Result fen_dnn_Json_setBool(fen_dnn_Json *self, int32_t value) {
  fen_dnn_Result ret = makeType(self, FEN_DNN_JSON_TYPE_BOOLEAN);
  if (!FEN_DNN_IS_ERROR(ret)) self->value.boolean = value;
  return ret;
}

int32_t fen_dnn_Json_getBool(const fen_dnn_Json *self) {
  if (self->type != FEN_DNN_JSON_TYPE_BOOLEAN) {
    JSON_REPORT(fen_dnn_Json_getEnv(self), "FEN_DNN_JSON_TYPE_BOOLEAN != self->type", "return FEN_DNN_FALSE");
    return FEN_DNN_FALSE;
  }
  return self->value.boolean;
}

fen_dnn_Result fen_dnn_Json_setUint64(fen_dnn_Json *self, uint64_t value) {
  char digits[24];
  int at = (int)sizeof(digits) - 1;
  digits[at] = '\0';
  do {
    digits[--at] = (char)('0' + value % 10);
    value /= 10;
  } while (value);
  return fen_dnn_Json_setText(self, "%s", digits + at);
}

uint64_t fen_dnn_Json_getUint64(const fen_dnn_Json *self) {
  const char *text = fen_dnn_Json_getText(self);
  uint64_t value = 0;
  for (const char *c = text ? text : ""; *c; ++c) value = value * 10 + (uint64_t)(*c - '0');
  return value;
}

// Containers.

fen_dnn_Json *fen_dnn_Json_append(fen_dnn_Json *self, int32_t type) {
  if (self->type != FEN_DNN_JSON_TYPE_ARRAY || !self->value.array) {
    if (FEN_DNN_OK != fen_dnn_Json_setType(self, FEN_DNN_JSON_TYPE_ARRAY)) {
      JSON_REPORT(fen_dnn_Json_getEnv(self), "FEN_DNN_OK != fen_dnn_Json_setType(self, FEN_DNN_JSON_TYPE_ARRAY)",
                  "return NULL");
      return nullptr;
    }
  }
  return fen_dnn_JsonArray_insertAt(self->value.array, self->value.array->children.length, type);
}

fen_dnn_Json *fen_dnn_Json_add(fen_dnn_Json *self, const char *key, int32_t type) {
  if (self->type != FEN_DNN_JSON_TYPE_OBJECT || !self->value.object) {
    if (FEN_DNN_OK != fen_dnn_Json_setType(self, FEN_DNN_JSON_TYPE_OBJECT)) {
      JSON_REPORT(fen_dnn_Json_getEnv(self), "FEN_DNN_OK != fen_dnn_Json_setType(self, FEN_DNN_JSON_TYPE_OBJECT)",
                  "return NULL");
      return nullptr;
    }
  }
  return fen_dnn_JsonObject_insertAt(self->value.object, self->value.object->keys.length, key, type);
}

fen_dnn_Json *fen_dnn_JsonArray_insertAt(fen_dnn_JsonArray *self, int32_t index, int32_t type) {
  fen_dnn_JsonFactory *f = self->factory;
  fen_dnn_Json *child = f ? (fen_dnn_Json *)fen_dnn_Factory_create(&f->values) : nullptr;
  if (child) {
    child->flags = FEN_DNN_JSON_LINK_PARENT;
    child->link = self->owner;
  }
  if (!child || FEN_DNN_IS_ERROR(fen_dnn_Json_setType(child, type)) ||
      FEN_DNN_IS_ERROR(fen_dnn_Array_insert(&self->children, child,
                                            index < 0 ? 0 : index > self->children.length ? self->children.length : index))) {
    if (child) releaseChild(f, child);
    logError(self->children.env, __LINE__, "Failed to insert or initialize a new json.\n");
    return nullptr;
  }
  renumberArray(self, index);
  return child;
}

fen_dnn_Json *fen_dnn_JsonArray_insert(fen_dnn_JsonArray *self, fen_dnn_Json *before, int32_t type) {
  if (!before) return fen_dnn_JsonArray_insertAt(self, self->children.length, type);
  int32_t i = before->index;
  if (i < 0 || i >= self->children.length || self->children.items[i] != before) return nullptr;
  return fen_dnn_JsonArray_insertAt(self, i, type);
}

fen_dnn_Json *fen_dnn_JsonObject_insertAt(fen_dnn_JsonObject *self, int32_t position, const char *key, int32_t type) {
  fen_dnn_Env *env = self->keys.env;
  if (!key) key = "";
  uint64_t hash = keyHash(self, key);
  if (fen_dnn_DictIterator *it = fen_dnn_Dict_findP(&self->members, hash)) {
    fen_dnn_Json *present = (fen_dnn_Json *)fen_dnn_DictIterator_entry(it)->value;
    if (present->index < position) --position;
    fen_dnn_JsonObject_erase(self, present);
  }
  if (position < 0) position = 0;
  if (position > self->keys.length) position = self->keys.length;
  fen_dnn_JsonFactory *f = self->factory;
  fen_dnn_Json *child = f ? (fen_dnn_Json *)fen_dnn_Factory_create(&f->values) : nullptr;
  fen_dnn_DictIterator *entry = nullptr;
  bool keyed = false;
  if (child) {
    child->flags = FEN_DNN_JSON_LINK_PARENT;
    child->link = self->owner;
    if (!FEN_DNN_IS_ERROR(fen_dnn_Json_setType(child, type))) entry = fen_dnn_Dict_insertP(&self->members, hash, child);
    if (entry) keyed = !FEN_DNN_IS_ERROR(fen_dnn_Texts_insertN(&self->keys, key, -1, position));
  }
  if (!keyed) {
    if (entry) fen_dnn_Dict_erase(&self->members, entry);
    if (child) releaseChild(f, child);
    logError(env, __LINE__, "Failed to insert a json to json object.\n");
    return nullptr;
  }
  renumberObject(self, position);
  return child;
}

fen_dnn_Json *fen_dnn_JsonObject_insert(fen_dnn_JsonObject *self, fen_dnn_Json *before, const char *key, int32_t type) {
  return fen_dnn_JsonObject_insertAt(self, before ? before->index : self->keys.length, key, type);
}

// Navigation.

int32_t fen_dnn_Json_getNum(const fen_dnn_Json *self) {
  if (self->type == FEN_DNN_JSON_TYPE_ARRAY && self->value.array) return self->value.array->children.length;
  if (self->type == FEN_DNN_JSON_TYPE_OBJECT && self->value.object) return self->value.object->keys.length;
  return 0;
}

fen_dnn_Json *fen_dnn_Json_get(const fen_dnn_Json *self, int32_t index) {
  if (self->type != FEN_DNN_JSON_TYPE_ARRAY || !self->value.array) return nullptr;
  const fen_dnn_Array *c = &self->value.array->children;
  return index >= 0 && index < c->length ? (fen_dnn_Json *)c->items[index] : nullptr;
}

fen_dnn_Json *fen_dnn_JsonObject_get(const fen_dnn_JsonObject *self, const char *key) {
  fen_dnn_DictIterator *it = key ? fen_dnn_Dict_findP(&self->members, keyHash(self, key)) : nullptr;
  return it ? (fen_dnn_Json *)fen_dnn_DictIterator_entry(it)->value : nullptr;
}

static fen_dnn_Json *childAt(const fen_dnn_Json *v, int32_t i) {
  if (v->type == FEN_DNN_JSON_TYPE_ARRAY) return fen_dnn_Json_get(v, i);
  if (v->type == FEN_DNN_JSON_TYPE_OBJECT && v->value.object) return memberAt(v->value.object, i);
  return nullptr;
}

static fen_dnn_Json *endChild(const fen_dnn_Json *self, bool front) {
  if (self->type != FEN_DNN_JSON_TYPE_ARRAY && self->type != FEN_DNN_JSON_TYPE_OBJECT) {
    logError(fen_dnn_Json_getEnv(self), __LINE__, "Not an array or an object.\n");
    return nullptr;
  }
  int32_t n = fen_dnn_Json_getNum(self);
  return n ? childAt(self, front ? 0 : n - 1) : nullptr;
}

fen_dnn_Json *fen_dnn_Json_getFront(const fen_dnn_Json *self) { return endChild(self, true); }
fen_dnn_Json *fen_dnn_Json_getBack(const fen_dnn_Json *self) { return endChild(self, false); }

fen_dnn_Json *fen_dnn_Json_getNext(const fen_dnn_Json *self) {
  fen_dnn_Json *p = parentOf(self);
  return p ? childAt(p, self->index + 1) : nullptr;
}

fen_dnn_Json *fen_dnn_Json_getPrev(const fen_dnn_Json *self) {
  fen_dnn_Json *p = parentOf(self);
  return p && self->index > 0 ? childAt(p, self->index - 1) : nullptr;
}

const char *fen_dnn_Json_getKey(const fen_dnn_Json *self) {
  fen_dnn_Json *p = parentOf(self);
  if (!p || p->type != FEN_DNN_JSON_TYPE_OBJECT || !p->value.object) return nullptr;
  const fen_dnn_Texts *keys = &p->value.object->keys;
  return self->index >= 0 && self->index < keys->length ? (const char *)keys->items[self->index] : nullptr;
}

fen_dnn_Json *fen_dnn_Json_getn(fen_dnn_Json *self, int32_t check, int32_t i_type, ...) {
  fen_dnn_Json *json = self;
  va_list args;
  va_start(args, i_type);
  for (const char *key = va_arg(args, const char *); key && json; key = va_arg(args, const char *)) {
    json = json->type == FEN_DNN_JSON_TYPE_OBJECT && json->value.object ? fen_dnn_JsonObject_get(json->value.object, key)
                                                                       : nullptr;
  }
  va_end(args);
  if (json && check && i_type != (int32_t)fen_dnn_Json_getType(json)) {
    JSON_REPORT(fen_dnn_Json_getEnv(self), "i_type!=(fen_dnn_Int32)fen_dnn_Json_getType(json)", "json=NULL");
    json = nullptr;
  }
  return json;
}

// Removal and copy.

fen_dnn_Result fen_dnn_JsonArray_eraseAt(fen_dnn_JsonArray *self, int32_t index) {
  if (index < 0 || index >= self->children.length) return FEN_DNN_ERROR_PARAM;
  fen_dnn_Json *child = (fen_dnn_Json *)self->children.items[index];
  fen_dnn_Result ret = fen_dnn_Array_erase(&self->children, index);
  ret |= releaseChild(self->factory, child);
  renumberArray(self, index);
  return ret;
}

fen_dnn_Result fen_dnn_JsonArray_erase(fen_dnn_JsonArray *self, fen_dnn_Json *child) {
  if (!child) return FEN_DNN_OK;
  int32_t i = child->index;
  if (i < 0 || i >= self->children.length || self->children.items[i] != child) return FEN_DNN_ERROR_PARAM;
  return fen_dnn_JsonArray_eraseAt(self, i);
}

fen_dnn_Result fen_dnn_JsonObject_eraseAt(fen_dnn_JsonObject *self, int32_t index) {
  if (index < 0 || index >= self->keys.length) return FEN_DNN_ERROR_PARAM;
  fen_dnn_DictIterator *it = fen_dnn_Dict_findP(&self->members, keyHash(self, (const char *)self->keys.items[index]));
  fen_dnn_Result ret = FEN_DNN_OK;
  if (it) {
    fen_dnn_Json *child = (fen_dnn_Json *)fen_dnn_DictIterator_entry(it)->value;
    ret |= fen_dnn_Dict_erase(&self->members, it);
    ret |= releaseChild(self->factory, child);
  }
  ret |= fen_dnn_Texts_erase(&self->keys, index);
  renumberObject(self, index);
  return ret;
}

fen_dnn_Result fen_dnn_JsonObject_erase(fen_dnn_JsonObject *self, fen_dnn_Json *child) {
  if (!child) return FEN_DNN_OK;
  if (memberAt(self, child->index) != child) return FEN_DNN_ERROR_PARAM;
  return fen_dnn_JsonObject_eraseAt(self, child->index);
}

fen_dnn_Result fen_dnn_Json_erase(fen_dnn_Json *self, int32_t index) {
  if (self->type != FEN_DNN_JSON_TYPE_ARRAY || !self->value.array) return FEN_DNN_OK;
  if (index < 0 || index >= self->value.array->children.length) {
    JSON_REPORT(fen_dnn_Json_getEnv(self), "NULL == child", "return FEN_DNN_ERROR_STATE");
    return FEN_DNN_ERROR_STATE;
  }
  return fen_dnn_JsonArray_eraseAt(self->value.array, index);
}

fen_dnn_Result fen_dnn_Json_remove(fen_dnn_Json *self, const char *key) {
  if (self->type != FEN_DNN_JSON_TYPE_OBJECT || !self->value.object) return FEN_DNN_OK;
  fen_dnn_Json *child = fen_dnn_JsonObject_get(self->value.object, key);
  return child ? fen_dnn_JsonObject_erase(self->value.object, child) : FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_Json_copy(fen_dnn_Json *destination, const fen_dnn_Json *source) {
  if (destination == source) return FEN_DNN_OK;
  fen_dnn_Result ret = fen_dnn_Json_setType(destination, FEN_DNN_JSON_TYPE_NULL);
  ret |= fen_dnn_Json_setType(destination, source->type);
  if (FEN_DNN_IS_ERROR(ret)) return ret;
  switch (source->type) {
    case FEN_DNN_JSON_TYPE_ARRAY:
      for (int32_t i = 0; i < fen_dnn_Json_getNum(source); ++i) {
        const fen_dnn_Json *from = childAt(source, i);
        fen_dnn_Json *to = fen_dnn_Json_append(destination, from->type);
        if (!to) return FEN_DNN_ERROR_MALLOC;
        ret = fen_dnn_Json_copy(to, from);
        if (FEN_DNN_IS_ERROR(ret)) return ret;
      }
      break;
    case FEN_DNN_JSON_TYPE_OBJECT:
      for (int32_t i = 0; i < fen_dnn_Json_getNum(source); ++i) {
        const fen_dnn_Json *from = childAt(source, i);
        fen_dnn_Json *to = fen_dnn_Json_add(destination, fen_dnn_Json_getKey(from), from->type);
        if (!to) return FEN_DNN_ERROR_MALLOC;
        ret = fen_dnn_Json_copy(to, from);
        if (FEN_DNN_IS_ERROR(ret)) return ret;
      }
      break;
    case FEN_DNN_JSON_TYPE_STRING:
      return fen_dnn_Json_setText(destination, "%s", source->value.text);
    default:
      destination->value.bits = source->value.bits;
      break;
  }
  return ret;
}

// Text input and output.

fen_dnn_Result fen_dnn_Json_read(fen_dnn_Json *self, fen_dnn_IStream *stream) {
  fen_dnn_Result ret = ensureLinked(self);
  if (FEN_DNN_IS_ERROR(ret)) return ret;
  fen_dnn_JsonReader reader;
  fen_dnn_construct_JsonReader(&reader, fen_dnn_Json_getEnv(self));
  ret |= fen_dnn_JsonReader_read(&reader, self, stream);
  return ret | fen_dnn_JsonReader_cleanup(&reader);
}

fen_dnn_Result fen_dnn_Json_readString(fen_dnn_Json *self, const char *text) {
  fen_dnn_IStreamString in;
  fen_dnn_construct_IStreamString(&in, fen_dnn_Json_getEnv(self));
  fen_dnn_Result ret = fen_dnn_IStreamString_open(&in, text);
  if (!FEN_DNN_IS_ERROR(ret)) ret |= fen_dnn_Json_read(self, &in.base);
  return ret | fen_dnn_IStreamString_cleanup(&in);
}

fen_dnn_Json *fen_dnn_Json_selfReadString(fen_dnn_Json *self, const char *text) {
  fen_dnn_Json_readString(self, text);
  return self;
}

fen_dnn_Result fen_dnn_Json_write(const fen_dnn_Json *self, fen_dnn_OStream *stream, int32_t pretty, int32_t raw) {
  fen_dnn_JsonWriter writer;
  fen_dnn_construct_JsonWriter(&writer, fen_dnn_Json_getEnv(self));
  fen_dnn_Result ret = fen_dnn_JsonWriter_init(&writer);
  ret |= fen_dnn_JsonWriter_start(&writer, stream, self, pretty, raw);
  fen_dnn_Result step;
  while ((step = fen_dnn_JsonWriter_run(&writer)) == 1) {
  }
  ret |= step;
  ret |= fen_dnn_JsonWriter_finish(&writer);
  return ret | fen_dnn_JsonWriter_cleanup(&writer);
}

fen_dnn_Result fen_dnn_Json_writeString(const fen_dnn_Json *self, fen_dnn_String *out, int32_t pretty, int32_t raw) {
  fen_dnn_OStreamString stream;
  fen_dnn_construct_OStreamString(&stream, fen_dnn_Json_getEnv(self));
  fen_dnn_Result ret = fen_dnn_OStreamString_open(&stream, out);
  if (!FEN_DNN_IS_ERROR(ret)) ret |= fen_dnn_Json_write(self, &stream.base, pretty, raw);
  ret |= fen_dnn_OStreamString_close(&stream);
  return ret | fen_dnn_OStreamString_cleanup(&stream);
}
