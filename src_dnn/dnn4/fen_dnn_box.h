// The box container of the engine's model files (networks, recipes,
// quantisation ranges, profiles and binary libraries).
//
// A file is one root container box holding a version leaf, an optional
// "secret" leaf after which every box is enciphered (AES-256 counter mode
// under a key derived from a per-file nonce, the format's key material and
// an optional password), the payload boxes and a final XXH64 checksum leaf.
// The byte layout is written down in docs/dnn-model-format.md.
//
// fen_dnn_BoxWriter builds a file in memory and writes it out whole;
// fen_dnn_BoxReader checks a file (checksum, version, key) before it
// parses its tree, and reads box contents on demand, so weights can be
// loaded lazily. A damaged file, a wrong or missing password and every
// structural fault give FEN_DNN_ERROR_IO, never deciphered garbage.
#pragma once

#include "fen_dnn_byte_array.h"
#include "fen_dnn_crypto_stream.h"
#include "fen_dnn_stream.h"
#include "fen_dnn_types.h"

FEN_DNN_EXTERN_C_BEGIN

#define FEN_DNN_BOX_HEADER_SIZE 24
#define FEN_DNN_BOX_TAG_SIZE 8
#define FEN_DNN_BOX_LEAF 0
#define FEN_DNN_BOX_CONTAINER 1
// The format version written, and the highest "lowest reader version" read.
#define FEN_DNN_BOX_VERSION 1
// Levels of a tree, the root being the first.
#define FEN_DNN_BOX_MAX_DEPTH 16
#define FEN_DNN_BOX_MAX_COUNT 1000000
#define FEN_DNN_BOX_SECRET_SIZE 56
#define FEN_DNN_BOX_NONCE_SIZE 16

// Fixed key material of each format, one constant per value; stored files
// depend on them.
FEN_DNN_API extern const char fen_dnn_boxKeyMaterialDnn[];
FEN_DNN_API extern const char fen_dnn_boxKeyMaterialRecipe[];
FEN_DNN_API extern const char fen_dnn_boxKeyMaterialRanges[];
FEN_DNN_API extern const char fen_dnn_boxKeyMaterialProfile[];
FEN_DNN_API extern const char fen_dnn_boxKeyMaterialBinlib[];
// The key material of a root tag ("dnn", "recipe", "ranges", "profile",
// "binlib"), or NULL for another tag.
FEN_DNN_API const char *fen_dnn_boxKeyMaterial(const char *root_tag);

// 1 when tag has 1 to 8 characters of a-z, 0-9 and '_', else 0.
FEN_DNN_API fen_dnn_Bool fen_dnn_boxIsTag(const char *tag);

// key = SHA-256(material || nonce || u32 password length || password);
// FEN_DNN_ERROR_PARAM for NULL material or nonce, a negative length or a
// positive length without password; FEN_DNN_ERROR_MALLOC from the hash.
FEN_DNN_API fen_dnn_Result fen_dnn_boxDeriveKey(fen_dnn_Env *env, uint8_t key[32], const char *material,
                                               const uint8_t nonce[FEN_DNN_BOX_NONCE_SIZE], const char *password,
                                               int32_t password_length);

typedef struct fen_dnn_BoxWriter {
  fen_dnn_ByteArray bytes;             // the file so far, root first
  int64_t open[FEN_DNN_BOX_MAX_DEPTH]; // header positions of the open containers
  int32_t depth;                       // open containers, the root included
  int64_t secret_end;                  // 0 without a "secret" leaf
  fen_dnn_Result failed;               // first failure, reported again by finish
  fen_dnn_Env *env;
} fen_dnn_BoxWriter;

FEN_DNN_API fen_dnn_Result fen_dnn_construct_BoxWriter(fen_dnn_BoxWriter *self, fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_BoxWriter_cleanup(fen_dnn_BoxWriter *self);
// Starts a file: the root container and its version leaf, then, when
// secret, the "secret" leaf whose values finish fills in. Drops anything
// begun before. FEN_DNN_ERROR_PARAM for a bad tag.
FEN_DNN_API fen_dnn_Result fen_dnn_BoxWriter_begin(fen_dnn_BoxWriter *self, const char *root_tag, fen_dnn_Bool secret);
// Opens a container inside the innermost open one; FEN_DNN_ERROR_PARAM for
// a bad tag, FEN_DNN_ERROR_STATE without a file begun or when the new
// container would sit on the sixteenth level (its children on a seventeenth).
FEN_DNN_API fen_dnn_Result fen_dnn_BoxWriter_open(fen_dnn_BoxWriter *self, const char *tag);
// Closes the innermost container (not the root): FEN_DNN_ERROR_STATE.
FEN_DNN_API fen_dnn_Result fen_dnn_BoxWriter_close(fen_dnn_BoxWriter *self);
// A leaf of length bytes (bytes may be NULL for length 0).
FEN_DNN_API fen_dnn_Result fen_dnn_BoxWriter_leaf(fen_dnn_BoxWriter *self, const char *tag, const void *bytes,
                                                 int64_t length);
// A leaf holding a text (NULL: the empty text).
FEN_DNN_API fen_dnn_Result fen_dnn_BoxWriter_text(fen_dnn_BoxWriter *self, const char *tag, const char *text);
// Closes every container, fills the secret leaf (nonce: 16 given bytes, or
// NULL for fresh random ones; a password of password_length bytes or NULL),
// enciphers, appends the checksum and writes the file at out's write
// position. The writer is empty afterwards. FEN_DNN_ERROR_STATE without a
// file begun, FEN_DNN_ERROR_PARAM for a password on a plain file or a bad
// length, the first failure of a build step, or the stream's failure.
FEN_DNN_API fen_dnn_Result fen_dnn_BoxWriter_finish(fen_dnn_BoxWriter *self, fen_dnn_OStream *out,
                                                   const char *password, int32_t password_length,
                                                   const uint8_t *nonce);

typedef struct fen_dnn_Box {
  char tag[FEN_DNN_BOX_TAG_SIZE + 1];  // zero-terminated
  int32_t kind;                        // FEN_DNN_BOX_LEAF or FEN_DNN_BOX_CONTAINER
  int32_t parent;                      // index, -1 for the root
  int32_t first_child;                 // index, -1 when none
  int32_t next;                        // next sibling's index, -1 when last
  int32_t depth;                       // 0 for the root
  int64_t position;                    // of the header, from the root's first byte
  int64_t length;                      // whole box
} fen_dnn_Box;

typedef struct fen_dnn_BoxReader {
  fen_dnn_IStream window;              // the file's bytes, position 0 at the root
  fen_dnn_IStream *source;             // borrowed
  int64_t base;                        // source position of the root
  int64_t size;                        // root length once opened
  fen_dnn_IStreamCrypto crypto;
  int32_t secret;                      // 1 for an enciphered file
  int32_t password_needed;             // the secret leaf's flag bit 0
  int64_t cipher_begin, cipher_end;    // enciphered range
  uint8_t key[32];
  fen_dnn_Box *boxes;                  // in file order; 0 is the root
  int32_t count, capacity;
  fen_dnn_Env *env;
} fen_dnn_BoxReader;

FEN_DNN_API fen_dnn_Result fen_dnn_construct_BoxReader(fen_dnn_BoxReader *self, fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_BoxReader_cleanup(fen_dnn_BoxReader *self);
// Reads the file starting at source's read position: checks the root tag
// (root_tag NULL: any known format), the checksum, the version and, for a
// secret file, the key made from password (NULL or password_length 0: none),
// then parses the tree. The source must stay open while boxes are read.
// FEN_DNN_ERROR_IO for every fault of the file and a wrong or missing
// password; FEN_DNN_ERROR_PARAM for NULL source or a negative length;
// FEN_DNN_ERROR_MALLOC. On failure the reader holds no boxes.
FEN_DNN_API fen_dnn_Result fen_dnn_BoxReader_open(fen_dnn_BoxReader *self, fen_dnn_IStream *source,
                                                 const char *root_tag, const char *password,
                                                 int32_t password_length);
// The index of the first child of parent with tag after the child index
// after (-1: from the first child), or -1.
FEN_DNN_API int32_t fen_dnn_BoxReader_find(const fen_dnn_BoxReader *self, int32_t parent, const char *tag,
                                          int32_t after);
// Content length of box index, -1 for a bad index.
FEN_DNN_API int64_t fen_dnn_BoxReader_contentLength(const fen_dnn_BoxReader *self, int32_t index);
// Reads length content bytes of box index from offset (deciphered);
// FEN_DNN_ERROR_PARAM outside the box, FEN_DNN_ERROR_IO when the source fails.
FEN_DNN_API fen_dnn_Result fen_dnn_BoxReader_read(fen_dnn_BoxReader *self, int32_t index, int64_t offset,
                                                 void *destination, int64_t length);
// The whole content of a leaf as a zero-terminated text in text (replaced);
// FEN_DNN_ERROR_IO for a text with a zero byte.
FEN_DNN_API fen_dnn_Result fen_dnn_BoxReader_readText(fen_dnn_BoxReader *self, int32_t index, fen_dnn_String *text);
// Copies the payload of the open file (every box under the root but its
// version, secret and checksum leaves: same tags, same order, leaf contents
// deciphered) into the innermost open container of writer, which the
// caller has begun and finishes. FEN_DNN_ERROR_PARAM for a reader without
// a file or a writer without one begun; FEN_DNN_ERROR_STATE for a container
// deeper than the writer allows; FEN_DNN_ERROR_IO when a read fails;
// FEN_DNN_ERROR_MALLOC. A failure is also kept by the writer, whose finish
// then reports it and writes nothing.
FEN_DNN_API fen_dnn_Result fen_dnn_BoxReader_copyTo(fen_dnn_BoxReader *self, fen_dnn_BoxWriter *writer);

FEN_DNN_EXTERN_C_END
