// Helpers shared by the JSON reader and the event parser.
#pragma once

#include <stdarg.h>
#include <string.h>

#include "fen_dnn_byte_array.h"
#include "fen_dnn_env.h"
#include "fen_dnn_string.h"

namespace fen_dnn_json_detail {

inline void readerLog(fen_dnn_Env *env, int line, const char *format, ...) __attribute__((format(printf, 3, 4)));
inline void readerLog(fen_dnn_Env *env, int line, const char *format, ...) {
  fen_dnn_Env_beginLog(env, FEN_DNN_LOG_ERROR, nullptr, "fen_dnn_json_reader", line);
  va_list args;
  va_start(args, format);
  fen_dnn_Env_vendLog(env, format, args);
  va_end(args);
}

inline fen_dnn_Result appendChar(fen_dnn_String *s, char c) {
  char text[2] = {c, '\0'};
  return fen_dnn_String_insert(s, fen_dnn_String_getLength(s), text, 1);
}

inline int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads \uXXXX at s: 0 with the unit, or the failure already logged.
// kBadDigit also stands for a lead surrogate whose partner is no trail.
enum class UnitResult { kOk, kShort, kBadDigit };
inline UnitResult readUnit(const char *s, const char *send, uint32_t *unit) {
  if (send < s + 6 || s[0] != '\\' || s[1] != 'u') return UnitResult::kShort;
  uint32_t v = 0;
  for (int i = 2; i < 6; ++i) {
    int d = hexDigit(s[i]);
    if (d < 0) return UnitResult::kBadDigit;
    v = v << 4 | (uint32_t)d;
  }
  *unit = v;
  return UnitResult::kOk;
}

// Unescapes raw into out. quiet: a bad escape just ends the string (the
// event parser); else it is logged. A backslash before a single quote is
// an escape the reader knows.
inline fen_dnn_Result unescape(fen_dnn_Env *env, const char *s, const char *send, fen_dnn_String *out, bool quiet) {
  fen_dnn_Result ret = FEN_DNN_OK;
  while (s < send && !FEN_DNN_IS_ERROR(ret)) {
    if (*s != '\\') {
      ret |= appendChar(out, *s++);
      continue;
    }
    if (s + 1 >= send) break;
    char e = s[1];
    const char *simple = strchr("\"'/\\bfnrt", e);
    if (e && simple && !(quiet && e == '\'')) {
      static const char kValues[] = "\"'/\\\b\f\n\r\t";
      ret |= appendChar(out, kValues[simple - "\"'/\\bfnrt"]);
      s += 2;
      continue;
    }
    if (e != 'u') {
      if (!quiet) readerLog(env, __LINE__, "Unknown escape '\\%c'.\n", e);
      break;
    }
    uint32_t unit = 0, low = 0;
    UnitResult r = readUnit(s, send, &unit);
    if (r == UnitResult::kOk && unit >= 0xD800 && unit <= 0xDBFF) {
      r = readUnit(s + 6, send, &low);
      // A lead unit pairs only with a trail unit; anything else would make
      // one wrong character of the two.
      if (r == UnitResult::kOk && (low < 0xDC00 || low > 0xDFFF)) r = UnitResult::kBadDigit;
      if (r == UnitResult::kOk) {
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        s += 6;
      }
    }
    if (r != UnitResult::kOk) {
      if (!quiet && r == UnitResult::kBadDigit) readerLog(env, __LINE__, "Invalid utf16 expression.\n");
      if (!quiet && r == UnitResult::kShort) {
        readerLog(env, __LINE__, "'%s' causes '%s'.\n", "send<s+6 || s[0]!='\\\\' || s[1]!='u'",
                  "return FEN_DNN_ERROR_PARAM");
      }
      break;
    }
    uint8_t bytes[8];
    int32_t n = fen_dnn_utf8From32(bytes, unit);
    for (int32_t i = 0; i < n; ++i) ret |= appendChar(out, (char)bytes[i]);
    // A code point 0 has no place in a text: it ends the string.
    if (unit == 0) break;
    s += 6;
  }
  return ret;
}

}  // namespace fen_dnn_json_detail
