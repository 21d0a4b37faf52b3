// File-system paths, directory listings and dynamic libraries of the DNN
// engine, on top of the CB_Syscall, CB_Dir and CB_Dll tables.
//
// A normalised path is absolute, uses '/' only and has no empty, "." or
// ".." component and no trailing '/'; the root normalises to the empty
// text, so "/" + name is a path directly below the root. Both '/' and '\'
// separate components on input.
#pragma once

#include "fen_dnn_platform.h"
#include "fen_dnn_string.h"
#include "fen_dnn_thread.h"

FEN_DNN_EXTERN_C_BEGIN

typedef struct fen_dnn_FileSys {
  fen_dnn_Mutex mutex;                 // recursive: copy and remove call each other
  fen_dnn_Env *env;
} fen_dnn_FileSys;

typedef struct fen_dnn_Dir {
  fen_dnn_CB_Dir *cb;
  void *obj;
  int32_t open;
  fen_dnn_FileSys fs;
  fen_dnn_String path;                 // normalised path of the open directory
  int32_t initialised;
  fen_dnn_Env *env;
} fen_dnn_Dir;

typedef struct fen_dnn_Dll {
  fen_dnn_CB_Dll *cb;
  void *obj;
  fen_dnn_Texts dirs;                  // library search directories
  int32_t open;
  char *description;                   // owned; NULL when none
  int32_t initialised;
  fen_dnn_Env *env;
} fen_dnn_Dll;

FEN_DNN_API fen_dnn_Result fen_dnn_construct_FileSys(fen_dnn_FileSys *self, fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_FileSys_init(fen_dnn_FileSys *self);
FEN_DNN_API fen_dnn_Result fen_dnn_FileSys_cleanup(fen_dnn_FileSys *self);
// out = the normalised path (relative paths against the working directory). 0.
FEN_DNN_API fen_dnn_Result fen_dnn_FileSys_normalize(fen_dnn_FileSys *self, fen_dnn_String *out, const char *path);
// The normalised path up to its last '/' (exclusive), and the part after it.
FEN_DNN_API fen_dnn_Result fen_dnn_FileSys_dir(fen_dnn_FileSys *self, fen_dnn_String *out, const char *path);
FEN_DNN_API fen_dnn_Result fen_dnn_FileSys_notdir(fen_dnn_FileSys *self, fen_dnn_String *out, const char *path);
// Not normalised: the path without, and the text after, its last '.' when
// that '.' lies after the last '/'.
FEN_DNN_API fen_dnn_Result fen_dnn_FileSys_base(fen_dnn_FileSys *self, fen_dnn_String *out, const char *path);
FEN_DNN_API fen_dnn_Result fen_dnn_FileSys_ext(fen_dnn_FileSys *self, fen_dnn_String *out, const char *path);
// path relative to directory (NULL or empty: "."); FEN_DNN_ERROR_MALLOC
// when its temporaries cannot be had.
FEN_DNN_API fen_dnn_Result fen_dnn_FileSys_relpath(fen_dnn_FileSys *self, fen_dnn_String *out, const char *path,
                                                  const char *directory);
// out = first + "/" + second (not normalised; either may lie inside out);
// out's text, or NULL (out unchanged) for a NULL piece or a String failure.
FEN_DNN_API const char *fen_dnn_FileSys_join(fen_dnn_FileSys *self, fen_dnn_String *out, const char *first,
                                             const char *second);
// Creates the directory and every missing parent; FEN_DNN_ERROR_IO when a
// non-directory is in the way or creating fails (stops there).
FEN_DNN_API fen_dnn_Result fen_dnn_FileSys_mkdir(fen_dnn_FileSys *self, const char *path);
// Removes a file, a link (never its target) or a directory tree; a
// missing path is not an error. OR of every step.
FEN_DNN_API fen_dnn_Result fen_dnn_FileSys_remove(fen_dnn_FileSys *self, const char *path);
// Copies a file, or a directory tree into destination. Inside a tree,
// links to directories are not followed (so a link back up cannot loop),
// and a destination inside the source, also one reached through a link
// into it, is refused (FEN_DNN_ERROR_PARAM).
// FEN_DNN_ERROR_IO (logged) for a source that is neither.
FEN_DNN_API fen_dnn_Result fen_dnn_FileSys_copy(fen_dnn_FileSys *self, const char *source, const char *destination);
// Renames; when the system refuses, copies and then removes the source.
FEN_DNN_API fen_dnn_Result fen_dnn_FileSys_rename(fen_dnn_FileSys *self, const char *from, const char *to);
FEN_DNN_API fen_dnn_Bool fen_dnn_FileSys_isDir(fen_dnn_FileSys *self, const char *path);
FEN_DNN_API fen_dnn_Bool fen_dnn_FileSys_isFile(fen_dnn_FileSys *self, const char *path);
FEN_DNN_API fen_dnn_Bool fen_dnn_FileSys_isLink(fen_dnn_FileSys *self, const char *path);
// Size (low 32 bits) of a regular file that is not a link; -1 otherwise.
FEN_DNN_API int64_t fen_dnn_FileSys_getFileSize(fen_dnn_FileSys *self, const char *path);
// 1 when text is already a normalised path beginning with '/'.
FEN_DNN_API fen_dnn_Bool fen_dnn_FileSysTool_isNormalized(const char *text);

FEN_DNN_API fen_dnn_Result fen_dnn_construct_Dir(fen_dnn_Dir *self, fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_Dir_init(fen_dnn_Dir *self, int32_t path_capacity);
FEN_DNN_API fen_dnn_Result fen_dnn_Dir_cleanup(fen_dnn_Dir *self);
FEN_DNN_API fen_dnn_Result fen_dnn_Dir_open(fen_dnn_Dir *self, const char *path);
// 1 with the next entry (never "." or ".."): its name in name (or in
// full_path when name is NULL) and, when full_path is given, the
// normalised directory + "/" + name there; 0 at the end;
// FEN_DNN_ERROR_STATE when not open.
FEN_DNN_API fen_dnn_Result fen_dnn_Dir_read(fen_dnn_Dir *self, fen_dnn_String *name, fen_dnn_String *full_path);
FEN_DNN_API fen_dnn_Result fen_dnn_Dir_close(fen_dnn_Dir *self);

FEN_DNN_API fen_dnn_Result fen_dnn_construct_Dll(fen_dnn_Dll *self, fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_Dll_init(fen_dnn_Dll *self);
FEN_DNN_API fen_dnn_Result fen_dnn_Dll_cleanup(fen_dnn_Dll *self);
FEN_DNN_API fen_dnn_Result fen_dnn_Dll_addLibDir(fen_dnn_Dll *self, const char *directory);
// Tries directory + "/" + name (+ ".so" when the name has no extension)
// in every listed directory, then the bare name; an absolute name only
// itself. FEN_DNN_ERROR_PARAM when none loads.
FEN_DNN_API fen_dnn_Result fen_dnn_Dll_open(fen_dnn_Dll *self, const char *name);
// The pieces joined with '/', up to a NULL piece.
FEN_DNN_API fen_dnn_Result fen_dnn_Dll_openPath(fen_dnn_Dll *self, const char *first, ...);
FEN_DNN_API fen_dnn_Result fen_dnn_Dll_close(fen_dnn_Dll *self);
FEN_DNN_API fen_dnn_Result fen_dnn_Dll_setDescription(fen_dnn_Dll *self, const char *text);

FEN_DNN_EXTERN_C_END
