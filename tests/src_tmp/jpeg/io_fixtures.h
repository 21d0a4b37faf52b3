// Helpers of the JPEG codec's stream and file-name tests: an environment
// of the JPEG build and a callback table over in-memory files that records
// every call and can be told to fail or lie.
#pragma once

#include <gtest/gtest.h>

#include <stdint.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fen_env.h"

namespace fen_jpeg_test {

struct IoEnv {
  explicit IoEnv(size_t bytes = 1u << 20) : buf(bytes) {
    EXPECT_EQ(fen_construct_Env(&env, buf.data(), fen_Uint32(buf.size())), FEN_OK);
  }
  ~IoEnv() { EXPECT_EQ(fen_destruct_Env(&env), FEN_OK) << "arena blocks left in use"; }
  std::vector<unsigned char> buf;
  fen_Env env;
};

// Files in memory behind a fennic_PressjetCallbacks table.
struct MemFiles {
  struct Handle {
    std::string name;
    int64_t pos = 0;
    bool open = false;
  };
  struct Call {
    char op;         // 'r' read, 'w' write, 's' seek, 'o' open, 'c' close
    int64_t offset;  // the file position (read, write) or the target (seek)
    int64_t count;
  };

  std::map<std::string, std::vector<uint8_t>> files;
  std::vector<std::unique_ptr<Handle>> handles;
  std::vector<Call> calls;
  int creates = 0, frees = 0;
  // Knobs: the next read returns this instead of the truth (when set), a
  // write takes one byte less, seeks and opens fail.
  bool lie_once = false;
  fen_Int32 lie_value = 0;
  bool short_writes = false, fail_seeks = false, fail_opens = false;
  fen_IntPtr last_option = 0;

  std::vector<Call> take(char op) {
    std::vector<Call> out;
    for (const Call &c : calls)
      if (c.op == op) out.push_back(c);
    return out;
  }
  void clearCalls() { calls.clear(); }

  fennic_PressjetCallbacks table() {
    fennic_PressjetCallbacks t{};
    t.context = this;
    t.create = [](void *ctx) -> void * {
      MemFiles *m = self(ctx);
      ++m->creates;
      m->handles.push_back(std::make_unique<Handle>());
      return m->handles.back().get();
    };
    t.free = [](void *ctx, void *) -> fen_Int32 {
      ++self(ctx)->frees;
      return 0;
    };
    t.open = [](void *ctx, const char *path, const char *mode, void *h, fen_IntPtr option) -> fen_Int32 {
      MemFiles *m = self(ctx);
      m->calls.push_back({'o', 0, 0});
      m->last_option = option;
      if (m->fail_opens) return -1;
      if (std::string(mode) == "rb" && m->files.count(path) == 0) return -1;
      if (std::string(mode) == "wb") m->files[path].clear();
      Handle *hd = static_cast<Handle *>(h);
      hd->name = path;
      hd->pos = 0;
      hd->open = true;
      return 0;
    };
    t.close = [](void *ctx, void *h) -> fen_Int32 {
      self(ctx)->calls.push_back({'c', 0, 0});
      static_cast<Handle *>(h)->open = false;
      return 0;
    };
    t.read = [](void *ctx, void *buffer, fen_Int32 count, void *h) -> fen_Int32 {
      MemFiles *m = self(ctx);
      Handle *hd = static_cast<Handle *>(h);
      EXPECT_TRUE(hd->open);
      m->calls.push_back({'r', hd->pos, count});
      const std::vector<uint8_t> &f = m->files[hd->name];
      const int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, int64_t(f.size()) - hd->pos));
      if (n > 0) memcpy(buffer, f.data() + hd->pos, size_t(n));
      hd->pos += n;
      if (m->lie_once) {
        m->lie_once = false;
        return m->lie_value;
      }
      return fen_Int32(n);
    };
    t.write = [](void *ctx, const void *data, fen_Int32 count, void *h) -> fen_Int32 {
      MemFiles *m = self(ctx);
      Handle *hd = static_cast<Handle *>(h);
      EXPECT_TRUE(hd->open);
      m->calls.push_back({'w', hd->pos, count});
      const fen_Int32 n = m->short_writes ? count - 1 : count;
      std::vector<uint8_t> &f = m->files[hd->name];
      if (int64_t(f.size()) < hd->pos + n) f.resize(size_t(hd->pos + n));
      if (n > 0) memcpy(f.data() + hd->pos, data, size_t(n));
      hd->pos += n;
      return n;
    };
    t.seek = [](void *ctx, void *h, fen_Int32 offset) -> fen_Int32 {
      MemFiles *m = self(ctx);
      m->calls.push_back({'s', offset, 0});
      if (m->fail_seeks) return -1;
      static_cast<Handle *>(h)->pos = offset;
      return 0;
    };
    t.tell = [](void *, void *h) -> fen_Int32 { return fen_Int32(static_cast<Handle *>(h)->pos); };
    return t;
  }

 private:
  static MemFiles *self(void *ctx) { return static_cast<MemFiles *>(ctx); }
};

inline std::vector<uint8_t> noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto &b : v) b = uint8_t(rng());
  return v;
}

}  // namespace fen_jpeg_test
