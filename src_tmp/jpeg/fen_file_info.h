// fen_DirInfo, a directory and a list of names in it, and fen_FileInfo,
// what the caller's file-information query (callback slot 11) says of one
// file. Both live in the environment's arena.
#pragma once

#include "jpeg/fen_string.h"

FEN_EXTERN_C_BEGIN

// A directory text that does not fit a fixed-size path.
#define FEN_DIRINFO_ERROR_TOO_LONG 0xC0000100u
#define FEN_FILEINFO_WORDS 15

typedef struct fen_DirInfo {
  fen_String path;    // the directory, ending in "/" once set
  fen_String *names;  // NULL while there is none
  fen_Int32 count;    // names in use
  fen_Int32 capacity; // strings in names
  fen_Int32 mode;     // 0 growable; nonzero a fixed list (and path) from init
  fen_Env *env;
} fen_DirInfo;

typedef struct fen_FileInfo {
  char *path;                          // arena copy in system form; NULL while none
  fen_Int32 info[FEN_FILEINFO_WORDS];  // as the query filled them; [1] the size in bytes
  fen_Env *env;
} fen_FileInfo;

// Constructs the path, no names, count, capacity and mode 0. The path's
// result; FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_construct_DirInfo(fen_DirInfo *d, fen_Env *env);
// Releases the path's buffer and every name and the array, stores mode;
// mode 0 ends there. Otherwise gives the path an empty owned buffer of
// path_capacity bytes and the list count names, each an empty owned buffer of
// name_capacity bytes. FEN_OK; FEN_ERROR_PARAM for NULL or negative sizes;
// the first failing step's error (FEN_ERROR_MALLOC).
FEN_API fen_Result fen_DirInfo_init(fen_DirInfo *d, fen_Int32 mode, fen_Int32 count, fen_Int32 path_capacity,
                                    fen_Int32 name_capacity);
// fen_DirInfo_init(d, 0, 0, 0, 0), then the path's destruct; the two
// results OR-ed.
FEN_API fen_Result fen_destruct_DirInfo(fen_DirInfo *d);
// Empties the path, count 0 (names and capacity kept). The path's result.
FEN_API fen_Result fen_DirInfo_clear(fen_DirInfo *d);
// Clears d and sets the path to the normalised wildcard with a "/" appended
// unless it ends in one (an empty wildcard leaves the path empty). The
// pattern is not read. FEN_OK; FEN_ERROR_PARAM for NULL d or wildcard;
// FEN_DIRINFO_ERROR_TOO_LONG in a fixed mode when the text with its zero
// exceeds the path's capacity (the path stays empty); the string errors.
FEN_API fen_Result fen_DirInfo_setWildcard(fen_DirInfo *d, const char *wildcard, const char *pattern);
// fen_DirInfo_setWildcard(d, wildcard, "*").
FEN_API fen_Result fen_DirInfo_set(fen_DirInfo *d, const char *wildcard);
// Makes room for one more name: a full growable list moves to an array of
// max(8, 2 x capacity) strings. FEN_OK (nothing done in a fixed mode or
// while count < capacity); FEN_ERROR_PARAM for NULL; FEN_ERROR_MALLOC (d
// unchanged).
FEN_API fen_Result fen_DirInfo_autoAlloc(fen_DirInfo *d);

// No path, all words 0, env recorded. FEN_OK; FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_construct_FileInfo(fen_FileInfo *info, fen_Env *env);
// Frees the path, zeroes the words. FEN_OK, or the arena's refusal.
FEN_API fen_Result fen_FileInfo_clear(fen_FileInfo *info);
// Frees the path. FEN_OK, or the arena's refusal.
FEN_API fen_Result fen_destruct_FileInfo(fen_FileInfo *info);
// Fills the record for path: its system form (an error there is returned and
// info left as it was), then clear, an arena copy of the path
// (FEN_ERROR_MALLOC: no path), and the fifteen words from the query (slot
// 11) called with option when it is set and answers 0; otherwise the words
// stay 0, which is no error. FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_FileInfo_setExt(fen_FileInfo *info, const char *path, fen_IntPtr option);
// fen_FileInfo_setExt(info, path, 0).
FEN_API fen_Result fen_FileInfo_set(fen_FileInfo *info, const char *path);
// Word 1 of the record for path; 0 when no query answered.
FEN_API fen_Uint32 fen_get_file_size(const char *path, fen_Env *env);

FEN_EXTERN_C_END
