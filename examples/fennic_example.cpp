// End-to-end example: loads the imaging libraries as a camera host would and
// reports what they offer. Usage: fennic_example [output folder]
#include <dlfcn.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Heap2View {
  uint32_t lock;
  void *beg, *end, *next, *prev;
  uint32_t used_size, max_used_size;
};

int reportArena(void *lib, const char *prefix) {
  std::string p(prefix);
  using Construct = uint32_t (*)(void *, void *, uint32_t);
  using Malloc = void *(*)(void *, uint32_t);
  using Free = uint32_t (*)(void *, void *);
  using Size = uint32_t (*)(void *);
  auto construct = reinterpret_cast<Construct>(dlsym(lib, (p + "construct_Heap2").c_str()));
  auto mallocFn = reinterpret_cast<Malloc>(dlsym(lib, (p + "Heap2_malloc").c_str()));
  auto freeFn = reinterpret_cast<Free>(dlsym(lib, (p + "Heap2_free").c_str()));
  auto freeSize = reinterpret_cast<Size>(dlsym(lib, (p + "Heap2_getFreeSize").c_str()));
  auto maxUsed = reinterpret_cast<Size>(dlsym(lib, (p + "Heap2_getMaxUsedSize").c_str()));
  if (!construct || !mallocFn || !freeFn || !freeSize || !maxUsed) {
    printf("  %sHeap2 functions missing\n", prefix);
    return 1;
  }
  alignas(16) static unsigned char work[1 << 16];
  alignas(16) unsigned char heap[64];
  construct(heap, work, sizeof work);
  printf("  work buffer %zu bytes: largest allocation %u\n", sizeof work, freeSize(heap));
  std::vector<void *> blocks;
  for (int i = 0; i < 10; ++i) blocks.push_back(mallocFn(heap, 1000));
  for (void *b : blocks) freeFn(heap, b);
  printf("  ten 1000-byte blocks: high-water mark %u bytes\n", maxUsed(heap));
  return 0;
}

// The sizes a host asks before it allocates frame buffers, through the
// library's exported size queries (absent in libraries that export none).
int reportImageSizes(void *lib) {
  using Size = int32_t (*)(int32_t, int32_t, const char *);
  auto size = reinterpret_cast<Size>(dlsym(lib, "fennic_getImageSize"));
  auto sizeUV = reinterpret_cast<Size>(dlsym(lib, "fennic_getImageSizeUV"));
  auto pitchedUV = reinterpret_cast<Size>(dlsym(lib, "fennic_getImageSizeUVWithPitch"));
  if (size == nullptr) {
    printf("  exports no image-size queries\n");
    return 0;
  }
  if (sizeUV == nullptr) {
    printf("  fennic_getImageSizeUV missing\n");
    return 1;
  }
  const struct {
    int32_t w, h;
    const char *format;
  } frames[] = {{1920, 1080, "YUV420_SEMIPLANAR"}, {1921, 1081, "NV21"}, {640, 480, "RGB888"},
                {4000, 3000, "YUV422_YUYV"},       {64, 64, "YUV16B420_SEMIPLANAR"}};
  for (const auto &f : frames) {
    const int32_t bytes = size(f.w, f.h, f.format);
    if (bytes == 0)
      printf("  %s: not a format of this library\n", f.format);
    else
      printf("  %dx%d %s: %d bytes (UV plane %d)\n", f.w, f.h, f.format, bytes, sizeUV(f.w, f.h, f.format));
  }
  if (pitchedUV != nullptr)
    printf("  UV plane of 1080 rows at pitch 2048: %d bytes\n", pitchedUV(2048, 1080, "YUV420_SEMIPLANAR"));
  else
    printf("  exports no pitched size queries\n");
  return 0;
}

// ---- Lens correction ---------------------------------------------------------
// The parameter record of fennic_Rectiline_initialize, mode 0 (coefficients).
struct RectilineParams {
  const char *format;
  int32_t width, height, mode;
  double k1, k2, k3, k4;
};

// The straight scene: a grid of dark lines on a colour ramp.
void scene(double x, double y, int w, int h, uint8_t rgb[3]) {
  const double gx = fabs(fmod(x + 1000 * 32 + 16, 32.0) - 16), gy = fabs(fmod(y + 1000 * 32 + 16, 32.0) - 16);
  if (gx > 14.8 || gy > 14.8) {
    rgb[0] = rgb[1] = rgb[2] = 20;
    return;
  }
  rgb[0] = (uint8_t)(60 + 160 * fmin(fmax(x / w, 0), 1));
  rgb[1] = (uint8_t)(200 - 100 * fmin(fmax(y / h, 0), 1));
  rgb[2] = 180;
}

bool writePpm(const std::string &path, const std::vector<uint8_t> &rgb, int w, int h) {
  FILE *f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  fprintf(f, "P6\n%d %d\n255\n", w, h);
  const bool ok = fwrite(rgb.data(), 1, rgb.size(), f) == rgb.size();
  return fclose(f) == 0 && ok;
}

// Makes a frame of the straight scene as a barrel lens shows it, corrects it
// through the exported fennic_Rectiline_* functions and writes both frames.
int correctLens(void *lib, const std::string &out_dir, std::vector<uint8_t> *corrected) {
  using BufferSize = int32_t (*)(const RectilineParams *);
  using Initialize = uint32_t (*)(void **, void *, int32_t, const RectilineParams *);
  using Handle = uint32_t (*)(void **);
  using Process = uint32_t (*)(void **, const void *, const void *);
  auto bufferSize = reinterpret_cast<BufferSize>(dlsym(lib, "fennic_Rectiline_getBufferSize"));
  auto initialize = reinterpret_cast<Initialize>(dlsym(lib, "fennic_Rectiline_initialize"));
  auto start = reinterpret_cast<Handle>(dlsym(lib, "fennic_Rectiline_start"));
  auto process = reinterpret_cast<Process>(dlsym(lib, "fennic_Rectiline_process"));
  auto finalize = reinterpret_cast<Handle>(dlsym(lib, "fennic_Rectiline_finalize"));
  if (!bufferSize || !initialize || !start || !process || !finalize) {
    printf("  exports no lens correction\n");
    return 0;
  }
  const int w = 640, h = 480;
  const double k1 = 0.25, k2 = 0.0625;  // barrel: the edges show more of the scene
  const double n = 1 / (hypot(w, h) * 0.5), cx = w * 0.5, cy = h * 0.5;
  auto f = [&](double r) { return 1 + k1 * r * r + k2 * r * r * r * r; };
  // The correction maps the nearest edge midpoint to the output edge.
  const double m = fmin(f(1), fmin(f(cx * n), f(cy * n)));
  std::vector<uint8_t> before((size_t)w * h * 3), after(before.size()), straight(before.size());
  // 4 x 4 samples a pixel, so the curved lines are not drawn as stairs.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int sum[3] = {0, 0, 0};
      for (int j = 0; j < 16; ++j) {
        const double dx = x + (j % 4 - 1.5) / 4 - cx, dy = y + (j / 4 - 1.5) / 4 - cy, s = f(hypot(dx, dy) * n) / m;
        uint8_t rgb[3];
        scene(cx + dx * s, cy + dy * s, w, h, rgb);
        for (int c = 0; c < 3; ++c) sum[c] += rgb[c];
      }
      for (int c = 0; c < 3; ++c) before[((size_t)y * w + x) * 3 + c] = (uint8_t)((sum[c] + 8) / 16);
      scene(x, y, w, h, &straight[((size_t)y * w + x) * 3]);
    }
  RectilineParams params = {"RGB888", w, h, 0, k1, k2, 0, 0};
  const int32_t size = bufferSize(&params);
  std::vector<uint8_t> work((size_t)(size > 0 ? size : 1));
  void *handle = nullptr;
  struct {
    int32_t width, height;
    void *planes[3];
  } in = {w, h, {before.data(), nullptr, nullptr}}, out = {w, h, {after.data(), nullptr, nullptr}};
  uint32_t r = initialize(&handle, work.data(), size, &params);
  if (r == 0) r = start(&handle);
  if (r == 0) r = process(&handle, &out, &in);
  if (handle != nullptr) finalize(&handle);
  if (r != 0) {
    printf("  lens correction failed: 0x%08X\n", r);
    return 1;
  }
  auto meanError = [&](const std::vector<uint8_t> &img) {
    double sum = 0;
    for (size_t i = 0; i < img.size(); ++i) sum += abs(img[i] - straight[i]);
    return sum / img.size();
  };
  const std::string b = out_dir + "/rectiline_before.ppm", a = out_dir + "/rectiline_after.ppm";
  if (!writePpm(b, before, w, h) || !writePpm(a, after, w, h)) {
    printf("  cannot write %s or %s\n", b.c_str(), a.c_str());
    return 1;
  }
  *corrected = after;
  printf("  lens correction of a %dx%d barrel frame (k1 %.4g, k2 %.4g): mean absolute difference from the straight "
         "scene over every RGB sample of the frame: %.1f grey levels before, %.1f after\n  wrote %s and %s\n",
         w, h, k1, k2, meanError(before), meanError(after), b.c_str(), a.c_str());
  return 0;
}

// Writes the corrected frame as a JPEG file through fennic_write_jpeg of the
// zoom library's codec and reads it back with fennic_read_jpeg.
int encodeJpeg(void *lib, const std::string &out_dir, const std::vector<uint8_t> &rgb, int w, int h) {
  using Write = uint32_t (*)(const void *, const char *, const char *);
  auto write = reinterpret_cast<Write>(dlsym(lib, "fennic_write_jpeg"));
  if (!write || rgb.empty()) return 0;
  struct {
    int32_t width, height;
    void *planes[3];
  } image = {w, h, {const_cast<uint8_t *>(rgb.data()), nullptr, nullptr}};
  const std::string path = out_dir + "/rectiline_after.jpg";
  const uint32_t r = write(&image, path.c_str(), "RGB888");
  if (r != 0) {
    printf("  JPEG encode failed: 0x%08X\n", r);
    return 1;
  }
  printf("  encoded the corrected frame as %s\n", path.c_str());
  using Read = uint32_t (*)(void *, const char *, const char *);
  auto read = reinterpret_cast<Read>(dlsym(lib, "fennic_read_jpeg"));
  if (!read) return 0;
  std::vector<uint8_t> back(rgb.size());
  image.planes[0] = back.data();
  const uint32_t d = read(&image, path.c_str(), "RGB888");
  if (d != 0) {
    printf("  JPEG decode failed: 0x%08X\n", d);
    return 1;
  }
  double se = 0;
  for (size_t i = 0; i < rgb.size(); ++i) se += double(rgb[i] - back[i]) * (rgb[i] - back[i]);
  printf("  decoded it again (fennic_read_jpeg): PSNR over every RGB sample against the corrected "
         "frame: %.1f dB\n",
         se > 0 ? 10 * log10(255.0 * 255.0 * rgb.size() / se) : 99.0);
  return 0;
}

// The face correction's parameter blocks, as its public header lays them out.
struct FaceDistortion {
  int32_t mode;
  double coef[4];
  double center_x, center_y;
};
struct FaceParams {
  const char *format;
  int32_t width, height;
  float dfov;
  int32_t face_weight;
  FaceDistortion distortion, inverse_distortion;
  int32_t quality, use_external_face_rect, accelerator;
};
struct FaceFrame {
  int32_t width, height;
  void *planes[3];
  int32_t pitches[3];
};

// NV12 to RGB (full-range BT.601), for writing a frame as PPM.
std::vector<uint8_t> nv12ToRgb(const std::vector<uint8_t> &nv12, int w, int h) {
  std::vector<uint8_t> rgb((size_t)w * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double Y = nv12[(size_t)y * w + x], U = nv12[(size_t)w * h + (size_t)(y / 2) * w + (x & ~1)] - 128.0,
                   V = nv12[(size_t)w * h + (size_t)(y / 2) * w + (x & ~1) + 1] - 128.0;
      const double c[3] = {Y + 1.402 * V, Y - 0.344136 * U - 0.714136 * V, Y + 1.772 * U};
      for (int k = 0; k < 3; ++k) rgb[((size_t)y * w + x) * 3 + k] = (uint8_t)fmin(fmax(c[k] + 0.5, 0), 255);
    }
  return rgb;
}

// The face of a face-correction frame is its only luma above 150 (the ramp
// and the lines stay below 131). Its centre and the ratio of its principal
// axes, from the second moments of those pixels.
struct FaceShape {
  double x, y, ratio;
};
FaceShape faceShape(const uint8_t *luma, int w, int h) {
  double n = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (luma[(size_t)y * w + x] > 150) {
        n += 1, sx += x, sy += y;
        sxx += (double)x * x, syy += (double)y * y, sxy += (double)x * y;
      }
  if (n == 0) return {0, 0, 0};
  const double mx = sx / n, my = sy / n, cxx = sxx / n - mx * mx, cyy = syy / n - my * my, cxy = sxy / n - mx * my;
  const double mean = (cxx + cyy) / 2, half = hypot((cxx - cyy) / 2, cxy);
  return {mx, my, mean > half ? sqrt((mean + half) / (mean - half)) : 0};
}

// The largest distance of a dark grid line of a face-correction frame from
// the straight line fitted to it, over the lines' points farther than
// `away` px from (fx, fy). Each line is followed across the frame from the
// row (or column) it was drawn at: per row its darkest pixel within 24 px,
// refined to the dark-weighted mean of the 7 pixels about it; a row with
// other dark pixels in reach (a crossing line) is left out.
double largestBend(const uint8_t *luma, int w, int h, int spacing, double fx, double fy, double away) {
  double worst = 0;
  for (int vertical = 0; vertical < 2; ++vertical) {
    const int along = vertical ? h : w, across = vertical ? w : h;
    auto at = [&](int t, int p) { return (double)(vertical ? luma[(size_t)t * w + p] : luma[(size_t)p * w + t]); };
    for (int p0 = 0; p0 < across; p0 += spacing) {
      std::vector<double> ts, ps;
      const int lo = p0 > 24 ? p0 - 24 : 0, hi = p0 + 25 < across ? p0 + 25 : across;
      for (int t = 0; t < along; ++t) {
        int dark = lo;
        for (int p = lo; p < hi; ++p)
          if (at(t, p) < at(t, dark)) dark = p;
        double sum = 0, weighted = 0;
        bool stray = false;
        for (int p = lo; p < hi; ++p) {
          const double v = fmax(0, 60 - at(t, p));
          if (abs(p - dark) <= 3) sum += v, weighted += v * p;
          else stray = stray || v > 0;
        }
        if (sum == 0 || stray) continue;
        const double p = weighted / sum;
        if (hypot((vertical ? p : t) - fx, (vertical ? t : p) - fy) < away) continue;
        ts.push_back(t);
        ps.push_back(p);
      }
      const double n = (double)ts.size();
      if (n < 20) continue;
      double st = 0, sp = 0, stt = 0, stp = 0;
      for (size_t i = 0; i < ts.size(); ++i) st += ts[i], sp += ps[i], stt += ts[i] * ts[i], stp += ts[i] * ps[i];
      const double slope = (n * stp - st * sp) / (n * stt - st * st), base = (sp - slope * st) / n;
      for (size_t i = 0; i < ts.size(); ++i) worst = fmax(worst, fabs(ps[i] - base - slope * ts[i]));
    }
  }
  return worst;
}

// A wide-angle (100 degree) frame with a face near the top right corner,
// stretched along the radius as a rectilinear lens shows it, and a grid of
// dark lines; corrected with the host's face rectangle through the exported
// fennic_RectilineFace_* functions and the library's embedded networks.
int correctFace(void *lib, const std::string &out_dir) {
  using BufferSize = int32_t (*)(const FaceParams *);
  using Initialize = uint32_t (*)(void **, void *, int32_t, const FaceParams *);
  using Handle = uint32_t (*)(void **);
  using SetImage = uint32_t (*)(void **, const FaceFrame *);
  using AddFace = uint32_t (*)(void **, const int32_t *);
  auto bufferSize = reinterpret_cast<BufferSize>(dlsym(lib, "fennic_RectilineFace_getBufferSize"));
  auto initialize = reinterpret_cast<Initialize>(dlsym(lib, "fennic_RectilineFace_initialize"));
  auto setImage = reinterpret_cast<SetImage>(dlsym(lib, "fennic_RectilineFace_setImage"));
  auto addFace = reinterpret_cast<AddFace>(dlsym(lib, "fennic_RectilineFace_addFaceRect"));
  auto process = reinterpret_cast<SetImage>(dlsym(lib, "fennic_RectilineFace_process"));
  auto finalize = reinterpret_cast<Handle>(dlsym(lib, "fennic_RectilineFace_finalize"));
  if (!bufferSize || !initialize || !setImage || !addFace || !process || !finalize) {
    printf("  exports no face correction\n");
    return 0;
  }
  const int w = 640, h = 480;
  std::vector<uint8_t> before((size_t)w * h * 3 / 2), after(before.size());
  const double cx = 520, cy = 100, along = 70, across = 46, ux = cx - w / 2.0, uy = cy - h / 2.0, ul = hypot(ux, uy);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double dx = x - cx, dy = y - cy, p = (dx * ux + dy * uy) / ul, q = (-dx * uy + dy * ux) / ul;
      const bool face = (p / along) * (p / along) + (q / across) * (q / across) <= 1;
      const bool line = x % 64 < 2 || y % 64 < 2;
      // Face: a skin tone (what the networks mark); lines dark; the rest a
      // grey ramp.
      before[(size_t)y * w + x] = face ? 170 : line ? 20 : (uint8_t)(90 + 40 * x / w);
      if (y % 2 == 0 && x % 2 == 0) {
        before[(size_t)w * h + (size_t)(y / 2) * w + x] = face ? 108 : 128;
        before[(size_t)w * h + (size_t)(y / 2) * w + x + 1] = face ? 155 : 128;
      }
    }
  FaceParams params = {"YUV420_SEMIPLANAR", w, h, 100.0f, 8, {}, {}, 0, 1, 0};
  const int32_t size = bufferSize(&params);
  std::vector<uint8_t> work((size_t)(size > 0 ? size : 1));
  void *handle = nullptr;
  FaceFrame in = {w, h, {before.data(), before.data() + (size_t)w * h, nullptr}, {w, w, 0}};
  FaceFrame out = {w, h, {after.data(), after.data() + (size_t)w * h, nullptr}, {w, w, 0}};
  const int32_t rect[4] = {(int32_t)(cx - along), (int32_t)(cy - along), (int32_t)(cx + along), (int32_t)(cy + along)};
  uint32_t r = initialize(&handle, work.data(), size, &params);
  if (r == 0) r = setImage(&handle, &in);
  if (r == 0) r = addFace(&handle, rect);
  if (r == 0) r = process(&handle, &out);
  if (handle != nullptr) finalize(&handle);
  if (r != 0) {
    printf("  face correction failed: 0x%08X\n", r);
    return 1;
  }
  const std::string b = out_dir + "/face_before.ppm", a = out_dir + "/face_after.ppm";
  if (!writePpm(b, nv12ToRgb(before, w, h), w, h) || !writePpm(a, nv12ToRgb(after, w, h), w, h)) {
    printf("  cannot write %s or %s\n", b.c_str(), a.c_str());
    return 1;
  }
  // How long the face is against the stereographic view the correction
  // aims at (where a rectilinear lens's stretch along the radius, 1 / cos
  // of the field angle at the face, is gone), and how straight the grid
  // stays away from it (farther than the face's length from its centre).
  const FaceShape was = faceShape(before.data(), w, h), now = faceShape(after.data(), w, h);
  const double focal = hypot(w, h) / 2 / tan(params.dfov * M_PI / 360), away = 2 * along;
  printf("  face correction of a %dx%d wide-angle frame with a face near a corner: the ratio of the face's principal "
         "axes (length over width, from the second moments of its pixels) %.2f before, %.2f after (%.2f in the "
         "stereographic view); grid lines farther than %.0f px from it stray at most %.2f px from the straight line "
         "fitted to each (%.2f before)\n  wrote %s and %s\n",
         w, h, was.ratio, now.ratio, was.ratio * cos(atan(ul / focal)), away,
         largestBend(after.data(), w, h, 64, now.x, now.y, away),
         largestBend(before.data(), w, h, 64, was.x, was.y, away), b.c_str(), a.c_str());
  return 0;
}

// ---- Video stabiliser ----------------------------------------------------
// The public frame descriptor with pitches.
struct StabFrame {
  int32_t width, height;
  void *planes[3];
  int32_t pitches[3];
};

// Mean absolute luma difference of two w x h frames inside a 16-pixel border.
double lumaDifference(const uint8_t *a, const uint8_t *b, int w, int h) {
  double sum = 0;
  int n = 0;
  for (int y = 16; y < h - 16; y++)
    for (int x = 16; x < w - 16; x++, n++) sum += fabs((double)a[y * w + x] - b[y * w + x]);
  return sum / n;
}

// Luma of a texture that repeats nowhere (value noise of two unrelated cell
// sizes on a hashed lattice): unlike the grid scene, a view locked a cell
// or a period off cannot look right.
double texturedLuma(double x, double y) {
  auto lattice = [](long long ix, long long iy, unsigned salt) {
    unsigned long long v = (unsigned long long)ix * 0x9E3779B97F4A7C15ull ^ (unsigned long long)iy * 0xC2B2AE3D27D4EB4Full ^ salt;
    v ^= v >> 29;
    v *= 0xBF58476D1CE4E5B9ull;
    v ^= v >> 32;
    return (double)(v & 0xFF);
  };
  auto noise = [&](double u, double v, double cell, unsigned salt) {
    u /= cell;
    v /= cell;
    const double fu = floor(u), fv = floor(v), a = u - fu, b = v - fv;
    const long long iu = (long long)fu, iv = (long long)fv;
    return (lattice(iu, iv, salt) * (1 - a) + lattice(iu + 1, iv, salt) * a) * (1 - b) +
           (lattice(iu, iv + 1, salt) * (1 - a) + lattice(iu + 1, iv + 1, salt) * a) * b;
  };
  return 0.55 * noise(x, y, 5.0, 1) + 0.45 * noise(x, y, 23.0, 2);
}

// A camera shaking about two axes films a textured scene; the frames and
// the gyroscope samples go through the exported fennic_MovieStabilizer6_*
// functions. Writes a strip: the unstabilised centre crops of six frames
// above the stabilised outputs of the same frames.
int stabiliseSequence(void *lib, const std::string &out_dir) {
  using BufferSize = int32_t (*)(int32_t, int32_t, int32_t, int32_t, int32_t);
  using Initialize = uint32_t (*)(void **, void *, int32_t, int32_t, int32_t, int32_t, int32_t, const char *, int32_t,
                                  int32_t);
  using Handle = uint32_t (*)(void **);
  using SetAngle = uint32_t (*)(void **, double, int32_t);
  using SetInt64 = uint32_t (*)(void **, int64_t);
  using SetInt = uint32_t (*)(void **, int32_t);
  using AddGyro = uint32_t (*)(void **, double, double, double, int64_t);
  using Process = uint32_t (*)(void **, StabFrame *, StabFrame *, StabFrame *);
  auto sym = [&](const char *name) { return dlsym(lib, (std::string("fennic_MovieStabilizer6_") + name).c_str()); };
  auto bufferSize = reinterpret_cast<BufferSize>(sym("getBufferSize"));
  auto initialize = reinterpret_cast<Initialize>(sym("initialize"));
  auto setViewAngle = reinterpret_cast<SetAngle>(sym("setViewAngle"));
  auto setSkew = reinterpret_cast<SetInt64>(sym("setRollingShutterSkew"));
  auto setDelay = reinterpret_cast<SetInt>(sym("setDelayFrameNum"));
  auto start = reinterpret_cast<Handle>(sym("start"));
  auto addGyro = reinterpret_cast<AddGyro>(sym("addGyroData"));
  auto addTime = reinterpret_cast<SetInt64>(sym("addStartOfScanTimestamp"));
  auto process = reinterpret_cast<Process>(sym("processEx"));
  auto finalize = reinterpret_cast<Handle>(sym("finalize"));
  if (!bufferSize || !initialize || !setViewAngle || !setSkew || !setDelay || !start || !addGyro || !addTime ||
      !process || !finalize) {
    printf("  exports no video stabiliser\n");
    return 0;
  }
  const int w = 320, h = 240, cw = 256, ch = 192, frames = 26, delay = 8;
  const int64_t t0 = 1000000000, period = 33333333, gyro_period = 5000000, first = t0 - 500000000;
  const double f = (h * 0.5) / tan(45.0 * M_PI / 360.0);  // 45 degrees vertical
  // Rates (rad/s) about x and y, and their integrals since the first sample.
  const double ax = 0.25, fx = 3.1, ay = 0.3, fy = 4.3, py = 1.0;
  auto rateX = [&](int64_t t) { return ax * sin(2 * M_PI * fx * t * 1e-9); };
  auto rateY = [&](int64_t t) { return ay * sin(2 * M_PI * fy * t * 1e-9 + py); };
  auto angle = [&](double a, double fr, double ph, int64_t t) {
    return a / (2 * M_PI * fr) * (cos(2 * M_PI * fr * first * 1e-9 + ph) - cos(2 * M_PI * fr * t * 1e-9 + ph));
  };
  // A turn about y moves the picture left, a turn about x down.
  std::vector<std::vector<uint8_t>> in;
  for (int k = 0; k < frames; k++) {
    const int64_t t = t0 + k * period;
    const double dx = f * angle(ay, fy, py, t), dy = -f * angle(ax, fx, 0, t);
    std::vector<uint8_t> nv21((size_t)w * h * 3 / 2, 128);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) nv21[(size_t)y * w + x] = (uint8_t)lround(texturedLuma(x + dx, y + dy));
    in.push_back(std::move(nv21));
  }
  const int32_t size = bufferSize(w, h, 1, 0, 0);
  std::vector<uint8_t> work((size_t)(size > 0 ? size : 1));
  void *handle = nullptr;
  uint32_t r = initialize(&handle, work.data(), size, w, h, cw, ch, "YVU420_SEMIPLANAR", 1, 0);
  if (r == 0) r = setViewAngle(&handle, 45.0, 1);
  if (r == 0) r = setSkew(&handle, 0);
  if (r == 0) r = setDelay(&handle, delay);
  if (r == 0) r = start(&handle);
  std::vector<std::vector<uint8_t>> out;
  int64_t next_sample = first;
  for (int k = 0; k < frames && r == 0; k++) {
    const int64_t t = t0 + k * period;
    for (; next_sample < t + 50000000 && r == 0; next_sample += gyro_period)
      r = addGyro(&handle, rateX(next_sample), rateY(next_sample), 0.0, next_sample);
    if (r == 0) r = addTime(&handle, t);
    std::vector<uint8_t> dst((size_t)cw * ch * 3 / 2);
    const int d = k >= delay ? k - delay : 0;
    StabFrame cur = {w, h, {in[k].data(), in[k].data() + w * h, nullptr}, {w, w, 0}};
    StabFrame prv = {w, h, {in[d].data(), in[d].data() + w * h, nullptr}, {w, w, 0}};
    StabFrame o = {cw, ch, {dst.data(), dst.data() + cw * ch, nullptr}, {cw, cw, 0}};
    if (r == 0) r = process(&handle, &o, &cur, &prv);
    out.push_back(std::move(dst));
  }
  if (handle != nullptr) finalize(&handle);
  if (r != 0) {
    printf("  stabilisation failed: 0x%08X\n", r);
    return 1;
  }
  // Output k shows frame k - delay. Strip of frames 12..17 (the last has its
  // output at 25), before and after.
  const int shown = 6, from = 12;
  std::vector<uint8_t> strip((size_t)shown * cw * 2 * ch * 3);
  double before = 0, after = 0;
  std::vector<uint8_t> prev_in, prev_out;
  for (int i = 0; i < shown; i++) {
    const int k = from + i;
    std::vector<uint8_t> crop((size_t)cw * ch);
    for (int y = 0; y < ch; y++)
      for (int x = 0; x < cw; x++) crop[(size_t)y * cw + x] = in[k][(size_t)(y + (h - ch) / 2) * w + x + (w - cw) / 2];
    const uint8_t *stab = out[k + delay].data();
    for (int y = 0; y < ch; y++)
      for (int x = 0; x < cw; x++)
        for (int c = 0; c < 3; c++) {
          strip[((size_t)y * shown * cw + i * cw + x) * 3 + c] = crop[(size_t)y * cw + x];
          strip[((size_t)(y + ch) * shown * cw + i * cw + x) * 3 + c] = stab[y * cw + x];
        }
    if (i > 0) {
      before += lumaDifference(crop.data(), prev_in.data(), cw, ch);
      after += lumaDifference(stab, prev_out.data(), cw, ch);
    }
    prev_in = crop;
    prev_out.assign(stab, stab + cw * ch);
  }
  const std::string path = out_dir + "/stabilizer_strip.ppm";
  if (!writePpm(path, strip, shown * cw, 2 * ch)) {
    printf("  cannot write %s\n", path.c_str());
    return 1;
  }
  printf("  stabilised %d shaky %dx%d frames: mean absolute luma difference of neighbouring frames of the strip "
         "inside a 16 px border: %.1f grey levels before, %.1f after\n  wrote %s\n",
         frames, w, h, before / (shown - 1), after / (shown - 1), path.c_str());
  return 0;
}

// RGB to NV12 (full-range BT.601), the zoom preview's input.
void rgbToNv12(const uint8_t rgb[3], uint8_t *y, uint8_t *uv, bool chroma) {
  const double r = rgb[0], g = rgb[1], b = rgb[2];
  *y = (uint8_t)fmin(fmax(0.299 * r + 0.587 * g + 0.114 * b + 0.5, 0), 255);
  if (!chroma) return;
  uv[0] = (uint8_t)fmin(fmax(-0.168736 * r - 0.331264 * g + 0.5 * b + 128.5, 0), 255);
  uv[1] = (uint8_t)fmin(fmax(0.5 * r - 0.418688 * g - 0.081312 * b + 128.5, 0), 255);
}

// The zoom scene: the colour ramp of the lens-correction scene shaded by the
// texture that repeats nowhere (at 1.4 times its density), a scene the image
// alignment between the lenses can lock onto, as a real one is. On the
// thin-line grid its block matching, in whole pixels on about 15 crossings
// that every frame repeats unchanged, finds only part of the turn.
void zoomScene(double x, double y, int w, int h, uint8_t rgb[3]) {
  const double shade = 0.45 + 0.55 * texturedLuma(1.4 * x, 1.4 * y) / 255;
  rgb[0] = (uint8_t)(shade * (60 + 160 * fmin(fmax(x / w, 0), 1)));
  rgb[1] = (uint8_t)(shade * (200 - 100 * fmin(fmax(y / h, 0), 1)));
  rgb[2] = (uint8_t)(shade * 180);
}

// Where a lens that magnifies the zoom scene by `zoom` about the centre and
// turns it by `turn` radians shows the scene point (x, y).
void sceneToLens(int w, int h, double zoom, double turn, double x, double y, double *lx, double *ly) {
  const double dx = x - (w / 2.0 + 7), dy = y - (h / 2.0 + 5), c = cos(turn), s = sin(turn);
  *lx = w / 2.0 + zoom * (c * dx + s * dy);
  *ly = h / 2.0 + zoom * (-s * dx + c * dy);
}

// The zoom scene through that lens, brightened by `gain`.
std::vector<uint8_t> lensFrame(int w, int h, double zoom, double turn, double gain) {
  std::vector<uint8_t> nv12((size_t)w * h * 3 / 2);
  const double cx = w / 2.0, cy = h / 2.0, c = cos(turn), s = sin(turn);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double dx = (x - cx) / zoom, dy = (y - cy) / zoom;
      uint8_t rgb[3];
      zoomScene(cx + c * dx - s * dy + 7, cy + s * dx + c * dy + 5, w, h, rgb);
      for (uint8_t &v : rgb) v = (uint8_t)fmin(v * gain, 255);
      rgbToNv12(rgb, &nv12[(size_t)y * w + x], &nv12[(size_t)w * h + (size_t)(y / 2) * w + (x & ~1)],
                x % 2 == 0 && y % 2 == 0);
    }
  return nv12;
}

// A plane projective map, row-major with the last element 1.
struct Homography {
  double m[9];
  void apply(double x, double y, double *u, double *v) const {
    const double d = m[6] * x + m[7] * y + m[8];
    *u = (m[0] * x + m[1] * y + m[2]) / d;
    *v = (m[3] * x + m[4] * y + m[5]) / d;
  }
  Homography inverse() const {
    const double *a = m;
    Homography r = {{a[4] * a[8] - a[5] * a[7], a[2] * a[7] - a[1] * a[8], a[1] * a[5] - a[2] * a[4],
                     a[5] * a[6] - a[3] * a[8], a[0] * a[8] - a[2] * a[6], a[2] * a[3] - a[0] * a[5],
                     a[3] * a[7] - a[4] * a[6], a[1] * a[6] - a[0] * a[7], a[0] * a[4] - a[1] * a[3]}};
    for (double &e : r.m) e /= r.m[8];
    return r;
  }
  // This map after b.
  Homography operator*(const Homography &b) const {
    Homography r;
    for (int i = 0; i < 9; ++i) {
      const double *row = m + i / 3 * 3, *col = b.m + i % 3;
      r.m[i] = row[0] * col[0] + row[1] * col[3] + row[2] * col[6];
    }
    for (double &e : r.m) e /= r.m[8];
    return r;
  }
};

// Solves the N x N system whose augmented rows are a (the right-hand side in
// column N) by Gauss-Jordan elimination with row pivoting, into x.
template <int N>
void solve(double (&a)[N][N + 1], double *x) {
  for (int c = 0; c < N; ++c) {
    int p = c;
    for (int j = c + 1; j < N; ++j)
      if (fabs(a[j][c]) > fabs(a[p][c])) p = j;
    for (int k = 0; k <= N; ++k) std::swap(a[c][k], a[p][k]);
    for (int j = 0; j < N; ++j) {
      if (j == c) continue;
      const double f = a[j][c] / a[c][c];
      for (int k = c; k <= N; ++k) a[j][k] -= f * a[c][k];
    }
  }
  for (int j = 0; j < N; ++j) x[j] = a[j][N] / a[j][j];
}

// The least-squares map of n >= 4 points (x, y) onto (u, v), by the normal
// equations of the eight unknowns.
Homography fitHomography(const double (*from)[2], const double (*to)[2], int n) {
  double a[8][9] = {};
  for (int i = 0; i < n; ++i) {
    const double x = from[i][0], y = from[i][1], u = to[i][0], v = to[i][1];
    const double rows[2][9] = {{x, y, 1, 0, 0, 0, -x * u, -y * u, u}, {0, 0, 0, x, y, 1, -x * v, -y * v, v}};
    for (const auto &row : rows)
      for (int j = 0; j < 8; ++j)
        for (int k = 0; k < 9; ++k) a[j][k] += row[j] * row[k];
  }
  Homography h;
  solve(a, h.m);
  h.m[8] = 1;
  return h;
}

// ---- Registering one picture against another --------------------------------
// A luma picture as floats, read bilinearly.
struct Plane {
  int w = 0, h = 0;
  std::vector<float> v;
  float at(int x, int y) const { return v[(size_t)y * w + x]; }
  // Bilinear sample; false outside [0, w - 1] x [0, h - 1].
  bool sample(double x, double y, double *out) const {
    if (!(x >= 0 && y >= 0 && x <= w - 1 && y <= h - 1)) return false;
    const int x0 = (int)fmin(x, w - 2), y0 = (int)fmin(y, h - 2);
    const double a = x - x0, b = y - y0;
    *out = (at(x0, y0) * (1 - a) + at(x0 + 1, y0) * a) * (1 - b) +
           (at(x0, y0 + 1) * (1 - a) + at(x0 + 1, y0 + 1) * a) * b;
    return true;
  }
};

// The mean of each pixel's 5 x 5 neighbourhood (edges repeated).
Plane blurred(const Plane &p) {
  Plane a = p, b = p;
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) {
      float s = 0;
      for (int k = -2; k <= 2; ++k) s += p.at(std::min(std::max(x + k, 0), p.w - 1), y);
      a.v[(size_t)y * p.w + x] = s / 5;
    }
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) {
      float s = 0;
      for (int k = -2; k <= 2; ++k) s += a.at(x, std::min(std::max(y + k, 0), p.h - 1));
      b.v[(size_t)y * p.w + x] = s / 5;
    }
  return b;
}

// The plane projective map that carries the scene points of picture a onto
// where picture b shows them (both about the picture centre), with a gain
// and an offset of b's grey levels: least squares over a's pixels inside a
// 24-pixel border, by Gauss-Newton steps from the best magnification between
// 0.96 and 1.06 on blurred pictures, then on the pictures themselves. *match
// is the correlation of a with b through the map (0 for a flat picture).
Homography registerPictures(const Plane &a, const Plane &b, double *match) {
  const double cx = a.w / 2.0, cy = a.h / 2.0, unit = 100;  // the map works in units of 100 px
  double p[10] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0};          // the eight map elements, gain, offset
  auto mapped = [&](const double *q, double x, double y, double *u, double *v) {
    const double X = (x - cx) / unit, Y = (y - cy) / unit, d = q[6] * X + q[7] * Y + 1;
    *u = cx + unit * (q[0] * X + q[1] * Y + q[2]) / d;
    *v = cy + unit * (q[3] * X + q[4] * Y + q[5]) / d;
  };
  // The correlation of pa with pb through the map q, every second pixel.
  auto correlation = [&](const double *q, const Plane &pa, const Plane &pb) {
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0, n = 0;
    for (int y = 24; y < a.h - 24; y += 2)
      for (int x = 24; x < a.w - 24; x += 2) {
        double u, v, s;
        mapped(q, x, y, &u, &v);
        if (!pb.sample(u, v, &s)) continue;
        const double t = pa.at(x, y);
        sa += t, sb += s, saa += t * t, sbb += s * s, sab += t * s, n += 1;
      }
    const double var = (saa - sa * sa / n) * (sbb - sb * sb / n);
    return n > 0 && var > 1e-9 ? (sab - sa * sb / n) / sqrt(var) : 0.0;
  };
  const Plane a1 = blurred(a), b1 = blurred(b);
  double best = -1;
  for (double z = 0.96; z <= 1.06; z += 0.0025) {
    const double q[10] = {z, 0, 0, 0, z, 0, 0, 0, 1, 0}, c = correlation(q, a1, b1);
    if (c > best) best = c, p[0] = p[4] = z;
  }
  for (const Plane *pa : {&a1, &a}) {
    const Plane &pb = pa == &a1 ? b1 : b;
    for (int it = 0; it < 30; ++it) {
      double normal[10][11] = {};  // the normal equations of the step, right-hand side last
      for (int y = 24; y < a.h - 24; ++y)
        for (int x = 24; x < a.w - 24; ++x) {
          double u, v, s, sl, sr, su, sd;
          mapped(p, x, y, &u, &v);
          if (!pb.sample(u, v, &s) || !pb.sample(u - 0.5, v, &sl) || !pb.sample(u + 0.5, v, &sr) ||
              !pb.sample(u, v - 0.5, &su) || !pb.sample(u, v + 0.5, &sd))
            continue;
          const double X = (x - cx) / unit, Y = (y - cy) / unit, d = p[6] * X + p[7] * Y + 1;
          const double U = (u - cx) / unit, V = (v - cy) / unit;
          const double gx = p[8] * (sr - sl) * unit / d, gy = p[8] * (sd - su) * unit / d;
          const double j[10] = {gx * X, gx * Y, gx, gy * X, gy * Y, gy, -(gx * U + gy * V) * X,
                                -(gx * U + gy * V) * Y, s, 1};
          const double r = p[8] * s + p[9] - pa->at(x, y);
          for (int m = 0; m < 10; ++m) {
            for (int k = 0; k < 10; ++k) normal[m][k] += j[m] * j[k];
            normal[m][10] += j[m] * r;
          }
        }
      double step[10], size = 0;
      solve(normal, step);
      for (int m = 0; m < 10; ++m) p[m] -= step[m];
      for (int m = 0; m < 8; ++m) size = fmax(size, fabs(step[m]));
      if (size < 1e-6) break;
    }
  }
  *match = correlation(p, a, b);
  // The same map in pixels about the centre.
  return {{p[0], p[1], p[2] * unit, p[3], p[4], p[5] * unit, p[6] / unit, p[7] / unit, 1}};
}

// How a picture moved from one frame to the next, by the map from the
// frame's scene points (about the centre) to the next frame's: its turn
// (degrees, positive in the sense of the narrow lens's turn) and how far the
// map takes the picture's corners from where the change of magnification
// at the centre alone would take them (px; the wide lens's zoom pace changes
// at the switch, which a plain corner step would show).
struct PictureStep {
  double turn, corner;
};
PictureStep pictureStep(const Homography &m, int w, int h) {
  double u0, v0, u1, v1;
  m.apply(-10, 0, &u0, &v0);
  m.apply(10, 0, &u1, &v1);
  const double grow = hypot(u1 - u0, v1 - v0) / 20;
  PictureStep s = {-atan2(v1 - v0, u1 - u0) * 180 / M_PI, 0};
  for (int k = 0; k < 4; ++k) {
    const double cx = (k % 2 - 0.5) * w, cy = (k / 2 - 0.5) * h;
    double u, v;
    m.apply(cx, cy, &u, &v);
    s.corner = fmax(s.corner, hypot(u - cx * grow, v - cy * grow));
  }
  return s;
}

// Two lenses of one phone (80 and about 45 degrees, the narrow one turned
// by a degree and made 1.25 times brighter, so that the colour match at the
// switch shows) swept through the zoom ratios by the exported
// fennic_Zoomlane_* functions; eight frames of the sweep, four before and
// four from the switch to the narrow lens, are written side by side. The
// frames about the switch are registered each against the one before, and
// written side by side too.
int zoomSweep(void *lib, const std::string &out_dir) {
  using BufferSize = int32_t (*)(int32_t, int32_t, const char *, int32_t);
  using Initialize = uint32_t (*)(void **, void *, int32_t, int32_t, int32_t, const char *, int32_t);
  using Handle = uint32_t (*)(void **);
  using RegisterLens = uint32_t (*)(void **, int32_t, const double *, double);
  using SensorProperty = uint32_t (*)(void **, int64_t, int64_t, int32_t, int32_t);
  using FrameProperty = uint32_t (*)(void **, int64_t, int64_t, int64_t, int32_t);
  using AddSample = uint32_t (*)(void **, int64_t, double, double, double);
  using ZoomEx = uint32_t (*)(void **, const FaceFrame *, const FaceFrame *, const FaceFrame *, double);
  using PointAfterZoom = uint32_t (*)(void **, int32_t *, double *, double *, int32_t, double, double);
  auto bufferSize = reinterpret_cast<BufferSize>(dlsym(lib, "fennic_Zoomlane_getBufferSize"));
  auto initialize = reinterpret_cast<Initialize>(dlsym(lib, "fennic_Zoomlane_initialize"));
  auto registerLens = reinterpret_cast<RegisterLens>(dlsym(lib, "fennic_Zoomlane_registerLens"));
  auto sensorProperty = reinterpret_cast<SensorProperty>(dlsym(lib, "fennic_Zoomlane_setSensorDataProperty"));
  auto start = reinterpret_cast<Handle>(dlsym(lib, "fennic_Zoomlane_start"));
  auto addGyro = reinterpret_cast<AddSample>(dlsym(lib, "fennic_Zoomlane_addGyroData"));
  auto frameProperty = reinterpret_cast<FrameProperty>(dlsym(lib, "fennic_Zoomlane_setFrameProperty"));
  auto zoomEx = reinterpret_cast<ZoomEx>(dlsym(lib, "fennic_Zoomlane_zoomEx"));
  auto pointAfterZoom = reinterpret_cast<PointAfterZoom>(dlsym(lib, "fennic_Zoomlane_getPointAfterZoom"));
  auto finalize = reinterpret_cast<Handle>(dlsym(lib, "fennic_Zoomlane_finalize"));
  if (!bufferSize || !initialize || !registerLens || !sensorProperty || !start || !addGyro || !frameProperty ||
      !zoomEx || !pointAfterZoom || !finalize) {
    printf("  zoom preview functions missing\n");
    return 1;
  }
  const int w = 320, h = 240;
  const double zoom = 2.0, turn = 0.0175, none[4] = {0, 0, 0, 0};
  std::vector<uint8_t> wide = lensFrame(w, h, 1.0, 0.0, 1.0), narrow = lensFrame(w, h, zoom, turn, 1.25);
  std::vector<uint8_t> out((size_t)w * h * 3 / 2), buffer((size_t)bufferSize(w, h, "YUV420_SEMIPLANAR", 0));
  FaceFrame fw = {w, h, {wide.data(), wide.data() + w * h, nullptr}, {w, w, 0}};
  FaceFrame fn = {w, h, {narrow.data(), narrow.data() + w * h, nullptr}, {w, w, 0}};
  FaceFrame fo = {w, h, {out.data(), out.data() + w * h, nullptr}, {w, w, 0}};
  void *zl = nullptr;
  uint32_t r = initialize(&zl, buffer.data(), (int32_t)buffer.size(), w, h, "YUV420_SEMIPLANAR", 0);
  r |= registerLens(&zl, 0, none, 80.0);
  r |= registerLens(&zl, 0, none, 2.0 * atan(tan(40.0 * M_PI / 180) / zoom) * 180 / M_PI);
  r |= sensorProperty(&zl, 0, 0, 0, 0) | sensorProperty(&zl, 0, 0, 0, 1) | start(&zl);
  const double shown[8] = {0.5, 0.7, 0.9, 0.99, 1.0, 1.1, 1.3, 1.6};
  // The sweep's sheet (4 x 2 frames) and the switch's strip (the four frames
  // registered about the switch, side by side).
  std::vector<uint8_t> sheet((size_t)w * 4 * h * 2 * 3), strip((size_t)w * 4 * h * 3);
  auto place = [&](std::vector<uint8_t> &to, int column, int row) {
    const std::vector<uint8_t> rgb = nv12ToRgb(out, w, h);
    for (int y = 0; y < h; ++y)
      std::copy_n(&rgb[(size_t)y * w * 3], (size_t)w * 3,
                  &to[(((size_t)row * h + y) * w * 4 + (size_t)column * w) * 3]);
  };
  int64_t t = 1000000000, gyro_t = t - 100000000;
  // The frames from two before the switch to one after it (their luma), and
  // the library's own map from the scene to the output of the two frames
  // about the switch, fitted to nine scene points over the visible part,
  // each through the lens shown and fennic_Zoomlane_getPointAfterZoom.
  const int frames = 111, sw = 50;
  std::vector<Plane> about(4);
  Homography mapped[2] = {};
  for (int i = 0; i < frames && r == 0; ++i) {
    const double ratio = (50 + i) / 100.0;
    for (; gyro_t <= t + 20000000; gyro_t += 5000000) r |= addGyro(&zl, gyro_t, 0, 0, 0);
    r |= frameProperty(&zl, t, 10000000, 20000000, 0) | frameProperty(&zl, t, 10000000, 20000000, 1);
    t += 33333333;
    r |= zoomEx(&zl, &fo, &fw, &fn, ratio);
    if (r == 0 && i >= sw - 2 && i <= sw + 1) {
      about[i - sw + 2] = {w, h, std::vector<float>(out.begin(), out.begin() + w * h)};
      place(strip, i - sw + 2, 0);
    }
    const int lens = i >= sw ? 1 : 0;
    double from[9][2], to[9][2];
    for (int j = 0; j < 9 && r == 0 && (i == sw - 1 || i == sw); ++j) {
      from[j][0] = (j % 3 - 1) * 0.7 * w / 4 / ratio;
      from[j][1] = (j / 3 - 1) * 0.7 * h / 4 / ratio;
      double lx, ly;
      sceneToLens(w, h, lens ? zoom : 1.0, lens ? turn : 0.0, from[j][0] + w / 2.0 + 7, from[j][1] + h / 2.0 + 5, &lx,
                  &ly);
      int32_t found = 0;
      r |= pointAfterZoom(&zl, &found, &to[j][0], &to[j][1], lens, lx, ly);
      if (r == 0 && !found) {
        printf("  zoom preview: scene point (%.0f, %.0f) not in the frame of ratio %.2f\n", from[j][0], from[j][1],
               ratio);
        finalize(&zl);
        return 1;
      }
      to[j][0] -= w / 2.0;
      to[j][1] -= h / 2.0;
      if (j == 8) mapped[i - sw + 1] = fitHomography(from, to, 9);
    }
    for (int k = 0; k < 8 && r == 0; ++k)
      if (fabs(ratio - shown[k]) <= 0.005) place(sheet, k % 4, k / 4);
  }
  r |= finalize(&zl);
  if (r != 0) {
    printf("  zoom preview failed: 0x%08X\n", r);
    return 1;
  }
  const std::string a = out_dir + "/zoomlane_wide.ppm", b = out_dir + "/zoomlane_narrow.ppm",
                    c = out_dir + "/zoomlane_sweep.ppm", d = out_dir + "/zoomlane_switch.ppm";
  if (!writePpm(a, nv12ToRgb(wide, w, h), w, h) || !writePpm(b, nv12ToRgb(narrow, w, h), w, h) ||
      !writePpm(c, sheet, w * 4, h * 2) || !writePpm(d, strip, w * 4, h))
    return 1;
  // The steps into the frame before the switch, into the switch and into
  // the frame after it, from the pictures; the library's step at the switch.
  PictureStep step[3];
  int failed = 0;
  for (int k = 0; k < 3; ++k) {
    double match = 0;
    step[k] = pictureStep(registerPictures(about[k], about[k + 1], &match), w, h);
    if (match < 0.9 && failed++ == 0)
      printf("  zoom sweep: the frame of ratio %.2f does not show the frame before it (correlation %.2f after "
             "registration)\n", (50 + sw - 1 + k) / 100.0, match);
  }
  const PictureStep told = pictureStep(mapped[1] * mapped[0].inverse(), w, h);
  if (failed == 0)
    printf("  zoom sweep of %d frames over ratios 0.5 to 1.6 (switch to the narrow lens at 1.0), each frame about the "
           "switch registered against the one before (a plane projective map of the luma): at the switch the picture "
           "turns %.3f degrees (%.3f and %.3f at the frames before and after) and its corners move %.2f px beyond the "
           "change of magnification (%.2f and %.2f); the library's own point mapping "
           "(fennic_Zoomlane_getPointAfterZoom) gives %.3f degrees and %.2f px at the switch\n",
           frames, step[1].turn, step[0].turn, step[2].turn, step[1].corner, step[0].corner, step[2].corner, told.turn,
           told.corner);
  printf("  wrote %s, %s, %s (ratios 0.5, 0.7, 0.9, 0.99 above; 1.0, 1.1, 1.3, 1.6 below) and %s (the frames "
         "registered about the switch: ratios 0.98, 0.99, 1.0 and 1.01)\n",
         a.c_str(), b.c_str(), c.c_str(), d.c_str());
  return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  // The face correction renders with EGL; without a display it needs Mesa's
  // surfaceless platform.
  setenv("EGL_PLATFORM", "surfaceless", 0);
  struct Lib {
    const char *file, *prefix;
  } libs[] = {{"libfennic_rectiline.so", "fen_"},
              {"libfennic_movie_stabilizer6.so", "fen_mstab6_"},
              {"libfennic_zoomlane.so", "fen_"},
              {"libfennic_virore.so", "fen_"}};
  int failures = 0;
  const std::string out_dir = argc > 1 ? argv[1] : ".";
  std::vector<uint8_t> corrected;  // the lens-corrected 640 x 480 frame
  for (const Lib &l : libs) {
    std::string path = std::string(FEN_LIBRARY_DIR) + "/" + l.file;
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    printf("%s\n", l.file);
    if (h == nullptr) {
      printf("  cannot load: %s\n", dlerror());
      ++failures;
      continue;
    }
    failures += reportArena(h, l.prefix);
    failures += reportImageSizes(h);
    if (std::string(l.file) == "libfennic_rectiline.so") failures += correctLens(h, out_dir, &corrected);
    if (std::string(l.file) == "libfennic_zoomlane.so") {
      failures += encodeJpeg(h, out_dir, corrected, 640, 480);
      failures += zoomSweep(h, out_dir);
    }
    if (std::string(l.file) == "libfennic_virore.so") failures += correctFace(h, out_dir);
    if (std::string(l.file) == "libfennic_movie_stabilizer6.so") failures += stabiliseSequence(h, out_dir);
    dlclose(h);
  }
  return failures == 0 ? 0 : 1;
}
