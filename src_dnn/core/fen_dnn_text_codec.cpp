#include <string.h>

#include "fen_dnn_byte_array.h"
#include "fen_dnn_env.h"

namespace {

constexpr int32_t kStageSize = 4096;
const char kHexDigits[] = "0123456789ABCDEF";
const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Collects output in a 4097-byte heap block and appends it to the String
// each time 4096 bytes are staged. An input inside the String's own buffer
// (or ending just in front of it) is copied out first.
class Stager {
 public:
  Stager(fen_dnn_String *s, const void *input, int64_t n) : s_(s) {
    stage_ = (char *)fen_dnn_Env_malloc(s->env, kStageSize + 1);
    input_ = (const uint8_t *)input;
    // n + 1: a text's NUL counts too; bytes are only compared, never read.
    if (fen_dnn_String_ownsBytes(s, input, n + 1)) {
      copy_ = (uint8_t *)fen_dnn_Env_malloc(s->env, n + 1);
      if (copy_) {
        memcpy(copy_, input, (size_t)n);
        copy_[n] = 0;
      }
      input_ = copy_;
    }
    ok_ = stage_ && input_;
  }
  ~Stager() {
    fen_dnn_Env_free(s_->env, stage_);
    fen_dnn_Env_free(s_->env, copy_);
  }
  bool ok() const { return ok_; }
  const uint8_t *input() const { return input_; }
  void put(char c) {
    stage_[used_++] = c;
    if (used_ == kStageSize) flush();
  }
  fen_dnn_Result finish() {
    flush();
    return ret_ | (ok_ ? FEN_DNN_OK : FEN_DNN_ERROR_MALLOC);
  }

 private:
  void flush() {
    if (used_ == 0) return;
    stage_[used_] = '\0';
    ret_ |= fen_dnn_String_insert(s_, fen_dnn_String_getLength(s_), stage_, used_);
    used_ = 0;
  }
  fen_dnn_String *s_;
  char *stage_ = nullptr;
  uint8_t *copy_ = nullptr;
  const uint8_t *input_ = nullptr;
  int32_t used_ = 0;
  bool ok_ = false;
  fen_dnn_Result ret_ = FEN_DNN_OK;
};

int hexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends, then erases the String's old text in front.
template <class Append>
fen_dnn_Result replaceBy(fen_dnn_String *self, Append append) {
  int32_t old = fen_dnn_String_getLength(self);
  fen_dnn_Result ret = append();
  return ret | fen_dnn_String_erase(self, 0, old);
}

}  // namespace

fen_dnn_Result fen_dnn_String_appendPercentEnc(fen_dnn_String *self, const char *text, const char *set) {
  if (!text || !text[0]) return FEN_DNN_OK;
  const char *escaped = set ? set : " \"%#<>`{}";
  int64_t n = (int64_t)strlen(text);
  Stager out(self, text, n);
  if (!out.ok()) return out.finish();
  for (const uint8_t *p = out.input(); *p; ++p) {
    if (*p < 0x20 || *p > 0x7E || strchr(escaped, *p)) {
      out.put('%');
      out.put(kHexDigits[*p >> 4]);
      out.put(kHexDigits[*p & 15]);
    } else {
      out.put((char)*p);
    }
  }
  return out.finish();
}

fen_dnn_Result fen_dnn_String_appendPercentDec(fen_dnn_String *self, const char *text) {
  if (!text || !text[0]) return FEN_DNN_OK;
  int64_t n = (int64_t)strlen(text);
  Stager out(self, text, n);
  if (!out.ok()) return out.finish();
  for (const uint8_t *p = out.input(); *p; ++p) {
    int hi = p[0] == '%' ? hexValue(p[1]) : -1;
    int lo = hi >= 0 ? hexValue(p[2]) : -1;
    if (lo >= 0) {
      out.put((char)(hi * 16 + lo));
      p += 2;
    } else {
      out.put((char)*p);
    }
  }
  return out.finish();
}

fen_dnn_Result fen_dnn_String_setPercentEnc(fen_dnn_String *self, const char *text, const char *set) {
  return replaceBy(self, [&] { return fen_dnn_String_appendPercentEnc(self, text, set); });
}

fen_dnn_Result fen_dnn_String_setPercentDec(fen_dnn_String *self, const char *text) {
  return replaceBy(self, [&] { return fen_dnn_String_appendPercentDec(self, text); });
}

fen_dnn_Result fen_dnn_String_appendBase64Enc(fen_dnn_String *self, const void *bytes, int64_t n, fen_dnn_Bool wrap) {
  if (n <= 0 || !bytes) return FEN_DNN_OK;
  Stager out(self, bytes, n);
  if (!out.ok()) return out.finish();
  const uint8_t *p = out.input();
  int32_t line = 0;
  for (int64_t i = 0; i < n; i += 3) {
    int64_t left = n - i;
    uint32_t v = (uint32_t)p[i] << 16 | (left > 1 ? (uint32_t)p[i + 1] << 8 : 0) | (left > 2 ? p[i + 2] : 0);
    out.put(kBase64[v >> 18]);
    out.put(kBase64[(v >> 12) & 63]);
    out.put(left > 1 ? kBase64[(v >> 6) & 63] : '=');
    out.put(left > 2 ? kBase64[v & 63] : '=');
    line += 4;
    if (wrap && line == 76) {
      out.put('\r');
      out.put('\n');
      line = 0;
    }
  }
  return out.finish();
}

fen_dnn_Result fen_dnn_String_setBase64Enc(fen_dnn_String *self, const void *bytes, int64_t n, fen_dnn_Bool wrap) {
  return replaceBy(self, [&] { return fen_dnn_String_appendBase64Enc(self, bytes, n, wrap); });
}
