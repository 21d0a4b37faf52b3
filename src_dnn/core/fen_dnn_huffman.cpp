#include "fen_dnn_huffman.h"

#include <string.h>

#include "fen_dnn_env.h"

namespace {

constexpr int32_t kTableEntries = FEN_DNN_HUFFMAN_LOOKUP_SIZE + FEN_DNN_HUFFMAN_SYMBOL_SLOTS;
constexpr int32_t kEncEntries = 512;
constexpr int32_t kEncScratchBytes = 16384;

int32_t symbolCount(const uint8_t counts[16]) {
  int32_t n = 0;
  for (int32_t i = 0; i < 16; ++i) n += counts[i];
  return n;
}

void clearDecFields(fen_dnn_HuffmanDec *self) {
  self->next_slot = 0;
  memset(self->first_slot, 0, sizeof(self->first_slot));
  memset(self->end_code, 0, sizeof(self->end_code));
}

// The lookup part for codes of 1 to 9 bits; false when a code does not fit
// its length (the build stops there).
bool buildLookup(int32_t *table, const uint8_t counts[16], const uint8_t *values) {
  uint32_t code = 0;
  int32_t k = 0;
  for (int32_t len = 1; len <= FEN_DNN_HUFFMAN_LOOKUP_BITS; ++len, code <<= 1) {
    for (int32_t i = 0; i < counts[len - 1]; ++i, ++k, ++code) {
      if (code > (1u << len) - 1u) return false;
      int32_t shift = FEN_DNN_HUFFMAN_LOOKUP_BITS - len;
      int32_t entry = len | (int32_t)values[k] << 8;
      for (uint32_t e = code << shift; e < (code + 1) << shift; ++e) table[e] = entry;
    }
  }
  return true;
}

// The symbols of every code in code order, with the first slot and the end
// code of each length.
void buildSlots(fen_dnn_HuffmanDec *self, const uint8_t counts[16], const uint8_t *values) {
  uint32_t code = 0;
  int32_t k = 0;
  self->next_slot = FEN_DNN_HUFFMAN_LOOKUP_SIZE;
  for (int32_t len = 1; len <= 16; ++len) {
    self->first_slot[len] = self->next_slot;
    for (int32_t i = 0; i < counts[len - 1]; ++i) {
      if (code > (1u << len) - 1u) {
        self->end_code[len] = (int32_t)code;
        return;
      }
      self->table[self->next_slot++] = values[k++];
      ++code;
    }
    self->end_code[len] = (int32_t)code;
    code <<= 1;
  }
  self->end_code[0] = 0;
}

}  // namespace

fen_dnn_Result fen_dnn_construct_HuffmanDec(fen_dnn_HuffmanDec *self, fen_dnn_Env *env) {
  clearDecFields(self);
  self->table = nullptr;
  self->env = env;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_HuffmanDec_init(fen_dnn_HuffmanDec *self) {
  fen_dnn_Result ret = fen_dnn_HuffmanDec_cleanup(self);
  self->table = (int32_t *)fen_dnn_Env_malloc(self->env, kTableEntries * (int64_t)sizeof(int32_t));
  if (!self->table) return ret | FEN_DNN_ERROR_MALLOC;
  memset(self->table, 0, kTableEntries * sizeof(int32_t));
  return ret;
}

fen_dnn_Result fen_dnn_HuffmanDec_cleanup(fen_dnn_HuffmanDec *self) {
  clearDecFields(self);
  fen_dnn_Result ret = fen_dnn_Env_free(self->env, self->table);
  self->table = nullptr;
  return ret;
}

fen_dnn_Result fen_dnn_HuffmanDec_initWithHuffmanDec(fen_dnn_HuffmanDec *self, const fen_dnn_HuffmanDec *source) {
  if (self == source) return FEN_DNN_OK;
  fen_dnn_Result ret = fen_dnn_HuffmanDec_init(self);
  if (FEN_DNN_IS_ERROR(ret)) return ret;
  self->next_slot = source->next_slot;
  memcpy(self->first_slot, source->first_slot, sizeof(self->first_slot));
  memcpy(self->end_code, source->end_code, sizeof(self->end_code));
  if (source->table) memcpy(self->table, source->table, kTableEntries * sizeof(int32_t));
  return ret;
}

fen_dnn_Result fen_dnn_HuffmanDec_setHuffmanTable(fen_dnn_HuffmanDec *self, const uint8_t counts[16],
                                                 const uint8_t *values) {
  // More symbols than slots would write past the table.
  if (symbolCount(counts) > FEN_DNN_HUFFMAN_SYMBOL_SLOTS) return FEN_DNN_ERROR_PARAM;
  if (!self->table) {
    fen_dnn_Result ret = fen_dnn_HuffmanDec_init(self);
    if (FEN_DNN_IS_ERROR(ret)) return ret;
  }
  clearDecFields(self);
  memset(self->table, 0, kTableEntries * sizeof(int32_t));
  if (buildLookup(self->table, counts, values)) {
    buildSlots(self, counts, values);
  } else {
    self->next_slot = FEN_DNN_HUFFMAN_LOOKUP_SIZE;
  }
  return FEN_DNN_OK;
}

int32_t fen_dnn_HuffmanDec_decodeSymbol(fen_dnn_HuffmanDec *self, fen_dnn_IBitStream *bits) {
  if (!self->table) return -1;
  if (bits->count < 16) {
    fen_dnn_IStream *s = bits->stream;
    if (bits->count <= 8 && s && s->data_end - s->read >= 4 && s->read[0] != 0xFF && s->read[1] != 0xFF &&
        s->read[2] != 0xFF) {
      // Three plain bytes at once.
      bits->buffer = bits->buffer << 24 | (uint32_t)s->read[0] << 16 | (uint32_t)s->read[1] << 8 | s->read[2];
      bits->mask = bits->mask << 24 | 0xFFFFFFu;
      bits->count += 24;
      bits->spans = (bits->spans << 6 | 0x15u) & 0xFFu;  // three plain bytes
      s->read += 3;
    } else {
      fen_dnn_IBitStream_fillCode(bits);
    }
  }
  int32_t n = bits->count < 16 ? bits->count : 16;
  if (n < 10) return -1;
  for (int32_t len = 10; len <= n; ++len) {
    int32_t v = (int32_t)((bits->buffer >> (bits->count - len)) & ((1u << len) - 1u));
    if (v >= self->end_code[len]) continue;
    // A value below the first code of this length belongs to a shorter
    // code: the caller should have read it from the lookup part.
    int32_t slot = self->first_slot[len] + v - 2 * self->end_code[len - 1];
    if (slot < FEN_DNN_HUFFMAN_LOOKUP_SIZE || slot >= self->next_slot) return -1;
    bits->mask >>= len;
    bits->count -= len;
    bits->buffer &= bits->mask;
    return self->table[slot];
  }
  return -1;
}

fen_dnn_Result fen_dnn_construct_HuffmanEnc(fen_dnn_HuffmanEnc *self, fen_dnn_Env *env) {
  self->entries = nullptr;
  self->order = nullptr;
  self->coded_num = 0;
  self->scratch = nullptr;
  self->env = env;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_HuffmanEnc_cleanup(fen_dnn_HuffmanEnc *self) {
  fen_dnn_Result ret = fen_dnn_Env_free(self->env, self->entries);
  ret |= fen_dnn_Env_free(self->env, self->order);
  ret |= fen_dnn_Env_free(self->env, self->scratch);
  self->entries = nullptr;
  self->order = nullptr;
  self->scratch = nullptr;
  self->coded_num = 0;
  return ret;
}

fen_dnn_Result fen_dnn_HuffmanEnc_init(fen_dnn_HuffmanEnc *self) {
  fen_dnn_Result ret = fen_dnn_HuffmanEnc_cleanup(self);
  self->entries = (fen_dnn_HuffmanEncEntry *)fen_dnn_Env_malloc(self->env, kEncEntries * (int64_t)sizeof(fen_dnn_HuffmanEncEntry));
  self->order = (fen_dnn_HuffmanEncEntry **)fen_dnn_Env_malloc(self->env, kEncEntries * (int64_t)sizeof(void *));
  self->scratch = (uint8_t *)fen_dnn_Env_malloc(self->env, kEncScratchBytes);
  if (!self->entries || !self->order || !self->scratch) return ret | fen_dnn_HuffmanEnc_cleanup(self) | FEN_DNN_ERROR_MALLOC;
  memset(self->entries, 0, kEncEntries * sizeof(fen_dnn_HuffmanEncEntry));
  memset(self->order, 0, kEncEntries * sizeof(void *));
  memset(self->scratch, 0, kEncScratchBytes);
  return ret;
}

fen_dnn_Result fen_dnn_HuffmanEnc_clear(fen_dnn_HuffmanEnc *self) {
  if (!self->entries) return fen_dnn_HuffmanEnc_init(self);
  memset(self->entries, 0, kEncEntries * sizeof(fen_dnn_HuffmanEncEntry));
  memset(self->order, 0, kEncEntries * sizeof(void *));
  self->coded_num = 0;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_HuffmanEnc_setHuffmanTable(fen_dnn_HuffmanEnc *self, const uint8_t counts[16],
                                                 const uint8_t *values) {
  if (symbolCount(counts) > FEN_DNN_HUFFMAN_SYMBOL_SLOTS) return FEN_DNN_ERROR_PARAM;
  if (!self->entries) {
    fen_dnn_Result ret = fen_dnn_HuffmanEnc_init(self);
    if (FEN_DNN_IS_ERROR(ret)) return ret;
  }
  for (int32_t s = 0; s < 256; ++s) self->entries[s].length = 0;
  int32_t k = 0;
  for (int32_t len = 1; len <= 16; ++len) {
    for (int32_t i = 0; i < counts[len - 1]; ++i) self->entries[values[k++]].length = len;
  }
  // Counting sort over the lengths; ascending symbol values within one.
  int32_t *start = (int32_t *)self->scratch;
  memset(start, 0, 18 * sizeof(int32_t));
  for (int32_t s = 0; s < 256; ++s) start[self->entries[s].length + 1] += 1;
  for (int32_t len = 1; len <= 17; ++len) start[len] += start[len - 1];
  int32_t zero_num = start[1];
  for (int32_t s = 0; s < 256; ++s) {
    fen_dnn_HuffmanEncEntry *e = &self->entries[s];
    if (e->length > 0) self->order[start[e->length]++ - zero_num] = e;
  }
  self->coded_num = 256 - zero_num;
  for (int32_t i = self->coded_num; i < kEncEntries; ++i) self->order[i] = nullptr;
  uint32_t code = 0;
  int32_t len = 1;
  for (int32_t i = 0; i < self->coded_num; ++i) {
    fen_dnn_HuffmanEncEntry *e = self->order[i];
    while (len < e->length) code <<= 1, ++len;
    e->code = code++;
  }
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_HuffmanEnc_getHuffmanTable(const fen_dnn_HuffmanEnc *self, uint8_t counts[16], uint8_t *values) {
  if (!self->entries) return FEN_DNN_ERROR_STATE;
  memset(counts, 0, 16);
  for (int32_t i = 0; i < self->coded_num; ++i) {
    const fen_dnn_HuffmanEncEntry *e = self->order[i];
    counts[e->length - 1] += 1;
    values[i] = (uint8_t)(e - self->entries);
  }
  return FEN_DNN_OK;
}
