// Routine descriptor texts, the text maps of the layer enumerations and
// shape helpers.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "fen_dnn_dnn_net.h"
#include "fen_dnn_log.h"

namespace {

struct TextCode {
  const char *text;
  int32_t code;
};

// The code of text in table (case ignored), else fallback.
template <size_t N>
int32_t lookup(const TextCode (&table)[N], const char *text, int32_t fallback) {
  if (!text) return fallback;
  for (const TextCode &row : table) {
    if (strcasecmp(row.text, text) == 0) return row.code;
  }
  return fallback;
}

const TextCode kChannels[] = {{"none", 0}, {"ch0", 0}, {"first", 1}, {"chf", 1}};
const TextCode kPaddings[] = {{"valid", 0}, {"same_upper", 1}, {"same", 1}, {"same_lower", 2},
                              {"general", 3}, {"causal", 4},     {"caffe", 5}};
const TextCode kPaddingModes[] = {{"constant", 0}, {"reflect", 1}, {"symmetric", 2}, {"edge", 3}};
const char *const kGridModes[] = {"normal", "tf", "tf_align", "tf2"};
const TextCode kActivations[] = {{"identity", 0}, {"relu", 1},    {"leaky_relu", 2},
                                 {"tanh", 3},     {"sigmoid", 4}, {"hard_sigmoid", 5}};

// A channel-order word of descriptor texts (case ignored).
bool isChannelToken(const char *token) {
  return lookup(kChannels, token, -1) >= 0 || strcasecmp(token, "chl") == 0 || strcasecmp(token, "last") == 0;
}

bool copyField(char *dst, size_t size, const char *src, size_t n) {
  if (n >= size) return false;
  memcpy(dst, src, n);
  dst[n] = 0;
  return true;
}

}  // namespace

int32_t fen_dnn_TextToDnnChannel(const char *text) { return lookup(kChannels, text, FEN_DNN_CHANNEL_LAST); }

const char *fen_dnn_DnnChannelToText(int32_t channel) {
  return channel == FEN_DNN_CHANNEL_NONE ? "none" : channel == FEN_DNN_CHANNEL_FIRST ? "chf" : "chl";
}

int32_t fen_dnn_TextToDnnPadding(const char *text) { return lookup(kPaddings, text, 0); }
int32_t fen_dnn_TextToDnnPaddingMode(const char *text) { return lookup(kPaddingModes, text, 0); }
int32_t fen_dnn_TextToDnnResizeGridMode(const char *text) {
  for (int32_t mode = 0; text && mode < 4; ++mode) {
    if (strcasecmp(kGridModes[mode], text) == 0) return mode;
  }
  return 0;
}

const char *fen_dnn_DnnResizeGridModeToText(int32_t mode) { return (mode >= 0 && mode < 4) ? kGridModes[mode] : NULL; }

int32_t fen_dnn_TextToDnnResizeMode(const char *text) { return (text && strcasecmp(text, "nearest") == 0) ? 1 : 0; }

const char *fen_dnn_DnnResizeModeToText(int32_t mode) { return mode == 1 ? "nearest" : "bilinear"; }

int32_t fen_dnn_StringToDnnActivationMode(const char *text) { return lookup(kActivations, text, 0); }

fen_dnn_Result fen_dnn_DnnRoutineDesc_fromText(fen_dnn_DnnRoutineDesc *desc, const char *text) {
  if (!desc || !text) return FEN_DNN_ERROR_PARAM;
  memset(desc, 0, sizeof(*desc));
  desc->dtype = FEN_DNN_DTYPE_FLOAT32;
  desc->channel = FEN_DNN_CHANNEL_LAST;
  strcpy(desc->level, "fast");
  const char *s = text;
  size_t n = strcspn(s, "#:/");
  if (n == 0 || !copyField(desc->device, sizeof desc->device, s, n)) return FEN_DNN_ERROR_PARAM;
  s += n;
  if (*s == '#') {
    char *end = NULL;
    long index = strtol(s + 1, &end, 10);
    if (end == s + 1 || index < 0 || index > 1024) return FEN_DNN_ERROR_PARAM;
    desc->device_index = (int32_t)index;
    s = end;
  }
  // ':' fields are told apart by their content: a dtype name, a channel
  // order, or else a quantisation method. An empty field keeps the default.
  int last_kind = 0;
  while (*s == ':') {
    ++s;
    n = strcspn(s, ":/");
    char token[32];
    if (!copyField(token, sizeof token, s, n)) return FEN_DNN_ERROR_PARAM;
    s += n;
    if (!n) continue;
    // The kinds come in the order dtype, channel, method, each at most once.
    int32_t dtype = fen_dnn_TextToDType(token);
    int kind = dtype != FEN_DNN_DTYPE_NONE ? 1
               : isChannelToken(token)                ? 2
                                                      : 3;
    if (kind <= last_kind) return FEN_DNN_ERROR_PARAM;
    last_kind = kind;
    if (kind == 1) desc->dtype = dtype;
    else if (kind == 2) desc->channel = fen_dnn_TextToDnnChannel(token);
    else if (!copyField(desc->method, sizeof desc->method, token, n)) return FEN_DNN_ERROR_PARAM;
  }
  if (*s == '/') {
    ++s;
    n = strcspn(s, "/");
    if (n && !copyField(desc->level, sizeof desc->level, s, n)) return FEN_DNN_ERROR_PARAM;
    s += n;
    if (*s == '/') {
      ++s;
      n = strlen(s);
      if (strchr(s, '/') || !copyField(desc->aux, sizeof desc->aux, s, n)) return FEN_DNN_ERROR_PARAM;
      s += n;
    }
  }
  return *s ? FEN_DNN_ERROR_PARAM : FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnRoutineDesc_toText(const fen_dnn_DnnRoutineDesc *desc, fen_dnn_String *out) {
  if (!desc || !out) return FEN_DNN_ERROR_PARAM;
  fen_dnn_Result ret = fen_dnn_String_appendf(out, "%s", desc->device);
  if (desc->device_index) ret |= fen_dnn_String_appendf(out, "#%d", desc->device_index);
  if (desc->dtype != FEN_DNN_DTYPE_FLOAT32) ret |= fen_dnn_String_appendf(out, ":%s", fen_dnn_DTypeToText(desc->dtype));
  if (desc->channel != FEN_DNN_CHANNEL_LAST) ret |= fen_dnn_String_appendf(out, ":%s", fen_dnn_DnnChannelToText(desc->channel));
  if (desc->method[0]) ret |= fen_dnn_String_appendf(out, ":%s", desc->method);
  if (desc->aux[0]) ret |= fen_dnn_String_appendf(out, "/%s/%s", desc->level, desc->aux);
  else if (strcmp(desc->level, "fast") != 0) ret |= fen_dnn_String_appendf(out, "/%s", desc->level);
  return ret;
}

fen_dnn_Result fen_dnn_Dnn_static_appendShapeToString(fen_dnn_String *out, int32_t rank, const int32_t *extents) {
  if (!out || rank < 0 || (rank > 0 && !extents)) return FEN_DNN_ERROR_PARAM;
  fen_dnn_Result ret = fen_dnn_String_appendf(out, "(");
  for (int32_t i = 0; i < rank; ++i) ret |= fen_dnn_String_appendf(out, i ? ",%d" : "%d", extents[i]);
  return ret | fen_dnn_String_appendf(out, ")");
}

fen_dnn_Result fen_dnn_Dnn_static_textToShape(int32_t *rank, int32_t *extents, const char *text) {
  if (!rank || !extents || !text) return FEN_DNN_ERROR_PARAM;
  *rank = 0;
  const char *s = strchr(text, '(');
  if (!s) return FEN_DNN_OK;
  ++s;
  while (*rank < 8 && *s && *s != ')') {
    char *end = NULL;
    long v = strtol(s, &end, 10);
    if (end == s) break;
    extents[(*rank)++] = (int32_t)(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v);
    s = end;
    while (*s == ',' || *s == ' ') ++s;
  }
  return FEN_DNN_OK;
}

int32_t fen_dnn_Dnn_static_convAxis(int32_t to_channel, int32_t from_channel, int32_t rank, int32_t axis) {
  if (to_channel == FEN_DNN_CHANNEL_FIRST && from_channel == FEN_DNN_CHANNEL_LAST)
    return axis == 0 ? 0 : axis == rank - 1 ? 1 : axis + 1;
  if (to_channel == FEN_DNN_CHANNEL_LAST && from_channel == FEN_DNN_CHANNEL_FIRST)
    return axis == 0 ? 0 : axis == 1 ? rank - 1 : axis - 1;
  return axis;
}

fen_dnn_Result fen_dnn_DnnTool_setAxesForTranspose(int32_t *axes, int32_t to_channel, int32_t from_channel, int32_t rank) {
  if (!axes || rank < 0 || rank > 8) return FEN_DNN_ERROR_PARAM;
  // axes[d] = the source axis that lands at destination d.
  for (int32_t d = 0; d < rank; ++d) axes[d] = d;
  if (rank < 3) return FEN_DNN_OK;
  for (int32_t src = 0; src < rank; ++src) axes[fen_dnn_Dnn_static_convAxis(to_channel, from_channel, rank, src)] = src;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnTool_convShape(int32_t *dst, int32_t to_channel, int32_t from_channel, int32_t rank,
                                         const int32_t *src) {
  int32_t axes[8];
  fen_dnn_Result ret = fen_dnn_DnnTool_setAxesForTranspose(axes, to_channel, from_channel, rank);
  if (ret || !dst || !src || dst == src) return ret ? ret : FEN_DNN_ERROR_PARAM;
  for (int32_t d = 0; d < rank; ++d) dst[d] = src[axes[d]];
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnBlobDesc_fromText(fen_dnn_DnnBlobDesc *desc, fen_dnn_Env *env, const char *text) {
  if (!desc || !text) return FEN_DNN_ERROR_PARAM;
  desc->device = NULL;
  desc->device_index = 0;
  desc->dtype = FEN_DNN_DTYPE_FLOAT32;
  desc->channel = FEN_DNN_CHANNEL_LAST;
  const char *s = text;
  size_t n = strcspn(s, "#:");
  char token[64];
  if (n >= sizeof token) return FEN_DNN_ERROR_PARAM;
  memcpy(token, s, n);
  token[n] = 0;
  desc->device = fen_dnn_Dnn_static_findDevice(env, token);
  s += n;
  if (*s == '#') {
    desc->device_index = (int32_t)strtol(s + 1, (char **)&s, 10);
  }
  while (*s == ':' || (*s && *s != ':')) {
    if (*s == ':') ++s;
    n = strcspn(s, ":");
    if (n >= sizeof token) return FEN_DNN_ERROR_PARAM;
    memcpy(token, s, n);
    token[n] = 0;
    s += n;
    if (!n) continue;
    int32_t dtype = fen_dnn_TextToDType(token);
    if (dtype != FEN_DNN_DTYPE_NONE) desc->dtype = dtype;
    else if (isChannelToken(token))
      desc->channel = fen_dnn_TextToDnnChannel(token);
    else {
      fen_dnn_Env_beginLog(env, FEN_DNN_LOG_WARN, NULL, "src_dnn/dnn4/fen_dnn_dnn", __LINE__);
      fen_dnn_Env_endLog(env, "Ignored unknown token '%s'.\n", token);
    }
  }
  return FEN_DNN_OK;
}

