// fen_dnn_CliParser: the command-line parser of tools built on the DNN
// engine. Options have a short letter and/or a long name and a fixed number
// of values; positional arguments take one value each, except the last,
// which may take a variable number. The parser builds a usage line and a
// help text and keeps the first user error of a parse as a text for the
// user.
//
// Texts given to init, opt and arg (program name, description, epilog,
// names, metavars, helps) are referenced, not copied: they must outlive the
// parser. Parse results point into the caller's argument vector and stay
// valid until the next parse, clear or cleanup. Readers use the fields
// directly.
#pragma once

#include "fen_dnn_string.h"

FEN_DNN_EXTERN_C_BEGIN

// Variable value counts of a positional argument (the last one only).
#define FEN_DNN_CLI_PARSER_NARGS_GE0 ((int32_t)0x80000000)   // zero or more
#define FEN_DNN_CLI_PARSER_NARGS_GE1 ((int32_t)0x80000001)   // one or more
#define FEN_DNN_CLI_PARSER_NARGS_0OR1 ((int32_t)0x80000002)  // zero or one

typedef struct fen_dnn_CliParserDef {
  int32_t letter;                      // 0: none
  const char *name;                    // without leading '-'; NULL for positional arguments and letter-only options
  const char *metavar;                 // "" when none
  int32_t nargs;
  const char *help;                    // "" when none
} fen_dnn_CliParserDef;

typedef struct fen_dnn_CliParserOpt {
  int32_t letter;
  const char *name;
  const char **values;                 // nargs texts, "" until parsed
  int32_t nargs;
  fen_dnn_Env *env;
} fen_dnn_CliParserOpt;

typedef struct fen_dnn_CliParser {
  int32_t line_width;                  // 79
  int32_t help_column;                 // 24: the widest indentation of help texts
  int32_t options_first;               // 1: every argument after the first positional one is positional
  const char *prog;
  const char *description;
  const char *epilog;
  fen_dnn_Array arg_defs;              // fen_dnn_CliParserDef *, positional arguments
  fen_dnn_Array opt_defs;              // fen_dnn_CliParserDef *, options
  fen_dnn_Array args;                  // const char *, positional values
  fen_dnn_Array opts;                  // fen_dnn_CliParserOpt *, one per occurrence
  fen_dnn_String usage;
  int32_t usage_ready;
  fen_dnn_String help;
  int32_t help_ready;
  fen_dnn_String error_text;           // the first error of the last parse
  fen_dnn_String scratch[2];
  fen_dnn_Env *env;
} fen_dnn_CliParser;

FEN_DNN_API fen_dnn_Result fen_dnn_construct_CliParser(fen_dnn_CliParser *self, fen_dnn_Env *env);
// Cleans up and sets the texts (NULL: empty); with add_help, defines 'h' /
// "help" ("show this help message and exit."). 0 or that definition's error.
FEN_DNN_API fen_dnn_Result fen_dnn_CliParser_init(fen_dnn_CliParser *self, const char *prog, const char *description,
                                                  const char *epilog, fen_dnn_Bool add_help);
// Clears the parse results and releases every definition, array and text.
FEN_DNN_API fen_dnn_Result fen_dnn_CliParser_cleanup(fen_dnn_CliParser *self);
// Defines an option (leading '-' of the long name dropped). 0;
// FEN_DNN_ERROR_PARAM for the letter '-', a letter or long name already
// defined ("'-%c' is already defined." / "'--%s' is already defined."),
// neither letter nor long name, a negative value count, or values without
// a metavar; FEN_DNN_ERROR_MALLOC ("Cannot add an option definition.").
// Errors are logged and change nothing.
FEN_DNN_API fen_dnn_Result fen_dnn_CliParser_opt(fen_dnn_CliParser *self, int32_t letter, const char *name,
                                                 const char *metavar, int32_t nargs, const char *help);
// Defines the next positional argument. 0; FEN_DNN_ERROR_PARAM without a
// metavar or for a count other than 1 and the variable ones;
// FEN_DNN_ERROR_STATE after an argument with a variable count;
// FEN_DNN_ERROR_MALLOC. Errors are logged and change nothing.
FEN_DNN_API fen_dnn_Result fen_dnn_CliParser_arg(fen_dnn_CliParser *self, const char *metavar, int32_t nargs,
                                                 const char *help);
// Parses argv[1 .. argc - 1]. 0, or FEN_DNN_ERROR_PARAM (user errors; the
// first is kept in error_text, later arguments are still parsed) OR-ed with
// FEN_DNN_ERROR_MALLOC when a parsed option cannot be kept.
FEN_DNN_API fen_dnn_Result fen_dnn_CliParser_parse(fen_dnn_CliParser *self, int32_t argc, const char *const *argv);
// Empties the positional values, parsed options, error and scratch texts.
FEN_DNN_API fen_dnn_Result fen_dnn_CliParser_clear(fen_dnn_CliParser *self);
// The usage line (no newline), built on first request; "" when it cannot be built.
FEN_DNN_API const char *fen_dnn_CliParser_getUsage(fen_dnn_CliParser *self);
// The help text (ending with a newline), built on first request.
FEN_DNN_API const char *fen_dnn_CliParser_getHelp(fen_dnn_CliParser *self);
// Sets the error text unless one is already set. 0.
FEN_DNN_API fen_dnn_Result fen_dnn_CliParser_error(fen_dnn_CliParser *self, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

FEN_DNN_API fen_dnn_Result fen_dnn_construct_CliParserOpt(fen_dnn_CliParserOpt *self, fen_dnn_Env *env);
// Copies letter and name of def and creates its value slots ("");
// FEN_DNN_ERROR_PARAM for a definition with neither letter nor name,
// FEN_DNN_ERROR_MALLOC.
FEN_DNN_API fen_dnn_Result fen_dnn_CliParserOpt_init(fen_dnn_CliParserOpt *self, const fen_dnn_CliParserDef *def);
FEN_DNN_API fen_dnn_Result fen_dnn_CliParserOpt_cleanup(fen_dnn_CliParserOpt *self);

// 1 when text is one integer (leading blanks and sign, "0x" hexadecimal and
// "0" octal prefixes, trailing blanks), its low 32 bits stored in *value
// (when given); else 0 with 0 stored.
FEN_DNN_API fen_dnn_Bool fen_dnn_isTextInt32(int32_t *value, const char *text);
// 1 when text is a list of such integers, each followed by blanks, the
// separator (when not 0) or the end; the first max values are stored and
// the count of all goes to *count (when given). Numbers separated by blanks
// only are accepted too. An empty text gives count 0 and 1.
FEN_DNN_API fen_dnn_Bool fen_dnn_isTextInt32s(int32_t *values, int32_t *count, const char *text, int32_t max,
                                             char separator);

FEN_DNN_EXTERN_C_END
