// fen_fuzz_seeds DIR: writes the starting inputs of every fuzzer that reads
// a structured input to DIR/<fuzzer>/ (the folder emptied first). The
// fuzzers left out make their input's structure themselves (frames with
// their lengths, edits of a valid dump) or gain nothing measurable from a
// start of noise.
#include <stdio.h>

#include <filesystem>
#include <fstream>

#include "fuzz_seeds.h"

namespace {

using namespace fuzz_seeds;

struct Target {
  const char *fuzzer;
  Seeds (*make)();
};

const Target kTargets[] = {
    {"fuzz_dnn_box", dnnBoxSeeds},
    {"fuzz_dnn_core_json", dnnJsonSeeds},
    {"fuzz_dnn_core_texts", dnnTextSeeds},
    {"fuzz_dnn_graph_params", dnnParamSeeds},
    {"fuzz_dnn_model_files", dnnModelFileSeeds},
    {"fuzz_dnn_tensor_ops", noise<8, 1024>},
    {"fuzz_dnn_tools", dnnToolSeeds},
    {"fuzz_factory_diagd_packets", diagPacketSeeds},
    {"fuzz_image_proc2_ops", noise<8, 16384>},
    {"fuzz_image_proc_ops", noise<8, 16384>},
    {"fuzz_jpeg_dec", jpegDecSeeds},
    {"fuzz_jpeg_exif", jpegExifSeeds},
    {"fuzz_motion_modules", noise<8, 768>},
    {"fuzz_node_requests", nodeSeeds},
    {"fuzz_pressjet_encode", pressjetEncodeSeeds},
    {"fuzz_pressjet_engine", pressjetEngineSeeds},
    {"fuzz_pressjet_exif", pressjetExifSeeds},
    {"fuzz_rectiline_interface", rectilineSeeds},
    {"fuzz_ril_codecs", rilCodecSeeds},
    {"fuzz_zoomlane_interface", noise<4, 4096>},
};

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  namespace fs = std::filesystem;
  size_t total = 0;
  for (const Target &t : kTargets) {
    const fs::path dir = fs::path(argv[1]) / t.fuzzer;
    fs::remove_all(dir);
    fs::create_directories(dir);
    const Seeds seeds = t.make();
    for (size_t i = 0; i < seeds.size(); ++i) {
      char name[32];
      snprintf(name, sizeof name, "seed-%03zu", i);
      std::ofstream out(dir / name, std::ios::binary);
      out.write(reinterpret_cast<const char *>(seeds[i].data()), std::streamsize(seeds[i].size()));
      if (!out) {
        fprintf(stderr, "%s: cannot write %s\n", argv[0], (dir / name).c_str());
        return 1;
      }
    }
    total += seeds.size();
  }
  printf("fuzz seeds: %zu inputs for %zu fuzzers in %s\n", total, sizeof kTargets / sizeof kTargets[0], argv[1]);
  return 0;
}
