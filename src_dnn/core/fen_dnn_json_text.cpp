// JSON text: the reader (the engine's lenient dialect), the writer and the
// event parser.
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "fen_dnn_byte_array.h"
#include "fen_dnn_env.h"
#include "fen_dnn_json.h"
#include "fen_dnn_json_internal.h"

namespace {

enum ReaderState : uint32_t {
  kFinished = 0,
  kTop = 1,
  kArrayValue = 2,
  kArrayAfter = 3,
  kParenValue = 4,
  kParenAfter = 5,
  kObjectKey = 6,
  kObjectColon = 7,
  kObjectValue = 8,
  kObjectAfter = 9,
};

using fen_dnn_json_detail::appendChar;
using fen_dnn_json_detail::readerLog;
using fen_dnn_json_detail::unescape;

#define READER_FAIL(self, ...)                      \
  do {                                              \
    readerLog((self)->env, __LINE__, __VA_ARGS__);  \
    return FEN_DNN_ERROR_STATE;                     \
  } while (0)

bool isSpace(int c) { return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' '; }

bool isDelimiter(int c) { return c <= 0 || isSpace(c) || (c && strchr(",:{}[]()'\"", c)); }

void emptyString(fen_dnn_String *s) { fen_dnn_String_erase(s, 0, fen_dnn_String_getLength(s)); }


// The next character of the stream, or -1 at its end.
int nextChar(fen_dnn_IStream *in) {
  if (in->read >= in->data_end && fen_dnn_IStream_fill(in, fen_dnn_IStream_tell(in)) <= 0) return -1;
  return *in->read++;
}

void pushBack(fen_dnn_IStream *in) {
  if (in->read > in->begin) --in->read;
}

bool equalsIgnoreCase(const char *a, const char *b) { return strcasecmp(a, b) == 0; }

// A bare token that is a number: strtod of a token starting with a sign,
// a dot or a digit; also the words NaN and Infinity the writer uses.
bool numberToken(const char *t, double *value) {
  if (strchr("+-.0123456789", t[0]) && t[0]) {
    *value = strtod(t, nullptr);
    return true;
  }
  if (equalsIgnoreCase(t, "nan") || equalsIgnoreCase(t, "infinity")) {
    *value = strtod(t, nullptr);
    return true;
  }
  return false;
}

bool acceptsValue(uint32_t state) {
  return state == kTop || state == kArrayValue || state == kParenValue || state == kObjectValue;
}

uint32_t advanced(uint32_t state) {
  static const uint32_t kNext[] = {kFinished, kFinished, kArrayAfter, kArrayValue, kParenAfter,
                                   kParenValue, kObjectColon, kObjectValue, kObjectAfter, kObjectKey};
  return state < 10 ? kNext[state] : state;
}

fen_dnn_Result pushState(fen_dnn_JsonReader *self, uint32_t state) {
  if (self->depth >= FEN_DNN_JSON_MAX_DEPTH) READER_FAIL(self, "Too deeply nested.\n");
  if (self->depth == self->capacity) {
    int32_t new_state_alloc_num = self->capacity ? self->capacity * 2 : 8;
    fen_dnn_JsonReaderState *new_states;
    if (NULL == (new_states = (fen_dnn_JsonReaderState *)fen_dnn_Env_malloc(
                     self->env, sizeof(fen_dnn_JsonReaderState) * new_state_alloc_num))) {
      readerLog(self->env, __LINE__, "'%s' causes '%s'.\n",
                "NULL==(new_states=(fen_dnn_JsonReaderState*)fen_dnn_Env_malloc(self->env, "
                "sizeof(fen_dnn_JsonReaderState)*new_state_alloc_num))",
                "return FEN_DNN_ERROR_MALLOC");
      return FEN_DNN_ERROR_MALLOC;
    }
    if (self->states) {
      memcpy(new_states, self->states, sizeof(fen_dnn_JsonReaderState) * (size_t)self->depth);
      fen_dnn_Env_free(self->env, self->states);
    }
    self->states = new_states;
    self->capacity = new_state_alloc_num;
  }
  self->states[self->depth++] = state;
  return FEN_DNN_OK;
}

uint32_t &top(fen_dnn_JsonReader *self) { return self->states[self->depth - 1]; }

// Creates a value of type where the top state accepts one and moves that
// state on; containers become current and push their state.
fen_dnn_Result createValue(fen_dnn_JsonReader *self, int32_t type, fen_dnn_Json **made) {
  uint32_t state = top(self);
  fen_dnn_Json *json = nullptr;
  if (state == kTop) {
    json = FEN_DNN_IS_ERROR(fen_dnn_Json_setType(self->json, type)) ? nullptr : self->json;
  } else if (state == kArrayValue || state == kParenValue) {
    json = fen_dnn_Json_append(self->json, type);
  } else {
    json = fen_dnn_Json_add(self->json, fen_dnn_String_getText(&self->key), type);
  }
  if (NULL == json) {
    readerLog(self->env, __LINE__, "'%s' causes '%s'.\n", "NULL==self->json", "return FEN_DNN_ERROR_STATE");
    return FEN_DNN_ERROR_STATE | FEN_DNN_ERROR_MALLOC | 1u;
  }
  top(self) = advanced(state);
  *made = json;
  return FEN_DNN_OK;
}

fen_dnn_Result openContainer(fen_dnn_JsonReader *self, int32_t type, uint32_t state) {
  fen_dnn_Json *json = nullptr;
  fen_dnn_Result ret = createValue(self, type, &json);
  if (ret != FEN_DNN_OK) return ret;
  self->json = json;
  return pushState(self, state);
}

fen_dnn_Result closeContainer(fen_dnn_JsonReader *self) {
  --self->depth;
  if (self->json->flags & FEN_DNN_JSON_LINK_PARENT) self->json = (fen_dnn_Json *)self->json->link;
  return FEN_DNN_OK;
}

fen_dnn_Result readString(fen_dnn_JsonReader *self, int quote) {
  fen_dnn_Result ret = FEN_DNN_OK;
  for (int c; (c = nextChar(self->stream)) > 0 && c != quote;) {
    ret |= appendChar(&self->raw, (char)c);
    if (c == '\\') {
      int escaped = nextChar(self->stream);
      if (escaped <= 0) break;
      ret |= appendChar(&self->raw, (char)escaped);
    }
  }
  if (FEN_DNN_IS_ERROR(ret)) return ret;
  const char *raw = fen_dnn_String_getText(&self->raw);
  ret |= unescape(self->env, raw, raw + fen_dnn_String_getLength(&self->raw), &self->token, false);
  if (FEN_DNN_IS_ERROR(ret)) return ret;
  uint32_t state = top(self);
  if (state == kObjectKey) {
    ret |= fen_dnn_String_setN(&self->key, fen_dnn_String_getText(&self->token), -1);
    top(self) = kObjectColon;
    return ret;
  }
  if (!acceptsValue(state)) READER_FAIL(self, "Invalid string.\n");
  fen_dnn_Json *json = nullptr;
  ret |= createValue(self, FEN_DNN_JSON_TYPE_STRING, &json);
  if (ret != FEN_DNN_OK) return ret;
  return fen_dnn_Json_setText(json, "%s", fen_dnn_String_getText(&self->token));
}

fen_dnn_Result readBare(fen_dnn_JsonReader *self, int first) {
  fen_dnn_Result ret = appendChar(&self->token, (char)first);
  for (int c; (c = nextChar(self->stream)) >= 0;) {
    if (isDelimiter(c)) {
      pushBack(self->stream);
      break;
    }
    ret |= appendChar(&self->token, (char)c);
  }
  if (FEN_DNN_IS_ERROR(ret)) return ret;
  const char *t = fen_dnn_String_getText(&self->token);
  double number = 0;
  int32_t type;
  const char *invalid;
  if (numberToken(t, &number)) {
    type = FEN_DNN_JSON_TYPE_NUMBER;
    invalid = "Invalid number.\n";
  } else if (equalsIgnoreCase(t, "true") || equalsIgnoreCase(t, "false")) {
    type = FEN_DNN_JSON_TYPE_BOOLEAN;
    invalid = equalsIgnoreCase(t, "true") ? "Invalid 'true'.\n" : "Invalid 'false'.\n";
  } else if (equalsIgnoreCase(t, "null") || equalsIgnoreCase(t, "none")) {
    type = FEN_DNN_JSON_TYPE_NULL;
    invalid = "Invalid 'null'.\n";
  } else {
    READER_FAIL(self, "Unknown json token \"%s\"\n", t);
  }
  if (!acceptsValue(top(self))) READER_FAIL(self, "%s", invalid);
  fen_dnn_Json *json = nullptr;
  ret = createValue(self, type, &json);
  if (ret != FEN_DNN_OK) return ret;
  if (type == FEN_DNN_JSON_TYPE_NUMBER) return fen_dnn_Json_setReal(json, number);
  if (type == FEN_DNN_JSON_TYPE_BOOLEAN) return fen_dnn_Json_setBool(json, equalsIgnoreCase(t, "true") ? 1 : 0);
  return FEN_DNN_OK;
}

// Writer helpers.

void indent(fen_dnn_String *s, int32_t depth) {
  fen_dnn_String_appendf(s, "\n%*s", 4 * depth, "");
}

fen_dnn_Result appendNumber(fen_dnn_String *s, double v) {
  if (isnan(v)) return fen_dnn_String_appendf(s, "NaN");
  if (isinf(v)) return fen_dnn_String_appendf(s, v < 0 ? "-Infinity" : "Infinity");
  // -0.0 keeps its sign (as an integer it would read back as 0).
  if (v == 0.0 && signbit(v)) return fen_dnn_String_appendf(s, "-0.0");
  if (v == floor(v) && v >= -2147483648.0 && v <= 2147483647.0) return fen_dnn_String_appendf(s, "%d", (int)v);
  // The fewest digits that read back the same double.
  char text[40];
  for (int digits = 6; digits <= 17; ++digits) {
    snprintf(text, sizeof(text), "%.*g", digits, v);
    if (strtod(text, nullptr) == v) break;
  }
  return fen_dnn_String_appendf(s, "%s", text);
}

// Appends text quoted and escaped; FEN_DNN_ERROR_STATE where an invalid or
// cut UTF-8 sequence ends it (the closing quote is still written).
fen_dnn_Result appendQuoted(fen_dnn_String *s, const char *text, bool raw) {
  fen_dnn_Result ret = fen_dnn_String_appendf(s, "\"");
  const uint8_t *p = (const uint8_t *)(text ? text : "");
  while (*p && !FEN_DNN_IS_ERROR(ret)) {
    uint8_t c = *p;
    const char *named = c < 0x80 ? strchr("\b\t\n\f\r\"\\", c) : nullptr;
    if (c && named) {
      ret |= fen_dnn_String_appendf(s, "\\%c", "btnfr\"\\"[named - "\b\t\n\f\r\"\\"]);
      ++p;
    } else if (c < 0x20) {
      ret |= fen_dnn_String_appendf(s, "\\u%04x", c);
      ++p;
    } else if (c < 0x80) {
      ret |= appendChar(s, (char)c);
      ++p;
    } else {
      uint32_t code = 0;
      int32_t n = fen_dnn_utf32From8(&code, p);
      bool valid = n >= 2 && n <= 4;
      for (int32_t i = 1; valid && i < n; ++i) valid = (p[i] & 0xC0) == 0x80;
      uint16_t units[2];
      int32_t nu = valid ? fen_dnn_utf16From32(units, code) : 0;
      if (!valid || nu == 0) {
        ret |= FEN_DNN_ERROR_STATE;
        break;
      }
      if (raw) {
        ret |= fen_dnn_String_insert(s, fen_dnn_String_getLength(s), (const char *)p, n);
      } else {
        for (int32_t i = 0; i < nu; ++i) ret |= fen_dnn_String_appendf(s, "\\u%04x", units[i]);
      }
      p += n;
    }
  }
  return ret | fen_dnn_String_appendf(s, "\"");
}

bool isScalar(const fen_dnn_Json *v) { return v->type >= FEN_DNN_JSON_TYPE_STRING; }

fen_dnn_Json *parentOf(const fen_dnn_Json *v) {
  return (v->flags & FEN_DNN_JSON_LINK_PARENT) ? (fen_dnn_Json *)v->link : nullptr;
}

fen_dnn_Result setKeyWidth(fen_dnn_JsonWriter *w, int32_t depth, int32_t width) {
  if (depth >= w->key_width_capacity) {
    int32_t capacity = depth * 2 + 8;
    int32_t *widths = (int32_t *)fen_dnn_Env_malloc(w->env, (int64_t)sizeof(int32_t) * capacity);
    if (!widths) return FEN_DNN_ERROR_MALLOC;
    if (w->key_widths) {
      memcpy(widths, w->key_widths, sizeof(int32_t) * (size_t)w->key_width_capacity);
      fen_dnn_Env_free(w->env, w->key_widths);
    }
    w->key_widths = widths;
    w->key_width_capacity = capacity;
  }
  w->key_widths[depth] = width;
  return FEN_DNN_OK;
}

// After a value or a closing bracket: the end of the document, or the
// separator and the next sibling.
void afterValue(fen_dnn_JsonWriter *w, const fen_dnn_Json *v) {
  if (v == w->root) {
    if (w->pretty) fen_dnn_String_appendf(&w->step, "\n");
    w->finished = 1;
    w->next = nullptr;
    return;
  }
  w->next = fen_dnn_Json_getNext(v);
  if (w->next) fen_dnn_String_appendf(&w->step, w->pretty ? ", " : ",");
}

}  // namespace

// Reader.

fen_dnn_Result fen_dnn_construct_JsonReader(fen_dnn_JsonReader *self, fen_dnn_Env *env) {
  self->states = nullptr;
  self->depth = 0;
  self->capacity = 0;
  self->json = nullptr;
  self->stream = nullptr;
  self->env = env;
  return fen_dnn_construct_String(&self->token, env) | fen_dnn_construct_String(&self->key, env) |
         fen_dnn_construct_String(&self->raw, env);
}

fen_dnn_Result fen_dnn_JsonReader_cleanup(fen_dnn_JsonReader *self) {
  fen_dnn_Result ret = self->states ? fen_dnn_Env_free(self->env, self->states) : FEN_DNN_OK;
  self->states = nullptr;
  self->depth = self->capacity = 0;
  return ret | fen_dnn_String_cleanup(&self->token) | fen_dnn_String_cleanup(&self->key) |
         fen_dnn_String_cleanup(&self->raw);
}

fen_dnn_Result fen_dnn_JsonReader_init(fen_dnn_JsonReader *self) { return fen_dnn_JsonReader_cleanup(self); }

fen_dnn_Result fen_dnn_JsonReader_start(fen_dnn_JsonReader *self, fen_dnn_Json *value, fen_dnn_IStream *stream) {
  self->depth = 0;
  emptyString(&self->token);
  emptyString(&self->key);
  emptyString(&self->raw);
  self->json = value;
  self->stream = stream;
  return pushState(self, kTop);
}

fen_dnn_Result fen_dnn_JsonReader_finish(fen_dnn_JsonReader *self) {
  emptyString(&self->token);
  emptyString(&self->key);
  emptyString(&self->raw);
  self->json = nullptr;
  self->stream = nullptr;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_JsonReader_run(fen_dnn_JsonReader *self) {
  if (self->depth == 0 || top(self) == kFinished || !self->stream || !self->json) return FEN_DNN_ERROR_STATE;
  if (top(self) > kObjectAfter) READER_FAIL(self, "Invalid state.\n");
  emptyString(&self->token);
  emptyString(&self->raw);
  int c;
  do {
    c = nextChar(self->stream);
  } while (c > 0 && isSpace(c));
  if (c <= 0) return FEN_DNN_ERROR_STATE;
  uint32_t state = top(self);
  fen_dnn_Result ret = FEN_DNN_OK;
  switch (c) {
    case '"':
    case '\'':
      ret = readString(self, c);
      break;
    case '[':
    case '(':
      if (!acceptsValue(state)) READER_FAIL(self, c == '[' ? "Invalid '['.\n" : "Invalid '('.\n");
      ret = openContainer(self, FEN_DNN_JSON_TYPE_ARRAY, c == '[' ? kArrayValue : kParenValue);
      break;
    case ']':
    case ')':
      if (state < kArrayValue || state > kParenAfter) READER_FAIL(self, c == ']' ? "Invalid ']'.\n" : "Invalid ')'.\n");
      ret = closeContainer(self);
      break;
    case '{':
      if (!acceptsValue(state)) READER_FAIL(self, "Invalid '{'.\n");
      ret = openContainer(self, FEN_DNN_JSON_TYPE_OBJECT, kObjectKey);
      break;
    case '}':
      if (state != kObjectKey && state != kObjectAfter) READER_FAIL(self, "Invalid '}'.\n");
      ret = closeContainer(self);
      break;
    case ',':
      if (state != kArrayAfter && state != kParenAfter && state != kObjectAfter) READER_FAIL(self, "Invalid ','.\n");
      top(self) = advanced(state);
      break;
    case ':':
      if (state != kObjectColon) READER_FAIL(self, "Invalid ':'.\n");
      top(self) = kObjectValue;
      break;
    default:
      ret = readBare(self, c);
      break;
  }
  if (ret != FEN_DNN_OK) return ret;
  return self->depth > 0 && top(self) != kFinished ? 1u : FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_JsonReader_read(fen_dnn_JsonReader *self, fen_dnn_Json *value, fen_dnn_IStream *stream) {
  fen_dnn_Result ret = fen_dnn_JsonReader_start(self, value, stream);
  if (ret == FEN_DNN_OK) {
    while ((ret = fen_dnn_JsonReader_run(self)) == 1u) {
    }
  }
  return ret | fen_dnn_JsonReader_finish(self);
}

// Writer.

fen_dnn_Result fen_dnn_construct_JsonWriter(fen_dnn_JsonWriter *self, fen_dnn_Env *env) {
  memset(self, 0, sizeof(*self));
  self->env = env;
  return fen_dnn_construct_String(&self->step, env);
}

fen_dnn_Result fen_dnn_JsonWriter_cleanup(fen_dnn_JsonWriter *self) {
  fen_dnn_Result ret = fen_dnn_JsonWriter_finish(self);
  if (self->key_widths) ret |= fen_dnn_Env_free(self->env, self->key_widths);
  self->key_widths = nullptr;
  self->key_width_capacity = 0;
  return ret | fen_dnn_String_cleanup(&self->step);
}

fen_dnn_Result fen_dnn_JsonWriter_init(fen_dnn_JsonWriter *self) { return fen_dnn_JsonWriter_cleanup(self); }

fen_dnn_Result fen_dnn_JsonWriter_start(fen_dnn_JsonWriter *self, fen_dnn_OStream *stream, const fen_dnn_Json *root,
                                       int32_t pretty, int32_t raw) {
  self->pretty = pretty;
  self->raw = raw;
  self->stream = stream;
  self->root = root;
  self->container = nullptr;
  self->next = root;
  self->depth = 0;
  self->finished = root ? 0 : 1;
  return root && stream ? FEN_DNN_OK : FEN_DNN_ERROR_PARAM;
}

fen_dnn_Result fen_dnn_JsonWriter_finish(fen_dnn_JsonWriter *self) {
  emptyString(&self->step);
  self->stream = nullptr;
  self->root = self->container = self->next = nullptr;
  self->finished = 1;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_JsonWriter_run(fen_dnn_JsonWriter *self) {
  if (self->finished || !self->stream) return FEN_DNN_ERROR_STATE;
  fen_dnn_String *s = &self->step;
  emptyString(s);
  fen_dnn_Result ret = FEN_DNN_OK;
  if (const fen_dnn_Json *v = self->next) {
    if (self->pretty && v != self->root) indent(s, self->depth);
    const char *key = v != self->root ? fen_dnn_Json_getKey(v) : nullptr;
    if (key) {
      ret |= appendQuoted(s, key, self->raw);
      if (self->pretty) {
        int32_t width = self->depth < self->key_width_capacity ? self->key_widths[self->depth] : 0;
        ret |= fen_dnn_String_appendf(s, "%*s : ", width > (int32_t)strlen(key) ? width - (int32_t)strlen(key) : 0, "");
      } else {
        ret |= fen_dnn_String_appendf(s, ":");
      }
    }
    switch (v->type) {
      case FEN_DNN_JSON_TYPE_ARRAY:
      case FEN_DNN_JSON_TYPE_OBJECT: {
        bool object = v->type == FEN_DNN_JSON_TYPE_OBJECT;
        ret |= fen_dnn_String_appendf(s, object ? "{" : "[");
        self->depth += 1;
        if (object) {
          int32_t width = 0;
          for (int32_t i = 0; i < fen_dnn_Json_getNum(v); ++i) {
            const char *k = (const char *)v->value.object->keys.items[i];
            fen_dnn_Json *member = fen_dnn_JsonObject_get(v->value.object, k);
            if (member && !isScalar(member)) {
              width = 0;
              break;
            }
            if ((int32_t)strlen(k) > width) width = (int32_t)strlen(k);
          }
          ret |= setKeyWidth(self, self->depth, width);
        }
        self->container = v;
        self->next = fen_dnn_Json_getNum(v) ? (object ? fen_dnn_Json_getFront(v) : fen_dnn_Json_get(v, 0)) : nullptr;
        break;
      }
      case FEN_DNN_JSON_TYPE_STRING:
        ret |= appendQuoted(s, v->value.text, self->raw);
        afterValue(self, v);
        break;
      case FEN_DNN_JSON_TYPE_NUMBER:
        ret |= appendNumber(s, v->value.number);
        afterValue(self, v);
        break;
      case FEN_DNN_JSON_TYPE_BOOLEAN:
        ret |= fen_dnn_String_appendf(s, v->value.boolean ? "true" : "false");
        afterValue(self, v);
        break;
      default:
        ret |= fen_dnn_String_appendf(s, "null");
        afterValue(self, v);
        break;
    }
  } else {
    const fen_dnn_Json *c = self->container;
    if (!c) return FEN_DNN_ERROR_STATE;
    self->depth -= 1;
    int32_t n = fen_dnn_Json_getNum(c);
    const fen_dnn_Json *last = n ? (c->type == FEN_DNN_JSON_TYPE_OBJECT ? fen_dnn_Json_getBack(c) : fen_dnn_Json_get(c, n - 1))
                                 : nullptr;
    if (self->pretty && last && isScalar(last)) indent(s, self->depth);
    ret |= fen_dnn_String_appendf(s, c->type == FEN_DNN_JSON_TYPE_OBJECT ? "}" : "]");
    self->container = c == self->root ? nullptr : parentOf(c);
    afterValue(self, c);
  }
  ret |= fen_dnn_OStream_writeP(self->stream, fen_dnn_String_getText(s), 1, fen_dnn_String_getLength(s), 0);
  if (ret != FEN_DNN_OK) {
    self->finished = 1;
    return ret;
  }
  return self->finished ? FEN_DNN_OK : 1u;
}
