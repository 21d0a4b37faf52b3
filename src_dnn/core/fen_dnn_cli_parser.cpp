#include "fen_dnn_cli_parser.h"

#include <string.h>

#include "fen_dnn_check.h"
#include "fen_dnn_env.h"

namespace {

const char *orEmpty(const char *text) { return text ? text : ""; }

bool isVariable(int32_t nargs) {
  return nargs == FEN_DNN_CLI_PARSER_NARGS_GE0 || nargs == FEN_DNN_CLI_PARSER_NARGS_GE1 ||
         nargs == FEN_DNN_CLI_PARSER_NARGS_0OR1;
}

fen_dnn_CliParserDef *defAt(const fen_dnn_Array &defs, int32_t i) { return (fen_dnn_CliParserDef *)defs.items[i]; }

void logError(fen_dnn_Env *env, const char *format, const char *what) {
  fen_dnn_Env_beginLog(env, FEN_DNN_LOG_ERROR, NULL, __FILE__, __LINE__);
  fen_dnn_Env_endLog(env, format, what);
}

// Appends a new definition; FEN_DNN_ERROR_MALLOC with message when it
// cannot be kept.
fen_dnn_Result addDef(fen_dnn_CliParser *self, fen_dnn_Array *defs, const fen_dnn_CliParserDef &def,
                      const char *message) {
  auto *copy = (fen_dnn_CliParserDef *)fen_dnn_Env_malloc(self->env, (int64_t)sizeof(fen_dnn_CliParserDef));
  if (copy) {
    *copy = def;
    if (!FEN_DNN_IS_ERROR(fen_dnn_Array_insert(defs, copy, defs->length))) return FEN_DNN_OK;
    fen_dnn_Env_free(self->env, copy);
  }
  logError(self->env, "%s", message);
  return FEN_DNN_ERROR_MALLOC;
}

fen_dnn_Result freeDefs(fen_dnn_Env *env, fen_dnn_Array *defs) {
  fen_dnn_Result ret = FEN_DNN_OK;
  for (int32_t i = 0; i < defs->length; ++i) ret |= fen_dnn_Env_free(env, defs->items[i]);
  return ret | fen_dnn_Array_cleanup(defs);
}

const fen_dnn_CliParserDef *findLetter(const fen_dnn_CliParser *self, int32_t letter) {
  for (int32_t i = 0; i < self->opt_defs.length; ++i) {
    if (defAt(self->opt_defs, i)->letter == letter) return defAt(self->opt_defs, i);
  }
  return nullptr;
}

const fen_dnn_CliParserDef *findName(const fen_dnn_CliParser *self, const char *name, size_t n) {
  for (int32_t i = 0; i < self->opt_defs.length; ++i) {
    const char *d = defAt(self->opt_defs, i)->name;
    if (d && strlen(d) == n && strncmp(d, name, n) == 0) return defAt(self->opt_defs, i);
  }
  return nullptr;
}

// Characters since the last newline.
int32_t lineLength(const fen_dnn_String *s) {
  const char *text = fen_dnn_String_getText(s);
  const char *nl = strrchr(text, '\n');
  return (int32_t)(fen_dnn_String_getLength(s) - (nl ? nl - text + 1 : 0));
}

fen_dnn_Result appendBlanks(fen_dnn_String *s, int32_t n) {
  return n > 0 ? fen_dnn_String_appendf(s, "%*s", n, "") : FEN_DNN_OK;
}

// Wraps text onto out: words and single blanks, each preceded by padding
// up to indent; a piece that would pass width starts a new indented line
// (a blank piece there is dropped); a newline in the text starts a new line.
fen_dnn_Result appendWrapped(fen_dnn_String *out, const char *text, int32_t indent, int32_t width) {
  fen_dnn_Result ret = FEN_DNN_OK;
  for (const char *p = text; *p && !FEN_DNN_IS_ERROR(ret);) {
    if (*p == '\n') {
      ret |= fen_dnn_String_appendf(out, "\n");
      ++p;
      continue;
    }
    int32_t n = 1;
    if ((unsigned char)*p > ' ') {
      while ((unsigned char)p[n] > ' ') ++n;
    }
    int32_t cur = lineLength(out);
    if (cur < indent) ret |= appendBlanks(out, indent - cur), cur = indent;
    if (cur + n > width && cur > indent) {
      ret |= fen_dnn_String_appendf(out, "\n%*s", indent, "");
      if ((unsigned char)*p <= ' ') {
        p += n;
        continue;
      }
    }
    ret |= fen_dnn_String_insert(out, fen_dnn_String_getLength(out), p, n);
    p += n;
  }
  return ret;
}

// Appends " " and item, first breaking the line when it would reach width.
fen_dnn_Result appendUsageItem(fen_dnn_String *out, const char *item, int32_t indent, int32_t width) {
  fen_dnn_Result ret = FEN_DNN_OK;
  if (lineLength(out) + 1 + (int32_t)strlen(item) >= width) ret |= fen_dnn_String_appendf(out, "\n%*s", indent, "");
  return ret | fen_dnn_String_appendf(out, " %s", item);
}

fen_dnn_Result formatArgItem(fen_dnn_String *out, const fen_dnn_CliParserDef *d) {
  const char *m = d->metavar;
  switch (d->nargs) {
    case FEN_DNN_CLI_PARSER_NARGS_0OR1: return fen_dnn_String_sprintf(out, "[%s]", m);
    case FEN_DNN_CLI_PARSER_NARGS_GE1: return fen_dnn_String_sprintf(out, "%s [%s ...]", m, m);
    case FEN_DNN_CLI_PARSER_NARGS_GE0: return fen_dnn_String_sprintf(out, "[%s [%s ...]]", m, m);
    default: return fen_dnn_String_sprintf(out, "%s", m);
  }
}

fen_dnn_Result formatOptItem(fen_dnn_String *out, const fen_dnn_CliParserDef *d) {
  fen_dnn_Result ret = d->letter ? fen_dnn_String_sprintf(out, "[-%c", (char)d->letter)
                                 : fen_dnn_String_sprintf(out, "[--%s", d->name);
  if (d->nargs != 0) ret |= fen_dnn_String_appendf(out, " %s", d->metavar);
  return ret | fen_dnn_String_appendf(out, "]");
}

fen_dnn_Result formatLabel(fen_dnn_String *out, const fen_dnn_CliParserDef *d) {
  if (!d->name && !d->letter) return fen_dnn_String_sprintf(out, "%s", d->metavar);
  fen_dnn_Result ret = fen_dnn_String_sprintf(out, "%s", "");
  const char *meta = d->nargs != 0 ? d->metavar : "";
  const char *gap = d->nargs != 0 ? " " : "";
  if (d->letter) ret |= fen_dnn_String_appendf(out, "-%c%s%s", (char)d->letter, gap, meta);
  if (d->letter && d->name) ret |= fen_dnn_String_appendf(out, ", ");
  if (d->name) ret |= fen_dnn_String_appendf(out, "--%s%s%s", d->name, gap, meta);
  return ret;
}

fen_dnn_Result appendSection(fen_dnn_CliParser *self, const char *title, const fen_dnn_Array &defs, int32_t column) {
  fen_dnn_String *out = &self->help, *label = &self->scratch[0];
  fen_dnn_Result ret = fen_dnn_String_appendf(out, "\n\n%s", title);
  for (int32_t i = 0; i < defs.length; ++i) {
    const fen_dnn_CliParserDef *d = defAt(defs, i);
    ret |= formatLabel(label, d);
    int32_t n = fen_dnn_String_getLength(label);
    ret |= fen_dnn_String_appendf(out, "\n  %s%s", fen_dnn_String_getText(label), column < n + 4 ? "\n" : "");
    ret |= appendWrapped(out, d->help, column, self->line_width);
  }
  return ret;
}

fen_dnn_Result destroyOpt(fen_dnn_Env *env, void *opt) { return FEN_DNN_DESTROY_ARRAY(env, CliParserOpt, opt, 1); }

// The digits of one number at *p (blanks, sign, prefix already allowed);
// false when there are none. The value wraps to its low 64 bits.
bool readNumber(const char **p, int32_t *value) {
  const char *s = *p;
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  uint64_t base = 10, acc = 0;
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s += 2;
  } else if (s[0] == '0') {
    base = 8;
  }
  const char *digits = s;
  for (;; ++s) {
    uint64_t d;
    if (*s >= '0' && *s <= '9') {
      d = (uint64_t)(*s - '0');
    } else if (*s >= 'a' && *s <= 'f') {
      d = (uint64_t)(*s - 'a' + 10);
    } else if (*s >= 'A' && *s <= 'F') {
      d = (uint64_t)(*s - 'A' + 10);
    } else {
      break;
    }
    if (d >= base) break;
    acc = acc * base + d;
  }
  if (s == digits) return false;
  *value = (int32_t)(uint32_t)(negative ? 0 - acc : acc);
  *p = s;
  return true;
}

bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

fen_dnn_Result fen_dnn_construct_CliParser(fen_dnn_CliParser *self, fen_dnn_Env *env) {
  self->line_width = 79;
  self->help_column = 24;
  self->options_first = 0;
  self->prog = self->description = self->epilog = "";
  fen_dnn_construct_Array(&self->arg_defs, env);
  fen_dnn_construct_Array(&self->opt_defs, env);
  fen_dnn_construct_Array(&self->args, env);
  fen_dnn_construct_Array(&self->opts, env);
  fen_dnn_construct_String(&self->usage, env);
  self->usage_ready = 0;
  fen_dnn_construct_String(&self->help, env);
  self->help_ready = 0;
  fen_dnn_construct_String(&self->error_text, env);
  fen_dnn_construct_String(&self->scratch[0], env);
  fen_dnn_construct_String(&self->scratch[1], env);
  self->env = env;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_CliParser_init(fen_dnn_CliParser *self, const char *prog, const char *description,
                                      const char *epilog, fen_dnn_Bool add_help) {
  fen_dnn_Result ret = fen_dnn_CliParser_cleanup(self);
  self->prog = orEmpty(prog);
  self->description = orEmpty(description);
  self->epilog = orEmpty(epilog);
  if (add_help) ret |= fen_dnn_CliParser_opt(self, 'h', "help", NULL, 0, "show this help message and exit.");
  return ret;
}

fen_dnn_Result fen_dnn_CliParser_cleanup(fen_dnn_CliParser *self) {
  fen_dnn_Result ret = fen_dnn_CliParser_clear(self);
  ret |= fen_dnn_Array_cleanup(&self->args);
  ret |= fen_dnn_Array_cleanup(&self->opts);
  ret |= freeDefs(self->env, &self->arg_defs);
  ret |= freeDefs(self->env, &self->opt_defs);
  ret |= fen_dnn_String_cleanup(&self->usage);
  ret |= fen_dnn_String_cleanup(&self->help);
  ret |= fen_dnn_String_cleanup(&self->error_text);
  ret |= fen_dnn_String_cleanup(&self->scratch[0]);
  ret |= fen_dnn_String_cleanup(&self->scratch[1]);
  self->usage_ready = self->help_ready = 0;
  self->prog = self->description = self->epilog = "";
  return ret;
}

fen_dnn_Result fen_dnn_CliParser_opt(fen_dnn_CliParser *self, int32_t i_short_name, const char *i_long_name,
                                     const char *i_metavar, int32_t i_nargs, const char *i_help) {
  while (i_long_name && *i_long_name == '-') ++i_long_name;
  if (i_long_name && !*i_long_name) i_long_name = nullptr;
  FEN_DNN_CHECK_RETURN(self->env, '-' == i_short_name, FEN_DNN_ERROR_PARAM);
  if (i_short_name && findLetter(self, i_short_name)) {
    char letter[2] = {(char)i_short_name, 0};
    logError(self->env, "'-%s' is already defined.\n", letter);
    return FEN_DNN_ERROR_PARAM;
  }
  FEN_DNN_CHECK_RETURN(self->env, 0 == i_short_name && NULL == i_long_name, FEN_DNN_ERROR_PARAM);
  if (i_long_name && findName(self, i_long_name, strlen(i_long_name))) {
    logError(self->env, "'--%s' is already defined.\n", i_long_name);
    return FEN_DNN_ERROR_PARAM;
  }
  FEN_DNN_CHECK_RETURN(self->env, i_nargs < 0, FEN_DNN_ERROR_PARAM);
  FEN_DNN_CHECK_RETURN(self->env, 0 < i_nargs && (NULL == i_metavar || !*i_metavar), FEN_DNN_ERROR_PARAM);
  fen_dnn_CliParserDef def = {i_short_name, i_long_name, orEmpty(i_metavar), i_nargs, orEmpty(i_help)};
  return addDef(self, &self->opt_defs, def, "Cannot add an option definition.\n");
}

fen_dnn_Result fen_dnn_CliParser_arg(fen_dnn_CliParser *self, const char *i_metavar, int32_t i_nargs,
                                     const char *i_help) {
  FEN_DNN_CHECK_RETURN(self->env, NULL == i_metavar || !*i_metavar, FEN_DNN_ERROR_PARAM);
  FEN_DNN_CHECK_RETURN(self->env, 1 != i_nargs && !isVariable(i_nargs), FEN_DNN_ERROR_PARAM);
  int32_t n = self->arg_defs.length;
  if (n > 0 && isVariable(defAt(self->arg_defs, n - 1)->nargs)) {
    logError(self->env, "%s", "Cannot add an argument definition when the last argument is not definitive.\n");
    return FEN_DNN_ERROR_STATE;
  }
  fen_dnn_CliParserDef def = {0, nullptr, i_metavar, i_nargs, orEmpty(i_help)};
  return addDef(self, &self->arg_defs, def, "Cannot add an argument definition.\n");
}

fen_dnn_Result fen_dnn_CliParser_clear(fen_dnn_CliParser *self) {
  fen_dnn_Result ret = FEN_DNN_OK;
  for (int32_t i = 0; i < self->opts.length; ++i) ret |= destroyOpt(self->env, self->opts.items[i]);
  ret |= fen_dnn_Array_clear(&self->opts);
  ret |= fen_dnn_Array_clear(&self->args);
  ret |= fen_dnn_String_init(&self->error_text, 0, NULL);
  ret |= fen_dnn_String_init(&self->scratch[0], 0, NULL);
  ret |= fen_dnn_String_init(&self->scratch[1], 0, NULL);
  return ret;
}

fen_dnn_Result fen_dnn_CliParser_error(fen_dnn_CliParser *self, const char *format, ...) {
  if (fen_dnn_String_getLength(&self->error_text) > 0) return FEN_DNN_OK;
  va_list args;
  va_start(args, format);
  fen_dnn_String_vsprintf(&self->error_text, format, args);
  va_end(args);
  return FEN_DNN_OK;
}

namespace {

// A parsed occurrence of def with the values taken from values[0 .. nargs - 1].
fen_dnn_Result addOpt(fen_dnn_CliParser *self, const fen_dnn_CliParserDef *def, const char *const *values) {
  fen_dnn_CliParserOpt *opt = FEN_DNN_CREATE_ARRAY(self->env, CliParserOpt, 1);
  if (opt && !FEN_DNN_IS_ERROR(fen_dnn_CliParserOpt_init(opt, def)) &&
      !FEN_DNN_IS_ERROR(fen_dnn_Array_insert(&self->opts, opt, self->opts.length))) {
    for (int32_t i = 0; i < def->nargs; ++i) opt->values[i] = values[i];
    return FEN_DNN_OK;
  }
  if (opt) destroyOpt(self->env, opt);
  logError(self->env, "%s", "Failed to add an option.\n");
  return FEN_DNN_ERROR_MALLOC;
}

// --name[=value]: the arguments it took beyond its own go to *next.
fen_dnn_Result parseLong(fen_dnn_CliParser *self, int32_t argc, const char *const *argv, int32_t *next) {
  const char *a = argv[*next - 1];
  const char *name = a + 2, *eq = strchr(name, '=');
  const fen_dnn_CliParserDef *def = findName(self, name, eq ? (size_t)(eq - name) : strlen(name));
  if (!def) return fen_dnn_CliParser_error(self, "Unknown option '%s'.", a), FEN_DNN_ERROR_PARAM;
  if (def->nargs == 0) {
    if (eq) return fen_dnn_CliParser_error(self, "Too many arguments for option '%s'.", a), FEN_DNN_ERROR_PARAM;
    return addOpt(self, def, nullptr);
  }
  if (def->nargs == 1 && eq) {
    const char *value = eq + 1;
    return addOpt(self, def, &value);
  }
  if (eq || argc - *next < def->nargs) {
    return fen_dnn_CliParser_error(self, "Too few arguments for option '%s'.", a), FEN_DNN_ERROR_PARAM;
  }
  fen_dnn_Result ret = addOpt(self, def, argv + *next);
  *next += def->nargs;
  return ret;
}

// -abc, -ovalue, -o=value, -o value.
fen_dnn_Result parseShort(fen_dnn_CliParser *self, int32_t argc, const char *const *argv, int32_t *next) {
  const char *a = argv[*next - 1];
  fen_dnn_Result ret = FEN_DNN_OK;
  for (const char *p = a + 1; *p; ++p) {
    const fen_dnn_CliParserDef *def = findLetter(self, (unsigned char)*p);
    if (!def) return fen_dnn_CliParser_error(self, "Unknown option '-%c'.", *p), ret | FEN_DNN_ERROR_PARAM;
    if (def->nargs == 0) {
      ret |= addOpt(self, def, nullptr);
      continue;
    }
    if (def->nargs == 1 && p[1]) {
      const char *value = p[1] == '=' ? p + 2 : p + 1;
      return ret | addOpt(self, def, &value);
    }
    if (p[1] || argc - *next < def->nargs) {
      return fen_dnn_CliParser_error(self, "Too few arguments for option '-%c'.", *p), ret | FEN_DNN_ERROR_PARAM;
    }
    ret |= addOpt(self, def, argv + *next);
    *next += def->nargs;
    return ret;
  }
  return ret;
}

}  // namespace

fen_dnn_Result fen_dnn_CliParser_parse(fen_dnn_CliParser *self, int32_t argc, const char *const *argv) {
  fen_dnn_Result ret = fen_dnn_CliParser_clear(self);
  bool positional_only = false, next_positional = false;
  for (int32_t i = 1; i < argc;) {
    const char *a = argv[i++];
    if (!a) continue;
    // A lone "-" (conventionally standard input) is a value, not an option.
    if (next_positional || positional_only || a[0] != '-' || a[1] == 0) {
      next_positional = false;
      positional_only = self->options_first != 0;
      if (FEN_DNN_IS_ERROR(fen_dnn_Array_insert(&self->args, (void *)a, self->args.length))) {
        ret |= FEN_DNN_ERROR_MALLOC;
      }
      continue;
    }
    if (strcmp(a, "--") == 0) {
      next_positional = true;
      continue;
    }
    ret |= a[1] == '-' ? parseLong(self, argc, argv, &i) : parseShort(self, argc, argv, &i);
  }
  int32_t n = self->arg_defs.length;
  int32_t last = n > 0 ? defAt(self->arg_defs, n - 1)->nargs : 1;
  int32_t min = n - (last == FEN_DNN_CLI_PARSER_NARGS_0OR1 || last == FEN_DNN_CLI_PARSER_NARGS_GE0 ? 1 : 0);
  bool unbounded = last == FEN_DNN_CLI_PARSER_NARGS_GE0 || last == FEN_DNN_CLI_PARSER_NARGS_GE1;
  if (self->args.length < min) {
    fen_dnn_CliParser_error(self, "Too few arguments.");
    ret |= FEN_DNN_ERROR_PARAM;
  } else if (!unbounded && self->args.length > n) {
    fen_dnn_CliParser_error(self, "Too many arguments.");
    ret |= FEN_DNN_ERROR_PARAM;
  }
  return ret;
}

const char *fen_dnn_CliParser_getUsage(fen_dnn_CliParser *self) {
  if (self->usage_ready) return fen_dnn_String_getText(&self->usage);
  fen_dnn_String *out = &self->usage, *item = &self->scratch[1];
  fen_dnn_Result ret = fen_dnn_String_sprintf(out, "usage: %s", self->prog);
  int32_t indent = fen_dnn_String_getLength(out), width = self->line_width;
  for (int32_t i = 0; i < self->opt_defs.length; ++i) {
    ret |= formatOptItem(item, defAt(self->opt_defs, i));
    ret |= appendUsageItem(out, fen_dnn_String_getText(item), indent, width);
  }
  int32_t positional = 0;
  for (int32_t i = 0; i < self->arg_defs.length; ++i) {
    ret |= formatArgItem(item, defAt(self->arg_defs, i));
    positional += 1 + fen_dnn_String_getLength(item);
  }
  if (self->arg_defs.length > 0) {
    if (strchr(fen_dnn_String_getText(out), '\n') || lineLength(out) + positional >= width) {
      ret |= fen_dnn_String_appendf(out, "\n%*s", indent, "");
    }
    for (int32_t i = 0; i < self->arg_defs.length; ++i) {
      ret |= formatArgItem(item, defAt(self->arg_defs, i));
      ret |= appendUsageItem(out, fen_dnn_String_getText(item), indent, width);
    }
  }
  if (FEN_DNN_IS_ERROR(ret)) {
    fen_dnn_String_init(out, 0, NULL);
    return "";
  }
  self->usage_ready = 1;
  return fen_dnn_String_getText(out);
}

const char *fen_dnn_CliParser_getHelp(fen_dnn_CliParser *self) {
  if (self->help_ready) return fen_dnn_String_getText(&self->help);
  fen_dnn_String *out = &self->help, *label = &self->scratch[0];
  fen_dnn_Result ret = fen_dnn_String_sprintf(out, "%s", fen_dnn_CliParser_getUsage(self));
  if (*self->description) {
    ret |= fen_dnn_String_appendf(out, "\n\n");
    ret |= appendWrapped(out, self->description, 0, self->line_width);
  }
  int32_t longest = 0;
  const fen_dnn_Array *sets[2] = {&self->arg_defs, &self->opt_defs};
  for (const fen_dnn_Array *defs : sets) {
    for (int32_t i = 0; i < defs->length; ++i) {
      ret |= formatLabel(label, defAt(*defs, i));
      if (fen_dnn_String_getLength(label) > longest) longest = fen_dnn_String_getLength(label);
    }
  }
  int32_t column = longest + 4 < self->help_column ? longest + 4 : self->help_column;
  if (self->arg_defs.length) ret |= appendSection(self, "positional arguments:", self->arg_defs, column);
  if (self->opt_defs.length) ret |= appendSection(self, "optional arguments:", self->opt_defs, column);
  if (*self->epilog) {
    ret |= fen_dnn_String_appendf(out, "\n\n");
    ret |= appendWrapped(out, self->epilog, 0, self->line_width);
  }
  ret |= fen_dnn_String_appendf(out, "\n");
  if (FEN_DNN_IS_ERROR(ret)) {
    fen_dnn_String_init(out, 0, NULL);
    return "";
  }
  self->help_ready = 1;
  return fen_dnn_String_getText(out);
}

fen_dnn_Result fen_dnn_construct_CliParserOpt(fen_dnn_CliParserOpt *self, fen_dnn_Env *env) {
  self->letter = 0;
  self->name = nullptr;
  self->values = nullptr;
  self->nargs = 0;
  self->env = env;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_CliParserOpt_init(fen_dnn_CliParserOpt *self, const fen_dnn_CliParserDef *def) {
  fen_dnn_Result ret = fen_dnn_CliParserOpt_cleanup(self);
  FEN_DNN_CHECK_RETURN(self->env, 0 == def->letter && NULL == def->name, FEN_DNN_ERROR_PARAM);
  if (def->nargs > 0) {
    self->values = (const char **)fen_dnn_Env_malloc(self->env, (int64_t)def->nargs * (int64_t)sizeof(char *));
    FEN_DNN_CHECK_RETURN(self->env, NULL == self->values, FEN_DNN_ERROR_MALLOC);
    for (int32_t i = 0; i < def->nargs; ++i) self->values[i] = "";
  }
  self->letter = def->letter;
  self->name = def->name;
  self->nargs = def->nargs;
  return ret;
}

fen_dnn_Result fen_dnn_CliParserOpt_cleanup(fen_dnn_CliParserOpt *self) {
  fen_dnn_Result ret = fen_dnn_Env_free(self->env, self->values);
  self->values = nullptr;
  self->letter = 0;
  self->name = nullptr;
  self->nargs = 0;
  return ret;
}

fen_dnn_Bool fen_dnn_isTextInt32(int32_t *value, const char *text) {
  int32_t v = 0;
  const char *p = text ? text : "";
  bool ok = readNumber(&p, &v);
  while (ok && isBlank(*p)) ++p;
  ok = ok && *p == 0;
  if (value) *value = ok ? v : 0;
  return ok ? FEN_DNN_TRUE : FEN_DNN_FALSE;
}

fen_dnn_Bool fen_dnn_isTextInt32s(int32_t *values, int32_t *count, const char *text, int32_t max, char separator) {
  int32_t n = 0;
  const char *p = text ? text : "";
  fen_dnn_Bool ok = FEN_DNN_TRUE;
  for (;;) {
    while (isBlank(*p)) ++p;
    if (!*p) break;
    int32_t v;
    if (!readNumber(&p, &v) || !(isBlank(*p) || *p == 0 || (separator && *p == separator))) {
      ok = FEN_DNN_FALSE;
      break;
    }
    if (values && n < max) values[n] = v;
    ++n;
    while (isBlank(*p)) ++p;
    // Only a separator is skipped, so lists separated by blanks alone keep
    // every digit.
    if (separator && *p == separator) ++p;
  }
  if (count) *count = n;
  return ok;
}
