// The JSON value tree of the DNN engine, and its text reader, writer and
// event parser.
//
// Every value of one document comes from one fen_dnn_JsonFactory owned by
// the root. An object keeps its keys in insertion order (a Texts) and
// beside them a one-bucket Dict from the key's hash to the member; each
// child knows its parent and its position there. A text that does not come
// from the caller's own code is stored through the format "%s", never as a
// format.
//
// The reader accepts the engine's dialect: single-quoted strings,
// parentheses as array brackets, trailing commas, literals in any case,
// "none" for null, and the numbers NaN and Infinity (which the writer uses
// for non-finite values). The writer has a compact form (no whitespace) and
// a pretty form; it escapes keys and strings (control bytes as \u00XX) and
// writes numbers with the fewest digits that read back the same double.
#pragma once

#include "fen_dnn_dict.h"
#include "fen_dnn_factory.h"
#include "fen_dnn_stream.h"
#include "fen_dnn_string.h"

FEN_DNN_EXTERN_C_BEGIN

#define FEN_DNN_JSON_TYPE_ARRAY 0
#define FEN_DNN_JSON_TYPE_OBJECT 1
#define FEN_DNN_JSON_TYPE_STRING 2
#define FEN_DNN_JSON_TYPE_NUMBER 3
#define FEN_DNN_JSON_TYPE_BOOLEAN 4
#define FEN_DNN_JSON_TYPE_NULL 5

// Deepest nesting the reader builds (every tree operation recurses over
// the nesting).
#define FEN_DNN_JSON_MAX_DEPTH 512

typedef struct fen_dnn_JsonArray fen_dnn_JsonArray;
typedef struct fen_dnn_JsonObject fen_dnn_JsonObject;
typedef struct fen_dnn_JsonFactory fen_dnn_JsonFactory;

#define FEN_DNN_JSON_LINK_PARENT 0x1
#define FEN_DNN_JSON_LINK_FACTORY 0x2
#define FEN_DNN_JSON_OWN_FACTORY 0x4

typedef struct fen_dnn_Json {
  union {
    double number;
    int32_t boolean;
    char *text;                        // a heap copy, or the shared empty text
    fen_dnn_JsonArray *array;
    fen_dnn_JsonObject *object;
    uint64_t bits;
  } value;
  int32_t index;                       // position in the parent
  uint8_t type;
  uint8_t flags;                       // FEN_DNN_JSON_LINK_* / OWN_FACTORY
  void *link;                          // parent, factory or Env
} fen_dnn_Json;

struct fen_dnn_JsonArray {
  fen_dnn_Array children;
  fen_dnn_Json *owner;
  fen_dnn_JsonFactory *factory;
};

struct fen_dnn_JsonObject {
  fen_dnn_Texts keys;                  // member order
  fen_dnn_Dict members;                // key hash -> member
  fen_dnn_Json *owner;
  fen_dnn_JsonFactory *factory;
};

struct fen_dnn_JsonFactory {
  fen_dnn_Factory values;
  fen_dnn_Factory arrays;
  fen_dnn_Factory objects;
  fen_dnn_DictFactory dicts;
  fen_dnn_Env *env;
};

FEN_DNN_API const char *fen_dnn_JsonTypeToString(uint32_t type);

FEN_DNN_API fen_dnn_Result fen_dnn_construct_Json(fen_dnn_Json *self, fen_dnn_Env *env);
// Releases the content, then links to parent, else to factory, else to a
// new own factory (FEN_DNN_ERROR_MALLOC, logged, when it cannot be made).
FEN_DNN_API fen_dnn_Result fen_dnn_Json_init(fen_dnn_Json *self, fen_dnn_Json *parent, fen_dnn_JsonFactory *factory);
FEN_DNN_API fen_dnn_Result fen_dnn_Json_cleanup(fen_dnn_Json *self);
FEN_DNN_API fen_dnn_Result fen_dnn_construct_JsonFactory(fen_dnn_JsonFactory *self, fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_JsonFactory_init(fen_dnn_JsonFactory *self);
FEN_DNN_API fen_dnn_Result fen_dnn_JsonFactory_cleanup(fen_dnn_JsonFactory *self);
FEN_DNN_API fen_dnn_Env *fen_dnn_Json_getEnv(const fen_dnn_Json *self);
#define fen_dnn_Json_getType(json) ((json)->type)

FEN_DNN_API fen_dnn_Result fen_dnn_Json_setType(fen_dnn_Json *self, int32_t type);
FEN_DNN_API fen_dnn_Result fen_dnn_Json_setText(fen_dnn_Json *self, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
FEN_DNN_API const char *fen_dnn_Json_getText(const fen_dnn_Json *self);
FEN_DNN_API fen_dnn_Result fen_dnn_Json_setReal(fen_dnn_Json *self, double value);
FEN_DNN_API double fen_dnn_Json_getReal(const fen_dnn_Json *self);
FEN_DNN_API fen_dnn_Result fen_dnn_Json_setBool(fen_dnn_Json *self, int32_t value);
FEN_DNN_API int32_t fen_dnn_Json_getBool(const fen_dnn_Json *self);
FEN_DNN_API fen_dnn_Result fen_dnn_Json_setUint64(fen_dnn_Json *self, uint64_t value);
FEN_DNN_API uint64_t fen_dnn_Json_getUint64(const fen_dnn_Json *self);

FEN_DNN_API fen_dnn_Json *fen_dnn_Json_append(fen_dnn_Json *self, int32_t type);
FEN_DNN_API fen_dnn_Json *fen_dnn_Json_add(fen_dnn_Json *self, const char *key, int32_t type);
FEN_DNN_API fen_dnn_Json *fen_dnn_JsonArray_insertAt(fen_dnn_JsonArray *self, int32_t index, int32_t type);
FEN_DNN_API fen_dnn_Json *fen_dnn_JsonArray_insert(fen_dnn_JsonArray *self, fen_dnn_Json *before, int32_t type);
FEN_DNN_API fen_dnn_Json *fen_dnn_JsonObject_insertAt(fen_dnn_JsonObject *self, int32_t position, const char *key,
                                                      int32_t type);
FEN_DNN_API fen_dnn_Json *fen_dnn_JsonObject_insert(fen_dnn_JsonObject *self, fen_dnn_Json *before, const char *key,
                                                    int32_t type);
FEN_DNN_API fen_dnn_Result fen_dnn_construct_JsonArray(fen_dnn_JsonArray *self, fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_JsonArray_init(fen_dnn_JsonArray *self, fen_dnn_Json *owner,
                                                 fen_dnn_JsonFactory *factory);
FEN_DNN_API fen_dnn_Result fen_dnn_JsonArray_clear(fen_dnn_JsonArray *self);
FEN_DNN_API fen_dnn_Result fen_dnn_JsonArray_cleanup(fen_dnn_JsonArray *self);
FEN_DNN_API fen_dnn_Result fen_dnn_construct_JsonObject(fen_dnn_JsonObject *self, fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_JsonObject_init(fen_dnn_JsonObject *self, fen_dnn_Json *owner,
                                                  fen_dnn_JsonFactory *factory);
FEN_DNN_API fen_dnn_Result fen_dnn_JsonObject_clear(fen_dnn_JsonObject *self);
FEN_DNN_API fen_dnn_Result fen_dnn_JsonObject_cleanup(fen_dnn_JsonObject *self);

FEN_DNN_API int32_t fen_dnn_Json_getNum(const fen_dnn_Json *self);
FEN_DNN_API fen_dnn_Json *fen_dnn_Json_get(const fen_dnn_Json *self, int32_t index);
FEN_DNN_API fen_dnn_Json *fen_dnn_JsonObject_get(const fen_dnn_JsonObject *self, const char *key);
FEN_DNN_API fen_dnn_Json *fen_dnn_Json_getFront(const fen_dnn_Json *self);
FEN_DNN_API fen_dnn_Json *fen_dnn_Json_getBack(const fen_dnn_Json *self);
FEN_DNN_API fen_dnn_Json *fen_dnn_Json_getNext(const fen_dnn_Json *self);
FEN_DNN_API fen_dnn_Json *fen_dnn_Json_getPrev(const fen_dnn_Json *self);
// Follows the keys (up to a NULL key) through object members.
FEN_DNN_API fen_dnn_Json *fen_dnn_Json_getn(fen_dnn_Json *self, int32_t check, int32_t type, ...);
// The key of a member of an object, else NULL.
FEN_DNN_API const char *fen_dnn_Json_getKey(const fen_dnn_Json *self);

FEN_DNN_API fen_dnn_Result fen_dnn_Json_erase(fen_dnn_Json *self, int32_t index);
FEN_DNN_API fen_dnn_Result fen_dnn_Json_remove(fen_dnn_Json *self, const char *key);
FEN_DNN_API fen_dnn_Result fen_dnn_JsonArray_eraseAt(fen_dnn_JsonArray *self, int32_t index);
FEN_DNN_API fen_dnn_Result fen_dnn_JsonObject_eraseAt(fen_dnn_JsonObject *self, int32_t index);
FEN_DNN_API fen_dnn_Result fen_dnn_JsonArray_erase(fen_dnn_JsonArray *self, fen_dnn_Json *child);
FEN_DNN_API fen_dnn_Result fen_dnn_JsonObject_erase(fen_dnn_JsonObject *self, fen_dnn_Json *child);
FEN_DNN_API fen_dnn_Result fen_dnn_Json_copy(fen_dnn_Json *destination, const fen_dnn_Json *source);

FEN_DNN_API fen_dnn_Result fen_dnn_Json_read(fen_dnn_Json *self, fen_dnn_IStream *stream);
FEN_DNN_API fen_dnn_Result fen_dnn_Json_readString(fen_dnn_Json *self, const char *text);
FEN_DNN_API fen_dnn_Json *fen_dnn_Json_selfReadString(fen_dnn_Json *self, const char *text);
FEN_DNN_API fen_dnn_Result fen_dnn_Json_write(const fen_dnn_Json *self, fen_dnn_OStream *stream, int32_t pretty,
                                             int32_t raw);
FEN_DNN_API fen_dnn_Result fen_dnn_Json_writeString(const fen_dnn_Json *self, fen_dnn_String *out, int32_t pretty,
                                                   int32_t raw);

typedef uint32_t fen_dnn_JsonReaderState;

typedef struct fen_dnn_JsonReader {
  fen_dnn_JsonReaderState *states;
  int32_t depth;
  int32_t capacity;
  fen_dnn_String token;                // the current string or bare token, unescaped
  fen_dnn_String key;                  // pending object key
  fen_dnn_String raw;                  // a string's characters as read
  fen_dnn_Json *json;                  // the current value
  fen_dnn_IStream *stream;
  fen_dnn_Env *env;
} fen_dnn_JsonReader;

FEN_DNN_API fen_dnn_Result fen_dnn_construct_JsonReader(fen_dnn_JsonReader *self, fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_JsonReader_init(fen_dnn_JsonReader *self);
FEN_DNN_API fen_dnn_Result fen_dnn_JsonReader_cleanup(fen_dnn_JsonReader *self);
FEN_DNN_API fen_dnn_Result fen_dnn_JsonReader_start(fen_dnn_JsonReader *self, fen_dnn_Json *value,
                                                   fen_dnn_IStream *stream);
// 1 while more steps are needed, 0 when the top-level value is complete,
// else a failure.
FEN_DNN_API fen_dnn_Result fen_dnn_JsonReader_run(fen_dnn_JsonReader *self);
FEN_DNN_API fen_dnn_Result fen_dnn_JsonReader_finish(fen_dnn_JsonReader *self);
FEN_DNN_API fen_dnn_Result fen_dnn_JsonReader_read(fen_dnn_JsonReader *self, fen_dnn_Json *value,
                                                  fen_dnn_IStream *stream);

typedef struct fen_dnn_JsonWriter {
  int32_t pretty;
  int32_t raw;
  fen_dnn_String step;
  fen_dnn_OStream *stream;
  const fen_dnn_Json *root;
  const fen_dnn_Json *container;       // being entered or left
  const fen_dnn_Json *next;            // to write next
  int32_t depth;
  int32_t *key_widths;                 // per depth
  int32_t key_width_capacity;
  int32_t finished;
  fen_dnn_Env *env;
} fen_dnn_JsonWriter;

FEN_DNN_API fen_dnn_Result fen_dnn_construct_JsonWriter(fen_dnn_JsonWriter *self, fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_JsonWriter_init(fen_dnn_JsonWriter *self);
FEN_DNN_API fen_dnn_Result fen_dnn_JsonWriter_cleanup(fen_dnn_JsonWriter *self);
FEN_DNN_API fen_dnn_Result fen_dnn_JsonWriter_start(fen_dnn_JsonWriter *self, fen_dnn_OStream *stream,
                                                   const fen_dnn_Json *root, int32_t pretty, int32_t raw);
FEN_DNN_API fen_dnn_Result fen_dnn_JsonWriter_run(fen_dnn_JsonWriter *self);
FEN_DNN_API fen_dnn_Result fen_dnn_JsonWriter_finish(fen_dnn_JsonWriter *self);

typedef struct fen_dnn_JsonParser {
  fen_dnn_Result (*onArrayBegin)(void *user, const char *key);
  fen_dnn_Result (*onArrayEnd)(void *user);
  fen_dnn_Result (*onObjectBegin)(void *user, const char *key);
  fen_dnn_Result (*onObjectEnd)(void *user);
  fen_dnn_Result (*onString)(void *user, const char *key, const char *text);
  fen_dnn_Result (*onNumber)(void *user, const char *key, double value);
  fen_dnn_Result (*onBoolean)(void *user, const char *key, int32_t value);
  fen_dnn_Result (*onNull)(void *user, const char *key);
  void *user;
  char *buffer_begin, *buffer_end;
  char *token;                         // start of the unparsed text
  char *data_end;
  int32_t *states;
  int32_t state_capacity;
  int32_t depth;                       // index of the top state
  int32_t line;
  fen_dnn_String key;
  fen_dnn_String text;                 // token text
  fen_dnn_String message;
  int32_t initialised;
  fen_dnn_Env *env;
} fen_dnn_JsonParser;

FEN_DNN_API fen_dnn_Result fen_dnn_construct_JsonParser(fen_dnn_JsonParser *self, fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_JsonParser_init(fen_dnn_JsonParser *self);
FEN_DNN_API fen_dnn_Result fen_dnn_JsonParser_start(fen_dnn_JsonParser *self);
// Parses n more bytes; 0 when the top-level value is complete, 1 while more
// text is needed, FEN_DNN_ERROR_STATE with the message in message.
FEN_DNN_API fen_dnn_Result fen_dnn_JsonParser_run(fen_dnn_JsonParser *self, int32_t *consumed, const void *bytes,
                                                 int32_t n);
FEN_DNN_API fen_dnn_Result fen_dnn_JsonParser_finish(fen_dnn_JsonParser *self);
FEN_DNN_API fen_dnn_Result fen_dnn_JsonParser_cleanup(fen_dnn_JsonParser *self);

FEN_DNN_EXTERN_C_END
