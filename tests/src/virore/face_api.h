// libfennic_virore.so as a camera host loads it: dlopen, then every face
// correction call through a symbol looked up by name.
#pragma once

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <vector>

#include "elf_symbols.h"
#include "fennic_rectiline_face.h"

namespace face_api_test {

constexpr uint32_t kOk = 0, kError = 0x80000000u, kParam = 0x80000001u, kState = 0x80000002u,
                   kAlgorithm = 0x80000008u, kUnsupported = 0x80000010u, kSyscall = 0xC0000000u;

#define FACE_FUNCTIONS(X)                                                                              \
  X(getVersion) X(getBufferSize) X(initialize) X(initializeWithDnn) X(finalize) X(setImage) X(addFaceRect) \
  X(process) X(getFaceRects) X(drawFaceRect) X(setImageRotation) X(getImageRotation) X(setZoomRatio)     \
  X(getZoomRatio) X(setTargetSize) X(getTargetSize) X(setLoopMax) X(getLoopMax) X(setRenderingAlgorithm) \
  X(setFaceRectExtendRatio) X(getFaceRectExtendRatio) X(setDfovAdjust) X(getDfovAdjust)                  \
  X(setCorrectionStrength) X(getCorrectionStrength) X(getIsZQASegmentationSupported)                     \
  X(getIsZQPSegmentationSupported) X(getIsZQVSegmentationSupported)

struct Api {
#define DECLARE(name) decltype(&fennic_RectilineFace_##name) name = nullptr;
  FACE_FUNCTIONS(DECLARE)
#undef DECLARE
  decltype(&fennic_RectilineFaceUtil_getInverseDistortionParam) getInverseDistortionParam = nullptr;
  std::string error;
};

inline const Api &api() {
  static Api a = [] {
    Api r;
    const std::string path = fen_test::libraryDir() + "libfennic_virore.so";
    void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      const char *e = dlerror();
      r.error = "cannot load " + path + ": " + (e != nullptr ? e : "?");
      return r;
    }
    auto load = [&](auto *slot, const char *name) {
      *slot = reinterpret_cast<std::remove_pointer_t<decltype(slot)>>(dlsym(lib, name));
      if (*slot == nullptr) r.error += std::string(r.error.empty() ? "missing " : ", ") + name;
    };
#define LOAD(name) load(&r.name, "fennic_RectilineFace_" #name);
    FACE_FUNCTIONS(LOAD)
#undef LOAD
    load(&r.getInverseDistortionParam, "fennic_RectilineFaceUtil_getInverseDistortionParam");
    return r;
  }();
  return a;
}

// A generated network file of the build.
inline std::vector<uint8_t> networkFile(const char *name) {
  const char *dir = getenv("FEN_TEST_BINARY_DIR");
  const std::string path = std::string(dir ? dir : ".") + "/face_networks/" + name;
  std::vector<uint8_t> bytes;
  if (FILE *f = fopen(path.c_str(), "rb")) {
    uint8_t chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    fclose(f);
  }
  return bytes;
}

// An NV12 frame in a buffer of its own, with optional row padding.
struct Frame {
  int width, height, pad;
  std::vector<uint8_t> bytes;
  Frame(int w, int h, int pad_bytes = 0) : width(w), height(h), pad(pad_bytes) {
    bytes.assign((size_t)(w + pad) * h + (size_t)(w + pad) * (h / 2), 0);
  }
  int pitch() const { return width + pad; }
  uint8_t *y() { return bytes.data(); }
  uint8_t *uv() { return bytes.data() + (size_t)pitch() * height; }
  uint8_t &lumaAt(int x, int yy) { return y()[(size_t)yy * pitch() + x]; }
  void fill(uint8_t luma, uint8_t u, uint8_t v) {
    for (int r = 0; r < height; ++r) memset(y() + (size_t)r * pitch(), luma, width);
    for (int r = 0; r < height / 2; ++r)
      for (int c = 0; c < width / 2; ++c) uv()[(size_t)r * pitch() + 2 * c] = u, uv()[(size_t)r * pitch() + 2 * c + 1] = v;
  }
  void setPixel(int x, int yy, uint8_t luma, uint8_t u, uint8_t v) {
    lumaAt(x, yy) = luma;
    uv()[(size_t)(yy / 2) * pitch() + (x & ~1)] = u;
    uv()[(size_t)(yy / 2) * pitch() + (x & ~1) + 1] = v;
  }
  fennic_ImageBufferEx buffer() {
    return {width, height, {y(), uv(), nullptr}, {pitch(), pitch(), 0}};
  }
};

}  // namespace face_api_test
