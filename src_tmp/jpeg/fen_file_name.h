// fen_FileName: operations on file names held in fen_String, and the
// process's working directory. Every name counts as normalised: backslashes,
// doubled slashes and "." or ".." components stay as given, and the system
// form of a name is the name itself.
//
// The name-part operations (dir, notdir, base, ext) normalise text into s
// (its error is returned, s as that step left it) and then cut s in place.
// text may be s's own text.
#pragma once

#include "jpeg/fen_string.h"

FEN_EXTERN_C_BEGIN

// 1 for any text.
FEN_API fen_Int32 fen_FileName_isNormalized(const char *text);
// fen_String_set(s, text); its result.
FEN_API fen_Result fen_FileName_normalize(fen_String *s, const char *text);
FEN_API fen_Result fen_FileName_safe_normalize(fen_String *s, const char *text);
// The system form of text in s (normalisation); its result.
FEN_API fen_Result fen_FileName_toSystemPath(fen_String *s, const char *text);
FEN_API fen_Result fen_FileName_safe_toSystemPath(fen_String *s, const char *text);
// 1 when text begins with "/", or with an ASCII letter and ":"; else 0 (also
// for NULL).
FEN_API fen_Int32 fen_FileName_isAbs(const char *text);
// 1 when the normalised text is "/", a letter and ":", or a letter, ":" and
// "/"; else 0 (also when the copy in env's arena fails).
FEN_API fen_Int32 fen_FileName_isRoot(const char *text, fen_Env *env);
// What stands before the last "/"; empty without one. FEN_OK.
FEN_API fen_Result fen_FileName_dir(fen_String *s, const char *text);
// What follows the last "/"; the whole text without one. FEN_OK.
FEN_API fen_Result fen_FileName_notdir(fen_String *s, const char *text);
// What stands before the last "." when it follows the last "/" (or there is
// no "/"); else the whole text. FEN_OK.
FEN_API fen_Result fen_FileName_base(fen_String *s, const char *text);
// What follows that "."; empty without one. FEN_OK.
FEN_API fen_Result fen_FileName_ext(fen_String *s, const char *text);
// s = the process's working directory, asking with a buffer of 256 bytes
// that doubles only while the directory does not fit it. FEN_OK;
// FEN_ERROR_PARAM for NULL; FEN_ERROR_STATE (s empty) when the directory
// cannot be read for another reason; an allocation's error (s then has no
// buffer).
FEN_API fen_Result fen_FileName_getCWD(fen_String *s);
// Changes the process's working directory to text (in system form, made in
// env's arena). FEN_OK; FEN_ERROR_PARAM for NULL text; FEN_ERROR_STATE when
// the change fails; the copy's error.
FEN_API fen_Result fen_FileName_setCWD(const char *text, fen_Env *env);

FEN_EXTERN_C_END
