// The Svm reader against libsvm's own tools: models trained by svm-train on
// small generated data sets load, and predictions and probabilities equal
// what svm-predict prints; paths, bad models and reloading.
#include <gtest/gtest.h>

#include <libsvm/svm.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "movie_stab6/fen_svm.h"

namespace {

struct Sample {
  int label;
  std::vector<double> x;
};

// Gaussian blobs, one per class, around centres on a circle.
std::vector<Sample> blobs(int classes, int per_class, int dims, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 0.7);
  std::vector<Sample> out;
  for (int i = 0; i < per_class; i++)
    for (int c = 0; c < classes; c++) {
      Sample s{classes == 2 ? (c == 0 ? -1 : 1) : c + 1, {}};
      for (int d = 0; d < dims; d++) s.x.push_back(((c + d) % 3 - 1.0) * 1.5 + noise(rng));
      out.push_back(s);
    }
  return out;
}

void writeSet(const std::string &path, const std::vector<Sample> &set) {
  std::ofstream f(path);
  f.precision(17);
  for (const Sample &s : set) {
    f << s.label;
    for (size_t d = 0; d < s.x.size(); d++) f << ' ' << d + 1 << ':' << s.x[d];
    f << '\n';
  }
}

std::vector<svm_node> nodes(const Sample &s) {
  std::vector<svm_node> v;
  for (size_t d = 0; d < s.x.size(); d++) v.push_back(svm_node{(int)d + 1, s.x[d]});
  v.push_back(svm_node{-1, 0.0});
  return v;
}

struct SvmTest : ::testing::Test {
  void SetUp() override {
    char tmpl[] = "/tmp/fen_svm_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ASSERT_EQ(fen_construct_Svm(&svm, nullptr), FEN_OK);
  }
  void TearDown() override {
    EXPECT_EQ(fen_destruct_Svm(&svm), FEN_OK);
    EXPECT_EQ(system(("rm -rf " + dir).c_str()), 0);
  }
  static bool haveTools() { return system("command -v svm-train >/dev/null && command -v svm-predict >/dev/null") == 0; }
  // Trains on a generated set with the options; returns the model path.
  std::string train(const std::string &name, const std::vector<Sample> &set, const std::string &options) {
    const std::string data = dir + "/" + name + ".train", model = dir + "/" + name + ".model";
    writeSet(data, set);
    EXPECT_EQ(system(("svm-train -q " + options + " " + data + " " + model).c_str()), 0);
    return model;
  }
  std::string dir;
  fen_Svm svm;
};

TEST_F(SvmTest, PredictionsAndProbabilitiesEqualSvmPredict) {
  if (!haveTools()) GTEST_SKIP() << "libsvm-tools not installed";
  struct Case {
    const char *name;
    int classes, dims;
    const char *options;
    bool probability;
  } cases[] = {
      {"rbf2", 2, 2, "-s 0 -t 2 -c 2 -b 1", true},
      {"linear3", 3, 3, "-s 0 -t 0 -c 1 -b 1", true},
      {"rbf4", 4, 2, "-s 0 -t 2 -g 0.8 -b 1", true},
      {"plain2", 2, 2, "-s 0 -t 2", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string model = train(c.name, blobs(c.classes, 30, c.dims, 11), c.options);
    const std::vector<Sample> test = blobs(c.classes, 8, c.dims, 99);
    const std::string test_path = dir + "/" + c.name + ".test", out_path = dir + "/" + c.name + ".out";
    writeSet(test_path, test);
    ASSERT_EQ(system(("svm-predict -q " + std::string(c.probability ? "-b 1 " : "") + test_path + " " + model + " " +
                      out_path + " >/dev/null")
                         .c_str()),
              0);
    ASSERT_EQ(fen_Svm_setModelFilePath(&svm, model.c_str()), FEN_OK);
    ASSERT_EQ(fen_Svm_init(&svm), FEN_OK);
    std::ifstream out(out_path);
    std::string line;
    if (c.probability) {
      std::getline(out, line);
      ASSERT_EQ(line.rfind("labels", 0), 0u) << line;
    }
    for (const Sample &s : test) {
      ASSERT_TRUE((bool)std::getline(out, line));
      std::istringstream in(line);
      double label;
      in >> label;
      std::vector<double> prob(c.classes, -7.0);
      const std::vector<svm_node> x = nodes(s);
      ASSERT_EQ(fen_Svm_predict_probability(&svm, x.data(), prob.data()), FEN_OK);
      EXPECT_EQ(svm.predicted_label, (int)label) << line;
      for (int k = 0; k < c.classes; k++) {
        if (c.probability) {
          double p;
          in >> p;
          EXPECT_NEAR(prob[k], p, 1e-6) << line;  // svm-predict prints six digits
        } else {
          EXPECT_EQ(prob[k], -7.0);  // no probability model: estimates untouched
        }
      }
    }
    ASSERT_EQ(fen_Svm_recycle(&svm), FEN_OK);
  }
}

TEST_F(SvmTest, PathsDefaultsAndBadModels) {
  EXPECT_EQ(fen_Svm_getBufferSize(), (int)sizeof(fen_Svm));
  EXPECT_STREQ(svm.model_file_path, "blur_alleviatsor.model");
  EXPECT_EQ(svm.predicted_label, -1);
  EXPECT_EQ(svm.line_capacity, 1024);
  const std::string p255(255, 'a'), p256(256, 'b');
  EXPECT_EQ(fen_Svm_setModelFilePath(&svm, p255.c_str()), FEN_OK);
  EXPECT_EQ(fen_Svm_setModelFilePath(&svm, p256.c_str()), FEN_ERROR_PARAM);
  EXPECT_EQ(std::string(svm.model_file_path), p255);
  EXPECT_EQ(fen_Svm_setModelFilePath(&svm, nullptr), FEN_ERROR_PARAM);
  const svm_node x[] = {{1, 0.5}, {-1, 0.0}};
  double prob[2];
  EXPECT_EQ(fen_Svm_predict_probability(&svm, x, prob), FEN_ERROR_STATE);  // no model

  // The default path is looked up in the working directory.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  ASSERT_EQ(fen_Svm_recycle(&svm), FEN_OK);
  EXPECT_EQ(fen_Svm_init(&svm), FEN_ERROR_PARAM);
  EXPECT_EQ(svm.model, nullptr);
  {
    std::ofstream f("blur_alleviatsor.model");
    f << "svm_type c_svc\nkernel_type bogus\n";
  }
  EXPECT_EQ(fen_Svm_init(&svm), FEN_ERROR_STATE);
  EXPECT_EQ(svm.model, nullptr);
  ASSERT_EQ(chdir(cwd), 0);

  if (!haveTools()) GTEST_SKIP() << "libsvm-tools not installed";
  // A regression model predicts values, not labels.
  const std::string svr = train("svr", blobs(2, 10, 2, 3), "-s 3 -t 2");
  ASSERT_EQ(fen_Svm_setModelFilePath(&svm, svr.c_str()), FEN_OK);
  EXPECT_EQ(fen_Svm_init(&svm), FEN_ERROR_STATE);
  EXPECT_EQ(svm.model, nullptr);
  // A second init replaces the model it holds (the leak checker sees the
  // first one released) and a failing one leaves none.
  const std::string good = train("good", blobs(2, 10, 2, 5), "-t 0 -b 1");
  ASSERT_EQ(fen_Svm_setModelFilePath(&svm, good.c_str()), FEN_OK);
  ASSERT_EQ(fen_Svm_init(&svm), FEN_OK);
  ASSERT_EQ(fen_Svm_init(&svm), FEN_OK);
  ASSERT_NE(svm.model, nullptr);
  ASSERT_EQ(fen_Svm_setModelFilePath(&svm, (dir + "/missing").c_str()), FEN_OK);
  EXPECT_EQ(fen_Svm_init(&svm), FEN_ERROR_PARAM);
  EXPECT_EQ(svm.model, nullptr);
  ASSERT_EQ(fen_Svm_recycle(&svm), FEN_OK);
  EXPECT_STREQ(svm.model_file_path, "blur_alleviatsor.model");
}

}  // namespace
