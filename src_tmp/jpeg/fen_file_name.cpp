// File names and the working directory.
#include "jpeg/fen_file_name.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "fen_check.h"

namespace {

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Keeps the count bytes of s's text from offset.
void keep(fen_String *s, size_t offset, size_t count) {
  memmove(s->text, s->text + offset, count);
  s->text[count] = '\0';
}

// Normalises text into s and hands the result to cut(s, length, last "/",
// last "."), positions being -1 when absent.
template <typename Cut>
fen_Result namePart(fen_String *s, const char *text, Cut cut) {
  fen_Result ret = FEN_OK;
  FEN_CHECK(ret, fen_FileName_normalize(s, text), L_end);
  {
    const char *slash = strrchr(s->text, '/');
    const char *dot = strrchr(s->text, '.');
    const ptrdiff_t len = ptrdiff_t(strlen(s->text));
    cut(s, len, slash != nullptr ? slash - s->text : -1, dot != nullptr ? dot - s->text : -1);
  }
L_end:
  return ret;
}

}  // namespace

extern "C" {

fen_Int32 fen_FileName_isNormalized(const char *) { return 1; }

fen_Result fen_FileName_normalize(fen_String *s, const char *text) { return fen_String_set(s, text); }

fen_Result fen_FileName_safe_normalize(fen_String *s, const char *text) { return fen_FileName_normalize(s, text); }

fen_Result fen_FileName_toSystemPath(fen_String *s, const char *text) { return fen_FileName_normalize(s, text); }

fen_Result fen_FileName_safe_toSystemPath(fen_String *s, const char *text) {
  return fen_FileName_safe_normalize(s, text);
}

fen_Int32 fen_FileName_isAbs(const char *text) {
  if (text == nullptr) return 0;
  if (text[0] == '/') return 1;
  return isLetter(text[0]) && text[1] == ':' ? 1 : 0;
}

fen_Int32 fen_FileName_isRoot(const char *text, fen_Env *env) {
  fen_String s;
  fen_construct_String(&s, env);
  fen_Int32 root = 0;
  if (!FEN_IS_ERROR(fen_FileName_normalize(&s, text))) {
    const char *t = s.text;
    const size_t len = strlen(t);
    root = (len == 1 && t[0] == '/') || (len == 2 && isLetter(t[0]) && t[1] == ':') ||
           (len == 3 && isLetter(t[0]) && t[1] == ':' && t[2] == '/');
  }
  fen_destruct_String(&s);
  return root;
}

fen_Result fen_FileName_dir(fen_String *s, const char *text) {
  return namePart(s, text, [](fen_String *t, ptrdiff_t, ptrdiff_t slash, ptrdiff_t) {
    keep(t, 0, slash >= 0 ? size_t(slash) : 0);
  });
}

fen_Result fen_FileName_notdir(fen_String *s, const char *text) {
  return namePart(s, text, [](fen_String *t, ptrdiff_t len, ptrdiff_t slash, ptrdiff_t) {
    keep(t, size_t(slash + 1), size_t(len - slash - 1));
  });
}

fen_Result fen_FileName_base(fen_String *s, const char *text) {
  return namePart(s, text, [](fen_String *t, ptrdiff_t, ptrdiff_t slash, ptrdiff_t dot) {
    if (dot > slash) keep(t, 0, size_t(dot));
  });
}

fen_Result fen_FileName_ext(fen_String *s, const char *text) {
  return namePart(s, text, [](fen_String *t, ptrdiff_t len, ptrdiff_t slash, ptrdiff_t dot) {
    if (dot > slash)
      keep(t, size_t(dot + 1), size_t(len - dot - 1));
    else
      keep(t, 0, 0);
  });
}

fen_Result fen_FileName_getCWD(fen_String *s) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(s != nullptr, FEN_ERROR_PARAM);
  for (fen_Int32 capacity = 256;; capacity *= 2) {
    FEN_CHECK(ret, fen_String_init(s, nullptr, capacity), L_end);
    if (getcwd(s->text, size_t(capacity)) != nullptr) break;
    // Only a directory longer than the buffer is worth a larger one.
    if (errno != ERANGE) {
      s->text[0] = '\0';
      FEN_CHECK_COND(ret, false, FEN_ERROR_STATE, L_end);
    }
    FEN_CHECK_COND(ret, capacity <= INT32_MAX / 2, FEN_ERROR_MALLOC, L_end);
  }
  FEN_CHECK(ret, fen_FileName_normalize(s, s->text), L_end);
L_end:
  return ret;
}

fen_Result fen_FileName_setCWD(const char *text, fen_Env *env) {
  fen_Result ret = FEN_OK;
  fen_String s;
  FEN_REQUIRE(text != nullptr, FEN_ERROR_PARAM);
  fen_construct_String(&s, env);
  FEN_CHECK(ret, fen_FileName_toSystemPath(&s, text), L_end);
  FEN_CHECK_COND(ret, chdir(s.text) == 0, FEN_ERROR_STATE, L_end);
L_end:
  ret |= fen_destruct_String(&s);
  return ret;
}

}  // extern "C"
