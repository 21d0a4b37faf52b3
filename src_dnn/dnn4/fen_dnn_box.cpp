// The box container: writer, reader, key derivation and checksum.
#include "fen_dnn_box.h"
#include "fen_dnn_box_fields.h"

#include <string.h>
#include <sys/random.h>

#include "fen_dnn_check.h"
#include "fen_dnn_env.h"
#include "fen_dnn_hash.h"

const char fen_dnn_boxKeyMaterialDnn[] = "fennic dnn model key material 1";
const char fen_dnn_boxKeyMaterialRecipe[] = "fennic dnn recipe key material 1";
const char fen_dnn_boxKeyMaterialRanges[] = "fennic dnn ranges key material 1";
const char fen_dnn_boxKeyMaterialProfile[] = "fennic dnn profile key material 1";
const char fen_dnn_boxKeyMaterialBinlib[] = "fennic dnn binlib key material 1";

namespace {

struct FormatEntry {
  const char *tag;
  const char *material;
};
const FormatEntry kFormats[] = {
    {"dnn", fen_dnn_boxKeyMaterialDnn},         {"recipe", fen_dnn_boxKeyMaterialRecipe},
    {"ranges", fen_dnn_boxKeyMaterialRanges},   {"profile", fen_dnn_boxKeyMaterialProfile},
    {"binlib", fen_dnn_boxKeyMaterialBinlib},
};

const char kKeyCheckLabel[] = "fen_dnn box key check";
const int64_t kVersionBoxSize = FEN_DNN_BOX_HEADER_SIZE + 8;
const int64_t kSecretBoxSize = FEN_DNN_BOX_HEADER_SIZE + FEN_DNN_BOX_SECRET_SIZE;
const int64_t kChecksumBoxSize = FEN_DNN_BOX_HEADER_SIZE + 8;
const int32_t kSecretScheme = 1;
const int32_t kChunk = 4096;

void putU32(uint8_t *p, uint32_t v) { fen_dnn_box_fields::putLE(p, v, 4); }
void putU64(uint8_t *p, uint64_t v) { fen_dnn_box_fields::putLE(p, v, 8); }
uint32_t getU32(const uint8_t *p) { return (uint32_t)fen_dnn_box_fields::getLE(p, 4); }
uint64_t getU64(const uint8_t *p) { return fen_dnn_box_fields::getLE(p, 8); }

void makeHeader(uint8_t h[FEN_DNN_BOX_HEADER_SIZE], const char *tag, uint64_t length, uint32_t kind) {
  memset(h, 0, FEN_DNN_BOX_HEADER_SIZE);
  memcpy(h, tag, strlen(tag));
  putU64(h + 8, length);
  putU32(h + 16, kind);
}

// Tag of a stored header, or false when its characters are not a tag.
bool parseTag(const uint8_t h[FEN_DNN_BOX_HEADER_SIZE], char tag[FEN_DNN_BOX_TAG_SIZE + 1]) {
  memcpy(tag, h, FEN_DNN_BOX_TAG_SIZE);
  tag[FEN_DNN_BOX_TAG_SIZE] = '\0';
  for (int i = (int)strlen(tag); i < FEN_DNN_BOX_TAG_SIZE; ++i) {
    if (h[i] != 0) return false;
  }
  return fen_dnn_boxIsTag(tag) != 0;
}

fen_dnn_Result keyCheck(fen_dnn_Env *env, uint8_t check[32], const uint8_t key[32]) {
  fen_dnn_Sha256 sha;
  fen_dnn_construct_Sha256(&sha, env);
  fen_dnn_Result ret = fen_dnn_Sha256_start(&sha);
  ret |= fen_dnn_Sha256_add(&sha, key, 32);
  ret |= fen_dnn_Sha256_add(&sha, kKeyCheckLabel, (uint32_t)strlen(kKeyCheckLabel));
  ret |= fen_dnn_Sha256_finish(&sha, check);
  ret |= fen_dnn_Sha256_cleanup(&sha);
  return ret;
}

// XXH64 (seed 0) of the first length bytes of a byte source read in chunks.
template <typename ReadFn>
fen_dnn_Result checksum(fen_dnn_Env *env, uint8_t out[8], int64_t length, ReadFn read) {
  fen_dnn_Xxh64 h;
  fen_dnn_construct_Xxh64(&h, env);
  fen_dnn_Result ret = fen_dnn_Xxh64_init(&h);
  uint8_t chunk[kChunk];
  if (!FEN_DNN_IS_ERROR(ret)) {
    ret = h.cb->start(h.cb_obj, 0);
    for (int64_t at = 0; at < length && !FEN_DNN_IS_ERROR(ret); at += kChunk) {
      int64_t n = length - at < kChunk ? length - at : kChunk;
      ret |= read(chunk, at, n);
      if (!FEN_DNN_IS_ERROR(ret)) ret |= h.cb->add(h.cb_obj, chunk, (uint64_t)n);
    }
    if (!FEN_DNN_IS_ERROR(ret)) ret |= h.cb->finish(h.cb_obj, out);
  }
  ret |= fen_dnn_Xxh64_cleanup(&h);
  return ret;
}

fen_dnn_Result randomNonce(uint8_t nonce[FEN_DNN_BOX_NONCE_SIZE]) {
  size_t got = 0;
  while (got < FEN_DNN_BOX_NONCE_SIZE) {
    ssize_t r = getrandom(nonce + got, FEN_DNN_BOX_NONCE_SIZE - got, 0);
    if (r <= 0) return FEN_DNN_ERROR_IO;
    got += (size_t)r;
  }
  return FEN_DNN_OK;
}

// The window: the file's bytes with position 0 at the root, bounded by the
// source's size.
int32_t windowFill(void *user, void *destination, int64_t position, int32_t count) {
  fen_dnn_BoxReader *r = (fen_dnn_BoxReader *)user;
  if (position < 0) return -1;
  if (position >= r->size) return 0;
  int64_t n = r->size - position < count ? r->size - position : count;
  if (FEN_DNN_IS_ERROR(fen_dnn_IStream_seek(r->source, r->base + position))) return -1;
  int64_t got = fen_dnn_IStream_readP(r->source, destination, 1, n, 0);
  return got == n ? (int32_t)n : -1;
}

// Bytes at a file position, through the cipher view inside the enciphered
// range. A read never straddles the range in a sound file; a crafted one
// only gets bytes that the checks then refuse.
fen_dnn_Result readAt(fen_dnn_BoxReader *r, int64_t position, void *destination, int64_t length) {
  if (length == 0) return FEN_DNN_OK;
  if (position < 0 || length < 0 || position > r->size - length) return FEN_DNN_ERROR_IO;
  fen_dnn_Result ret = fen_dnn_IStream_seek(&r->window, position);
  if (FEN_DNN_IS_ERROR(ret)) return FEN_DNN_ERROR_IO;
  if (r->secret && position >= r->cipher_begin && position < r->cipher_end) {
    // The view stays open with its key for the whole file, so reads that
    // fall in the window it deciphered last cost no cipher work.
    if (r->crypto.from != &r->window) {
      ret = fen_dnn_IStreamCrypto_begin(&r->crypto, &r->window, r->key);
      if (FEN_DNN_IS_ERROR(ret)) return ret;
    }
    if (FEN_DNN_IS_ERROR(fen_dnn_IStream_seek(&r->crypto.base, position))) return FEN_DNN_ERROR_IO;
    return fen_dnn_IStream_readP(&r->crypto.base, destination, 1, length, 0) == length ? FEN_DNN_OK : FEN_DNN_ERROR_IO;
  }
  return fen_dnn_IStream_readP(&r->window, destination, 1, length, 0) == length ? FEN_DNN_OK : FEN_DNN_ERROR_IO;
}

fen_dnn_Result readHeader(fen_dnn_BoxReader *r, int64_t position, fen_dnn_Box *box) {
  uint8_t h[FEN_DNN_BOX_HEADER_SIZE];
  fen_dnn_Result ret = readAt(r, position, h, FEN_DNN_BOX_HEADER_SIZE);
  if (FEN_DNN_IS_ERROR(ret)) return ret;
  if (!parseTag(h, box->tag)) return FEN_DNN_ERROR_IO;
  uint64_t length = getU64(h + 8);
  uint32_t kind = getU32(h + 16);
  if (length < FEN_DNN_BOX_HEADER_SIZE || length > (uint64_t)INT64_MAX || kind > FEN_DNN_BOX_CONTAINER) {
    return FEN_DNN_ERROR_IO;
  }
  box->kind = (int32_t)kind;
  box->length = (int64_t)length;
  box->position = position;
  box->parent = box->first_child = box->next = -1;
  box->depth = 0;
  return FEN_DNN_OK;
}

fen_dnn_Result pushBox(fen_dnn_BoxReader *r, const fen_dnn_Box *box) {
  if (r->count >= FEN_DNN_BOX_MAX_COUNT) return FEN_DNN_ERROR_IO;
  if (r->count == r->capacity) {
    int32_t capacity = r->capacity ? 2 * r->capacity : 64;
    if (capacity > FEN_DNN_BOX_MAX_COUNT) capacity = FEN_DNN_BOX_MAX_COUNT;
    fen_dnn_Box *boxes = (fen_dnn_Box *)fen_dnn_Env_malloc(r->env, (int64_t)capacity * (int64_t)sizeof(fen_dnn_Box));
    FEN_DNN_CHECK_RETURN(r->env, !boxes, FEN_DNN_ERROR_MALLOC);
    if (r->count) memcpy(boxes, r->boxes, (size_t)r->count * sizeof(fen_dnn_Box));
    fen_dnn_Env_free(r->env, r->boxes);
    r->boxes = boxes;
    r->capacity = capacity;
  }
  r->boxes[r->count++] = *box;
  return FEN_DNN_OK;
}

// Walks the tree from the root, children after their parent, siblings
// linked in order. Every box must lie inside its parent and children must
// fill their container.
fen_dnn_Result parseTree(fen_dnn_BoxReader *r, const fen_dnn_Box *root) {
  fen_dnn_Result ret = pushBox(r, root);
  for (int32_t i = 0; i < r->count && !FEN_DNN_IS_ERROR(ret); ++i) {
    if (r->boxes[i].kind != FEN_DNN_BOX_CONTAINER) continue;
    int64_t at = r->boxes[i].position + FEN_DNN_BOX_HEADER_SIZE;
    int64_t end = r->boxes[i].position + r->boxes[i].length;
    if (at < end && r->boxes[i].depth + 1 >= FEN_DNN_BOX_MAX_DEPTH) return FEN_DNN_ERROR_IO;
    int32_t previous = -1;
    while (at < end) {
      fen_dnn_Box child;
      ret = readHeader(r, at, &child);
      if (FEN_DNN_IS_ERROR(ret)) return ret;
      if (child.length > end - at) return FEN_DNN_ERROR_IO;
      child.parent = i;
      child.depth = r->boxes[i].depth + 1;
      ret = pushBox(r, &child);
      if (FEN_DNN_IS_ERROR(ret)) return ret;
      if (previous < 0) {
        r->boxes[i].first_child = r->count - 1;
      } else {
        r->boxes[previous].next = r->count - 1;
      }
      previous = r->count - 1;
      at += child.length;
    }
  }
  return ret;
}

void dropBoxes(fen_dnn_BoxReader *r) {
  fen_dnn_Env_free(r->env, r->boxes);
  r->boxes = nullptr;
  r->count = r->capacity = 0;
  r->secret = r->password_needed = 0;
  r->size = 0;
  memset(r->key, 0, sizeof(r->key));
}

fen_dnn_Result writerAppend(fen_dnn_BoxWriter *w, const void *bytes, int64_t n) {
  if (n == 0) return FEN_DNN_OK;
  fen_dnn_Result ret = fen_dnn_ByteArray_insert(&w->bytes, w->bytes.length, bytes, n);
  if (FEN_DNN_IS_ERROR(ret) && !w->failed) w->failed = ret;
  return ret;
}

fen_dnn_Result writerHeader(fen_dnn_BoxWriter *w, const char *tag, uint64_t length, uint32_t kind) {
  uint8_t h[FEN_DNN_BOX_HEADER_SIZE];
  makeHeader(h, tag, length, kind);
  return writerAppend(w, h, FEN_DNN_BOX_HEADER_SIZE);
}

void writerFail(fen_dnn_BoxWriter *w, fen_dnn_Result ret) {
  if (!w->failed) w->failed = ret;
}

}  // namespace

const char *fen_dnn_boxKeyMaterial(const char *root_tag) {
  if (!root_tag) return nullptr;
  for (const FormatEntry &f : kFormats) {
    if (!strcmp(f.tag, root_tag)) return f.material;
  }
  return nullptr;
}

fen_dnn_Bool fen_dnn_boxIsTag(const char *tag) {
  if (!tag) return 0;
  size_t n = strnlen(tag, FEN_DNN_BOX_TAG_SIZE + 1);
  if (n < 1 || n > FEN_DNN_BOX_TAG_SIZE) return 0;
  for (size_t i = 0; i < n; ++i) {
    char c = tag[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return 0;
  }
  return 1;
}

fen_dnn_Result fen_dnn_boxDeriveKey(fen_dnn_Env *env, uint8_t key[32], const char *material,
                                    const uint8_t nonce[FEN_DNN_BOX_NONCE_SIZE], const char *password,
                                    int32_t password_length) {
  if (!key || !material || !nonce || password_length < 0 || (password_length > 0 && !password)) {
    return FEN_DNN_ERROR_PARAM;
  }
  uint8_t n[4];
  putU32(n, (uint32_t)password_length);
  fen_dnn_Sha256 sha;
  fen_dnn_construct_Sha256(&sha, env);
  fen_dnn_Result ret = fen_dnn_Sha256_start(&sha);
  ret |= fen_dnn_Sha256_add(&sha, material, (uint32_t)strlen(material));
  ret |= fen_dnn_Sha256_add(&sha, nonce, FEN_DNN_BOX_NONCE_SIZE);
  ret |= fen_dnn_Sha256_add(&sha, n, 4);
  if (password_length > 0) ret |= fen_dnn_Sha256_add(&sha, password, (uint32_t)password_length);
  ret |= fen_dnn_Sha256_finish(&sha, key);
  ret |= fen_dnn_Sha256_cleanup(&sha);
  return ret;
}

// ---- writer ----

fen_dnn_Result fen_dnn_construct_BoxWriter(fen_dnn_BoxWriter *self, fen_dnn_Env *env) {
  memset(self, 0, sizeof(*self));
  self->env = env;
  return fen_dnn_construct_ByteArray(&self->bytes, env);
}

fen_dnn_Result fen_dnn_BoxWriter_cleanup(fen_dnn_BoxWriter *self) {
  self->depth = 0;
  self->secret_end = 0;
  self->failed = FEN_DNN_OK;
  return fen_dnn_ByteArray_cleanup(&self->bytes);
}

fen_dnn_Result fen_dnn_BoxWriter_begin(fen_dnn_BoxWriter *self, const char *root_tag, fen_dnn_Bool secret) {
  fen_dnn_Result ret = fen_dnn_BoxWriter_cleanup(self);
  if (!fen_dnn_boxIsTag(root_tag)) return FEN_DNN_ERROR_PARAM;
  ret |= writerHeader(self, root_tag, 0, FEN_DNN_BOX_CONTAINER);
  self->open[0] = 0;
  self->depth = 1;
  uint8_t version[8];
  putU32(version, FEN_DNN_BOX_VERSION);
  putU32(version + 4, 1);
  ret |= fen_dnn_BoxWriter_leaf(self, "version", version, sizeof(version));
  if (secret) {
    uint8_t zeros[FEN_DNN_BOX_SECRET_SIZE] = {};
    ret |= fen_dnn_BoxWriter_leaf(self, "secret", zeros, sizeof(zeros));
    self->secret_end = self->bytes.length;
  }
  return ret;
}

fen_dnn_Result fen_dnn_BoxWriter_open(fen_dnn_BoxWriter *self, const char *tag) {
  if (!fen_dnn_boxIsTag(tag)) {
    writerFail(self, FEN_DNN_ERROR_PARAM);
    return FEN_DNN_ERROR_PARAM;
  }
  // The new container's children must stay within the levels a reader takes.
  if (self->depth < 1 || self->depth >= FEN_DNN_BOX_MAX_DEPTH - 1) {
    writerFail(self, FEN_DNN_ERROR_STATE);
    return FEN_DNN_ERROR_STATE;
  }
  self->open[self->depth++] = self->bytes.length;
  return writerHeader(self, tag, 0, FEN_DNN_BOX_CONTAINER);
}

fen_dnn_Result fen_dnn_BoxWriter_close(fen_dnn_BoxWriter *self) {
  if (self->depth < 2) {
    writerFail(self, FEN_DNN_ERROR_STATE);
    return FEN_DNN_ERROR_STATE;
  }
  int64_t at = self->open[--self->depth];
  if (self->failed) return self->failed;
  putU64(self->bytes.data + at + 8, (uint64_t)(self->bytes.length - at));
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_BoxWriter_leaf(fen_dnn_BoxWriter *self, const char *tag, const void *bytes, int64_t length) {
  if (!fen_dnn_boxIsTag(tag) || length < 0 || (length > 0 && !bytes)) {
    writerFail(self, FEN_DNN_ERROR_PARAM);
    return FEN_DNN_ERROR_PARAM;
  }
  if (self->depth < 1) {
    writerFail(self, FEN_DNN_ERROR_STATE);
    return FEN_DNN_ERROR_STATE;
  }
  fen_dnn_Result ret = writerHeader(self, tag, (uint64_t)(FEN_DNN_BOX_HEADER_SIZE + length), FEN_DNN_BOX_LEAF);
  return ret | writerAppend(self, bytes, length);
}

fen_dnn_Result fen_dnn_BoxWriter_text(fen_dnn_BoxWriter *self, const char *tag, const char *text) {
  return fen_dnn_BoxWriter_leaf(self, tag, text, text ? (int64_t)strlen(text) : 0);
}

fen_dnn_Result fen_dnn_BoxWriter_finish(fen_dnn_BoxWriter *self, fen_dnn_OStream *out, const char *password,
                                        int32_t password_length, const uint8_t *nonce) {
  fen_dnn_Env *env = self->env;
  fen_dnn_Result ret = FEN_DNN_OK;
  fen_dnn_ByteArray file;
  fen_dnn_construct_ByteArray(&file, env);
  fen_dnn_OStreamByteArray sink;
  fen_dnn_construct_OStreamByteArray(&sink, env);
  fen_dnn_OStreamCrypto view;
  fen_dnn_construct_OStreamCrypto(&view, env);
  do {
    if (self->depth < 1) {
      ret = FEN_DNN_ERROR_STATE;
      break;
    }
    if (!out || password_length < 0 || (password_length > 0 && !password) ||
        (password_length > 0 && !self->secret_end)) {
      ret = FEN_DNN_ERROR_PARAM;
      break;
    }
    while (self->depth > 1) fen_dnn_BoxWriter_close(self);
    if (self->failed) {
      ret = self->failed;
      break;
    }
    uint8_t *data = self->bytes.data;
    char tag[FEN_DNN_BOX_TAG_SIZE + 1];
    parseTag(data, tag);
    putU64(data + 8, (uint64_t)(self->bytes.length + kChecksumBoxSize));
    uint8_t key[32];
    if (self->secret_end) {
      uint8_t *secret = data + self->secret_end - FEN_DNN_BOX_SECRET_SIZE;
      putU32(secret, kSecretScheme);
      putU32(secret + 4, password_length > 0 ? 1u : 0u);
      if (nonce) {
        memcpy(secret + 8, nonce, FEN_DNN_BOX_NONCE_SIZE);
      } else {
        ret = randomNonce(secret + 8);
        if (FEN_DNN_IS_ERROR(ret)) break;
      }
      const char *material = fen_dnn_boxKeyMaterial(tag);
      if (!material) {
        ret = FEN_DNN_ERROR_UNSUPPORTED;
        break;
      }
      ret = fen_dnn_boxDeriveKey(env, key, material, secret + 8, password, password_length);
      ret |= keyCheck(env, secret + 24, key);
      if (FEN_DNN_IS_ERROR(ret)) break;
    }
    ret = fen_dnn_OStreamByteArray_open(&sink, &file);
    if (FEN_DNN_IS_ERROR(ret)) break;
    int64_t plain = self->secret_end ? self->secret_end : self->bytes.length;
    ret = fen_dnn_OStream_writeP(&sink.base, data, 1, plain, 0);
    if (self->secret_end && !FEN_DNN_IS_ERROR(ret)) {
      ret = fen_dnn_OStreamCrypto_begin(&view, &sink.base, key);
      if (!FEN_DNN_IS_ERROR(ret)) ret = fen_dnn_OStream_writeP(&view.base, data + plain, 1, self->bytes.length - plain, 0);
      ret |= fen_dnn_OStreamCrypto_end(&view);
    }
    memset(key, 0, sizeof(key));
    ret |= fen_dnn_OStreamByteArray_close(&sink);
    if (FEN_DNN_IS_ERROR(ret)) break;
    uint8_t sum[8];
    ret = checksum(env, sum, file.length, [&](uint8_t *to, int64_t at, int64_t n) {
      memcpy(to, file.data + at, (size_t)n);
      return FEN_DNN_OK;
    });
    if (FEN_DNN_IS_ERROR(ret)) break;
    uint8_t box[kChecksumBoxSize];
    makeHeader(box, "checksum", kChecksumBoxSize, FEN_DNN_BOX_LEAF);
    memcpy(box + FEN_DNN_BOX_HEADER_SIZE, sum, 8);
    ret = fen_dnn_ByteArray_insert(&file, file.length, box, kChecksumBoxSize);
    if (!FEN_DNN_IS_ERROR(ret)) ret = fen_dnn_OStream_writeP(out, file.data, 1, file.length, 0);
  } while (0);
  ret |= fen_dnn_OStreamCrypto_cleanup(&view);
  ret |= fen_dnn_OStreamByteArray_cleanup(&sink);
  ret |= fen_dnn_ByteArray_cleanup(&file);
  ret |= fen_dnn_BoxWriter_cleanup(self);
  return ret;
}

// ---- reader ----

fen_dnn_Result fen_dnn_construct_BoxReader(fen_dnn_BoxReader *self, fen_dnn_Env *env) {
  memset(self, 0, sizeof(*self));
  self->env = env;
  fen_dnn_Result ret = fen_dnn_construct_IStream(&self->window, env);
  self->window.fill = windowFill;
  self->window.user = self;
  ret |= fen_dnn_construct_IStreamCrypto(&self->crypto, env);
  return ret;
}

fen_dnn_Result fen_dnn_BoxReader_cleanup(fen_dnn_BoxReader *self) {
  dropBoxes(self);
  fen_dnn_Result ret = fen_dnn_IStreamCrypto_cleanup(&self->crypto);
  ret |= fen_dnn_IStream_cleanup(&self->window);
  self->source = nullptr;
  return ret;
}

fen_dnn_Result fen_dnn_BoxReader_open(fen_dnn_BoxReader *self, fen_dnn_IStream *source, const char *root_tag,
                                      const char *password, int32_t password_length) {
  dropBoxes(self);
  if (!source || password_length < 0 || (password_length > 0 && !password)) return FEN_DNN_ERROR_PARAM;
  fen_dnn_Result ret = FEN_DNN_OK;
  if (!self->window.begin) {
    ret = fen_dnn_IStream_init(&self->window, FEN_DNN_STREAM_BUFFER_SIZE, nullptr);
    if (FEN_DNN_IS_ERROR(ret)) return ret;
  }
  self->source = source;
  self->base = fen_dnn_IStream_tell(source);
  int64_t total = fen_dnn_IStream_getSize(source);
  self->size = total - self->base;
  self->window.size = -1;
  // Forget what the window held from an earlier file.
  self->window.position = 0;
  self->window.read = self->window.data_end = self->window.begin;
  fen_dnn_IStreamCrypto_clear(&self->crypto);
  fen_dnn_Box root;
  uint8_t content[FEN_DNN_BOX_SECRET_SIZE];
  do {
    ret = FEN_DNN_ERROR_IO;
    if (self->size < FEN_DNN_BOX_HEADER_SIZE) break;
    if (FEN_DNN_IS_ERROR(readHeader(self, 0, &root))) break;
    if (root.kind != FEN_DNN_BOX_CONTAINER || root.length > self->size) break;
    if (root_tag ? strcmp(root.tag, root_tag) != 0 : !fen_dnn_boxKeyMaterial(root.tag)) break;
    if (root.length < FEN_DNN_BOX_HEADER_SIZE + kVersionBoxSize + kChecksumBoxSize) break;
    self->size = root.length;

    // The checksum first: nothing of a damaged file is used.
    fen_dnn_Box box;
    int64_t sum_at = root.length - kChecksumBoxSize;
    if (FEN_DNN_IS_ERROR(readHeader(self, sum_at, &box))) break;
    if (strcmp(box.tag, "checksum") || box.kind != FEN_DNN_BOX_LEAF || box.length != kChecksumBoxSize) break;
    uint8_t stored[8], computed[8];
    if (FEN_DNN_IS_ERROR(readAt(self, sum_at + FEN_DNN_BOX_HEADER_SIZE, stored, 8))) break;
    ret = checksum(self->env, computed, sum_at,
                   [&](uint8_t *to, int64_t at, int64_t n) { return readAt(self, at, to, n); });
    if (ret == FEN_DNN_ERROR_MALLOC) break;
    ret = FEN_DNN_ERROR_IO;
    if (memcmp(stored, computed, 8) != 0) break;

    int64_t at = FEN_DNN_BOX_HEADER_SIZE;
    if (FEN_DNN_IS_ERROR(readHeader(self, at, &box))) break;
    if (strcmp(box.tag, "version") || box.kind != FEN_DNN_BOX_LEAF || box.length != kVersionBoxSize) break;
    if (FEN_DNN_IS_ERROR(readAt(self, at + FEN_DNN_BOX_HEADER_SIZE, content, 8))) break;
    if (getU32(content + 4) > FEN_DNN_BOX_VERSION) break;
    at += box.length;

    if (at < sum_at) {
      if (FEN_DNN_IS_ERROR(readHeader(self, at, &box))) break;
      if (!strcmp(box.tag, "secret")) {
        if (box.kind != FEN_DNN_BOX_LEAF || box.length != kSecretBoxSize || box.length > sum_at - at) break;
        if (FEN_DNN_IS_ERROR(readAt(self, at + FEN_DNN_BOX_HEADER_SIZE, content, FEN_DNN_BOX_SECRET_SIZE))) break;
        if ((int32_t)getU32(content) != kSecretScheme) break;
        self->password_needed = (int32_t)(getU32(content + 4) & 1u);
        int32_t n = self->password_needed ? password_length : 0;
        ret = fen_dnn_boxDeriveKey(self->env, self->key, fen_dnn_boxKeyMaterial(root.tag), content + 8, password, n);
        uint8_t check[32];
        ret |= keyCheck(self->env, check, self->key);
        if (ret == FEN_DNN_ERROR_MALLOC) break;
        ret = FEN_DNN_ERROR_IO;
        if (memcmp(check, content + 24, 32) != 0) break;
        self->secret = 1;
        self->cipher_begin = at + box.length;
        self->cipher_end = sum_at;
      }
    }
    ret = parseTree(self, &root);
    if (FEN_DNN_IS_ERROR(ret)) break;
    // The checksum must close the root, the version open it.
    int32_t last = -1;
    for (int32_t i = self->boxes[0].first_child; i >= 0; i = self->boxes[i].next) last = i;
    if (last < 0 || self->boxes[last].position != sum_at) ret = FEN_DNN_ERROR_IO;
  } while (0);
  if (FEN_DNN_IS_ERROR(ret)) {
    dropBoxes(self);
    // Reported once: the caller gets one clear result, the log one line.
    fen_dnn_Env_logWithLevel(self->env, FEN_DNN_LOG_ERROR, "Cannot read the box file (damaged, or a wrong password).\n");
  }
  return ret;
}

int32_t fen_dnn_BoxReader_find(const fen_dnn_BoxReader *self, int32_t parent, const char *tag, int32_t after) {
  if (parent < 0 || parent >= self->count || !tag) return -1;
  int32_t i = self->boxes[parent].first_child;
  if (after >= 0) {
    if (after >= self->count || self->boxes[after].parent != parent) return -1;
    i = self->boxes[after].next;
  }
  for (; i >= 0; i = self->boxes[i].next) {
    if (!strcmp(self->boxes[i].tag, tag)) return i;
  }
  return -1;
}

int64_t fen_dnn_BoxReader_contentLength(const fen_dnn_BoxReader *self, int32_t index) {
  if (index < 0 || index >= self->count) return -1;
  return self->boxes[index].length - FEN_DNN_BOX_HEADER_SIZE;
}

fen_dnn_Result fen_dnn_BoxReader_read(fen_dnn_BoxReader *self, int32_t index, int64_t offset, void *destination,
                                      int64_t length) {
  int64_t n = fen_dnn_BoxReader_contentLength(self, index);
  if (n < 0 || offset < 0 || length < 0 || offset > n || length > n - offset || (length > 0 && !destination)) {
    return FEN_DNN_ERROR_PARAM;
  }
  return readAt(self, self->boxes[index].position + FEN_DNN_BOX_HEADER_SIZE + offset, destination, length);
}

fen_dnn_Result fen_dnn_BoxReader_readText(fen_dnn_BoxReader *self, int32_t index, fen_dnn_String *text) {
  int64_t n = fen_dnn_BoxReader_contentLength(self, index);
  if (n < 0 || !text) return FEN_DNN_ERROR_PARAM;
  if (n > INT32_MAX - 1) return FEN_DNN_ERROR_IO;
  char *bytes = (char *)fen_dnn_Env_malloc(self->env, n + 1);
  FEN_DNN_CHECK_RETURN(self->env, !bytes, FEN_DNN_ERROR_MALLOC);
  fen_dnn_Result ret = fen_dnn_BoxReader_read(self, index, 0, bytes, n);
  if (!FEN_DNN_IS_ERROR(ret) && memchr(bytes, 0, (size_t)n)) ret = FEN_DNN_ERROR_IO;
  if (!FEN_DNN_IS_ERROR(ret)) ret = fen_dnn_String_setN(text, bytes, (int32_t)n);
  fen_dnn_Env_free(self->env, bytes);
  return ret;
}

// ---- copying ----

namespace {

// Copies box index and its subtree into the writer's innermost open container.
fen_dnn_Result copyBox(fen_dnn_BoxReader *r, int32_t index, fen_dnn_BoxWriter *w) {
  const fen_dnn_Box &b = r->boxes[index];
  if (b.kind == FEN_DNN_BOX_CONTAINER) {
    fen_dnn_Result ret = fen_dnn_BoxWriter_open(w, b.tag);
    for (int32_t c = b.first_child; c >= 0 && !FEN_DNN_IS_ERROR(ret); c = r->boxes[c].next) ret = copyBox(r, c, w);
    return FEN_DNN_IS_ERROR(ret) ? ret : fen_dnn_BoxWriter_close(w);
  }
  // The content goes straight into the writer's bytes, so a large weight is
  // not held twice.
  fen_dnn_Result ret = writerHeader(w, b.tag, (uint64_t)b.length, FEN_DNN_BOX_LEAF);
  if (FEN_DNN_IS_ERROR(ret)) return ret;
  int64_t at = w->bytes.length;
  ret = fen_dnn_ByteArray_resize(&w->bytes, at + b.length - FEN_DNN_BOX_HEADER_SIZE);
  if (!FEN_DNN_IS_ERROR(ret)) {
    ret = readAt(r, b.position + FEN_DNN_BOX_HEADER_SIZE, w->bytes.data + at, b.length - FEN_DNN_BOX_HEADER_SIZE);
  }
  if (FEN_DNN_IS_ERROR(ret)) writerFail(w, ret);
  return ret;
}

}  // namespace

fen_dnn_Result fen_dnn_BoxReader_copyTo(fen_dnn_BoxReader *self, fen_dnn_BoxWriter *writer) {
  if (!self || !writer || self->count < 1 || writer->depth < 1) return FEN_DNN_ERROR_PARAM;
  if (writer->failed) return writer->failed;
  // An opened file starts with its version leaf, then its secret leaf when
  // enciphered, and ends with its checksum: the writer makes its own.
  int32_t skip = self->secret ? 2 : 1;
  fen_dnn_Result ret = FEN_DNN_OK;
  for (int32_t c = self->boxes[0].first_child; c >= 0 && self->boxes[c].next >= 0 && !FEN_DNN_IS_ERROR(ret);
       c = self->boxes[c].next) {
    if (skip > 0) {
      --skip;
      continue;
    }
    ret = copyBox(self, c, writer);
  }
  return ret;
}
