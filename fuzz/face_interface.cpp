// Drives the face correction interface as a camera host does: buffer-size
// query, initialize with the build's generated networks, settings, then
// frames of setImage, host faces, process, face lists and drawing, in order
// and out of it; sizes, rectangles, ratios, strengths and the call order come
// from the input, wild values included. GL is Mesa's, through EGL's
// surfaceless platform.
//
// Oracle: each call returns 0 or an OR of the documented codes; a buffer of
// the suggested size initialises a configuration the library takes (with a
// moderate lens model), and a lens model no float can hold is refused; the
// extend ratios are taken exactly when they are finite and in 0..16; a host
// rectangle is taken exactly when part of it lies inside the frame (and the
// list has room); a setImage of the configured size succeeds, and so does a
// process after it into an output of that size; a process that succeeds has
// written every output byte (the output is filled with noise beforehand: no run of
// 8 bytes may still hold it); reported faces lie inside the frame; the
// input frame is left alone; finalize succeeds.
#include <fuzzer/FuzzedDataProvider.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fennic_rectiline_face.h"
#include "fuzz_values.h"

namespace {

using fuzz_values::expect;
using fuzz_values::wildDouble;
using fuzz_values::wildInt;

constexpr fen_Result kAlgorithm = 0x80000008u;
constexpr fen_Result kDocumented =
    FEN_ERROR_PARAM | FEN_ERROR_STATE | FEN_ERROR_UNSUPPORTED | FEN_ERROR_SYSCALL | FEN_ERROR_MALLOC | kAlgorithm;

// 0, or an OR of documented codes (a bare 0x80000000 is the generic error).
fen_Result checked(fen_Result r) {
  expect(r == FEN_OK || ((r & FEN_ERROR) && (r & ~kDocumented) == 0));
  return r;
}

bool rarely(FuzzedDataProvider &in) { return in.ConsumeIntegralInRange<int>(0, 15) == 15; }

// The generated networks of the build, beside the fuzzer's folder.
std::vector<uint8_t> networkFile(const char *name) {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string dir = n > 0 ? std::string(exe, (size_t)n) : std::string(".");
  dir = dir.substr(0, dir.rfind('/'));
  std::vector<uint8_t> bytes;
  if (FILE *f = fopen((dir + "/../face_networks/" + name).c_str(), "rb")) {
    uint8_t chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    fclose(f);
  }
  return bytes;
}

const std::vector<uint8_t> &segmentation() {
  static const std::vector<uint8_t> bytes = networkFile("face_segmentation.box");
  return bytes;
}
const std::vector<uint8_t> &detection() {
  static const std::vector<uint8_t> bytes = networkFile("face_detection.box");
  return bytes;
}

// A 4:2:0 semi-planar frame, each plane its own block of pitch x rows.
struct Frame {
  int width, height, pitch;
  std::unique_ptr<uint8_t[]> y, uv;
  Frame(int w, int h, int pad) : width(w), height(h), pitch(w + pad) {
    y.reset(new uint8_t[(size_t)pitch * h]);
    uv.reset(new uint8_t[(size_t)pitch * (h / 2) + 1]);
  }
  size_t ySize() const { return (size_t)pitch * height; }
  size_t uvSize() const { return (size_t)pitch * (height / 2); }
  // Noise from a seed (xorshift): no image matches it by chance.
  void noise(uint64_t seed) {
    uint64_t s = seed * 0x9E3779B97F4A7C15ull + 1;
    auto next = [&] {
      s ^= s << 13, s ^= s >> 7, s ^= s << 17;
      return (uint8_t)(s >> 24);
    };
    for (size_t k = 0; k < ySize(); k++) y[k] = next();
    for (size_t k = 0; k < uvSize(); k++) uv[k] = next();
  }
  // A scene: a ramp, dark lines and a skin-toned block the networks mark.
  void scene(FuzzedDataProvider &in) {
    const int fx = in.ConsumeIntegralInRange<int>(0, width), fy = in.ConsumeIntegralInRange<int>(0, height);
    const int fs = in.ConsumeIntegralInRange<int>(8, 120);
    for (int r = 0; r < height; r++)
      for (int c = 0; c < width; c++) {
        const bool face = abs(c - fx) < fs && abs(r - fy) < fs;
        y[(size_t)r * pitch + c] = face ? 170 : (c % 48 < 2 || r % 48 < 2) ? 20 : (uint8_t)(80 + 60 * c / width);
        if ((r & 1) == 0 && (c & 1) == 0) {
          uv[(size_t)(r / 2) * pitch + c] = face ? 108 : 128;
          uv[(size_t)(r / 2) * pitch + c + 1] = face ? 155 : 128;
        }
      }
  }
  fennic_ImageBufferEx buffer() { return {width, height, {y.get(), uv.get(), nullptr}, {pitch, pitch, 0}}; }
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> v(y.get(), y.get() + ySize());
    v.insert(v.end(), uv.get(), uv.get() + uvSize());
    return v;
  }
  // Whether some run of 8 pixel bytes still holds the noise of `seed`.
  bool holdsNoise(uint64_t seed) const {
    Frame ref(width, height, pitch - width);
    ref.noise(seed);
    auto scan = [&](const uint8_t *a, const uint8_t *b, int rows) {
      for (int r = 0; r < rows; r++) {
        int run = 0;
        for (int c = 0; c < width; c++) {
          run = a[(size_t)r * pitch + c] == b[(size_t)r * pitch + c] ? run + 1 : 0;
          if (run >= 8) return true;
        }
      }
      return false;
    };
    return scan(y.get(), ref.y.get(), height) || scan(uv.get(), ref.uv.get(), height / 2);
  }
};

struct Host {
  FuzzedDataProvider &in;
  fennic_RectilineFace *hp = nullptr;  // the handle variable initialize filled
  int width = 0, height = 0;
  bool external = true;
  std::unique_ptr<Frame> input;  // the frame of the last setImage that succeeded
  std::vector<uint8_t> input_bytes;
  int faces = 0;  // host faces given since that setImage

  // A rectangle: mostly near the frame, now and then anywhere in 32 bits.
  fennic_FaceRect rect() {
    // With the input used up: a face of 120 x 120 at the top left.
    const int32_t l = wildInt(in, 0, width), t = wildInt(in, 0, height);
    // A wild corner may stand at the end of the range: the sides are summed
    // in 64 bits and kept in 32.
    const auto near = [&](int32_t from) {
      const int64_t end = int64_t(from) + 120 - in.ConsumeIntegralInRange<int32_t>(-80, 130);
      return int32_t(std::clamp<int64_t>(end, INT32_MIN, INT32_MAX));
    };
    const int32_t r = rarely(in) ? wildInt(in, INT32_MIN, INT32_MAX) : near(l);
    const int32_t b = rarely(in) ? wildInt(in, INT32_MIN, INT32_MAX) : near(t);
    return {l, t, r, b};
  }

  void addFace() {
    const fennic_FaceRect r = rect();
    const fen_Result got = checked(fennic_RectilineFace_addFaceRect(hp, &r));
    auto clip = [](int64_t v, int64_t n) { return v < 0 ? 0 : v > n ? n : v; };
    const bool inside = clip(r.right, width) > clip(r.left, width) && clip(r.bottom, height) > clip(r.top, height);
    if (!external || faces >= 10)
      expect(got == FEN_ERROR_STATE);
    else
      expect((got == FEN_OK) == inside && (got == FEN_OK || got == FEN_ERROR_PARAM));
    faces += got == FEN_OK;
  }

  // valid: a frame of the configured size (the shared instance must drop
  // the previous input's frame before anything reads it). A frame of the
  // configured width and another height is refused too: the mesh engine
  // samples the frame in the configured size.
  void setImage(bool valid = false) {
    const bool other = !valid && rarely(in);
    const int w = other ? in.ConsumeIntegralInRange<int>(1, 400) & ~1 : width;
    const int hh = other ? in.ConsumeIntegralInRange<int>(2, 400) & ~1 : height;
    std::unique_ptr<Frame> f(new Frame(w > 0 ? w : 2, hh, in.ConsumeIntegralInRange<int>(0, 2) * 8));
    f->scene(in);
    fennic_ImageBufferEx b = f->buffer();
    const fen_Result r = checked(fennic_RectilineFace_setImage(hp, &b));
    if (f->width == width && f->height == height) expect(r == FEN_OK);
    if (r != FEN_OK) return;
    input_bytes = f->bytes();
    input = std::move(f);
    faces = 0;
  }

  void process() {
    const bool other = rarely(in);
    const int w = other ? (in.ConsumeIntegralInRange<int>(2, 400) & ~1) : width;
    const int hh = other ? (in.ConsumeIntegralInRange<int>(2, 400) & ~1) : height;
    Frame out(w, hh, in.ConsumeIntegralInRange<int>(0, 2) * 8);
    const uint64_t seed = in.ConsumeIntegral<uint64_t>();
    out.noise(seed);
    fennic_ImageBufferEx b = out.buffer();
    const fen_Result r = checked(fennic_RectilineFace_process(hp, &b));
    if (input != nullptr) expect(input->bytes() == input_bytes);
    if (input != nullptr && w == width && hh == height) expect(r == FEN_OK);
    if (r == FEN_OK) expect(!out.holdsNoise(seed));
    fennic_FaceRect got[10];
    int32_t n = 10;
    expect(checked(fennic_RectilineFace_getFaceRects(hp, got, &n)) == FEN_OK && n >= 0 && n <= 10);
    for (int k = 0; k < n; k++)
      expect(got[k].left >= 0 && got[k].left <= got[k].right && got[k].right <= width && got[k].top >= 0 &&
             got[k].top <= got[k].bottom && got[k].bottom <= height);
  }

  void draw() {
    Frame out(width, height, in.ConsumeIntegralInRange<int>(0, 2) * 8);
    out.noise(1);
    fennic_ImageBufferEx b = out.buffer();
    expect(checked(fennic_RectilineFace_drawFaceRect(hp, &b)) == FEN_OK);
  }

  void setting() {
    switch (in.ConsumeIntegralInRange<int>(0, 9)) {
      case 0: {
        float e[4];
        for (float &v : e) v = (float)wildDouble(in, 0.0, 3.0);
        const fen_Result r = checked(fennic_RectilineFace_setFaceRectExtendRatio(hp, e[0], e[1], e[2], e[3]));
        bool ok = true;
        for (float v : e) ok = ok && v >= 0.0f && v <= 16.0f;
        expect((r == FEN_OK) == ok);
        if (r == FEN_OK) {
          float g[4];
          expect(checked(fennic_RectilineFace_getFaceRectExtendRatio(hp, &g[0], &g[1], &g[2], &g[3])) == FEN_OK);
          expect(memcmp(g, e, sizeof g) == 0);
        }
        break;
      }
      case 1: {
        const int32_t v = wildInt(in, 0, 3);
        expect((checked(fennic_RectilineFace_setImageRotation(hp, v)) == FEN_OK) == (v >= 0 && v <= 3));
        break;
      }
      case 2: {
        const float z = (float)wildDouble(in, 1.0, 8.0);
        const fen_Result r = checked(fennic_RectilineFace_setZoomRatio(hp, z));
        if (!(z >= 1.0f && z <= 8.0f)) expect(r == FEN_ERROR_PARAM);
        break;
      }
      case 3: {
        // Small meshes keep a frame fast; now and then any count.
        const int32_t v = rarely(in) ? wildInt(in, 0, 60000) : in.ConsumeIntegralInRange<int32_t>(100, 600);
        checked(fennic_RectilineFace_setTargetSize(hp, v));
        break;
      }
      case 4: {
        const int32_t v = rarely(in) ? wildInt(in, 0, 1000) : in.ConsumeIntegralInRange<int32_t>(1, 3);
        expect((checked(fennic_RectilineFace_setLoopMax(hp, v)) == FEN_OK) == (v >= 1 && v <= 1000));
        break;
      }
      case 5: {
        const int32_t v = wildInt(in, 0, 2);
        const fen_Result r = checked(fennic_RectilineFace_setRenderingAlgorithm(hp, v));
        expect(r == ((uint32_t)v <= 2 ? FEN_OK : kAlgorithm));
        break;
      }
      case 6: {
        const float a = (float)wildDouble(in, 0.5, 2.0);
        const fen_Result r = checked(fennic_RectilineFace_setDfovAdjust(hp, a));
        if (!(a <= 2.0f)) expect(r == FEN_ERROR_PARAM);
        break;
      }
      case 7: {
        const double s = wildDouble(in, 0.0, 1.0);
        const fen_Result r = checked(fennic_RectilineFace_setCorrectionStrength(hp, s));
        if (!(s >= 0.0 && s <= 1.0)) expect(r == FEN_ERROR_PARAM);
        break;
      }
      case 8: {
        int32_t i = 0;
        float f = 0;
        double d = 0;
        expect(checked(fennic_RectilineFace_getImageRotation(hp, &i)) == FEN_OK && i >= 0 && i <= 3);
        expect(checked(fennic_RectilineFace_getZoomRatio(hp, &f)) == FEN_OK && f >= 1.0f && f <= 8.0f);
        expect(checked(fennic_RectilineFace_getCorrectionStrength(hp, &d)) == FEN_OK && d >= 0.0 && d <= 1.0);
        expect(checked(fennic_RectilineFace_getTargetSize(hp, &i)) == FEN_OK);
        expect(checked(fennic_RectilineFace_getLoopMax(hp, &i)) == FEN_OK);
        expect(checked(fennic_RectilineFace_getDfovAdjust(hp, &f)) == FEN_OK);
        break;
      }
      default:
        draw();
        break;
    }
  }
};

// The instance most inputs share: building one (its networks, its GL
// context) costs far more than a frame, so a common configuration is kept
// from input to input. Each input starts it afresh: new meshes (the target
// size), default settings and a new frame before anything else.
struct Shared {
  int width = 0, height = 0;
  std::unique_ptr<uint8_t[]> buffer;
  fennic_RectilineFace h = nullptr;
};

fennic_RectilineFaceDnnOption networks(bool keep_aspect) {
  fennic_RectilineFaceDnnOption o{};
  o.model[0] = segmentation().data();
  o.model_size[0] = (int32_t)segmentation().size();
  o.heap_size[0] = 4 << 20;
  o.keep_aspect_ratio[0] = keep_aspect;
  o.model[1] = detection().data();
  o.model_size[1] = (int32_t)detection().size();
  o.heap_size[1] = 4 << 20;
  return o;
}

fennic_RectilineFaceParams standardParams(int width, int height) {
  fennic_RectilineFaceParams p{};
  p.format = "YUV420_SEMIPLANAR";
  p.width = width, p.height = height;
  p.dfov = 100.0f;
  p.face_weight = 8;
  p.use_external_face_rect = 1;
  p.accelerator = 4;
  return p;
}

// How initialize must take a lens model. Refused: a coefficient that is not
// finite or lies beyond the float range, so that the nested lens
// correction's single-precision model cannot hold it. Moderate: every
// coefficient within the band drawn above (|k| <= 0.1), where the corners
// map 0.6 to 1.4 times as far from the centre and every table stays finite.
// Between the two the mesh may fold or collapse, which initialize may
// refuse. Mode 0 takes the frame's centre, so the fuzzed centre (read in
// mode 2 only) does not enter.
enum class Lens { kModerate, kEither, kRefused };
Lens lensOf(const fennic_RectilineFaceDistortionParam &d) {
  Lens lens = Lens::kModerate;
  for (const double k : d.coef) {
    if (!std::isfinite(k) || std::fabs(k) > FLT_MAX) return Lens::kRefused;
    if (!(std::fabs(k) <= 0.1)) lens = Lens::kEither;
  }
  return lens;
}

// The frames of one input on an initialised instance.
void frames(Host &host, bool fresh) {
  FuzzedDataProvider &in = host.in;
  if (!fresh) host.setImage(true);
  // A frame's cost follows the mesh: small ones, as a host may set.
  checked(fennic_RectilineFace_setTargetSize(host.hp, in.ConsumeIntegralInRange<int32_t>(100, 400)));
  checked(fennic_RectilineFace_setLoopMax(host.hp, in.ConsumeIntegralInRange<int32_t>(1, 2)));
  for (int k = in.ConsumeIntegralInRange<int>(0, 4); k > 0; k--) host.setting();
  for (int f = 1 + in.ConsumeIntegralInRange<int>(0, 2); f > 0; f--) {
    if (!rarely(in)) host.setImage();
    // With the input used up: one host face.
    for (int k = 1 + in.ConsumeIntegralInRange<int>(-1, 2); k > 0; k--) host.addFace();
    for (int k = rarely(in) ? in.ConsumeIntegralInRange<int>(0, 3) : 0; k > 0; k--) host.setting();
    host.process();
    if (rarely(in)) host.draw();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  fuzz_values::fullLengthInputs(argc, argv);
  setenv("EGL_PLATFORM", "surfaceless", 0);
  expect(!segmentation().empty() && !detection().empty());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  Host host{in};
  if (!rarely(in)) {
    // Two frame sizes, one instance each.
    static Shared instances[2];
    const int which = in.ConsumeBool();
    Shared &shared = instances[which];
    const int w = which ? 352 : 320, h = 320;
    if (shared.h == nullptr) {
      const fennic_RectilineFaceParams p = standardParams(w, h);
      const fennic_RectilineFaceDnnOption o = networks(true);
      const int32_t bytes = fennic_RectilineFace_getBufferSize(&p);
      expect(bytes > 0);
      shared.buffer.reset(new uint8_t[bytes]);
      expect(fennic_RectilineFace_initializeWithDnn(&shared.h, shared.buffer.get(), bytes, &p, &o) == FEN_OK);
      shared.width = w, shared.height = h;
    }
    host.hp = &shared.h, host.width = w, host.height = h;
    expect(fennic_RectilineFace_setImageRotation(host.hp, 0) == FEN_OK);
    expect(fennic_RectilineFace_setZoomRatio(host.hp, 1.0f) == FEN_OK);
    expect(fennic_RectilineFace_setFaceRectExtendRatio(host.hp, 0.8f, 1.4f, 0.8f, 1.4f) == FEN_OK);
    expect(fennic_RectilineFace_setDfovAdjust(host.hp, 1.1f) == FEN_OK);
    expect(fennic_RectilineFace_setCorrectionStrength(host.hp, 1.0) == FEN_OK);
    frames(host, false);
    return 0;
  }
  // Now and then a configuration of its own, every parameter fuzzed.
  const char *const formats[] = {"YUV420_SEMIPLANAR", "YVU420_SEMIPLANAR", "YUV420_PLANAR", "NO_SUCH_FORMAT"};
  fennic_RectilineFaceParams p = standardParams(0, 0);
  p.format = formats[in.ConsumeIntegralInRange<int>(0, 3)];
  p.width = wildInt(in, 320, 360), p.height = wildInt(in, 320, 360);
  p.dfov = (float)wildDouble(in, 1.0, 179.0);
  p.face_weight = wildInt(in, 0, 20);
  const int32_t mode = wildInt(in, 0, 2);
  p.distortion.mode = p.inverse_distortion.mode = mode;
  p.distortion.center_x = wildDouble(in, 0, p.width), p.distortion.center_y = wildDouble(in, 0, p.height);
  for (int k = 0; k < 4; k++) {
    p.distortion.coef[k] = in.ConsumeBool() ? wildDouble(in, -0.1, 0.1) : 0.0;
    p.inverse_distortion.coef[k] = -p.distortion.coef[k];
  }
  p.quality = wildInt(in, 0, 2);
  p.use_external_face_rect = in.ConsumeBool() ? 0 : 1;
  const int32_t suggested = fennic_RectilineFace_getBufferSize(&p);
  if (suggested <= 0 || suggested > (400 << 20)) return 0;
  const bool sized = !rarely(in);
  const int32_t bytes = sized ? suggested : in.ConsumeIntegralInRange<int32_t>(0, suggested);
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[bytes > 0 ? bytes : 1]);
  const fennic_RectilineFaceDnnOption o = networks(in.ConsumeBool());
  fennic_RectilineFace handle = nullptr;
  host.hp = &handle, host.width = p.width, host.height = p.height;
  host.external = p.use_external_face_rect == 1;
  const fen_Result init = checked(fennic_RectilineFace_initializeWithDnn(&handle, buffer.get(), bytes, &p, &o));
  const Lens lens = lensOf(p.distortion);
  if (sized && mode == 0 && p.dfov > 0.0f && p.dfov < 160.0f && lens == Lens::kModerate) expect(init == FEN_OK);
  if (lens == Lens::kRefused) expect(init != FEN_OK);
  expect((init == FEN_OK) == (handle != nullptr));
  if (init != FEN_OK) return 0;
  frames(host, true);
  expect(checked(fennic_RectilineFace_finalize(&handle)) == FEN_OK && handle == nullptr);
  return 0;
}
