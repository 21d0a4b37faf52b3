// Linked into every DNN routine test: records the registered routine
// records that the program's networks were bound to and, when CTest runs it
// (FEN_TEST_BINARY_DIR set), writes them as "type descriptor" lines to
// dnn_bound/<program>.txt for the check that every record is reached
// (routines_bound_test.cpp).
#include <gtest/gtest.h>

#include <errno.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

#include "fen_dnn_dnn_routine_test_hooks.h"

namespace {

std::mutex g_lock;
std::set<std::string> *g_bound = nullptr;

void record(const char *type, const char *desc) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (!g_bound) g_bound = new std::set<std::string>();
  g_bound->insert(std::string(type) + " " + desc);
}

class Recorder : public ::testing::Environment {
 public:
  void SetUp() override { fen_dnn_DnnRoutine_setBindHook(record); }
  void TearDown() override {
    fen_dnn_DnnRoutine_setBindHook(nullptr);
    const char *dir = getenv("FEN_TEST_BINARY_DIR");
    if (!dir || !*dir) return;
    const std::string folder = std::string(dir) + "/dnn_bound";
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return;
    const std::string path = folder + "/" + program_invocation_short_name + ".txt";
    FILE *f = fopen(path.c_str(), "w");
    if (!f) return;
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_bound) {
      for (const std::string &line : *g_bound) fprintf(f, "%s\n", line.c_str());
    }
    fclose(f);
  }
};

const ::testing::Environment *const g_recorder = ::testing::AddGlobalTestEnvironment(new Recorder);

}  // namespace
