// The event parser: JSON text handed over in chunks, callbacks per value,
// line-numbered messages.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fen_dnn_env.h"
#include "fen_dnn_json.h"
#include "fen_dnn_json_internal.h"


namespace {

enum ParserState : int32_t {
  kTopValue = 0,
  kDone = 1,
  kArrayOpened = 2,
  kArrayComma = 3,
  kArrayAfter = 4,
  kObjectOpened = 5,
  kObjectComma = 6,
  kObjectKeyRead = 7,
  kObjectColon = 8,
  kObjectAfter = 9,
};

constexpr int32_t kInitialBuffer = 1024;
constexpr int32_t kInitialStates = 64;

bool isWhite(char c) { return c == '\0' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == ' '; }
bool isStructural(char c) { return c && strchr(",:{}[]", c); }

fen_dnn_Result fail(fen_dnn_JsonParser *p, const char *format) {
  fen_dnn_String_sprintf(&p->message, format, (int)p->line, fen_dnn_String_getText(&p->text));
  return FEN_DNN_ERROR_STATE;
}

// Room for n more bytes: move the unparsed rest to the front, else grow.
fen_dnn_Result makeRoom(fen_dnn_JsonParser *p, int32_t n) {
  int64_t rest = p->data_end - p->token;
  if (p->buffer_end - p->data_end >= n) return FEN_DNN_OK;
  if (p->token > p->buffer_begin) {
    memmove(p->buffer_begin, p->token, (size_t)rest);
    p->token = p->buffer_begin;
    p->data_end = p->buffer_begin + rest;
    if (p->buffer_end - p->data_end >= n) return FEN_DNN_OK;
  }
  int64_t size = p->buffer_end - p->buffer_begin;
  while (size - rest < n) size = size < 512 ? kInitialBuffer : size * 2;
  if (size > INT32_MAX) return FEN_DNN_ERROR_MALLOC;
  char *grown = (char *)fen_dnn_Env_malloc(p->env, size);
  if (!grown) return FEN_DNN_ERROR_MALLOC;
  if (rest > 0) memcpy(grown, p->token, (size_t)rest);
  if (p->buffer_begin) fen_dnn_Env_free(p->env, p->buffer_begin);
  p->buffer_begin = p->token = grown;
  p->data_end = grown + rest;
  p->buffer_end = grown + size;
  return FEN_DNN_OK;
}

fen_dnn_Result push(fen_dnn_JsonParser *p, int32_t state) {
  if (p->depth + 1 >= p->state_capacity) {
    int32_t capacity = p->state_capacity < kInitialStates ? kInitialStates : p->state_capacity * 2;
    int32_t *states = (int32_t *)fen_dnn_Env_malloc(p->env, (int64_t)sizeof(int32_t) * capacity);
    if (!states) return FEN_DNN_ERROR_MALLOC;
    if (p->states) {
      memcpy(states, p->states, sizeof(int32_t) * (size_t)(p->depth + 1));
      fen_dnn_Env_free(p->env, p->states);
    }
    p->states = states;
    p->state_capacity = capacity;
  }
  p->states[++p->depth] = state;
  return FEN_DNN_OK;
}

// A value token in a state that expects one: its callback, then the state moves on.
fen_dnn_Result value(fen_dnn_JsonParser *p, char kind, const char *token) {
  int32_t &state = p->states[p->depth];
  const char *key = state == kObjectColon ? fen_dnn_String_getText(&p->key) : nullptr;
  state = state == kTopValue ? kDone : state == kObjectColon ? kObjectAfter : kArrayAfter;
  void *u = p->user;
  switch (kind) {
    case '[':
      return (p->onArrayBegin ? p->onArrayBegin(u, key) : FEN_DNN_OK) | push(p, kArrayOpened);
    case '{':
      return (p->onObjectBegin ? p->onObjectBegin(u, key) : FEN_DNN_OK) | push(p, kObjectOpened);
    case '"':
      return p->onString ? p->onString(u, key, token) : FEN_DNN_OK;
    case 't':
    case 'f':
      return p->onBoolean ? p->onBoolean(u, key, kind == 't') : FEN_DNN_OK;
    case 'n':
      return p->onNull ? p->onNull(u, key) : FEN_DNN_OK;
    default:
      return p->onNumber ? p->onNumber(u, key, strtod(token, nullptr)) : FEN_DNN_OK;
  }
}

fen_dnn_Result close(fen_dnn_JsonParser *p, bool object) {
  if (p->depth == 0) return FEN_DNN_ERROR_STATE;
  --p->depth;
  if (object) return p->onObjectEnd ? p->onObjectEnd(p->user) : FEN_DNN_OK;
  return p->onArrayEnd ? p->onArrayEnd(p->user) : FEN_DNN_OK;
}

// One complete token: kind '"' for a string, the character for a
// structural one, 't', 'f', 'n' for the literals, '0' for a number.
fen_dnn_Result handle(fen_dnn_JsonParser *p, char kind) {
  const char *t = fen_dnn_String_getText(&p->text);
  int32_t state = p->states[p->depth];
  bool is_value = kind == '"' || kind == '[' || kind == '{' || kind == 't' || kind == 'f' || kind == 'n' || kind == '0';
  switch (state) {
    case kDone:
      return fail(p, "L%d: is terminated already.");
    case kArrayOpened:
      if (kind == ']') return close(p, false);
      [[fallthrough]];
    case kTopValue:
    case kArrayComma:
    case kObjectColon:
      if (is_value) return value(p, kind, t);
      return fail(p, "L%d: a value is expected but \"%s\" apeears.");
    case kArrayAfter:
      if (kind == ',') {
        p->states[p->depth] = kArrayComma;
        return FEN_DNN_OK;
      }
      if (kind == ']') return close(p, false);
      return fail(p, "L%d: a comma \",\" or a right brace \"]\" is expected but \"%s\" apperas.");
    case kObjectOpened:
      if (kind == '}') return close(p, true);
      [[fallthrough]];
    case kObjectComma:
      if (kind != '"') return fail(p, "L%d: an object key is exptected but \"%s\" appears.");
      p->states[p->depth] = kObjectKeyRead;
      return fen_dnn_String_setN(&p->key, t, -1);
    case kObjectKeyRead:
      if (kind != ':') return fail(p, "L%d: a colon \":\" is expected but \"%s\" appears.");
      p->states[p->depth] = kObjectColon;
      return FEN_DNN_OK;
    case kObjectAfter:
      if (kind == ',') {
        p->states[p->depth] = kObjectComma;
        return FEN_DNN_OK;
      }
      if (kind == '}') return close(p, true);
      return fail(p, "L%d: a comma \",\" or a right brace \"}\" is expected but \"%s\" appears.");
    default:
      return fail(p, "L%d: a value is expected but \"%s\" apeears.");
  }
}

// Tokenizes what is buffered; 1 when more text is needed.
fen_dnn_Result parse(fen_dnn_JsonParser *p) {
  while (p->states[0] != kDone || p->depth > 0) {
    char *s = p->token;
    while (s < p->data_end && (isWhite(*s) || *s == '\n')) {
      if (*s == '\n') ++p->line;
      ++s;
    }
    p->token = s;
    if (s >= p->data_end) return 1u;
    char kind;
    char *end;
    fen_dnn_String_erase(&p->text, 0, fen_dnn_String_getLength(&p->text));
    if (*s == '"') {
      end = s + 1;
      while (end < p->data_end && *end != '"') end += *end == '\\' ? 2 : 1;
      if (end >= p->data_end) return 1u;
      fen_dnn_Result r = fen_dnn_json_detail::unescape(p->env, s + 1, end, &p->text, true);
      if (FEN_DNN_IS_ERROR(r)) return r;
      kind = '"';
      ++end;
    } else if (isStructural(*s)) {
      end = s + 1;
      kind = *s;
      fen_dnn_String_insert(&p->text, 0, s, 1);
    } else {
      end = s;
      while (end < p->data_end && !isWhite(*end) && *end != '\n' && !isStructural(*end)) ++end;
      if (end >= p->data_end) return 1u;
      fen_dnn_String_insert(&p->text, 0, s, (int32_t)(end - s));
      const char *t = fen_dnn_String_getText(&p->text);
      kind = !strcmp(t, "true") ? 't' : !strcmp(t, "false") ? 'f' : !strcmp(t, "null") ? 'n' : '0';
    }
    p->token = end;
    fen_dnn_Result r = handle(p, kind);
    if (r != FEN_DNN_OK) return r;
  }
  return FEN_DNN_OK;
}

}  // namespace

fen_dnn_Result fen_dnn_construct_JsonParser(fen_dnn_JsonParser *self, fen_dnn_Env *env) {
  memset(self, 0, sizeof(*self));
  self->user = self;
  self->env = env;
  return fen_dnn_construct_String(&self->key, env) | fen_dnn_construct_String(&self->text, env) |
         fen_dnn_construct_String(&self->message, env);
}

fen_dnn_Result fen_dnn_JsonParser_cleanup(fen_dnn_JsonParser *self) {
  fen_dnn_Result ret = FEN_DNN_OK;
  if (self->buffer_begin) ret |= fen_dnn_Env_free(self->env, self->buffer_begin);
  if (self->states) ret |= fen_dnn_Env_free(self->env, self->states);
  self->buffer_begin = self->buffer_end = self->token = self->data_end = nullptr;
  self->states = nullptr;
  self->state_capacity = 0;
  self->depth = 0;
  self->initialised = 0;
  return ret | fen_dnn_String_cleanup(&self->key) | fen_dnn_String_cleanup(&self->text) |
         fen_dnn_String_cleanup(&self->message);
}

fen_dnn_Result fen_dnn_JsonParser_init(fen_dnn_JsonParser *self) {
  fen_dnn_Result ret = fen_dnn_JsonParser_cleanup(self);
  self->buffer_begin = (char *)fen_dnn_Env_malloc(self->env, kInitialBuffer);
  self->states = (int32_t *)fen_dnn_Env_malloc(self->env, (int64_t)sizeof(int32_t) * kInitialStates);
  if (!self->buffer_begin || !self->states) return ret | fen_dnn_JsonParser_cleanup(self) | FEN_DNN_ERROR_MALLOC;
  self->buffer_end = self->buffer_begin + kInitialBuffer;
  self->token = self->data_end = self->buffer_begin;
  self->state_capacity = kInitialStates;
  self->initialised = 1;
  return ret;
}

fen_dnn_Result fen_dnn_JsonParser_start(fen_dnn_JsonParser *self) {
  if (!self->initialised) {
    fen_dnn_Result ret = fen_dnn_JsonParser_init(self);
    if (FEN_DNN_IS_ERROR(ret)) return ret;
  }
  self->token = self->data_end = self->buffer_begin;
  fen_dnn_String_erase(&self->key, 0, fen_dnn_String_getLength(&self->key));
  fen_dnn_String_erase(&self->text, 0, fen_dnn_String_getLength(&self->text));
  fen_dnn_String_erase(&self->message, 0, fen_dnn_String_getLength(&self->message));
  self->depth = 0;
  self->states[0] = kTopValue;
  self->line = 1;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_JsonParser_run(fen_dnn_JsonParser *self, int32_t *consumed, const void *bytes, int32_t n) {
  if (consumed) *consumed = 0;
  if (!self->initialised || n < 0 || (n > 0 && !bytes)) return FEN_DNN_ERROR_PARAM;
  fen_dnn_Result ret = makeRoom(self, n);
  if (FEN_DNN_IS_ERROR(ret)) return ret;
  memcpy(self->data_end, bytes, (size_t)n);
  self->data_end += n;
  ret = parse(self);
  if (consumed) {
    // Bytes after the completed top-level value are not taken.
    int64_t left = ret == FEN_DNN_OK ? self->data_end - self->token : 0;
    *consumed = (int32_t)(n - (left < n ? left : n));
  }
  return ret;
}

fen_dnn_Result fen_dnn_JsonParser_finish(fen_dnn_JsonParser *self) {
  if (!self->initialised) return FEN_DNN_OK;
  return fen_dnn_JsonParser_start(self);
}
