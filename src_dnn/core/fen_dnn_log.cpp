#include "fen_dnn_log.h"

#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "fen_dnn_env.h"
#include "fen_dnn_string_internal.h"

namespace {

const char *const kLevelWords[] = {"Debug", "Info", "Warn", "Error"};

const char *baseName(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// Room for at least n bytes of text (NUL excluded) when the String can
// grow; otherwise what its buffer holds. Returns the usable text bytes.
int32_t reserve(fen_dnn_String *s, int64_t n) {
  if (n < INT32_MAX / 2 && !FEN_DNN_IS_ERROR(fen_dnn_String_alloc(s, (int32_t)n + 1))) return (int32_t)n;
  return s->capacity > 0 ? s->capacity - 1 : 0;
}

// A cut text must not end in half of a doubled '%' (a sink may use it as a
// format), and keeps its newline when the full text had one.
void repairCut(char *text, int32_t &length, bool newline) {
  if (newline && length > 0) text[length - 1] = '\n';
  int32_t end = newline && length > 0 ? length - 1 : length;
  int32_t run = 0;
  while (run < end && text[end - 1 - run] == '%') ++run;
  if (run % 2) text[end - 1] = ' ';
}

// line = prefix + the first n bytes of text, cut to what the line holds.
void joinLine(fen_dnn_Log *log, const char *text, int32_t n) {
  const char *prefix = fen_dnn_String_getText(&log->prefix);
  int32_t np = fen_dnn_String_getLength(&log->prefix);
  int32_t room = reserve(&log->line, (int64_t)np + n);
  if (!log->line.buffer) return;
  int32_t a = np < room ? np : room;
  int32_t b = n < room - a ? n : room - a;
  memcpy(log->line.buffer, prefix, (size_t)a);
  memcpy(log->line.buffer + a, text, (size_t)b);
  int32_t length = a + b;
  if (length < np + n) repairCut(log->line.buffer, length, n > 0 && text[n - 1] == '\n');
  fen_dnn_String_setLengthP(&log->line, length);
}

void emit(fen_dnn_Log *log, const char *text, int32_t n) {
  if (!log->sink || log->level < log->env->log_level) return;
  joinLine(log, text, n);
  log->sink(log->user, log->line.buffer ? log->line.buffer : "");
}

void dropFront(fen_dnn_String *s, int32_t n) {
  int32_t length = fen_dnn_String_getLength(s);
  memmove(s->buffer, s->buffer + n, (size_t)(length - n) + 1);
  fen_dnn_String_setLengthP(s, length - n);
}

// Appends the formatted text with every '%' doubled. Returns false when
// nothing of it could be stored.
bool appendDoubled(fen_dnn_Log *log, const char *format, va_list args) {
  va_list measure;
  va_copy(measure, args);
  int n = vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (n <= 0) return n == 0;
  fen_dnn_String *t = &log->text;
  int32_t old = fen_dnn_String_getLength(t);
  int32_t room = reserve(t, (int64_t)old + 2 * (int64_t)n);
  if (!t->buffer || room <= old) return false;
  vsnprintf(t->buffer + old, (size_t)(room - old) + 1, format, args);
  int32_t written = n < room - old ? n : room - old;
  // Keep the longest front whose doubled form fits, then double from the back.
  int32_t keep = 0, grown = 0;
  while (keep < written && old + grown + keep + (t->buffer[old + keep] == '%') + 1 <= room) {
    grown += t->buffer[old + keep] == '%';
    ++keep;
  }
  char *src = t->buffer + old;
  int32_t to = keep + grown;
  for (int32_t from = keep - 1; from >= 0; --from) {
    src[--to] = src[from];
    if (src[from] == '%') src[--to] = '%';
  }
  int32_t length = keep + grown;
  if (keep < n) {
    // Whether the complete text ended its line decides the cut text's end.
    bool newline = format[0] && format[strlen(format) - 1] == '\n';
    repairCut(src, length, newline);
  }
  fen_dnn_String_setLengthP(t, old + length);
  return true;
}

void emitLines(fen_dnn_Log *log) {
  char *nl;
  while (log->text.buffer && (nl = strchr(log->text.buffer, '\n')) != nullptr) {
    int32_t n = (int32_t)(nl - log->text.buffer) + 1;
    emit(log, log->text.buffer, n);
    dropFront(&log->text, n);
  }
}

fen_dnn_Env *validGlobal() {
  fen_dnn_Env *g = fen_dnn_genv();
  return g && g->valid == 1 && g->main_log ? g : nullptr;
}

void lockLog(fen_dnn_Env *env) {
  if (env->log_lock) fen_dnn_Spinlock_lock(env->log_lock);
}

void unlockLog(fen_dnn_Env *env) {
  if (env->log_lock) fen_dnn_Spinlock_unlock(env->log_lock);
}

void appendPrefix(fen_dnn_Log *log, const char *format, ...) __attribute__((format(printf, 2, 3)));
void appendPrefix(fen_dnn_Log *log, const char *format, ...) {
  va_list args;
  va_start(args, format);
  fen_dnn_String_vappendf(&log->prefix, format, args);
  va_end(args);
}

// Releases the log lock once, and the line's hold too when the record
// completed the line.
void endRecord(fen_dnn_Env *g) {
  if (g->line_open && fen_dnn_String_getLength(&g->main_log->text) == 0) {
    g->line_open = 0;
    unlockLog(g);
  }
  unlockLog(g);
}

void logAt(uint32_t level, const char *tag, const char *format, va_list args) {
  fen_dnn_Env_beginLog(nullptr, level, tag, nullptr, 0);
  fen_dnn_Env_vendLog(nullptr, format, args);
}

}  // namespace

fen_dnn_Result fen_dnn_construct_Log(fen_dnn_Log *self, fen_dnn_Env *env) {
  self->sink = nullptr;
  self->flush = nullptr;
  self->user = nullptr;
  self->level = FEN_DNN_LOG_MESSAGE;
  self->depth = 0;
  self->env = env;
  return fen_dnn_construct_String(&self->prefix, env) | fen_dnn_construct_String(&self->text, env) |
         fen_dnn_construct_String(&self->line, env);
}

fen_dnn_Result fen_dnn_Log_init(fen_dnn_Log *self, int32_t capacity, void *buffer) {
  fen_dnn_Result ret = fen_dnn_Log_cleanup(self);
  if (capacity <= 0) return ret;
  int32_t np = capacity / 8, nt = capacity / 2 - capacity / 8, nl = capacity / 2;
  char *b = (char *)buffer;
  ret |= fen_dnn_String_init(&self->prefix, np, b);
  ret |= fen_dnn_String_init(&self->text, nt, b ? b + np : nullptr);
  ret |= fen_dnn_String_init(&self->line, nl, b ? b + np + nt : nullptr);
  // A borrowed buffer is used as it is: start each text empty.
  for (fen_dnn_String *s : {&self->prefix, &self->text, &self->line}) {
    if (s->buffer) s->buffer[0] = '\0';
  }
  return ret;
}

fen_dnn_Result fen_dnn_Log_cleanup(fen_dnn_Log *self) {
  self->depth = 0;
  return fen_dnn_String_cleanup(&self->prefix) | fen_dnn_String_cleanup(&self->text) |
         fen_dnn_String_cleanup(&self->line);
}

fen_dnn_Result fen_dnn_Log_vlog(fen_dnn_Log *self, const char *format, va_list args) {
  if (!self || !format || self->level < self->env->log_level || self->depth) return FEN_DNN_OK;
  self->depth = 1;
  fen_dnn_Result ret = FEN_DNN_OK;
  if (!appendDoubled(self, format, args)) {
    // The text could not be stored: complete the line with what is pending,
    // so that the log lock held for the line is released.
    ret = FEN_DNN_ERROR_MALLOC;
    int32_t pending = fen_dnn_String_getLength(&self->text);
    if (pending > 0) {
      emit(self, self->text.buffer, pending);
      fen_dnn_String_setLengthP(&self->text, 0);
    }
  }
  emitLines(self);
  self->depth = 0;
  return ret;
}

fen_dnn_Result fen_dnn_Log_log(fen_dnn_Log *self, const char *format, ...) {
  if (!self) return FEN_DNN_OK;
  va_list args;
  va_start(args, format);
  fen_dnn_Result ret = fen_dnn_Log_vlog(self, format, args);
  va_end(args);
  return ret;
}

fen_dnn_Result fen_dnn_Log_flush(fen_dnn_Log *self) {
  int32_t pending = fen_dnn_String_getLength(&self->text);
  if (pending == 0) return FEN_DNN_OK;
  emit(self, self->text.buffer, pending);
  if (self->flush) self->flush(self->user);
  fen_dnn_String_setLengthP(&self->text, 0);
  return FEN_DNN_OK;
}

void fen_dnn_Env_beginLog(fen_dnn_Env *, uint32_t level, const char *tag, const char *file, int32_t line) {
  fen_dnn_Env *g = validGlobal();
  if (!g) return;
  lockLog(g);
  if (!g->line_open) {
    // Held until the line is complete, so lines never interleave.
    lockLog(g);
    g->line_open = 1;
  }
  fen_dnn_Log *log = g->main_log;
  bool leveled = level <= FEN_DNN_LOG_ERROR;
  log->level = level;
  log->sink = leveled ? g->line_sink : g->message_sink;
  log->user = leveled ? g->line_sink_user : g->message_sink_user;
  log->flush = leveled ? nullptr : g->flush;

  fen_dnn_String_erase(&log->prefix, 0, fen_dnn_String_getLength(&log->prefix));
  if (tag && tag[0]) {
    appendPrefix(log, "%s:", tag);
  } else {
    if (file && file[0]) appendPrefix(log, "%s:", baseName(file));
    if (line > 0) appendPrefix(log, "%d:", (int)line);
  }
  if (leveled) appendPrefix(log, "%s:", kLevelWords[level]);
  if (fen_dnn_String_getLength(&log->prefix) > 0) appendPrefix(log, " ");
}

void fen_dnn_Env_vendLog(fen_dnn_Env *, const char *format, va_list args) {
  fen_dnn_Env *g = validGlobal();
  if (!g) return;
  fen_dnn_Log_vlog(g->main_log, format, args);
  endRecord(g);
}

void fen_dnn_Env_endLog(fen_dnn_Env *env, const char *format, ...) {
  va_list args;
  va_start(args, format);
  fen_dnn_Env_vendLog(env, format, args);
  va_end(args);
}

void fen_dnn_Env_logWithLevel(fen_dnn_Env *, uint32_t level, const char *format, ...) {
  va_list args;
  va_start(args, format);
  logAt(level, nullptr, format, args);
  va_end(args);
}

#define FEN_DNN_DEFINE_TAGGED_LOG(name, level)                                   \
  void name(fen_dnn_Env *, const char *tag, const char *format, ...) {           \
    va_list args;                                                                \
    va_start(args, format);                                                      \
    logAt(level, tag, format, args);                                             \
    va_end(args);                                                                \
  }
FEN_DNN_DEFINE_TAGGED_LOG(fen_dnn_Env_logInfo, FEN_DNN_LOG_INFO)
FEN_DNN_DEFINE_TAGGED_LOG(fen_dnn_Env_logWarn, FEN_DNN_LOG_WARN)
FEN_DNN_DEFINE_TAGGED_LOG(fen_dnn_Env_logError, FEN_DNN_LOG_ERROR)

void fen_dnn_Env_msg(fen_dnn_Env *, const char *format, ...) {
  va_list args;
  va_start(args, format);
  logAt(FEN_DNN_LOG_MESSAGE, nullptr, format, args);
  va_end(args);
}

void fen_dnn_Env_flush(fen_dnn_Env *) {
  fen_dnn_Env *g = validGlobal();
  if (!g) return;
  fen_dnn_Env_beginLog(g, FEN_DNN_LOG_MESSAGE, nullptr, nullptr, 0);
  if (g->main_log->level >= g->log_level) fen_dnn_Log_flush(g->main_log);
  endRecord(g);
}

void fen_dnn_Env_plog(fen_dnn_Env *env, const char *format, ...) {
  if (!env || !env->boot_log) return;
  lockLog(env);
  env->boot_log->sink = env->line_sink;
  env->boot_log->user = env->line_sink_user;
  env->boot_log->flush = nullptr;
  va_list args;
  va_start(args, format);
  fen_dnn_Log_vlog(env->boot_log, format, args);
  va_end(args);
  unlockLog(env);
}
