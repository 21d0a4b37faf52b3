// The bounded text buffer and its printf.
#include "vistarc4/fen_msg.h"

#include <string.h>

namespace {

enum Length { kNone, kHh, kH, kL, kLl };

struct Spec {
  bool space = false, alt = false, plus = false, left = false, zero = false;
  fen_Int32 width = 0;
  Length length = kNone;
};

// Appends n bytes when they fit with the terminating NUL.
bool put(fen_Msg *msg, const char *text, size_t n) {
  if ((size_t)(msg->p_end - msg->p_pos) < n + 1) return false;
  memcpy(msg->p_pos, text, n);
  msg->p_pos += n;
  return true;
}

// Digits of v in the base, most significant first, into buf; their count.
size_t digits(char *buf, fen_Uint64 v, unsigned base, bool upper) {
  const char *set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char rev[24];
  size_t n = 0;
  do {
    rev[n++] = set[v % base];
    v /= base;
  } while (v != 0);
  for (size_t i = 0; i < n; ++i) buf[i] = rev[n - 1 - i];
  return n;
}

// [spaces] [sign] [zeros] [prefix or text] [zeros] [digits] [spaces] as one field.
bool field(fen_Msg *msg, const Spec &s, const char *sign, const char *prefix, const char *text, size_t text_len,
           bool numeric, bool zero_fill_digits) {
  char buf[160];
  const size_t sign_len = strlen(sign), prefix_len = strlen(prefix);
  const size_t body = sign_len + prefix_len + text_len;
  const size_t width = s.width > 0 ? (size_t)s.width : 0;
  const size_t pad = width > body ? width - body : 0;
  size_t lead = 0, zeros = 0, trail = 0;
  if (zero_fill_digits)
    zeros = pad;
  else if (s.left)
    trail = pad;
  else if (s.zero && numeric)
    zeros = pad;
  else
    lead = pad;
  const size_t total = lead + body + zeros + trail;
  if ((size_t)(msg->p_end - msg->p_pos) < total + 1) return false;
  // Fields wider than the local buffer are written in pieces; the room was checked once.
  auto fill = [&](char c, size_t n) {
    memset(buf, c, n < sizeof buf ? n : sizeof buf);
    while (n > 0) {
      const size_t k = n < sizeof buf ? n : sizeof buf;
      put(msg, buf, k);
      n -= k;
    }
  };
  fill(' ', lead);
  put(msg, sign, sign_len);
  put(msg, prefix, prefix_len);
  fill('0', zeros);
  put(msg, text, text_len);
  fill(' ', trail);
  return true;
}

fen_Int64 signedArg(Length l, va_list *ap) {
  switch (l) {
    case kHh: return (fen_Int8)va_arg(*ap, int);
    case kH: return (fen_Int16)va_arg(*ap, int);
    case kL: return va_arg(*ap, long);
    case kLl: return va_arg(*ap, long long);
    default: return va_arg(*ap, int);
  }
}

fen_Uint64 unsignedArg(Length l, va_list *ap) {
  switch (l) {
    case kHh: return (fen_Uint8)va_arg(*ap, unsigned);
    case kH: return (fen_Uint16)va_arg(*ap, unsigned);
    case kL: return va_arg(*ap, unsigned long);
    case kLl: return va_arg(*ap, unsigned long long);
    default: return va_arg(*ap, unsigned);
  }
}

// One conversion at *pp (just after the '%'); advances *pp past it.
fen_Result convert(fen_Msg *msg, const char **pp, va_list *ap) {
  const char *p = *pp;
  Spec s;
  for (;; ++p) {
    if (*p == ' ') s.space = true;
    else if (*p == '#') s.alt = true;
    else if (*p == '+') s.plus = true;
    else if (*p == '-') s.left = true;
    else if (*p == '0') s.zero = true;
    else break;
  }
  if (s.left) s.zero = false;
  if (s.plus) s.space = false;
  while (*p >= '0' && *p <= '9') {
    if (s.width < 100000) s.width = s.width * 10 + (*p - '0');
    ++p;
  }
  if (*p == '.')
    for (++p; *p >= '0' && *p <= '9'; ++p) {
    }
  if (p[0] == 'h' && p[1] == 'h') s.length = kHh, p += 2;
  else if (p[0] == 'h') s.length = kH, p += 1;
  else if (p[0] == 'l' && p[1] == 'l') s.length = kLl, p += 2;
  else if (p[0] == 'l') s.length = kL, p += 1;
  const char conv = *p;
  *pp = conv != '\0' ? p + 1 : p;
  char text[24];
  bool ok;
  switch (conv) {
    case 'd':
    case 'i': {
      const fen_Int64 v = signedArg(s.length, ap);
      const fen_Uint64 mag = v < 0 ? (fen_Uint64)0 - (fen_Uint64)v : (fen_Uint64)v;
      const char *sign = v < 0 ? "-" : s.plus ? "+" : s.space ? " " : "";
      ok = field(msg, s, sign, "", text, digits(text, mag, 10, false), true, false);
      break;
    }
    case 'u':
      ok = field(msg, s, "", "", text, digits(text, unsignedArg(s.length, ap), 10, false), true, false);
      break;
    case 'o': {
      const fen_Uint64 v = unsignedArg(s.length, ap);
      ok = field(msg, s, "", s.alt && v != 0 ? "0" : "", text, digits(text, v, 8, false), true, true);
      break;
    }
    case 'x':
    case 'X': {
      const fen_Uint64 v = unsignedArg(s.length, ap);
      const char *prefix = s.alt ? (conv == 'x' ? "0x" : "0X") : "";
      ok = field(msg, s, "", prefix, text, digits(text, v, 16, conv == 'X'), true, true);
      break;
    }
    case 'p': {
      if (s.length != kNone && s.length != kL) return FEN_ERROR_PARAM;
      const fen_Uint64 v = (fen_UintPtr)va_arg(*ap, void *);
      ok = field(msg, s, "", "0x", text, digits(text, v, 16, false), true, true);
      break;
    }
    case 'c': {
      if (s.length != kNone && s.length != kHh) return FEN_ERROR_PARAM;
      text[0] = (char)va_arg(*ap, int);
      if (text[0] == '\0') return FEN_ERROR_PARAM;
      ok = field(msg, s, "", "", text, 1, false, false);
      break;
    }
    case 's': {
      if (s.length != kNone && s.length != kHh) return FEN_ERROR_PARAM;
      const char *str = va_arg(*ap, const char *);
      if (str == NULL) str = "(null)";
      Spec only_left;
      only_left.left = s.left;
      only_left.width = s.width;
      ok = field(msg, only_left, "", "", str, strlen(str), false, false);
      break;
    }
    default: return FEN_ERROR_PARAM;
  }
  return ok ? FEN_OK : FEN_ERROR_UNSUPPORTED;
}

fen_Int32 length(const fen_Msg *msg) {
  return msg != NULL && msg->p_start != NULL ? (fen_Int32)strlen(msg->p_start) : 0;
}

}  // namespace

void fen_construct_Msg(fen_Msg *msg, char *buffer, fen_Int32 size) {
  if (msg == NULL) return;
  if (buffer == NULL || size < 1) {
    msg->p_start = msg->p_pos = msg->p_end = NULL;
    return;
  }
  msg->p_start = msg->p_pos = buffer;
  msg->p_end = buffer + size;
  buffer[0] = '\0';
}

void fen_destruct_Msg(fen_Msg *msg) { (void)msg; }

void fen_Msg_clear(fen_Msg *msg) {
  if (msg == NULL || msg->p_start == NULL) return;
  msg->p_pos = msg->p_start;
  msg->p_start[0] = '\0';
}

fen_Result fen_Msg_sprintf(fen_Msg *msg, const char *format, ...) {
  va_list args;
  va_start(args, format);
  const fen_Result r = fen_Msg_vsprintf(msg, format, args);
  va_end(args);
  return r;
}

fen_Result fen_Msg_vsprintf(fen_Msg *msg, const char *format, va_list args) {
  if (msg == NULL || format == NULL) return FEN_ERROR_PARAM;
  if (msg->p_start == NULL) return FEN_ERROR_UNSUPPORTED;
  char *const entry = msg->p_pos;
  fen_Result ret = FEN_OK;
  va_list ap;
  va_copy(ap, args);
  for (const char *p = format; *p != '\0' && ret == FEN_OK;) {
    if (p[0] == '%' && p[1] != '%') {
      ++p;
      ret = convert(msg, &p, &ap);
      continue;
    }
    if (msg->p_pos + 1 >= msg->p_end) ret = FEN_ERROR_UNSUPPORTED;
    else *msg->p_pos++ = *p;
    p += p[0] == '%' ? 2 : 1;
  }
  va_end(ap);
  if (ret != FEN_OK) msg->p_pos = entry;
  *msg->p_pos = '\0';
  return ret;
}

void fen_Msg_remove(fen_Msg *msg, fen_Int32 from, fen_Int32 to) {
  const fen_Int32 len = length(msg);
  if (from < 0) from = 0;
  if (to > len) to = len;
  if (from >= to) return;
  memmove(msg->p_start + from, msg->p_start + to, (size_t)(len - to) + 1);
  msg->p_pos -= to - from;
}

fen_Int32 fen_Msg_len(const fen_Msg *msg) { return length(msg); }

fen_Int32 fen_Msg_lineNum(const fen_Msg *msg) {
  fen_Int32 n = 1;
  if (msg != NULL && msg->p_start != NULL)
    for (const char *p = msg->p_start; *p != '\0'; ++p) n += *p == '\n';
  return n;
}

fen_Int32 fen_Msg_indexAtLine(const fen_Msg *msg, fen_Int32 n) {
  if (n < 0) return -1;
  if (n == 0) return 0;
  if (msg == NULL || msg->p_start == NULL) return -1;
  for (const char *p = msg->p_start; *p != '\0'; ++p)
    if (*p == '\n' && --n == 0) return (fen_Int32)(p - msg->p_start) + 1;
  return -1;
}
