// Parameter sets of layers and routines: named booleans, reals, texts,
// lists of them and nested sets, read from and written as a single-quoted
// dictionary text such as "{'pads': [1, 2], 'has_relu': false, 'eps': 1e-4}".
#pragma once

#include "fen_dnn_string.h"

FEN_DNN_EXTERN_C_BEGIN

// Entry types (fen_dnn_Param_getType).
enum {
  FEN_DNN_PARAM_NONE = 0,
  FEN_DNN_PARAM_BOOL = 1,
  FEN_DNN_PARAM_BOOLS = 2,
  FEN_DNN_PARAM_REAL = 3,
  FEN_DNN_PARAM_REALS = 4,
  FEN_DNN_PARAM_TEXT = 5,
  FEN_DNN_PARAM_TEXTS = 6,
  FEN_DNN_PARAM_PARAMS = 7,
};

typedef struct fen_dnn_Params fen_dnn_Params;

// One named entry. Booleans and reals are held in `reals` (booleans as 0 or
// 1), texts in `texts`, a nested set in `params`; `count` is the number of
// values (1 for the scalar types).
typedef struct fen_dnn_Param {
  char *name;
  int32_t type;
  int32_t count;
  int32_t capacity;
  double *reals;
  char **texts;
  fen_dnn_Params *params;
  fen_dnn_Env *env;
} fen_dnn_Param;

struct fen_dnn_Params {
  fen_dnn_Param **entries;  // insertion order
  int32_t count;
  int32_t capacity;
  fen_dnn_Env *env;
};

FEN_DNN_API int32_t fen_dnn_Param_getType(const fen_dnn_Param *param);
// First value as a boolean / real (0 when the entry has none or holds texts)
// and first text (NULL when the entry holds no text).
FEN_DNN_API fen_dnn_Bool fen_dnn_Param_getBool(const fen_dnn_Param *param);
FEN_DNN_API double fen_dnn_Param_getReal(const fen_dnn_Param *param);
FEN_DNN_API const char *fen_dnn_Param_getText(const fen_dnn_Param *param);
// First value truncated toward zero and saturated to int32 (NaN and an
// entry without reals give 0): how every integer parameter is read, so no
// value a model file holds reaches an undefined conversion.
FEN_DNN_API int32_t fen_dnn_Param_getInt32(const fen_dnn_Param *param);

// A real truncated toward zero into int32, saturating at its limits (NaN
// gives 0): the one conversion behind every integer read of a parameter.
static inline int32_t fen_dnn_truncateToInt32(double v) {
  if (!(v == v)) return 0;
  return v >= 2147483647.0 ? INT32_MAX : v <= -2147483648.0 ? INT32_MIN : (int32_t)v;
}

FEN_DNN_API fen_dnn_Result fen_dnn_construct_Params(fen_dnn_Params *self, fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_Params_cleanup(fen_dnn_Params *self);
FEN_DNN_API fen_dnn_Params *fen_dnn_create_Params(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_Params(fen_dnn_Env *env, fen_dnn_Params *self);
// Removes every entry.
FEN_DNN_API fen_dnn_Result fen_dnn_Params_clear(fen_dnn_Params *self);

// Replaces the content with the entries of text. NULL or "" (blank) gives an
// empty set. Malformed text logs "Failed to parse parameters at %d: %s (%s).\n"
// (offset, reason, text) and gives FEN_DNN_ERROR_PARAM with the set emptied;
// FEN_DNN_ERROR_MALLOC when memory runs out.
FEN_DNN_API fen_dnn_Result fen_dnn_Params_fromText(fen_dnn_Params *self, const char *text);
// Appends the dictionary text of the set to out; fromText of it gives an
// equal set (reals are written with the fewest digits that read back the
// same double).
FEN_DNN_API fen_dnn_Result fen_dnn_Params_appendToString(const fen_dnn_Params *self, fen_dnn_String *out);
// 1 when both sets hold the same names in the same order with equal types
// and values.
FEN_DNN_API fen_dnn_Bool fen_dnn_Params_equals(const fen_dnn_Params *a, const fen_dnn_Params *b);

FEN_DNN_API fen_dnn_Param *fen_dnn_Params_find(const fen_dnn_Params *self, const char *name);
// dst becomes a deep copy of src (dst == src: no-op).
FEN_DNN_API fen_dnn_Result fen_dnn_Params_copy(fen_dnn_Params *dst, const fen_dnn_Params *src);
// FEN_DNN_OK also when the name is absent.
FEN_DNN_API fen_dnn_Result fen_dnn_Params_erase(fen_dnn_Params *self, const char *name);

// Append values to the named entry, creating it when missing; an existing
// entry of another kind gives FEN_DNN_ERROR_STATE. A scalar entry that gets
// a second value becomes a list.
FEN_DNN_API fen_dnn_Result fen_dnn_Params_addBool(fen_dnn_Params *self, const char *name, fen_dnn_Bool value);
FEN_DNN_API fen_dnn_Result fen_dnn_Params_addReal(fen_dnn_Params *self, const char *name, double value);
FEN_DNN_API fen_dnn_Result fen_dnn_Params_addReals(fen_dnn_Params *self, const char *name, int32_t n, const double *values);
FEN_DNN_API fen_dnn_Result fen_dnn_Params_addInt32s(fen_dnn_Params *self, const char *name, int32_t n, const int32_t *values);
FEN_DNN_API fen_dnn_Result fen_dnn_Params_addText(fen_dnn_Params *self, const char *name, const char *value);
// The named entry (created when missing) becomes a nested set, returned; NULL on failure.
FEN_DNN_API fen_dnn_Params *fen_dnn_Params_addParams(fen_dnn_Params *self, const char *name);
// Replaces the entry's values with n reals (a list, also for n = 1).
FEN_DNN_API fen_dnn_Result fen_dnn_Params_setReals(fen_dnn_Params *self, const char *name, int32_t n, const double *values);

// Typed readers. A missing or empty entry (or one without reals) logs a
// failed check and gives FEN_DNN_ERROR_PARAM.
// The first n values as float32; fewer values repeat the last one.
FEN_DNN_API fen_dnn_Result fen_dnn_Params_parseFloat32s(const fen_dnn_Params *self, float *out, int32_t n, const char *name);
// The first n values truncated to int32; fewer values repeat the last one.
FEN_DNN_API fen_dnn_Result fen_dnn_Params_parseInt32s(const fen_dnn_Params *self, int32_t *out, int32_t n, const char *name);
// n or more values: the first n; fewer than n/2: the first everywhere;
// otherwise the first n/2 values written to both halves.
FEN_DNN_API fen_dnn_Result fen_dnn_Params_parsePads(const fen_dnn_Params *self, int32_t *pads, int32_t n, const char *name);
// Up to max values truncated to int32 and their count.
FEN_DNN_API fen_dnn_Result fen_dnn_Params_parseVarInt32s(const fen_dnn_Params *self, int32_t *count, int32_t *values,
                                                        int32_t max, const char *name);

// Removes the entries that defaults does not name or that have another type
// there, then appends every missing entry of defaults. A default given as a
// nested set with a 'default' entry is described by that set: 'default'
// gives the value (and type) added when the entry is missing; 'type'
// ('number', 'bool' or 'text') admits given values of that kind as well
// (clip's "{'default': 'inf', 'type': 'number'}" keeps a given 6); 'alias'
// (a text or a list of texts) names other keys under which the entry may be
// given, renamed to the default's name when the entry itself is missing
// (the first alias present wins). FEN_DNN_ERROR_PARAM for a 'type' word
// outside those three or an alias that is not text (nothing changed then);
// FEN_DNN_ERROR_MALLOC.
FEN_DNN_API fen_dnn_Result fen_dnn_Params_normalize(fen_dnn_Params *self, const fen_dnn_Params *defaults);
// self becomes the defaults of a tuning recipe: every list entry of recipe
// contributes its first candidate as a scalar; other entries are copied.
FEN_DNN_API fen_dnn_Result fen_dnn_Params_setDefaultFromRecipe(fen_dnn_Params *self, const fen_dnn_Params *recipe);

FEN_DNN_EXTERN_C_END
