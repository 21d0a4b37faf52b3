// The stabiliser end to end: a camera shaking about two axes over a known
// scene, its gyroscope samples added by one thread while another processes
// the frames, on the CPU path and on the EGL-image path; the graphic-buffer
// overloads; and the frame-index stamp of the GPU copy read back.
//
// Race-free by design: the sensor thread only calls addGyroData, the frame
// thread only the frame calls; they meet through the instance's sensor lock
// and two atomics that pace the sensor thread to the frames (each frame
// replays exactly the samples up to 50 ms past its own time).
#include <GLES2/gl2.h>
#include <android/log.h>
#include <android/log_test_hooks.h>
#include <math.h>

#include <atomic>
#include <string>
#include <thread>

#include <ui/GraphicBuffer.h>

#include "../../ms_motion_detector/motion_scene.h"
#include "fen_env.h"
#include "gl_host.h"
#include "movie_stab6/interface/fennic_movie_stabilizer6_android.h"
#include "ms_sensor_manager/fen_ms_sensor_manager.h"
#include "stabilizer_support.h"

namespace {

using android::GraphicBuffer;
using android::sp;
using stab_test::Frame;
using stab_test::Instance;

constexpr int kW = 320, kH = 240, kCropW = 256, kCropH = 192, kFrames = 30, kDelay = 8;
constexpr fen_Int64 kLead = 50000000;  // samples a frame needs past its own time
// Gyroscope alone: mode 1 would also follow the image motion, which steadies
// this scene without any sample.
constexpr int kGyroOnly = FENNIC_MOVIE_STABILIZER6_MODE_GYRO_ZOOM_SOFTGYRO;

// Shake: angular rates (rad/s) about x and y; a few pixels of jitter.
double rateX(fen_Int64 t) { return 0.25 * sin(2 * M_PI * 3.1 * t * 1e-9); }
double rateY(fen_Int64 t) { return 0.3 * sin(2 * M_PI * 4.3 * t * 1e-9 + 1.0); }

struct Shaky {
  motion_test::Scene scene;
  std::vector<fen_Int64> times;  // gyroscope sample times
  std::vector<Frame> frames;     // NV21, grey chroma
  std::vector<std::vector<uint8_t>> crops;  // centre crops of the luma: the unstabilised output

  Shaky() {
    scene.frames = kFrames;
    double f = 0;
    EXPECT_EQ(fen_MSSensorManager_calcFocalLength(&f, 45.0, kH), FEN_OK);
    scene.f_len = f;
    for (fen_Int64 t = scene.t0 - 500000000; t < scene.frameTime(kFrames) + kLead; t += scene.gyro_period)
      times.push_back(t);
    // The frames show the scene through the rotations a sensor manager of
    // the base reports for these samples.
    std::vector<uint8_t> arena(8u << 20);
    fen_Env env;
    EXPECT_EQ(fen_construct_Env(&env, arena.data(), (fen_Uint32)arena.size()), FEN_OK);
    std::vector<motion_test::Mat3> motions;
    {
      fen_MSSensorManager sm;
      EXPECT_EQ(fen_construct_MSSensorManager(&sm, &env), FEN_OK);
      EXPECT_EQ(fen_MSSensorManager_init(&sm, kW, kH), FEN_OK);
      EXPECT_EQ(fen_MSSensorManager_setFocalLength(&sm, f), FEN_OK);
      for (fen_Int64 t : times) EXPECT_EQ(fen_MSSensorManager_addGyroscopeData(&sm, t, rateX(t), rateY(t), 0.0), FEN_OK);
      for (int k = 0; k < kFrames; k++) {
        fen_Mvec8Real m;
        EXPECT_EQ(fen_MSSensorManager_process(&sm, scene.frameTime(k)), FEN_OK);
        EXPECT_EQ(fen_MSSensorManager_getRotation(&sm, &m), FEN_OK);
        motions.push_back(motion_test::ofMvec(m));
      }
      EXPECT_EQ(fen_destruct_MSSensorManager(&sm), FEN_OK);
    }
    EXPECT_EQ(fen_destruct_Env(&env), FEN_OK);
    for (auto &luma : scene.render(motions)) {
      Frame fr(kW, kH);
      memcpy(fr.px.data(), luma.data(), luma.size());
      std::vector<uint8_t> c((size_t)kCropW * kCropH);
      for (int y = 0; y < kCropH; y++)
        memcpy(&c[(size_t)y * kCropW], &luma[(size_t)(y + (kH - kCropH) / 2) * kW + (kW - kCropW) / 2], kCropW);
      frames.push_back(std::move(fr));
      crops.push_back(std::move(c));
    }
  }
  // Samples a frame step at frame k must have been given.
  size_t needed(int k) const {
    size_t n = 0;
    while (n < times.size() && times[n] < scene.frameTime(k) + kLead) n++;
    return n;
  }
};

const Shaky &shaky() {
  static const Shaky s;
  return s;
}

// Mean absolute luma difference inside a 16-pixel border.
double mad(const uint8_t *a, const uint8_t *b) {
  double sum = 0;
  int n = 0;
  for (int y = 16; y < kCropH - 16; y++)
    for (int x = 16; x < kCropW - 16; x++, n++) sum += fabs((double)a[y * kCropW + x] - b[y * kCropW + x]);
  return sum / n;
}

// Frame-to-frame motion of a sequence: mean MAD of neighbours from `from`.
double jitter(const std::vector<std::vector<uint8_t>> &seq, int from) {
  double sum = 0;
  int n = 0;
  for (size_t k = (size_t)from + 1; k < seq.size(); k++, n++) sum += mad(seq[k].data(), seq[k - 1].data());
  return sum / n;
}

// Runs the sequence with a sensor thread; frame(k) processes frame k and
// returns the luma drawn (the output of frame k - kDelay).
template <typename FrameFn>
std::vector<std::vector<uint8_t>> runTwoThreads(fennic_MovieStabilizer6 *h, FrameFn frame) {
  const Shaky &s = shaky();
  std::atomic<int> done{0};
  std::atomic<size_t> fed{0};
  std::atomic<bool> failed{false};
  std::thread sensor([&] {
    for (size_t i = 0; i < s.times.size(); i++) {
      const fen_Int64 t = s.times[i];
      while (t >= s.scene.frameTime(done.load()) + kLead && done.load() < kFrames) std::this_thread::yield();
      if (fennic_MovieStabilizer6_addGyroData(h, rateX(t), rateY(t), 0.0, t) != FEN_OK) failed = true;
      fed = i + 1;
    }
  });
  std::vector<std::vector<uint8_t>> out;
  for (int k = 0; k < kFrames; k++) {
    while (fed.load() < s.needed(k)) std::this_thread::yield();
    EXPECT_EQ(fennic_MovieStabilizer6_addStartOfScanTimestamp(h, s.scene.frameTime(k)), FEN_OK);
    out.push_back(frame(k));
    // Every frame found its gyroscope samples.
    fen_Int32 failure = 0;
    EXPECT_EQ(fennic_MovieStabilizer6_getFailureCode(h, &failure), FEN_OK);
    EXPECT_EQ(failure & FEN_MOVIE_STAB6_FAILURE_SENSOR, 0) << k;
    done = k + 1;
  }
  sensor.join();
  EXPECT_FALSE(failed.load());
  return out;
}

void configure(fennic_MovieStabilizer6 *h) {
  ASSERT_EQ(fennic_MovieStabilizer6_setViewAngle(h, 45.0, 1), FEN_OK);
  ASSERT_EQ(fennic_MovieStabilizer6_setRollingShutterSkew(h, 0), FEN_OK);
  ASSERT_EQ(fennic_MovieStabilizer6_setDelayFrameNum(h, kDelay), FEN_OK);
  ASSERT_EQ(fennic_MovieStabilizer6_start(h), FEN_OK);
}

std::vector<std::vector<uint8_t>> cpuRun() {
  Instance s;
  EXPECT_EQ(s.init(kW, kH, kCropW, kCropH, kGyroOnly), FEN_OK);
  configure(&s.h);
  std::vector<Frame> frames = shaky().frames;
  return runTwoThreads(&s.h, [&](int k) {
    Frame dst(kCropW, kCropH);
    fennic_ImageBufferEx d = dst.ex(), c = frames[k].ex(), p = frames[k >= kDelay ? k - kDelay : 0].ex();
    EXPECT_EQ(fennic_MovieStabilizer6_processEx(&s.h, &d, &c, &p), FEN_OK) << k;
    return std::vector<uint8_t>(dst.px.begin(), dst.px.begin() + kCropW * kCropH);
  });
}

// ---- GPU helpers ---------------------------------------------------------

sp<GraphicBuffer> makeNv21(int w, int h) {
  return new GraphicBuffer(w, h, HAL_PIXEL_FORMAT_YCrCb_420_SP, 1, GRALLOC_USAGE_HW_TEXTURE | GRALLOC_USAGE_HW_RENDER);
}

void upload(const sp<GraphicBuffer> &b, const Frame &f) {
  android_ycbcr c;
  ASSERT_EQ(b->lockYCbCr(GRALLOC_USAGE_SW_WRITE_OFTEN, &c), 0);
  for (int y = 0; y < f.h; y++) memcpy((uint8_t *)c.y + y * c.ystride, &f.px[(size_t)y * f.w], f.w);
  for (int y = 0; y < f.h / 2; y++) memcpy((uint8_t *)c.cr + y * c.cstride, &f.px[(size_t)(f.h + y) * f.w], f.w);
  ASSERT_EQ(b->unlock(), 0);
}

std::vector<uint8_t> luma(const sp<GraphicBuffer> &b) {
  android_ycbcr c;
  std::vector<uint8_t> out;
  if (b->lockYCbCr(GRALLOC_USAGE_SW_READ_OFTEN, &c) != 0) {
    ADD_FAILURE() << "lock";
    return out;
  }
  for (uint32_t y = 0; y < b->getHeight(); y++)
    out.insert(out.end(), (uint8_t *)c.y + y * c.ystride, (uint8_t *)c.y + y * c.ystride + b->getWidth());
  EXPECT_EQ(b->unlock(), 0);
  return out;
}

EGLImageKHR imageOf(const sp<GraphicBuffer> &b) {
  const EGLint attrs[] = {EGL_IMAGE_PRESERVED_KHR, EGL_TRUE, EGL_NONE};
  return eglCreateImageKHR(eglGetDisplay(EGL_DEFAULT_DISPLAY), EGL_NO_CONTEXT, EGL_NATIVE_BUFFER_ANDROID,
                           (EGLClientBuffer)b->getNativeBuffer(), attrs);
}

// A frame as the EGL calls take it: the host copy for the CPU, the buffer's
// image for the GPU.
struct EglFrame {
  sp<GraphicBuffer> gb;
  EGLImageKHR image = EGL_NO_IMAGE_KHR;
  fennic_EGLImageKHR desc{};
  EglFrame(Frame &f) : gb(makeNv21(f.w, f.h)) {
    upload(gb, f);
    image = imageOf(gb);
    desc.image = f.ex();
    desc.egl_image = image;
  }
  ~EglFrame() { eglDestroyImageKHR(eglGetDisplay(EGL_DEFAULT_DISPLAY), image); }
};

class StabilizerGpu : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(host_.open()); }
  void TearDown() override {
    EXPECT_TRUE(host_.isCurrent());
    host_.close();
  }
  GlHost host_;
};

// ---- Done-when: steadier output on both paths ----------------------------

TEST_F(StabilizerGpu, ShakySequenceComesOutSteadierOnCpuAndEglPaths) {
  const Shaky &s = shaky();
  const auto cpu = cpuRun();

  Instance g;
  ASSERT_EQ(g.init(kW, kH, kCropW, kCropH, kGyroOnly), FEN_OK);
  ASSERT_EQ(fennic_MovieStabilizer6_enableComputeResources(&g.h, FENNIC_MOVIE_STABILIZER_COMPUTE_RESOURCE_TYPE_GPU), FEN_OK);
  ASSERT_EQ(g.state()->compute_resources, 1);
  configure(&g.h);
  std::vector<Frame> frames = s.frames;
  std::vector<std::unique_ptr<EglFrame>> eglFrames;
  for (Frame &f : frames) eglFrames.emplace_back(new EglFrame(f));
  Frame dst_host(kCropW, kCropH);
  sp<GraphicBuffer> dst_gb = makeNv21(kCropW, kCropH);
  EglFrame dst(dst_host);
  dst.gb = dst_gb;
  eglDestroyImageKHR(eglGetDisplay(EGL_DEFAULT_DISPLAY), dst.image);
  dst.image = dst.desc.egl_image = imageOf(dst_gb);
  const auto gpu = runTwoThreads(&g.h, [&](int k) {
    fennic_EGLImageKHR *prev = &eglFrames[k >= kDelay ? k - kDelay : 0]->desc;
    EXPECT_EQ(fennic_MovieStabilizer6_process(&g.h, &dst.desc, &eglFrames[k]->desc, prev), FEN_OK) << k;
    return luma(dst_gb);
  });

  // Output k shows frame k - kDelay: compare with the same frames' crops.
  std::vector<std::vector<uint8_t>> raw(s.crops.begin(), s.crops.end() - kDelay);
  std::vector<std::vector<uint8_t>> cpu_out(cpu.begin() + kDelay, cpu.end()), gpu_out(gpu.begin() + kDelay, gpu.end());
  const int from = 4;  // the smoother's window filled
  const double j_raw = jitter(raw, from), j_cpu = jitter(cpu_out, from), j_gpu = jitter(gpu_out, from);
  RecordProperty("jitter_raw", std::to_string(j_raw));
  RecordProperty("jitter_cpu", std::to_string(j_cpu));
  RecordProperty("jitter_gpu", std::to_string(j_gpu));
  printf("frame-to-frame difference: unstabilised %.2f, CPU %.2f, EGL %.2f\n", j_raw, j_cpu, j_gpu);
  EXPECT_GT(j_raw, 10.0);  // the shake moves the texture by pixels
  EXPECT_LT(j_cpu, 0.5 * j_raw);
  EXPECT_LT(j_gpu, 0.5 * j_raw);
  // Both paths draw the same warp.
  double diff = 0;
  for (size_t k = 0; k < cpu_out.size(); k++) diff += mad(cpu_out[k].data(), gpu_out[k].data());
  EXPECT_LT(diff / cpu_out.size(), 3.0);
}

// ---- EGL-image and graphic-buffer entry points --------------------------

TEST_F(StabilizerGpu, EglImageCallRules) {
  Instance s;
  ASSERT_EQ(s.init(64, 48, 64, 48), FEN_OK);
  ASSERT_EQ(fennic_MovieStabilizer6_start(&s.h), FEN_OK);
  Frame f(64, 48, 30);
  EglFrame cur(f);
  android_log_test::capture(true);
  EXPECT_EQ(fennic_MovieStabilizer6_process(&s.h, &cur.desc), FEN_ERROR_UNSUPPORTED);
  bool gpu_line = false, cur_line = false;
  ASSERT_EQ(fennic_MovieStabilizer6_enableComputeResources(&s.h, 1), FEN_OK);
  fennic_EGLImageKHR no_image = cur.desc;
  no_image.egl_image = EGL_NO_IMAGE_KHR;
  EXPECT_EQ(fennic_MovieStabilizer6_process(&s.h, &no_image), FEN_ERROR_PARAM);
  for (const auto &r : android_log_test::records()) {
    gpu_line |= r.text.find("fennic_MovieStabilizer6_process() for fennic_EGLImageKHR supports only GPU.") != std::string::npos;
    cur_line |= r.text.find("p_cur is necessary.") != std::string::npos && r.tag == "Calmframe6";
  }
  android_log_test::capture(false);
  EXPECT_TRUE(gpu_line);
  EXPECT_TRUE(cur_line);
  EXPECT_EQ(fennic_MovieStabilizer6_process(&s.h, &cur.desc), FEN_OK);  // motion only
  EXPECT_EQ(fennic_MovieStabilizer6_setEGLImageBufferingNum(&s.h, 0), FEN_ERROR_PARAM);
  EXPECT_EQ(fennic_MovieStabilizer6_setEGLImageBufferingNum(&s.h, 129), FEN_ERROR_PARAM);  // beyond the reserve
  EXPECT_EQ(fennic_MovieStabilizer6_setEGLImageBufferingNum(&s.h, 4), FEN_OK);
  EXPECT_EQ(s.state()->egl_src, EGL_NO_IMAGE_KHR);  // the caller's images are not kept
}

TEST_F(StabilizerGpu, GraphicBuffersOnTheCpuAndGpuRoutes) {
  Frame f(64, 48);
  for (int y = 0; y < 48; y++)
    for (int x = 0; x < 64; x++) f.y(x, y) = (uint8_t)(x * 3 + y);
  sp<GraphicBuffer> cur = makeNv21(64, 48), prev = makeNv21(64, 48), big = makeNv21(64, 48), out = makeNv21(48, 32);
  upload(cur, f);
  upload(prev, f);
  for (int gpu = 0; gpu < 2; gpu++) {
    SCOPED_TRACE(gpu);
    Instance s;
    ASSERT_EQ(s.init(64, 48, 48, 32), FEN_OK);
    ASSERT_EQ(fennic_MovieStabilizer6_enableComputeResources(&s.h, gpu), FEN_OK);
    ASSERT_EQ(fennic_MovieStabilizer6_start(&s.h), FEN_OK);
    EXPECT_EQ(fennic_MovieStabilizer6_process(&s.h, big, cur), FEN_ERROR_PARAM);  // output of the input's size
    android_ycbcr c;
    ASSERT_EQ(big->lockYCbCr(GRALLOC_USAGE_SW_READ_OFTEN, &c), 0);  // nothing was left locked
    ASSERT_EQ(big->unlock(), 0);
    EXPECT_EQ(fennic_MovieStabilizer6_process(&s.h, cur), FEN_OK);  // motion only
    ASSERT_EQ(cur->lockYCbCr(GRALLOC_USAGE_SW_READ_OFTEN, &c), 0);
    ASSERT_EQ(cur->unlock(), 0);
    for (int k = 0; k < 3; k++) EXPECT_EQ(fennic_MovieStabilizer6_process(&s.h, out, cur, prev), FEN_OK);
    // A still camera over one frame: the output is the frame's centre.
    const std::vector<uint8_t> o = luma(out);
    ASSERT_EQ(o.size(), 48u * 32u);
    for (int y = 4; y < 28; y++)
      for (int x = 4; x < 44; x++) ASSERT_NEAR(o[(size_t)y * 48 + x], f.y(x + 8, y + 8), 2) << x << "," << y;
    EXPECT_EQ(fennic_MovieStabilizer6_getCurrentFrameIndex(&s.h), 4);
  }
}

// The GPU copy stamps each frame's index; readFrameIndex reads it back.
TEST_F(StabilizerGpu, CopyModeStampsTheFrameIndex) {
  Instance s;
  ASSERT_EQ(s.init(256, 64, 256, 64, FENNIC_MOVIE_STABILIZER6_MODE_COPY), FEN_OK);
  ASSERT_EQ(fennic_MovieStabilizer6_enableComputeResources(&s.h, 1), FEN_OK);
  ASSERT_EQ(fennic_MovieStabilizer6_start(&s.h), FEN_OK);
  Frame f(256, 64, 128), o(256, 64);
  EglFrame cur(f), dst(o);
  for (int k = 0; k < 6; k++) {
    ASSERT_EQ(fennic_MovieStabilizer6_process(&s.h, &dst.desc, &cur.desc), FEN_OK);
    std::vector<uint8_t> y = luma(dst.gb);
    fennic_ImageBuffer img{256, 64, {y.data(), nullptr, nullptr}};
    fen_Int32 index = -1;
    ASSERT_EQ(fennic_MovieStabilizer6_readFrameIndex(&img, &index, 16), FEN_OK);
    EXPECT_EQ(index, k);
    EXPECT_EQ(y[(size_t)40 * 256 + 100], 128);  // below the stamp: the frame
  }
}

}  // namespace
