#include "fen_dnn_file_sys.h"

#include <limits.h>
#include <stdarg.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>

#include "fen_dnn_check.h"
#include "fen_dnn_env.h"
#include "fen_dnn_string_internal.h"
#include "fen_dnn_stream.h"

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

fen_dnn_Syscall *systemOf(fen_dnn_Env *env) {
  fen_dnn_Syscall *sys = env->syscall;
  if (sys && !sys->initialised) fen_dnn_Syscall_init(sys);
  return sys && sys->initialised ? sys : nullptr;
}

fen_dnn_FileInfo infoOf(fen_dnn_FileSys *fs, const char *path) {
  fen_dnn_FileInfo info;
  memset(&info, 0, sizeof(info));
  fen_dnn_Syscall *sys = systemOf(fs->env);
  if (sys && path) sys->cb->getFileInfo(sys->obj, &info, path);
  return info;
}

fen_dnn_Result setText(fen_dnn_String *out, const char *text, int32_t n) {
  return fen_dnn_String_setN(out, text, n);
}

// A String living until the end of the enclosing block.
struct TempString {
  fen_dnn_String s;
  explicit TempString(fen_dnn_Env *env) { fen_dnn_construct_String(&s, env); }
  ~TempString() { fen_dnn_String_cleanup(&s); }
  const char *text() const { return fen_dnn_String_getText(&s); }
};

struct FsLock {
  fen_dnn_Mutex *m;
  explicit FsLock(fen_dnn_FileSys *fs) : m(&fs->mutex) { fen_dnn_Mutex_lock(m); }
  ~FsLock() { fen_dnn_Mutex_unlock(m); }
};

// Position of the last '/' of a text, or -1.
int32_t lastSlash(const char *text) {
  const char *p = strrchr(text, '/');
  return p ? (int32_t)(p - text) : -1;
}

// The '.' that starts an extension: after the last '/', else -1.
int32_t extensionDot(const char *path) {
  const char *dot = strrchr(path, '.');
  const char *slash = strrchr(path, '/');
  return dot && (!slash || dot > slash) ? (int32_t)(dot - path) : -1;
}

fen_dnn_Result copyFile(fen_dnn_FileSys *fs, const char *source, const char *destination) {
  fen_dnn_Env *env = fs->env;
  fen_dnn_IStreamFile in;
  fen_dnn_OStreamFile out;
  fen_dnn_construct_IStreamFile(&in, env);
  fen_dnn_construct_OStreamFile(&out, env);
  uint8_t *chunk = (uint8_t *)fen_dnn_Env_malloc(env, FEN_DNN_STREAM_BUFFER_SIZE);
  fen_dnn_Result ret = chunk ? FEN_DNN_OK : FEN_DNN_ERROR_MALLOC;
  if (chunk) ret |= fen_dnn_IStreamFile_open(&in, source);
  if (!FEN_DNN_IS_ERROR(ret)) ret |= fen_dnn_OStreamFile_open(&out, destination);
  if (!FEN_DNN_IS_ERROR(ret)) {
    for (;;) {
      int64_t n = fen_dnn_IStream_readP(&in.base, chunk, 1, FEN_DNN_STREAM_BUFFER_SIZE, 0);
      if (n <= 0) break;
      fen_dnn_Result w = fen_dnn_OStream_writeP(&out.base, chunk, 1, n, 0);
      ret |= w;
      if (w != FEN_DNN_OK) break;
    }
    // A file without bytes is still created.
    if (!out.created && !FEN_DNN_IS_ERROR(ret)) ret |= out.cb->open(out.obj, destination), out.created = 1;
  }
  ret |= fen_dnn_OStreamFile_close(&out) | fen_dnn_IStreamFile_close(&in);
  ret |= fen_dnn_OStreamFile_cleanup(&out) | fen_dnn_IStreamFile_cleanup(&in);
  if (chunk) ret |= fen_dnn_Env_free(env, chunk);
  return ret;
}

// Whether normalised b lies inside (or is) normalised a.
bool isInside(const char *a, const char *b) {
  size_t n = strlen(a);
  return strncmp(a, b, n) == 0 && (b[n] == '\0' || b[n] == '/');
}

// What a normalised path names once every link is followed: the real path
// of its longest existing leading part with the rest appended, in the
// normalised form (the root is the empty text). False when it does not fit.
bool resolvePath(const char *path, char (&out)[PATH_MAX]) {
  size_t n = strlen(path);
  if (n >= PATH_MAX) return false;
  char head[PATH_MAX];
  memcpy(head, path, n + 1);
  for (size_t cut = n;; --cut) {
    while (cut > 0 && path[cut] != '\0' && path[cut] != '/') --cut;
    head[cut] = '\0';
    if (realpath(cut > 0 ? head : "/", out)) {
      if (strcmp(out, "/") == 0) out[0] = '\0';
      size_t have = strlen(out), rest = n - cut;
      if (have + rest >= PATH_MAX) return false;
      memcpy(out + have, path + cut, rest + 1);
      return true;
    }
    if (cut == 0) return false;
  }
}

// Whether copying the tree a into b would reach b again while walking a:
// compares what the paths resolve to, so that a destination reached through
// a link into the source is caught too.
bool copiesIntoItself(const char *a, const char *b) {
  char real_a[PATH_MAX], real_b[PATH_MAX];
  if (!resolvePath(a, real_a) || !resolvePath(b, real_b)) return isInside(a, b);
  return isInside(real_a, real_b);
}

fen_dnn_Result copyTree(fen_dnn_FileSys *fs, const char *source, const char *destination, bool top) {
  fen_dnn_FileInfo info = infoOf(fs, source);
  if (!top && (info.type & FEN_DNN_FILE_TYPE_LINK) && (info.type & FEN_DNN_FILE_TYPE_DIR)) {
    fen_dnn_Env_beginLog(fs->env, FEN_DNN_LOG_WARN, nullptr, __FILE__, __LINE__);
    fen_dnn_Env_endLog(fs->env, "'%s' is a link to a directory; not followed.\n", source);
    return FEN_DNN_OK;
  }
  if (info.type & FEN_DNN_FILE_TYPE_DIR) {
    fen_dnn_Result ret = fen_dnn_FileSys_mkdir(fs, destination);
    if (FEN_DNN_IS_ERROR(ret)) return ret;
    fen_dnn_Dir dir;
    fen_dnn_construct_Dir(&dir, fs->env);
    ret = fen_dnn_Dir_open(&dir, source);
    TempString name(fs->env), full(fs->env), target(fs->env);
    // A failing entry does not stop the others.
    for (bool listing = !FEN_DNN_IS_ERROR(ret); listing;) {
      fen_dnn_Result r = fen_dnn_Dir_read(&dir, &name.s, &full.s);
      if (r != 1) {
        ret |= r;
        break;
      }
      if (!fen_dnn_FileSys_join(fs, &target.s, destination, fen_dnn_String_getText(&name.s))) {
        FEN_DNN_REPORT(fs->env,
                       "NULL == FEN_DNN_FILE_SYS_JOIN2(self, dst_abs, i_dst_path, fen_dnn_String_get(src_name))",
                       "FEN_DNN_BREAK(ret |= FEN_DNN_ERROR_MALLOC)");
        ret |= FEN_DNN_ERROR_MALLOC;
        break;
      }
      ret |= copyTree(fs, full.text(), target.text(), false);
    }
    return ret | fen_dnn_Dir_cleanup(&dir);
  }
  if (!(info.type & FEN_DNN_FILE_TYPE_FILE)) {
    fen_dnn_Env_beginLog(fs->env, FEN_DNN_LOG_ERROR, nullptr, __FILE__, __LINE__);
    fen_dnn_Env_endLog(fs->env, "'%s' does not exist or not a file or directory.\n", source);
    return FEN_DNN_ERROR_IO;
  }
  return copyFile(fs, source, destination);
}

}  // namespace

fen_dnn_Result fen_dnn_construct_FileSys(fen_dnn_FileSys *self, fen_dnn_Env *env) {
  self->env = env;
  return fen_dnn_construct_Mutex(&self->mutex, env);
}

fen_dnn_Result fen_dnn_FileSys_init(fen_dnn_FileSys *self) { return fen_dnn_Mutex_init(&self->mutex); }

fen_dnn_Result fen_dnn_FileSys_cleanup(fen_dnn_FileSys *self) { return fen_dnn_Mutex_cleanup(&self->mutex); }

fen_dnn_Result fen_dnn_FileSys_normalize(fen_dnn_FileSys *self, fen_dnn_String *out, const char *path) {
  if (!path) path = "";
  char *copy = fen_dnn_String_dupIfOwns(out, path);
  const char *src = copy ? copy : path;
  fen_dnn_String_erase(out, 0, fen_dnn_String_getLength(out));
  if (!isSeparator(src[0])) {
    fen_dnn_Syscall *sys = systemOf(self->env);
    if (sys) fen_dnn_Syscall_getWorkDir(sys, out);
    fen_dnn_String_insert(out, fen_dnn_String_getLength(out), "/", -1);
  }
  fen_dnn_String_insert(out, fen_dnn_String_getLength(out), src, -1);
  if (copy) fen_dnn_Env_free(self->env, copy);
  // One pass in place: the text only shrinks.
  char *t = out->buffer;
  if (!t) return FEN_DNN_OK;
  int32_t n = fen_dnn_String_getLength(out), w = 0, i = 0;
  while (i < n) {
    while (i < n && isSeparator(t[i])) ++i;
    int32_t start = i;
    while (i < n && !isSeparator(t[i])) ++i;
    int32_t len = i - start;
    if (len == 0 || (len == 1 && t[start] == '.')) continue;
    if (len == 2 && t[start] == '.' && t[start + 1] == '.') {
      while (w > 0 && t[w - 1] != '/') --w;
      if (w > 0) --w;
      continue;
    }
    t[w++] = '/';
    memmove(t + w, t + start, (size_t)len);
    w += len;
  }
  fen_dnn_String_setLengthP(out, w);
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_FileSys_dir(fen_dnn_FileSys *self, fen_dnn_String *out, const char *path) {
  fen_dnn_Result ret = fen_dnn_FileSys_normalize(self, out, path);
  int32_t slash = lastSlash(fen_dnn_String_getText(out));
  return ret | fen_dnn_String_erase(out, slash < 0 ? 0 : slash, fen_dnn_String_getLength(out));
}

fen_dnn_Result fen_dnn_FileSys_notdir(fen_dnn_FileSys *self, fen_dnn_String *out, const char *path) {
  fen_dnn_Result ret = fen_dnn_FileSys_normalize(self, out, path);
  int32_t slash = lastSlash(fen_dnn_String_getText(out));
  return ret | fen_dnn_String_erase(out, 0, slash + 1);
}

fen_dnn_Result fen_dnn_FileSys_base(fen_dnn_FileSys *, fen_dnn_String *out, const char *path) {
  if (!path) path = "";
  int32_t dot = extensionDot(path);
  return setText(out, path, dot < 0 ? -1 : dot);
}

fen_dnn_Result fen_dnn_FileSys_ext(fen_dnn_FileSys *, fen_dnn_String *out, const char *path) {
  if (!path) path = "";
  int32_t dot = extensionDot(path);
  return setText(out, dot < 0 ? "" : path + dot + 1, -1);
}

fen_dnn_Result fen_dnn_FileSys_relpath(fen_dnn_FileSys *self, fen_dnn_String *out, const char *i_path,
                                      const char *i_dir) {
  fen_dnn_Result ret = FEN_DNN_OK;
  TempString p(self->env), d(self->env);
  ret |= fen_dnn_FileSys_normalize(self, &p.s, i_path);
  ret |= fen_dnn_FileSys_normalize(self, &d.s, i_dir && i_dir[0] ? i_dir : ".");
  const fen_dnn_String *path = p.s.buffer ? &p.s : nullptr;
  const fen_dnn_String *dir = d.s.buffer ? &d.s : nullptr;
  do {
    FEN_DNN_BREAK_IF(self->env, !path || !dir, ret |= FEN_DNN_ERROR_MALLOC);
  } while (0);
  if (FEN_DNN_IS_ERROR(ret)) return ret;
  const char *pt = p.text(), *dt = d.text();
  bool d_empty = false;
  for (;;) {
    size_t np = strcspn(pt, "/"), nd = strcspn(dt, "/");
    if (np != nd || strncmp(pt, dt, np) != 0) break;
    pt += np + (pt[np] == '/');
    dt += nd + (dt[nd] == '/');
    if (!*pt) break;
    if (!*dt) {
      d_empty = true;
      break;
    }
  }
  ret |= fen_dnn_String_erase(out, 0, fen_dnn_String_getLength(out));
  if (!d_empty && *dt) {
    int32_t ups = 1;
    for (const char *c = dt; *c; ++c) ups += *c == '/';
    for (int32_t k = 0; k < ups; ++k) ret |= fen_dnn_String_insert(out, fen_dnn_String_getLength(out), "../", -1);
  }
  return ret | fen_dnn_String_insert(out, fen_dnn_String_getLength(out), pt, -1);
}

const char *fen_dnn_FileSys_join(fen_dnn_FileSys *self, fen_dnn_String *out, const char *first, const char *second) {
  if (!first || !second) return nullptr;
  TempString joined(self->env);
  fen_dnn_Result ret = fen_dnn_String_appendf(&joined.s, "%s/%s", first, second);
  if (FEN_DNN_IS_ERROR(ret) || !joined.s.buffer) return nullptr;
  if (FEN_DNN_IS_ERROR(fen_dnn_String_setN(out, joined.text(), -1))) return nullptr;
  return fen_dnn_String_getText(out);
}

fen_dnn_Result fen_dnn_FileSys_mkdir(fen_dnn_FileSys *self, const char *path) {
  FsLock lock(self);
  fen_dnn_Syscall *sys = systemOf(self->env);
  if (!sys) return FEN_DNN_ERROR_MALLOC;
  TempString t(self->env);
  fen_dnn_Result ret = fen_dnn_FileSys_normalize(self, &t.s, path);
  ret |= fen_dnn_String_insert(&t.s, fen_dnn_String_getLength(&t.s), "/", -1);
  if (FEN_DNN_IS_ERROR(ret)) return ret;
  char *text = t.s.buffer;
  for (char *slash = strchr(text + 1, '/'); slash; slash = strchr(slash + 1, '/')) {
    *slash = '\0';
    fen_dnn_FileInfo info;
    sys->cb->getFileInfo(sys->obj, &info, text);
    if (info.type & (FEN_DNN_FILE_TYPE_FILE | FEN_DNN_FILE_TYPE_OTHER)) ret |= FEN_DNN_ERROR_IO;
    if (info.type == 0) ret |= sys->cb->makeDir(sys->obj, text);
    *slash = '/';
    if (FEN_DNN_IS_ERROR(ret)) break;
  }
  return ret;
}

fen_dnn_Result fen_dnn_FileSys_remove(fen_dnn_FileSys *self, const char *path) {
  FsLock lock(self);
  fen_dnn_Syscall *sys = systemOf(self->env);
  if (!sys) return FEN_DNN_ERROR_MALLOC;
  fen_dnn_FileInfo info = infoOf(self, path);
  if (info.type == 0) return FEN_DNN_OK;
  fen_dnn_Result ret = FEN_DNN_OK;
  if ((info.type & FEN_DNN_FILE_TYPE_DIR) && !(info.type & FEN_DNN_FILE_TYPE_LINK)) {
    fen_dnn_Dir dir;
    fen_dnn_construct_Dir(&dir, self->env);
    ret = fen_dnn_Dir_open(&dir, path);
    TempString full(self->env);
    for (bool listing = !FEN_DNN_IS_ERROR(ret); listing;) {
      fen_dnn_Result r = fen_dnn_Dir_read(&dir, nullptr, &full.s);
      if (r != 1) {
        ret |= r;
        break;
      }
      ret |= fen_dnn_FileSys_remove(self, full.text());
    }
    ret |= fen_dnn_Dir_cleanup(&dir);
  }
  return ret | sys->cb->removeFile(sys->obj, path);
}

fen_dnn_Result fen_dnn_FileSys_copy(fen_dnn_FileSys *self, const char *source, const char *destination) {
  FsLock lock(self);
  TempString a(self->env), b(self->env);
  fen_dnn_Result ret = fen_dnn_FileSys_normalize(self, &a.s, source);
  ret |= fen_dnn_FileSys_normalize(self, &b.s, destination);
  if (FEN_DNN_IS_ERROR(ret)) return ret;
  // A tree copied into itself would never end.
  if ((infoOf(self, source).type & FEN_DNN_FILE_TYPE_DIR) && copiesIntoItself(a.text(), b.text())) {
    return FEN_DNN_ERROR_PARAM;
  }
  return copyTree(self, source, destination, true);
}

fen_dnn_Result fen_dnn_FileSys_rename(fen_dnn_FileSys *self, const char *from, const char *to) {
  FsLock lock(self);
  fen_dnn_Syscall *sys = systemOf(self->env);
  if (!sys) return FEN_DNN_ERROR_MALLOC;
  fen_dnn_Result ret = sys->cb->renameFile(sys->obj, from, to);
  if (!FEN_DNN_IS_ERROR(ret)) return ret;
  ret = fen_dnn_FileSys_copy(self, from, to);
  if (FEN_DNN_IS_ERROR(ret)) return ret;
  return fen_dnn_FileSys_remove(self, from);
}

fen_dnn_Bool fen_dnn_FileSys_isDir(fen_dnn_FileSys *self, const char *path) {
  return (infoOf(self, path).type & FEN_DNN_FILE_TYPE_DIR) ? 1 : 0;
}
fen_dnn_Bool fen_dnn_FileSys_isFile(fen_dnn_FileSys *self, const char *path) {
  return (infoOf(self, path).type & FEN_DNN_FILE_TYPE_FILE) ? 1 : 0;
}
fen_dnn_Bool fen_dnn_FileSys_isLink(fen_dnn_FileSys *self, const char *path) {
  return (infoOf(self, path).type & FEN_DNN_FILE_TYPE_LINK) ? 1 : 0;
}

int64_t fen_dnn_FileSys_getFileSize(fen_dnn_FileSys *self, const char *path) {
  fen_dnn_FileInfo info = infoOf(self, path);
  return info.type == FEN_DNN_FILE_TYPE_FILE ? (int64_t)info.size : -1;
}

fen_dnn_Bool fen_dnn_FileSysTool_isNormalized(const char *text) {
  if (!text || !isSeparator(text[0])) return 0;
  for (const char *c = text; *c; ++c) {
    if (*c == '\\') return 0;
    if (*c == '/') {
      if (c[1] == '\0' || isSeparator(c[1])) return 0;
      const char *e = c + 1;
      while (*e == '.') ++e;
      if (e > c + 1 && (*e == '\0' || isSeparator(*e))) return 0;
    }
  }
  return 1;
}

// Directory listings.

fen_dnn_Result fen_dnn_construct_Dir(fen_dnn_Dir *self, fen_dnn_Env *env) {
  self->cb = nullptr;
  self->obj = nullptr;
  self->open = 0;
  self->initialised = 0;
  self->env = env;
  return fen_dnn_construct_FileSys(&self->fs, env) | fen_dnn_construct_String(&self->path, env);
}

fen_dnn_Result fen_dnn_Dir_close(fen_dnn_Dir *self) {
  if (!self->open) return FEN_DNN_OK;
  self->open = 0;
  return self->cb->close(self->obj);
}

fen_dnn_Result fen_dnn_Dir_init(fen_dnn_Dir *self, int32_t path_capacity) {
  fen_dnn_Result ret = fen_dnn_Dir_close(self);
  if (self->obj && self->cb) ret |= self->cb->destroy(self->env, self->obj);
  self->obj = nullptr;
  self->initialised = 0;
  ret |= fen_dnn_FileSys_init(&self->fs);
  ret |= fen_dnn_String_init(&self->path, path_capacity, nullptr);
  self->cb = (fen_dnn_CB_Dir *)fen_dnn_Env_installAndGetCB(self->env, "CB_Dir", fen_dnn_installCB_Dir);
  if (!self->cb) return ret | FEN_DNN_ERROR_MALLOC;
  self->obj = self->cb->create(self->env);
  if (!self->obj) return ret | FEN_DNN_ERROR_MALLOC;
  if (!FEN_DNN_IS_ERROR(ret)) self->initialised = 1;
  return ret;
}

fen_dnn_Result fen_dnn_Dir_cleanup(fen_dnn_Dir *self) {
  fen_dnn_Result ret = fen_dnn_Dir_close(self);
  if (self->obj && self->cb) ret |= self->cb->destroy(self->env, self->obj);
  self->obj = nullptr;
  self->initialised = 0;
  return ret | fen_dnn_FileSys_cleanup(&self->fs) | fen_dnn_String_cleanup(&self->path);
}

fen_dnn_Result fen_dnn_Dir_open(fen_dnn_Dir *self, const char *path) {
  fen_dnn_Result ret = FEN_DNN_OK;
  if (!self->initialised) {
    ret = fen_dnn_Dir_init(self, 0);
    if (FEN_DNN_IS_ERROR(ret)) return ret;
  }
  ret |= fen_dnn_Dir_close(self);
  if (FEN_DNN_IS_ERROR(ret)) return ret;
  ret |= fen_dnn_FileSys_normalize(&self->fs, &self->path, path);
  fen_dnn_Result opened = self->cb->open(self->obj, path);
  if (!FEN_DNN_IS_ERROR(opened)) self->open = 1;
  return ret | opened;
}

fen_dnn_Result fen_dnn_Dir_read(fen_dnn_Dir *self, fen_dnn_String *name, fen_dnn_String *full_path) {
  if (!self->open) return FEN_DNN_ERROR_STATE;
  fen_dnn_String *first = name ? name : full_path;
  if (!first) return FEN_DNN_ERROR_PARAM;
  fen_dnn_Result r = self->cb->read(self->obj, first);
  if (r != 1 || !full_path) return r;
  // The name may be in full_path itself: the directory goes in front of it.
  fen_dnn_Result ret = FEN_DNN_OK;
  if (full_path != first) ret |= fen_dnn_String_setN(full_path, fen_dnn_String_getText(first), -1);
  ret |= fen_dnn_String_insert(full_path, 0, "/", -1);
  ret |= fen_dnn_String_insert(full_path, 0, fen_dnn_String_getText(&self->path), -1);
  return FEN_DNN_IS_ERROR(ret) ? ret : 1u;
}

// Dynamic libraries.

fen_dnn_Result fen_dnn_construct_Dll(fen_dnn_Dll *self, fen_dnn_Env *env) {
  self->cb = nullptr;
  self->obj = nullptr;
  self->open = 0;
  self->description = nullptr;
  self->initialised = 0;
  self->env = env;
  return fen_dnn_construct_Texts(&self->dirs, env);
}

fen_dnn_Result fen_dnn_Dll_close(fen_dnn_Dll *self) {
  fen_dnn_Result ret = FEN_DNN_OK;
  if (self->open) ret = self->cb->close(self->obj);
  self->open = 0;
  if (self->description) ret |= fen_dnn_Env_free(self->env, self->description);
  self->description = nullptr;
  return ret;
}

fen_dnn_Result fen_dnn_Dll_cleanup(fen_dnn_Dll *self) {
  fen_dnn_Result ret = fen_dnn_Dll_close(self);
  if (self->obj && self->cb) ret |= self->cb->destroy(self->env, self->obj);
  self->obj = nullptr;
  self->initialised = 0;
  return ret | fen_dnn_Texts_cleanup(&self->dirs);
}

fen_dnn_Result fen_dnn_Dll_init(fen_dnn_Dll *self) {
  fen_dnn_Result ret = fen_dnn_Dll_cleanup(self);
  self->cb = (fen_dnn_CB_Dll *)fen_dnn_Env_installAndGetCB(self->env, "CB_Dll", fen_dnn_installCB_Dll);
  FEN_DNN_CHECK_RETURN(self->env, NULL == self->cb, FEN_DNN_ERROR_STATE);
  self->obj = self->cb->create(self->env);
  FEN_DNN_CHECK_RETURN(self->env, NULL == self->obj, FEN_DNN_ERROR_MALLOC);
  ret |= fen_dnn_Texts_init(&self->dirs);
  if (!FEN_DNN_IS_ERROR(ret)) self->initialised = 1;
  return ret;
}

fen_dnn_Result fen_dnn_Dll_addLibDir(fen_dnn_Dll *self, const char *directory) {
  if (!self->initialised) {
    fen_dnn_Result ret = fen_dnn_Dll_init(self);
    if (FEN_DNN_IS_ERROR(ret)) return ret;
  }
  if (!directory) return FEN_DNN_ERROR_PARAM;
  return fen_dnn_Texts_insertN(&self->dirs, directory, -1, fen_dnn_Texts_getNum(&self->dirs));
}

fen_dnn_Result fen_dnn_Dll_open(fen_dnn_Dll *self, const char *name) {
  fen_dnn_Result ret = FEN_DNN_OK;
  if (!self->initialised) {
    ret = fen_dnn_Dll_init(self);
    if (FEN_DNN_IS_ERROR(ret)) return ret;
  }
  ret |= fen_dnn_Dll_close(self);
  if (!name) return ret | FEN_DNN_ERROR_PARAM;
  const char *ext = self->cb->getExt();
  bool needs_ext = extensionDot(name) < 0;
  size_t longest = 0;
  for (int32_t i = 0; i < fen_dnn_Texts_getNum(&self->dirs); ++i) {
    size_t n = strlen((const char *)self->dirs.items[i]);
    if (n > longest) longest = n;
  }
  size_t size = longest + strlen(name) + strlen(ext) + 2;
  char *candidate = (char *)fen_dnn_Env_malloc(self->env, (int64_t)size);
  if (!candidate) return ret | FEN_DNN_ERROR_MALLOC;
  auto tryLoad = [&](const char *dir) {
    snprintf(candidate, size, "%s%s%s%s", dir ? dir : "", dir ? "/" : "", name, needs_ext ? ext : "");
    return !FEN_DNN_IS_ERROR(self->cb->open(self->obj, candidate));
  };
  bool loaded = false;
  if (!isSeparator(name[0])) {
    for (int32_t i = 0; !loaded && i < fen_dnn_Texts_getNum(&self->dirs); ++i) {
      loaded = tryLoad((const char *)self->dirs.items[i]);
    }
  }
  if (!loaded) loaded = tryLoad(nullptr);
  fen_dnn_Env_free(self->env, candidate);
  self->open = loaded ? 1 : 0;
  return ret | (loaded ? FEN_DNN_OK : FEN_DNN_ERROR_PARAM);
}

fen_dnn_Result fen_dnn_Dll_openPath(fen_dnn_Dll *self, const char *first, ...) {
  fen_dnn_String path;
  fen_dnn_construct_String(&path, self->env);
  fen_dnn_Result ret = FEN_DNN_OK;
  va_list args;
  va_start(args, first);
  for (const char *piece = first; piece; piece = va_arg(args, const char *)) {
    ret |= fen_dnn_String_appendf(&path, "%s%s", piece == first ? "" : "/", piece);
  }
  va_end(args);
  if (FEN_DNN_IS_ERROR(ret) || !path.buffer) {
    FEN_DNN_REPORT(self->env, "NULL == path", "return FEN_DNN_ERROR_MALLOC");
    fen_dnn_String_cleanup(&path);
    return FEN_DNN_ERROR_MALLOC;
  }
  ret = fen_dnn_Dll_open(self, path.buffer);
  return ret | fen_dnn_String_cleanup(&path);
}

fen_dnn_Result fen_dnn_Dll_setDescription(fen_dnn_Dll *self, const char *text) {
  if (self->description) fen_dnn_Env_free(self->env, self->description);
  self->description = nullptr;
  if (!text) return FEN_DNN_OK;
  size_t n = strlen(text);
  self->description = (char *)fen_dnn_Env_malloc(self->env, (int64_t)n + 1);
  FEN_DNN_CHECK_RETURN(self->env, NULL == self->description, FEN_DNN_ERROR_MALLOC);
  memcpy(self->description, text, n + 1);
  return FEN_DNN_OK;
}
