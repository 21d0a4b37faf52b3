// Every registered routine record is bound by at least one test: a record
// only reachable through a request no test makes (the portable routine a
// NEON one shadows for a plain "cpu" request) could otherwise be broken
// with every test passing. Reads what the other DNN test programs recorded
// (bound_routines_recorder.cpp); CTest runs them first.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "layers_test_util.h"

namespace {

// A record by its operations: one record registered under several
// descriptors (a comma list, pass and dropout) is one routine.
using RecordId = std::tuple<const void *, const void *, const void *, const void *, const void *, const void *,
                            const void *>;

RecordId idOf(const fen_dnn_DnnRoutineCB *cb) {
  return {(const void *)cb->create, (const void *)cb->destroy, (const void *)cb->getParamsRecipe,
          (const void *)cb->init,   (const void *)cb->cleanup, (const void *)cb->compile,
          (const void *)cb->reset};
}

std::set<std::string> recordedBindings(const std::string &folder) {
  std::set<std::string> lines;
  DIR *d = opendir(folder.c_str());
  if (!d) return lines;
  while (dirent *e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() < 5 || name.compare(name.size() - 4, 4, ".txt") != 0) continue;
    std::ifstream in(folder + "/" + name);
    for (std::string line; std::getline(in, line);) lines.insert(line);
  }
  closedir(d);
  return lines;
}

TEST(DnnRoutineCoverage, EveryRegisteredRecordIsBoundByATest) {
  const char *dir = getenv("FEN_TEST_BINARY_DIR");
  if (!dir || !*dir) GTEST_SKIP() << "run by CTest, after the DNN test programs";
  const std::set<std::string> bound = recordedBindings(std::string(dir) + "/dnn_bound");
  ASSERT_FALSE(bound.empty()) << "no DNN test program recorded its bindings";

  layers_test::Engine engine;
  std::vector<const char *> types(200);
  types.resize((size_t)fen_dnn_Dnn_static_getLayerTypeOrder(types.data(), (int32_t)types.size()));
  std::map<RecordId, std::vector<std::string>> keys;  // every key of a record
  std::set<RecordId> reached;
  for (const char *type : types) {
    const fen_dnn_Texts *descs = fen_dnn_Dnn_static_getRoutineDescs(engine.get(), type);
    for (int32_t i = 0; descs && i < fen_dnn_Texts_getNum(descs); ++i) {
      const char *desc = (const char *)descs->items[i];
      const fen_dnn_DnnRoutineCB *cb = fen_dnn_Dnn_static_findRoutineCB(engine.get(), type, desc);
      ASSERT_NE(cb, nullptr) << type << " " << desc;
      const std::string key = std::string(type) + " " + desc;
      keys[idOf(cb)].push_back(key);
      if (bound.count(key)) reached.insert(idOf(cb));
    }
  }
  std::string missing;
  for (const auto &[id, names] : keys) {
    if (reached.count(id)) continue;
    missing += "\n  " + names.front();
    if (names.size() > 1) missing += " (and " + std::to_string(names.size() - 1) + " more keys)";
  }
  EXPECT_TRUE(missing.empty()) << "records no test binds:" << missing;
}

}  // namespace
