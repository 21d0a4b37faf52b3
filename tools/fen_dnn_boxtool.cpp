// dnnbox: lists the boxes of a model file (networks, recipes, ranges,
// profiles, binary libraries), deciphering a secret file with the password
// given by -p. Each box is one line: its depth as indentation, its tag, its
// length and, for a leaf, its content length; a text-like leaf of up to 64
// bytes also shows its text.
//
// Exit status: 0 when the file was read, 1 for bad arguments, 2 when the
// file cannot be opened or is refused (damaged, or a wrong password).
#include <stdio.h>
#include <string.h>

#include <vector>

#include "fen_dnn_box.h"
#include "fen_dnn_cli_parser.h"
#include "fen_dnn_env.h"

namespace {

const int64_t kArenaBytes = 64 << 20;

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

int listBoxes(fen_dnn_Env *env, const char *path, const char *password) {
  fen_dnn_IStreamFile in;
  fen_dnn_construct_IStreamFile(&in, env);
  fen_dnn_BoxReader reader;
  fen_dnn_construct_BoxReader(&reader, env);
  fen_dnn_String text;
  fen_dnn_construct_String(&text, env);
  int status = 2;
  fen_dnn_Result ret = fen_dnn_IStreamFile_open(&in, path);
  if (!FEN_DNN_IS_ERROR(ret)) {
    ret = fen_dnn_BoxReader_open(&reader, &in.base, nullptr, password, password ? (int32_t)strlen(password) : 0);
  }
  if (FEN_DNN_IS_ERROR(ret)) {
    fprintf(stderr, "dnnbox: cannot read '%s' (result 0x%08x)\n", path, (unsigned)ret);
  } else {
    status = 0;
    if (reader.secret) printf("# enciphered%s\n", reader.password_needed ? " with a password" : "");
    printTree(&reader, 0, &text);
  }
  fen_dnn_String_cleanup(&text);
  fen_dnn_BoxReader_cleanup(&reader);
  fen_dnn_IStreamFile_cleanup(&in);
  return status;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<uint64_t> block(kArenaBytes / 8);
  fen_dnn_Env *env = fen_dnn_create_Env(block.data(), kArenaBytes);
  if (!env) return 2;
  fen_dnn_CliParser cli;
  fen_dnn_construct_CliParser(&cli, env);
  fen_dnn_Result ret = fen_dnn_CliParser_init(&cli, "dnnbox", "Lists the boxes of a DNN model file.", nullptr, 1);
  ret |= fen_dnn_CliParser_opt(&cli, 'p', "password", "PASSWORD", 1, "password of an enciphered file");
  ret |= fen_dnn_CliParser_arg(&cli, "FILE", 1, "the model file");
  if (!FEN_DNN_IS_ERROR(ret)) ret = fen_dnn_CliParser_parse(&cli, argc, (const char *const *)argv);
  int status = 1;
  const char *password = nullptr;
  bool help = false;
  for (int32_t i = 0; i < cli.opts.length; ++i) {
    const fen_dnn_CliParserOpt *o = (const fen_dnn_CliParserOpt *)cli.opts.items[i];
    if (o->letter == 'p') password = o->values[0];
    if (o->letter == 'h') help = true;
  }
  if (help) {
    fputs(fen_dnn_CliParser_getHelp(&cli), stdout);
    status = 0;
  } else if (FEN_DNN_IS_ERROR(ret) || cli.args.length != 1) {
    fprintf(stderr, "%s\ndnnbox: %s\n", fen_dnn_CliParser_getUsage(&cli),
            cli.error_text.buffer && cli.error_text.buffer[0] ? cli.error_text.buffer : "one FILE is needed");
  } else {
    status = listBoxes(env, (const char *)cli.args.items[0], password);
  }
  fen_dnn_CliParser_cleanup(&cli);
  fen_dnn_destroy_Env(env);
  return status;
}
