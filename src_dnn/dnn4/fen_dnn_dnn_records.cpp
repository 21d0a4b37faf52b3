// The record files: each format is a table of field codecs, read and
// written by one generic path, so that a format's layout is stated once.
#include "fen_dnn_dnn_records.h"

#include <stddef.h>
#include <string.h>

#include <iterator>

#include "fen_dnn_box.h"
#include "fen_dnn_box_fields.h"
#include "fen_dnn_byte_array.h"
#include "fen_dnn_check.h"
#include "fen_dnn_env.h"

namespace {

enum FieldKind {
  kScalar,     // a little-endian number of `size` bytes (i32, f32, i64)
  kSizedText,  // u32 length, then the text
  kText,       // the text up to the end of its leaf
  kData,       // the bytes up to the end of its leaf; their count at size_offset
};

struct Field {
  FieldKind kind;
  int32_t size;         // kScalar: 4 or 8
  size_t offset;        // of the value (or the owned pointer) in the record
  size_t size_offset;   // kData: of the int64_t byte count
  const char *tag;      // container records: the leaf that holds the field
  bool key;             // compared by find
};

// A format: the root tag, the payload box of one record and its fields. A
// leaf record packs its fields in order; a container record keeps each in
// a leaf of its own.
struct Format {
  const char *root;
  const char *record;
  int32_t kind;         // FEN_DNN_BOX_LEAF or FEN_DNN_BOX_CONTAINER
  size_t record_size;
  const Field *fields;
  int32_t field_count;
};

const Field kRangeFields[] = {
    {kScalar, 4, offsetof(fen_dnn_DnnRange, output), 0, nullptr, true},
    {kScalar, 4, offsetof(fen_dnn_DnnRange, minv), 0, nullptr, false},
    {kScalar, 4, offsetof(fen_dnn_DnnRange, maxv), 0, nullptr, false},
    {kText, 0, offsetof(fen_dnn_DnnRange, layer), 0, nullptr, true},
};
const Field kProfileFields[] = {
    {kScalar, 8, offsetof(fen_dnn_DnnProfileRecord, nanoseconds), 0, nullptr, false},
    {kScalar, 8, offsetof(fen_dnn_DnnProfileRecord, ops), 0, nullptr, false},
    {kSizedText, 0, offsetof(fen_dnn_DnnProfileRecord, layer), 0, nullptr, false},
    {kText, 0, offsetof(fen_dnn_DnnProfileRecord, routine), 0, nullptr, false},
};
const Field kBinLibFields[] = {
    {kText, 0, offsetof(fen_dnn_DnnBinLib, name), 0, "name", true},
    {kText, 0, offsetof(fen_dnn_DnnBinLib, arch), 0, "arch", true},
    {kData, 0, offsetof(fen_dnn_DnnBinLib, code), offsetof(fen_dnn_DnnBinLib, code_size), "code", false},
};

const Format kRanges = {"ranges", "range", FEN_DNN_BOX_LEAF, sizeof(fen_dnn_DnnRange), kRangeFields,
                        (int32_t)std::size(kRangeFields)};
const Format kProfile = {"profile", "record", FEN_DNN_BOX_LEAF, sizeof(fen_dnn_DnnProfileRecord), kProfileFields,
                         (int32_t)std::size(kProfileFields)};
const Format kBinLibs = {"binlib", "library", FEN_DNN_BOX_CONTAINER, sizeof(fen_dnn_DnnBinLib), kBinLibFields,
                         (int32_t)std::size(kBinLibFields)};

// Texts stay within what a fen_dnn_String and the u32 length word hold.
const int64_t kMaxText = INT32_MAX - 1;

template <typename T>
T &member(void *record, size_t offset) {
  return *(T *)((char *)record + offset);
}
template <typename T>
const T &member(const void *record, size_t offset) {
  return *(const T *)((const char *)record + offset);
}

bool owned(const Field &f) { return f.kind != kScalar; }

// Scalars are copied as bits (memcpy: the member may be a float).
uint64_t scalarBits(const Field &f, const void *record) {
  uint64_t v64 = 0;
  uint32_t v32 = 0;
  if (f.size == 8) {
    memcpy(&v64, (const char *)record + f.offset, 8);
    return v64;
  }
  memcpy(&v32, (const char *)record + f.offset, 4);
  return v32;
}
void setScalarBits(const Field &f, void *record, uint64_t v) {
  uint32_t v32 = (uint32_t)v;
  memcpy((char *)record + f.offset, f.size == 8 ? (const void *)&v : (const void *)&v32, (size_t)f.size);
}

using fen_dnn_box_fields::getLE;
using fen_dnn_box_fields::putLE;

// Bytes of a text or data field of record.
int64_t ownedLength(const Field &f, const void *record) {
  if (f.kind == kData) return member<int64_t>(record, f.size_offset);
  return (int64_t)strlen(member<const char *>(record, f.offset));
}

// Stores an owned copy of n bytes in a text or data field of record (a
// text gets its terminator; empty data stays NULL).
fen_dnn_Result setOwned(fen_dnn_Env *env, const Field &f, void *record, const void *bytes, int64_t n) {
  bool text = f.kind != kData;
  if (!text) member<int64_t>(record, f.size_offset) = n;
  if (n == 0 && !text) return FEN_DNN_OK;
  uint8_t *copy = (uint8_t *)fen_dnn_Env_malloc(env, n + (text ? 1 : 0));
  FEN_DNN_CHECK_RETURN(env, !copy, FEN_DNN_ERROR_MALLOC);
  if (n > 0) memcpy(copy, bytes, (size_t)n);
  if (text) copy[n] = 0;
  member<void *>(record, f.offset) = copy;
  return FEN_DNN_OK;
}

void freeRecord(fen_dnn_Env *env, const Format &f, void *record) {
  if (!record) return;
  for (int32_t k = 0; k < f.field_count; ++k) {
    if (owned(f.fields[k])) fen_dnn_Env_free(env, member<void *>(record, f.fields[k].offset));
  }
  fen_dnn_Env_free(env, record);
}

void freeRecords(fen_dnn_Env *env, const Format &f, fen_dnn_Array *records) {
  for (int32_t i = 0; i < records->length; ++i) freeRecord(env, f, records->items[i]);
  fen_dnn_Array_clear(records);
}

void *newRecord(fen_dnn_Env *env, const Format &f) {
  void *record = fen_dnn_Env_malloc(env, (int64_t)f.record_size);
  if (record) memset(record, 0, f.record_size);
  return record;
}

// ---- encoding ----

fen_dnn_Result encodeField(const Field &f, const void *record, fen_dnn_ByteArray *out) {
  uint8_t number[8];
  if (f.kind == kScalar) {
    putLE(number, scalarBits(f, record), f.size);
    return fen_dnn_ByteArray_insert(out, out->length, number, f.size);
  }
  int64_t n = ownedLength(f, record);
  fen_dnn_Result ret = FEN_DNN_OK;
  if (f.kind == kSizedText) {
    putLE(number, (uint64_t)n, 4);
    ret = fen_dnn_ByteArray_insert(out, out->length, number, 4);
  }
  if (n > 0) ret |= fen_dnn_ByteArray_insert(out, out->length, member<const void *>(record, f.offset), n);
  return ret;
}

// One leaf holding count fields of record.
fen_dnn_Result writeLeaf(fen_dnn_BoxWriter *w, const char *tag, const Field *fields, int32_t count, const void *record,
                         fen_dnn_ByteArray *scratch) {
  fen_dnn_Result ret = fen_dnn_ByteArray_resize(scratch, 0);
  for (int32_t k = 0; k < count && !FEN_DNN_IS_ERROR(ret); ++k) ret = encodeField(fields[k], record, scratch);
  if (FEN_DNN_IS_ERROR(ret)) return ret;
  return fen_dnn_BoxWriter_leaf(w, tag, scratch->data, scratch->length);
}

fen_dnn_Result writeRecord(fen_dnn_BoxWriter *w, const Format &f, const void *record, fen_dnn_ByteArray *scratch) {
  if (f.kind == FEN_DNN_BOX_LEAF) return writeLeaf(w, f.record, f.fields, f.field_count, record, scratch);
  fen_dnn_Result ret = fen_dnn_BoxWriter_open(w, f.record);
  for (int32_t k = 0; k < f.field_count && !FEN_DNN_IS_ERROR(ret); ++k) {
    ret = writeLeaf(w, f.fields[k].tag, &f.fields[k], 1, record, scratch);
  }
  if (!FEN_DNN_IS_ERROR(ret)) ret = fen_dnn_BoxWriter_close(w);
  return ret;
}

// ---- decoding ----

// Takes one field from the front of p..end; text and data take the rest.
fen_dnn_Result decodeField(fen_dnn_Env *env, const Field &f, const uint8_t *&p, const uint8_t *end, void *record) {
  int64_t left = end - p;
  if (f.kind == kScalar) {
    if (left < f.size) return FEN_DNN_ERROR_IO;
    setScalarBits(f, record, getLE(p, f.size));
    p += f.size;
    return FEN_DNN_OK;
  }
  int64_t n = left;
  if (f.kind == kSizedText) {
    if (left < 4) return FEN_DNN_ERROR_IO;
    n = (int64_t)getLE(p, 4);
    p += 4;
    if (n > left - 4) return FEN_DNN_ERROR_IO;
  }
  if (f.kind != kData && (n > kMaxText || (n > 0 && memchr(p, 0, (size_t)n)))) return FEN_DNN_ERROR_IO;
  fen_dnn_Result ret = setOwned(env, f, record, p, n);
  p += n;
  return ret;
}

// Decodes count fields that must fill leaf index exactly.
fen_dnn_Result decodeLeaf(fen_dnn_BoxReader *r, int32_t index, const Field *fields, int32_t count, void *record) {
  int64_t n = fen_dnn_BoxReader_contentLength(r, index);
  uint8_t *bytes = n > 0 ? (uint8_t *)fen_dnn_Env_malloc(r->env, n) : nullptr;
  FEN_DNN_CHECK_RETURN(r->env, n > 0 && !bytes, FEN_DNN_ERROR_MALLOC);
  fen_dnn_Result ret = fen_dnn_BoxReader_read(r, index, 0, bytes, n);
  const uint8_t *p = bytes, *end = bytes + n;
  for (int32_t k = 0; k < count && !FEN_DNN_IS_ERROR(ret); ++k) ret = decodeField(r->env, fields[k], p, end, record);
  if (!FEN_DNN_IS_ERROR(ret) && p != end) ret = FEN_DNN_ERROR_IO;
  fen_dnn_Env_free(r->env, bytes);
  return ret;
}

fen_dnn_Result decodeRecord(fen_dnn_BoxReader *r, const Format &f, int32_t index, void *record) {
  if (r->boxes[index].kind != f.kind) return FEN_DNN_ERROR_IO;
  if (f.kind == FEN_DNN_BOX_LEAF) return decodeLeaf(r, index, f.fields, f.field_count, record);
  for (int32_t k = 0; k < f.field_count; ++k) {
    const Field &field = f.fields[k];
    int32_t child = fen_dnn_BoxReader_find(r, index, field.tag, -1);
    // Each field exactly once: a second copy would make the record ambiguous.
    if (child < 0 || r->boxes[child].kind != FEN_DNN_BOX_LEAF ||
        fen_dnn_BoxReader_find(r, index, field.tag, child) >= 0) {
      return FEN_DNN_ERROR_IO;
    }
    fen_dnn_Result ret = decodeLeaf(r, child, &field, 1, record);
    if (FEN_DNN_IS_ERROR(ret)) return ret;
  }
  return FEN_DNN_OK;
}

// ---- the tables ----

template <typename Set>
fen_dnn_Result constructSet(Set *self, fen_dnn_Env *env) {
  if (!self) return FEN_DNN_ERROR_PARAM;
  self->env = env;
  return fen_dnn_construct_Array(&self->records, env);
}

template <typename Set>
fen_dnn_Result cleanupSet(Set *self, const Format &f) {
  if (!self) return FEN_DNN_ERROR_PARAM;
  freeRecords(self->env, f, &self->records);
  return fen_dnn_Array_cleanup(&self->records);
}

// Appends an owned copy of probe, whose pointers are borrowed.
template <typename Set>
fen_dnn_Result addRecord(Set *self, const Format &f, const void *probe) {
  if (!self) return FEN_DNN_ERROR_PARAM;
  for (int32_t k = 0; k < f.field_count; ++k) {
    if (f.fields[k].kind != kScalar && f.fields[k].kind != kData && ownedLength(f.fields[k], probe) > kMaxText) {
      return FEN_DNN_ERROR_PARAM;
    }
  }
  fen_dnn_Env *env = self->env;
  void *record = newRecord(env, f);
  FEN_DNN_CHECK_RETURN(env, !record, FEN_DNN_ERROR_MALLOC);
  fen_dnn_Result ret = FEN_DNN_OK;
  for (int32_t k = 0; k < f.field_count && !FEN_DNN_IS_ERROR(ret); ++k) {
    const Field &field = f.fields[k];
    if (field.kind == kScalar) {
      setScalarBits(field, record, scalarBits(field, probe));
      continue;
    }
    ret = setOwned(env, field, record, member<const void *>(probe, field.offset), ownedLength(field, probe));
  }
  if (!FEN_DNN_IS_ERROR(ret)) ret = fen_dnn_Array_insert(&self->records, record, self->records.length);
  if (FEN_DNN_IS_ERROR(ret)) freeRecord(env, f, record);
  return ret;
}

// The earliest record whose key fields equal probe's.
template <typename Set>
void *findRecord(const Set *self, const Format &f, const void *probe) {
  if (!self) return nullptr;
  for (int32_t i = 0; i < self->records.length; ++i) {
    const void *record = self->records.items[i];
    bool same = true;
    for (int32_t k = 0; k < f.field_count && same; ++k) {
      const Field &field = f.fields[k];
      if (!field.key) continue;
      same = field.kind == kScalar ? scalarBits(field, record) == scalarBits(field, probe)
                                   : !strcmp(member<const char *>(record, field.offset),
                                             member<const char *>(probe, field.offset));
    }
    if (same) return self->records.items[i];
  }
  return nullptr;
}

template <typename Set>
fen_dnn_Result readSet(Set *self, const Format &f, fen_dnn_IStream *in, const char *password, int32_t password_length) {
  if (!self || !in || password_length < 0 || (password_length > 0 && !password)) return FEN_DNN_ERROR_PARAM;
  fen_dnn_Env *env = self->env;
  fen_dnn_BoxReader reader;
  fen_dnn_construct_BoxReader(&reader, env);
  fen_dnn_Array fresh;
  fen_dnn_construct_Array(&fresh, env);
  fen_dnn_Result ret = fen_dnn_BoxReader_open(&reader, in, f.root, password, password_length);
  for (int32_t i = fen_dnn_BoxReader_find(&reader, 0, f.record, -1); i >= 0 && !FEN_DNN_IS_ERROR(ret);
       i = fen_dnn_BoxReader_find(&reader, 0, f.record, i)) {
    void *record = newRecord(env, f);
    FEN_DNN_BREAK_IF(env, !record, ret = FEN_DNN_ERROR_MALLOC);
    ret = decodeRecord(&reader, f, i, record);
    if (ret == FEN_DNN_ERROR_IO) {
      fen_dnn_Env_logWithLevel(env, FEN_DNN_LOG_ERROR, "Cannot read the %s file: a malformed '%s' box.\n", f.root,
                               f.record);
    }
    if (!FEN_DNN_IS_ERROR(ret)) ret = fen_dnn_Array_insert(&fresh, record, fresh.length);
    if (FEN_DNN_IS_ERROR(ret)) freeRecord(env, f, record);
  }
  // Only a file read whole replaces the table; fresh then holds the old records.
  if (!FEN_DNN_IS_ERROR(ret)) fen_dnn_Array_swap(&self->records, &fresh);
  freeRecords(env, f, &fresh);
  ret |= fen_dnn_Array_cleanup(&fresh);
  ret |= fen_dnn_BoxReader_cleanup(&reader);
  return ret;
}

template <typename Set>
fen_dnn_Result writeSet(const Set *self, const Format &f, fen_dnn_OStream *out, fen_dnn_Bool secret,
                        const char *password, int32_t password_length) {
  if (!self || !out) return FEN_DNN_ERROR_PARAM;
  fen_dnn_BoxWriter writer;
  fen_dnn_construct_BoxWriter(&writer, self->env);
  fen_dnn_ByteArray scratch;
  fen_dnn_construct_ByteArray(&scratch, self->env);
  fen_dnn_Result ret = fen_dnn_BoxWriter_begin(&writer, f.root, secret);
  for (int32_t i = 0; i < self->records.length && !FEN_DNN_IS_ERROR(ret); ++i) {
    ret = writeRecord(&writer, f, self->records.items[i], &scratch);
  }
  // A NULL nonce: the writer draws a fresh one for every file.
  if (!FEN_DNN_IS_ERROR(ret)) ret = fen_dnn_BoxWriter_finish(&writer, out, password, password_length, nullptr);
  ret |= fen_dnn_ByteArray_cleanup(&scratch);
  ret |= fen_dnn_BoxWriter_cleanup(&writer);
  return ret;
}

}  // namespace

// ---- quantisation ranges ----

fen_dnn_Result fen_dnn_construct_DnnRanges(fen_dnn_DnnRanges *self, fen_dnn_Env *env) {
  return constructSet(self, env);
}

fen_dnn_Result fen_dnn_DnnRanges_cleanup(fen_dnn_DnnRanges *self) { return cleanupSet(self, kRanges); }

fen_dnn_Result fen_dnn_DnnRanges_add(fen_dnn_DnnRanges *self, const char *layer, int32_t output, float minv,
                                     float maxv) {
  if (!layer) return FEN_DNN_ERROR_PARAM;
  fen_dnn_DnnRange probe = {(char *)layer, output, minv, maxv};
  return addRecord(self, kRanges, &probe);
}

fen_dnn_DnnRange *fen_dnn_DnnRanges_find(const fen_dnn_DnnRanges *self, const char *layer, int32_t output) {
  if (!layer) return nullptr;
  fen_dnn_DnnRange probe = {(char *)layer, output, 0.0f, 0.0f};
  return (fen_dnn_DnnRange *)findRecord(self, kRanges, &probe);
}

fen_dnn_Result fen_dnn_DnnRanges_read(fen_dnn_DnnRanges *self, fen_dnn_IStream *in, const char *password,
                                      int32_t password_length) {
  return readSet(self, kRanges, in, password, password_length);
}

fen_dnn_Result fen_dnn_DnnRanges_write(const fen_dnn_DnnRanges *self, fen_dnn_OStream *out, fen_dnn_Bool secret,
                                       const char *password, int32_t password_length) {
  return writeSet(self, kRanges, out, secret, password, password_length);
}

// ---- profiles ----

fen_dnn_Result fen_dnn_construct_DnnProfile(fen_dnn_DnnProfile *self, fen_dnn_Env *env) {
  return constructSet(self, env);
}

fen_dnn_Result fen_dnn_DnnProfile_cleanup(fen_dnn_DnnProfile *self) { return cleanupSet(self, kProfile); }

fen_dnn_Result fen_dnn_DnnProfile_add(fen_dnn_DnnProfile *self, int64_t nanoseconds, int64_t ops, const char *layer,
                                      const char *routine) {
  if (!layer || !routine) return FEN_DNN_ERROR_PARAM;
  fen_dnn_DnnProfileRecord probe = {nanoseconds, ops, (char *)layer, (char *)routine};
  return addRecord(self, kProfile, &probe);
}

fen_dnn_Result fen_dnn_DnnProfile_read(fen_dnn_DnnProfile *self, fen_dnn_IStream *in, const char *password,
                                       int32_t password_length) {
  return readSet(self, kProfile, in, password, password_length);
}

fen_dnn_Result fen_dnn_DnnProfile_write(const fen_dnn_DnnProfile *self, fen_dnn_OStream *out, fen_dnn_Bool secret,
                                        const char *password, int32_t password_length) {
  return writeSet(self, kProfile, out, secret, password, password_length);
}

// ---- binary libraries ----

fen_dnn_Result fen_dnn_construct_DnnBinLibs(fen_dnn_DnnBinLibs *self, fen_dnn_Env *env) {
  return constructSet(self, env);
}

fen_dnn_Result fen_dnn_DnnBinLibs_cleanup(fen_dnn_DnnBinLibs *self) { return cleanupSet(self, kBinLibs); }

fen_dnn_Result fen_dnn_DnnBinLibs_add(fen_dnn_DnnBinLibs *self, const char *name, const char *arch, const void *code,
                                      int64_t code_size) {
  if (!name || !arch || code_size < 0 || (code_size > 0 && !code)) return FEN_DNN_ERROR_PARAM;
  fen_dnn_DnnBinLib probe = {(char *)name, (char *)arch, (uint8_t *)code, code_size};
  return addRecord(self, kBinLibs, &probe);
}

fen_dnn_DnnBinLib *fen_dnn_DnnBinLibs_find(const fen_dnn_DnnBinLibs *self, const char *name, const char *arch) {
  if (!name || !arch) return nullptr;
  fen_dnn_DnnBinLib probe = {(char *)name, (char *)arch, nullptr, 0};
  return (fen_dnn_DnnBinLib *)findRecord(self, kBinLibs, &probe);
}

fen_dnn_Result fen_dnn_DnnBinLibs_read(fen_dnn_DnnBinLibs *self, fen_dnn_IStream *in, const char *password,
                                       int32_t password_length) {
  return readSet(self, kBinLibs, in, password, password_length);
}

fen_dnn_Result fen_dnn_DnnBinLibs_write(const fen_dnn_DnnBinLibs *self, fen_dnn_OStream *out, fen_dnn_Bool secret,
                                        const char *password, int32_t password_length) {
  return writeSet(self, kBinLibs, out, secret, password, password_length);
}
