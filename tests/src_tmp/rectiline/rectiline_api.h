// libfennic_rectiline.so as a camera host loads it: dlopen, then every call
// through a symbol looked up by name. Tests derive their fixtures from
// LibraryTest, which fails each test cleanly when the library or a symbol is
// missing instead of calling through a null pointer.
#pragma once

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <memory>
#include <string>

#include "elf_symbols.h"
#include "renderer2/fen_renderer2_params.h"
#include "rectiline/fennic_rectiline.h"
#include "vistarc4/fen_vistarc4_rectiline.h"

namespace rectiline_test {

constexpr uint32_t kOk = 0, kParam = 0x80000001u, kState = 0x80000002u, kMalloc = 0x80000004u,
                   kUnsupported = 0x80000010u, kNoRoom = 0xC0000000u;

#define RECTILINE_FUNCTIONS(X)                                                                     \
  X(getVersion) X(getBufferSize) X(initialize) X(finalize) X(start) X(process) X(processEx) X(distort) \
  X(distortEx) X(getRecommendedOutputSize) X(setOutputImageSize) X(setInputCenter) X(setZoomRatio)   \
  X(setCropRect) X(getCropRect) X(setCorrectionStrength) X(getCorrectionStrength)

// Base functions the library exports beside its interface, used where a test
// needs the lens model or the grid on their own.
#define RECTILINE_BASE_FUNCTIONS(X)                                                                \
  X(fen_construct_Env) X(fen_destruct_Env) X(fen_construct_Renderer2_Params)                        \
  X(fen_destruct_Renderer2_Params) X(fen_Renderer2_Params_getBufferSize)                            \
  X(fen_Renderer2_Params_initWithGridSize) X(fen_construct_Renderer2_GridWrapper)                   \
  X(fen_destruct_Renderer2_GridWrapper) X(fen_Renderer2_GridWrapper_getBufferSize)                  \
  X(fen_Renderer2_GridWrapper_init) X(fen_construct_Vistarc4Rectiline) X(fen_destruct_Vistarc4Rectiline) \
  X(fen_Vistarc4Rectiline_setParam4) X(fen_Vistarc4Rectiline_get) X(fen_Vistarc4Rectiline_getinv)

struct Api {
#define DECLARE(name) decltype(&fennic_Rectiline_##name) name = nullptr;
  RECTILINE_FUNCTIONS(DECLARE)
#undef DECLARE
#define DECLARE(name) decltype(&::name) name = nullptr;
  RECTILINE_BASE_FUNCTIONS(DECLARE)
#undef DECLARE
  const char *version_object = nullptr;
  void *lib = nullptr;
  std::string error;  // what was missing
};

inline const Api &api() {
  static Api a = [] {
    Api r;
    const std::string path = fen_test::libraryDir() + "libfennic_rectiline.so";
    r.lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (r.lib == nullptr) {
      const char *e = dlerror();
      r.error = "cannot load " + path + ": " + (e != nullptr ? e : "?");
      return r;
    }
    auto load = [&](auto *slot, const char *name) {
      *slot = reinterpret_cast<std::remove_pointer_t<decltype(slot)>>(dlsym(r.lib, name));
      if (*slot == nullptr) r.error += std::string(r.error.empty() ? "missing " : ", ") + name;
    };
#define LOAD(name) load(&r.name, "fennic_Rectiline_" #name);
    RECTILINE_FUNCTIONS(LOAD)
#undef LOAD
#define LOAD(name) load(&r.name, #name);
    RECTILINE_BASE_FUNCTIONS(LOAD)
#undef LOAD
    r.version_object = static_cast<const char *>(dlsym(r.lib, "_fennic_rectiline_version"));
    return r;
  }();
  return a;
}

// Every test starts by checking that the library and its symbols are there.
class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(api().error.empty()) << api().error; }
};

inline fennic_RectilineParams coefficients(const char *format, int w, int h, double k1, double k2 = 0,
                                           double k3 = 0, double k4 = 0) {
  fennic_RectilineParams p{};
  p.format = format;
  p.width = w;
  p.height = h;
  p.mode = FENNIC_RECTILINE_MODE_COEFFICIENTS;
  p.k1 = k1;
  p.k2 = k2;
  p.k3 = k3;
  p.k4 = k4;
  return p;
}

inline fennic_RectilineParams table(const char *format, int w, int h, int count, const double *radius,
                                    const double *value) {
  fennic_RectilineParams p = coefficients(format, w, h, 0);
  p.mode = FENNIC_RECTILINE_MODE_TABLE;
  p.count = count;
  p.radius = radius;
  p.value = value;
  return p;
}

// One engine in its own work buffer of exactly the size the library asks.
struct Engine {
  std::unique_ptr<char[]> buffer;
  fennic_Rectiline handle = nullptr;
  uint32_t init_result = 0;
  explicit Engine(const fennic_RectilineParams &p) {
    const int32_t size = api().getBufferSize(&p);
    buffer.reset(new char[size > 0 ? size : 1]);
    init_result = api().initialize(&handle, buffer.get(), size, &p);
  }
  ~Engine() {
    if (handle != nullptr) api().finalize(&handle);
  }
};

}  // namespace rectiline_test
