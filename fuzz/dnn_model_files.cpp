// Feeds damaged network and recipe files to their readers. Random bytes
// rarely get past the checksum and the box tree, so the first input byte
// picks a mode: the rest of the input is either the file itself, or a
// list of (position, xor) edits applied to a valid file made here (plain
// or secret) whose checksum is then made to match again, so that the
// network builder, the tensor decoder, the lazy loads and the recipe
// entries see every kind of damage. What is read is parsed, written again
// and tuned.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "dnn_box_fuzz.h"
#include "dnn_seed_files.h"
#include "fen_dnn_dnn_io.h"
#include "fen_dnn_dnn_recipe.h"
#include "fen_dnn_env.h"

namespace {

using dnn_seed_files::kPassword;
using dnn_seed_files::seedNetwork;
using dnn_seed_files::seedRecipe;
using dnn_seed_files::written;

fen_dnn_Env *sharedEnv() {
  static std::vector<uint64_t> block(1 << 19);
  static fen_dnn_Env *env = [] {
    fen_dnn_Env *e = fen_dnn_create_Env(block.data(), (int64_t)block.size() * 8);
    e->log_level = 9;
    dnn_seed_files::installLayers(e);
    return e;
  }();
  return env;
}

struct Stream {
  fen_dnn_ByteArray bytes;
  fen_dnn_IStreamByteArray in;
  Stream(fen_dnn_Env *env, std::vector<uint8_t> &file) {
    fen_dnn_construct_ByteArray(&bytes, env);
    fen_dnn_ByteArray_borrow(&bytes, file.data(), (int64_t)file.size());
    fen_dnn_construct_IStreamByteArray(&in, env);
    fen_dnn_IStreamByteArray_open(&in, &bytes);
  }
  ~Stream() {
    fen_dnn_IStreamByteArray_cleanup(&in);
    fen_dnn_ByteArray_cleanup(&bytes);
  }
};

// Every weight's bytes, which lazily read ones load now.
void loadAll(fen_dnn_Dnn *dnn) {
  const fen_dnn_Array *nets = fen_dnn_Dnn_getOwnedNets(dnn);
  for (int32_t n = 0; n < nets->length; ++n) {
    const fen_dnn_DnnNet *net = (const fen_dnn_DnnNet *)nets->items[n];
    for (int32_t i = 0; i < net->layers.length; ++i) {
      const fen_dnn_DnnLayer *l = (const fen_dnn_DnnLayer *)net->layers.items[i];
      for (int32_t k = 0; k < l->weights.length; ++k) {
        const fen_dnn_DnnLayerWeight *w = (const fen_dnn_DnnLayerWeight *)l->weights.items[k];
        if (w->tensor) fen_dnn_Tensor_loadLazy(w->tensor);
      }
    }
  }
}

// The seeds, made once.
const std::vector<uint8_t> &seed(fen_dnn_Env *env, bool recipe, bool secret) {
  static const std::vector<uint8_t> seeds[3] = {seedNetwork(env, false), seedNetwork(env, true), seedRecipe(env)};
  return seeds[recipe ? 2 : secret ? 1 : 0];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  fen_dnn_Env *env = sharedEnv();
  uint8_t mode = data[0];
  bool edit = mode & 1, secret = mode & 2, lazy = mode & 4, recipe_file = mode & 8;
  std::vector<uint8_t> file;
  if (edit) {
    file = seed(env, recipe_file, secret);
    // Edits of three bytes: a 16-bit position and the bits to flip.
    for (size_t i = 1; i + 3 <= size && !file.empty(); i += 3)
      file[(data[i] | data[i + 1] << 8) % file.size()] ^= data[i + 2];
    fixChecksum(env, file);
  } else {
    file.assign(data + 1, data + size);
  }
  const char *password = secret ? kPassword : nullptr;
  Stream stream(env, file);
  fen_dnn_DnnRecipe recipe;
  fen_dnn_construct_DnnRecipe(&recipe, env);
  fen_dnn_Dnn dnn;
  fen_dnn_construct_Dnn(&dnn, env);
  if (recipe_file) {
    if (!fen_dnn_DnnRecipe_read(&recipe, &stream.in.base, password, password ? 4 : 0)) {
      std::vector<uint8_t> net = seed(env, false, false);
      Stream net_stream(env, net);
      if (!fen_dnn_Dnn_read(&dnn, &net_stream.in.base, nullptr, 0, 0)) fen_dnn_Dnn_tune(&dnn, &recipe);
      written(env, [&](fen_dnn_OStream *o) { return fen_dnn_DnnRecipe_write(&recipe, o, 1, nullptr, 0); });
    }
  } else if (!fen_dnn_Dnn_read(&dnn, &stream.in.base, password, password ? 4 : 0, lazy ? 1 : 0)) {
    loadAll(&dnn);
    fen_dnn_Dnn_parse(&dnn);
    fen_dnn_Dnn_chain(&dnn);
    written(env, [&](fen_dnn_OStream *o) { return fen_dnn_Dnn_write(&dnn, o, 1, nullptr, 0); });
  }
  fen_dnn_Dnn_cleanup(&dnn);
  fen_dnn_DnnRecipe_cleanup(&recipe);
  return 0;
}
