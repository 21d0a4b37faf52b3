#include "fen_dnn_log.h"

#include <stdio.h>
#include <string.h>

#include "fen_dnn_env.h"

namespace {

const char *const kLevelWords[] = {"Debug", "Info", "Warn", "Error"};

const char *baseName(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// Appends the formatted text to the pending text (cut at the buffer's end)
// with every '%' of the new part doubled, then passes each completed line
// with the prefix to the sink.
fen_dnn_Result appendAndEmit(fen_dnn_Log *log, const char *format, va_list args) {
  char fresh[FEN_DNN_LOG_TEXT_MAX];
  int written = vsnprintf(fresh, sizeof(fresh), format, args);
  size_t flen = strlen(format);
  if (written >= (int)sizeof(fresh) && flen > 0 && format[flen - 1] == '\n') {
    // A cut record still ends its line.
    fresh[sizeof(fresh) - 2] = '\n';
  }
  size_t len = strlen(log->text);
  // The last slot before the NUL is kept for a newline, so that a cut line
  // still completes and releases the log lock.
  const size_t room = sizeof(log->text) - 2;
  for (const char *c = fresh; *c; ++c) {
    size_t need = *c == '%' ? 2 : 1;
    if (*c == '\n' ? len > room : len + need > room) continue;
    if (*c == '%') log->text[len++] = '%';
    log->text[len++] = *c;
  }
  log->text[len] = '\0';

  char *nl;
  while ((nl = strchr(log->text, '\n')) != nullptr) {
    size_t n = (size_t)(nl - log->text) + 1;
    if (log->sink && log->level >= log->env->log_level) {
      char line[FEN_DNN_LOG_PREFIX_MAX + FEN_DNN_LOG_TEXT_MAX];
      int32_t max = log->line_max > 0 && log->line_max < (int32_t)sizeof(line) ? log->line_max : (int32_t)sizeof(line) - 1;
      snprintf(line, (size_t)max + 1, "%s%.*s", log->prefix, (int)n, log->text);
      log->sink(log->user, line);
    }
    memmove(log->text, log->text + n, strlen(log->text + n) + 1);
  }
  return FEN_DNN_OK;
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

}  // namespace

fen_dnn_Result fen_dnn_construct_Log(fen_dnn_Log *self, fen_dnn_Env *env) {
  memset(self, 0, sizeof(*self));
  self->level = FEN_DNN_LOG_MESSAGE;
  self->env = env;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_Log_init(fen_dnn_Log *self, int32_t capacity, void *buffer) {
  self->prefix[0] = '\0';
  self->text[0] = '\0';
  self->line_max = capacity > 0 ? capacity / 2 - 1 : 0;
  self->depth = 0;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_Log_cleanup(fen_dnn_Log *self) {
  self->prefix[0] = '\0';
  self->text[0] = '\0';
  self->depth = 0;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_Log_vlog(fen_dnn_Log *self, const char *format, va_list args) {
  if (!self || self->level < self->env->log_level || self->depth) return FEN_DNN_OK;
  self->depth = 1;
  fen_dnn_Result ret = appendAndEmit(self, format, args);
  self->depth = 0;
  return ret;
}

void fen_dnn_Env_beginLog(fen_dnn_Env *env, uint32_t level, const char *tag, const char *file, int32_t line) {
  fen_dnn_Env *g = validGlobal();
  if (!g) return;
  lockLog(g);
  if (!g->line_open) {
    // Held until the line is complete, so lines never interleave.
    lockLog(g);
    g->line_open = 1;
  }
  fen_dnn_Log *log = g->main_log;
  log->level = level;
  log->sink = level <= FEN_DNN_LOG_ERROR ? g->line_sink : g->message_sink;
  log->user = level <= FEN_DNN_LOG_ERROR ? g->line_sink_user : g->message_sink_user;
  log->flush = level <= FEN_DNN_LOG_ERROR ? nullptr : g->flush;

  char *p = log->prefix;
  size_t room = sizeof(log->prefix);
  int n = 0;
  if (tag && tag[0]) {
    n = snprintf(p, room, "%s:", tag);
  } else {
    if (file && file[0]) n += snprintf(p + n, room - (size_t)n, "%s:", baseName(file));
    if (line > 0 && (size_t)n < room) n += snprintf(p + n, room - (size_t)n, "%d:", (int)line);
  }
  if (level <= FEN_DNN_LOG_ERROR && (size_t)n < room) n += snprintf(p + n, room - (size_t)n, "%s:", kLevelWords[level]);
  if (n > 0 && (size_t)n + 1 < room) snprintf(p + n, room - (size_t)n, " ");
}

void fen_dnn_Env_vendLog(fen_dnn_Env *env, const char *format, va_list args) {
  fen_dnn_Env *g = validGlobal();
  if (!g) return;
  fen_dnn_Log_vlog(g->main_log, format, args);
  if (g->line_open && g->main_log->text[0] == '\0') {
    g->line_open = 0;
    unlockLog(g);
  }
  unlockLog(g);
}

void fen_dnn_Env_endLog(fen_dnn_Env *env, const char *format, ...) {
  va_list args;
  va_start(args, format);
  fen_dnn_Env_vendLog(env, format, args);
  va_end(args);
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
