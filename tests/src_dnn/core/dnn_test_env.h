// A DNN environment over a block owned by the test, with the line and
// message sinks captured.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fen_dnn_env.h"

class DnnTestEnv {
 public:
  explicit DnnTestEnv(size_t bytes = 1 << 20) : block_(bytes / 8) {
    env_ = fen_dnn_create_Env(block_.data(), (int64_t)(block_.size() * 8));
    env_->line_sink = &DnnTestEnv::capture;
    env_->line_sink_user = &lines_;
    env_->message_sink = &DnnTestEnv::capture;
    env_->message_sink_user = &messages_;
  }
  // Destroys the environment; every block a test left allocated is a leak
  // line of the report, and a failure.
  ~DnnTestEnv() {
    if (!env_ || !env_->valid) return;
    size_t before = lines_.size();
    env_->log_level = 0;
    fen_dnn_destroy_Env(env_);
    for (size_t i = before; i < lines_.size(); ++i) ADD_FAILURE() << "left allocated: " << lines_[i];
  }
  fen_dnn_Env *get() const { return env_; }
  std::vector<std::string> &lines() { return lines_; }
  bool logged(const std::string &part) const {
    for (const std::string &l : lines_) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  }

  static void capture(void *user, const char *text) { static_cast<std::vector<std::string> *>(user)->push_back(text); }

 private:
  std::vector<uint64_t> block_;
  fen_dnn_Env *env_ = nullptr;
  std::vector<std::string> lines_;
  std::vector<std::string> messages_;
};
