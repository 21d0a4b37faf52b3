// The record files of the model container: quantisation ranges ("ranges"),
// measured profiles ("profile") and binary libraries ("binlib"), each a
// table of records held in memory and read from or written to a box file
// laid out as docs/dnn-model-format.md describes.
//
// The three tables share one shape: `records` holds pointers to records
// that the table owns, in the order they were added or read, all memory
// from the table's Env. Users read the records directly.
//
// Reading replaces the table only when the whole file was read: on any
// failure the table keeps what it held. Every fault of the file (damaged,
// truncated, another format, a wrong or missing password, a record of the
// wrong length or without one of its fields, a text with a zero byte)
// gives FEN_DNN_ERROR_IO; NULL arguments or a negative password length
// FEN_DNN_ERROR_PARAM; an exhausted heap FEN_DNN_ERROR_MALLOC. Boxes a
// reader does not know are skipped. Writing a secret file draws a fresh
// random nonce; a password is only taken for a secret file.
#pragma once

#include "fen_dnn_array.h"
#include "fen_dnn_stream.h"
#include "fen_dnn_types.h"

FEN_DNN_EXTERN_C_BEGIN

// ---- quantisation ranges ----

typedef struct fen_dnn_DnnRange {
  char *layer;                         // the layer's full name, owned
  int32_t output;                      // output index
  float minv;
  float maxv;
} fen_dnn_DnnRange;

typedef struct fen_dnn_DnnRanges {
  fen_dnn_Array records;               // fen_dnn_DnnRange*, owned
  fen_dnn_Env *env;
} fen_dnn_DnnRanges;

FEN_DNN_API fen_dnn_Result fen_dnn_construct_DnnRanges(fen_dnn_DnnRanges *self, fen_dnn_Env *env);
// Frees every record; the table is empty and can be used again.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRanges_cleanup(fen_dnn_DnnRanges *self);
// Appends a copy of (layer, output, minv, maxv). FEN_DNN_ERROR_PARAM for
// NULL self or layer; FEN_DNN_ERROR_MALLOC, table unchanged.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRanges_add(fen_dnn_DnnRanges *self, const char *layer, int32_t output,
                                                float minv, float maxv);
// The earliest record of layer's output, or NULL (also for NULL arguments).
FEN_DNN_API fen_dnn_DnnRange *fen_dnn_DnnRanges_find(const fen_dnn_DnnRanges *self, const char *layer,
                                                    int32_t output);
// Reads a "ranges" file at in's read position (password NULL or
// password_length 0: none). Results as the file comment says.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRanges_read(fen_dnn_DnnRanges *self, fen_dnn_IStream *in, const char *password,
                                                 int32_t password_length);
// Writes the table as a "ranges" file at out's write position, enciphered
// when secret, then under password when one is given. FEN_DNN_ERROR_PARAM
// for NULL self or out, a negative length or a password on a plain file;
// the stream's failure; FEN_DNN_ERROR_MALLOC.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRanges_write(const fen_dnn_DnnRanges *self, fen_dnn_OStream *out,
                                                  fen_dnn_Bool secret, const char *password, int32_t password_length);

// ---- profiles ----

typedef struct fen_dnn_DnnProfileRecord {
  int64_t nanoseconds;
  int64_t ops;                         // operation count
  char *layer;                         // the layer's full name, owned
  char *routine;                       // the routine descriptor's text, owned
} fen_dnn_DnnProfileRecord;

typedef struct fen_dnn_DnnProfile {
  fen_dnn_Array records;               // fen_dnn_DnnProfileRecord*, owned
  fen_dnn_Env *env;
} fen_dnn_DnnProfile;

FEN_DNN_API fen_dnn_Result fen_dnn_construct_DnnProfile(fen_dnn_DnnProfile *self, fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnProfile_cleanup(fen_dnn_DnnProfile *self);
// Appends a copy; FEN_DNN_ERROR_PARAM for NULL self, layer or routine;
// FEN_DNN_ERROR_MALLOC, table unchanged.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnProfile_add(fen_dnn_DnnProfile *self, int64_t nanoseconds, int64_t ops,
                                                 const char *layer, const char *routine);
// As fen_dnn_DnnRanges_read / _write, for "profile" files.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnProfile_read(fen_dnn_DnnProfile *self, fen_dnn_IStream *in, const char *password,
                                                  int32_t password_length);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnProfile_write(const fen_dnn_DnnProfile *self, fen_dnn_OStream *out,
                                                   fen_dnn_Bool secret, const char *password, int32_t password_length);

// ---- binary libraries ----

typedef struct fen_dnn_DnnBinLib {
  char *name;                          // owned
  char *arch;                          // for example "aarch64", owned
  uint8_t *code;                       // owned, NULL when code_size is 0
  int64_t code_size;
} fen_dnn_DnnBinLib;

typedef struct fen_dnn_DnnBinLibs {
  fen_dnn_Array records;               // fen_dnn_DnnBinLib*, owned
  fen_dnn_Env *env;
} fen_dnn_DnnBinLibs;

FEN_DNN_API fen_dnn_Result fen_dnn_construct_DnnBinLibs(fen_dnn_DnnBinLibs *self, fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnBinLibs_cleanup(fen_dnn_DnnBinLibs *self);
// Appends a copy of code_size bytes of code; FEN_DNN_ERROR_PARAM for NULL
// self, name or arch, a negative size or NULL code with a positive size;
// FEN_DNN_ERROR_MALLOC, table unchanged.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnBinLibs_add(fen_dnn_DnnBinLibs *self, const char *name, const char *arch,
                                                 const void *code, int64_t code_size);
// The earliest library of that name and arch, or NULL.
FEN_DNN_API fen_dnn_DnnBinLib *fen_dnn_DnnBinLibs_find(const fen_dnn_DnnBinLibs *self, const char *name,
                                                      const char *arch);
// As fen_dnn_DnnRanges_read / _write, for "binlib" files.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnBinLibs_read(fen_dnn_DnnBinLibs *self, fen_dnn_IStream *in, const char *password,
                                                  int32_t password_length);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnBinLibs_write(const fen_dnn_DnnBinLibs *self, fen_dnn_OStream *out,
                                                   fen_dnn_Bool secret, const char *password, int32_t password_length);

FEN_DNN_EXTERN_C_END
