// dnnbox: lists and converts the model files of the DNN engine (networks,
// recipes, ranges, profiles, binary libraries).
//
//   dnnbox [list] FILE [-P PASSWORD_FILE]
//     (a first argument that names no command is the FILE when it is the
//     only one, else an unknown command)
//     One line per box: its depth as indentation, its tag, its length and,
//     for a leaf, its content length; a text-like leaf of up to 64 bytes
//     also shows its text. A secret file is deciphered first.
//   dnnbox convert IN OUT [--secret] [-P PASSWORD_FILE] [-I PASSWORD_FILE]
//     Writes the tree of IN (any format, deciphered with the password of
//     -I) to OUT box for box: same tags, same order, same leaf contents,
//     with version, secret and checksum leaves made anew. OUT is plain, or
//     with --secret enciphered under a fresh random nonce and the password
//     of -P (none without -P). This is how a network written by the
//     engine's writer becomes the enciphered file the face corrector embeds.
//     OUT is written to a temporary file beside it and renamed into place,
//     so a failed conversion leaves no OUT (and an existing one untouched).
//
// Passwords come from files (the first line, without its line end), never
// from the command line, where every user of the machine can read them in
// the process list. No password is ever printed.
//
// Exit status: 0 when done; 1 for bad arguments or an unreadable password
// file; 2 when IN cannot be opened or is refused (damaged, or a wrong or
// missing password), its tree is deeper than the writer allows, or OUT
// cannot be written.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "fen_dnn_box.h"
#include "fen_dnn_cli_parser.h"
#include "fen_dnn_env.h"

namespace {

const int64_t kArenaBytes = 64 << 20;
// The converted file is built in memory and copied once more by the
// writer's finish; growing arrays double.
const int64_t kConvertArenaPerByte = 10;
const int32_t kMaxPasswordBytes = 4096;

// A password read from a file; wiped when dropped.
struct Password {
  std::vector<char> bytes;
  bool given = false;
  ~Password() {
    if (!bytes.empty()) explicit_bzero(bytes.data(), bytes.size());
  }
  const char *data() const { return bytes.empty() ? nullptr : bytes.data(); }
  int32_t length() const { return (int32_t)bytes.size(); }
};

// The first line of path without its line end ("\n" or "\r\n").
bool readPassword(const char *path, Password *password) {
  FILE *f = fopen(path, "rb");
  if (!f) return false;
  // Reserved once, so no copy of the password is left behind by growing.
  password->bytes.reserve(kMaxPasswordBytes + 1);
  int c;
  while ((c = fgetc(f)) != EOF && c != '\n' && (int32_t)password->bytes.size() <= kMaxPasswordBytes) {
    password->bytes.push_back((char)c);
  }
  bool ok = !ferror(f) && (int32_t)password->bytes.size() <= kMaxPasswordBytes;
  fclose(f);
  if (!password->bytes.empty() && password->bytes.back() == '\r') password->bytes.pop_back();
  password->given = ok;
  return ok;
}

struct Request {
  const char *files[2] = {nullptr, nullptr};
  const char *password_file = nullptr;     // list: FILE's; convert: OUT's
  const char *in_password_file = nullptr;  // convert: IN's
  bool secret = false;
  Password password, in_password;
};

bool printable(const char *text) {
  for (const char *c = text; *c; ++c) {
    if ((unsigned char)*c < 0x20 || (unsigned char)*c >= 0x7F) return false;
  }
  return true;
}

// One line per box, children after their parent in file order.
void printTree(fen_dnn_BoxReader *reader, int32_t i, fen_dnn_String *text) {
  const fen_dnn_Box &b = reader->boxes[i];
  printf("%*s%s %lld", 2 * b.depth, "", b.tag, (long long)b.length);
  if (b.kind == FEN_DNN_BOX_LEAF) {
    int64_t n = fen_dnn_BoxReader_contentLength(reader, i);
    printf(" leaf %lld", (long long)n);
    if (n > 0 && n <= 64 && fen_dnn_BoxReader_readText(reader, i, text) == FEN_DNN_OK && printable(text->buffer)) {
      printf(" \"%s\"", text->buffer);
    }
  }
  printf("\n");
  for (int32_t c = b.first_child; c >= 0; c = reader->boxes[c].next) printTree(reader, c, text);
}

// A model file of any format open for reading; cleaned up when dropped.
struct Model {
  fen_dnn_IStreamFile in;
  fen_dnn_BoxReader reader;
  explicit Model(fen_dnn_Env *env) {
    fen_dnn_construct_IStreamFile(&in, env);
    fen_dnn_construct_BoxReader(&reader, env);
  }
  ~Model() {
    fen_dnn_BoxReader_cleanup(&reader);
    fen_dnn_IStreamFile_cleanup(&in);
  }
  // Tells the user why when it fails.
  bool open(const char *path, const Password &password) {
    if (FEN_DNN_IS_ERROR(fen_dnn_IStreamFile_open(&in, path))) {
      fprintf(stderr, "dnnbox: cannot open '%s'\n", path);
      return false;
    }
    if (FEN_DNN_IS_ERROR(fen_dnn_BoxReader_open(&reader, &in.base, nullptr, password.data(), password.length()))) {
      fprintf(stderr, "dnnbox: cannot read '%s' (not a model file, damaged, or a wrong or missing password)\n",
              path);
      return false;
    }
    return true;
  }
};

int listBoxes(fen_dnn_Env *env, Request &q) {
  Model model(env);
  if (!model.open(q.files[0], q.password)) return 2;
  fen_dnn_BoxReader *reader = &model.reader;
  if (reader->secret) printf("# enciphered%s\n", reader->password_needed ? " with a password" : "");
  fen_dnn_String text;
  fen_dnn_construct_String(&text, env);
  printTree(reader, 0, &text);
  fen_dnn_String_cleanup(&text);
  return 0;
}

// Writes bytes to a temporary file beside path and renames it over path:
// a failure leaves path as it was. errno tells why on failure.
bool writeReplacing(const char *path, const uint8_t *bytes, int64_t n) {
  std::string temp = std::string(path) + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  // mkstemp's 0600 would make OUT private unlike any other file written.
  mode_t mask = umask(0);
  umask(mask);
  bool ok = fchmod(fd, 0666 & ~mask) == 0;
  for (int64_t at = 0; ok && at < n;) {
    ssize_t w = write(fd, bytes + at, (size_t)(n - at));
    if (w < 0 && errno == EINTR) continue;
    ok = w > 0;
    at += ok ? w : 0;
  }
  ok = ok && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temp.c_str(), path) == 0;
  if (!ok) {
    int e = errno;
    unlink(temp.c_str());
    errno = e;
  }
  return ok;
}

int convertFile(fen_dnn_Env *env, Request &q) {
  const char *in_path = q.files[0], *out_path = q.files[1];
  Model model(env);
  fen_dnn_BoxReader *reader = &model.reader;
  fen_dnn_BoxWriter writer;
  fen_dnn_construct_BoxWriter(&writer, env);
  fen_dnn_ByteArray file;
  fen_dnn_construct_ByteArray(&file, env);
  fen_dnn_OStreamByteArray sink;
  fen_dnn_construct_OStreamByteArray(&sink, env);
  int status = 2;
  if (model.open(in_path, q.in_password)) {
    fen_dnn_Result ret = fen_dnn_BoxWriter_begin(&writer, reader->boxes[0].tag, q.secret);
    if (!FEN_DNN_IS_ERROR(ret)) ret = fen_dnn_BoxReader_copyTo(reader, &writer);
    if (!FEN_DNN_IS_ERROR(ret)) ret = fen_dnn_OStreamByteArray_open(&sink, &file);
    if (!FEN_DNN_IS_ERROR(ret)) {
      ret = fen_dnn_BoxWriter_finish(&writer, &sink.base, q.password.data(), q.password.length(), nullptr);
      ret |= fen_dnn_OStreamByteArray_close(&sink);
    }
    if (ret == FEN_DNN_ERROR_STATE) {
      fprintf(stderr, "dnnbox: cannot convert '%s': its tree is deeper than the writer allows (containers on %d levels at most)\n",
              in_path,
              FEN_DNN_BOX_MAX_DEPTH - 1);
    } else if (ret == FEN_DNN_ERROR_MALLOC) {
      fprintf(stderr, "dnnbox: cannot convert '%s': out of memory\n", in_path);
    } else if (FEN_DNN_IS_ERROR(ret)) {
      fprintf(stderr, "dnnbox: cannot convert '%s': reading it failed (result 0x%08x)\n", in_path, (unsigned)ret);
    } else if (!writeReplacing(out_path, file.data, file.length)) {
      fprintf(stderr, "dnnbox: cannot write '%s': %s\n", out_path, strerror(errno));
    } else {
      status = 0;
    }
  }
  fen_dnn_OStreamByteArray_cleanup(&sink);
  fen_dnn_ByteArray_cleanup(&file);
  fen_dnn_BoxWriter_cleanup(&writer);
  return status;
}

struct Command {
  const char *name;
  int32_t files;
  const char *file_names;
  bool converts;  // takes --secret and --in-password-file
  int (*run)(fen_dnn_Env *, Request &);
};
const Command kCommands[] = {
    {"list", 1, "one FILE", false, listBoxes},
    {"convert", 2, "IN and OUT", true, convertFile},
};

// The arguments' command, or list when a single argument names none (the
// FILE of "dnnbox FILE"). Several arguments of which the first names no
// command are an unknown command: NULL with *unknown set to it.
const Command *commandOf(const fen_dnn_Array &args, int32_t *first_file, const char **unknown) {
  *first_file = 0;
  *unknown = nullptr;
  if (args.length == 0) return nullptr;
  for (const Command &c : kCommands) {
    if (!strcmp((const char *)args.items[0], c.name)) {
      *first_file = 1;
      return &c;
    }
  }
  if (args.length > 1) {
    *unknown = (const char *)args.items[0];
    return nullptr;
  }
  return &kCommands[0];
}

// Checks the request against the command; 0, or 1 with the reason told.
int checkRequest(const Command &c, Request &q, int32_t files) {
  const char *misplaced = !c.converts && q.secret             ? "--secret"
                          : !c.converts && q.in_password_file ? "--in-password-file"
                                                              : nullptr;
  if (files != c.files) {
    fprintf(stderr, "dnnbox: %s takes %s\n", c.name, c.file_names);
  } else if (misplaced) {
    fprintf(stderr, "dnnbox: %s is for convert only\n", misplaced);
  } else if (c.converts && q.password_file && !q.secret) {
    fprintf(stderr, "dnnbox: --password-file needs --secret: a plain file has no password\n");
  } else {
    const struct {
      const char *path;
      Password *password;
    } reads[] = {{q.password_file, &q.password}, {q.in_password_file, &q.in_password}};
    for (const auto &r : reads) {
      if (r.path && !readPassword(r.path, r.password)) {
        fprintf(stderr, "dnnbox: cannot read the password file '%s'\n", r.path);
        return 1;
      }
    }
    return 0;
  }
  return 1;
}

// Room for the converted file besides the engine's own needs.
int64_t arenaBytes(const Command &c, const Request &q) {
  struct stat st;
  if (!c.converts || stat(q.files[0], &st) != 0 || st.st_size <= 0) return kArenaBytes;
  if (st.st_size > (INT64_MAX - kArenaBytes) / kConvertArenaPerByte) return kArenaBytes;
  return kArenaBytes + kConvertArenaPerByte * (int64_t)st.st_size;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<uint64_t> block(4096);
  fen_dnn_Env *env = fen_dnn_create_Env(block.data(), (int64_t)block.size() * 8);
  if (!env) return 2;
  fen_dnn_CliParser cli;
  fen_dnn_construct_CliParser(&cli, env);
  fen_dnn_Result ret = fen_dnn_CliParser_init(
      &cli, "dnnbox", "Lists or converts DNN model files.",
      "list FILE shows the boxes of FILE. convert IN OUT writes the boxes of IN to OUT, plain or, with --secret, "
      "enciphered under a fresh nonce. A password is the first line of a password file.",
      1);
  ret |= fen_dnn_CliParser_opt(&cli, 'P', "password-file", "FILE", 1,
                               "password of the listed file, or of OUT when converting with --secret");
  ret |= fen_dnn_CliParser_opt(&cli, 'I', "in-password-file", "FILE", 1, "password of IN when converting");
  ret |= fen_dnn_CliParser_opt(&cli, 's', "secret", nullptr, 0, "encipher OUT when converting");
  ret |= fen_dnn_CliParser_arg(&cli, "COMMAND", 1, "list (the default when left out) or convert");
  ret |= fen_dnn_CliParser_arg(&cli, "FILE", FEN_DNN_CLI_PARSER_NARGS_GE0, "list: FILE; convert: IN OUT");
  if (!FEN_DNN_IS_ERROR(ret)) ret = fen_dnn_CliParser_parse(&cli, argc, (const char *const *)argv);
  Request q;
  bool help = false;
  for (int32_t i = 0; i < cli.opts.length; ++i) {
    const fen_dnn_CliParserOpt *o = (const fen_dnn_CliParserOpt *)cli.opts.items[i];
    if (o->letter == 'P') q.password_file = o->values[0];
    if (o->letter == 'I') q.in_password_file = o->values[0];
    if (o->letter == 's') q.secret = true;
    if (o->letter == 'h') help = true;
  }
  int32_t first_file = 0;
  const char *unknown = nullptr;
  const Command *command = commandOf(cli.args, &first_file, &unknown);
  int status = 1;
  if (help) {
    fputs(fen_dnn_CliParser_getHelp(&cli), stdout);
    status = 0;
  } else if (!FEN_DNN_IS_ERROR(ret) && unknown) {
    fprintf(stderr, "%s\ndnnbox: unknown command '%s' (list or convert)\n", fen_dnn_CliParser_getUsage(&cli), unknown);
  } else if (FEN_DNN_IS_ERROR(ret) || !command) {
    fprintf(stderr, "%s\ndnnbox: %s\n", fen_dnn_CliParser_getUsage(&cli),
            cli.error_text.buffer && cli.error_text.buffer[0] ? cli.error_text.buffer : "a FILE is needed");
  } else {
    int32_t files = cli.args.length - first_file;
    for (int32_t i = 0; i < files && i < 2; ++i) q.files[i] = (const char *)cli.args.items[first_file + i];
    status = checkRequest(*command, q, files);
    if (status == 0) {
      // The command gets its own environment, sized for what it builds.
      int64_t bytes = arenaBytes(*command, q);
      std::unique_ptr<uint64_t[]> arena(new uint64_t[(size_t)(bytes / 8)]);
      fen_dnn_Env *work = fen_dnn_create_Env(arena.get(), bytes);
      status = work ? command->run(work, q) : 2;
      if (work) fen_dnn_destroy_Env(work);
    }
  }
  fen_dnn_CliParser_cleanup(&cli);
  fen_dnn_destroy_Env(env);
  return status;
}
