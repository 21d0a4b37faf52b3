// Face-preserving correction of one NV12 frame (1920x1080 and 4000x3000)
// through fennic_RectilineFace_setImage / addFaceRect / process with the
// embedded networks, the face given by the caller or found by the detection
// network, on 1 and 4 workers (the pool and both networks' executors).
// Beside the whole frame, the steps a frame's time is spent in, each timed
// alone on a frame already processed: the segmentation and detection
// networks' forward, the mesh solve and the render. The render's peer is
// OpenCV's remap of the same frame (luma, and half-resolution chroma as
// two-byte pixels) through fixed-point maps of the same lens model,
// precomputed outside the timing; the other steps have no peer in this
// program and report the project's time alone. Without OpenCV only the
// project's cases run.
#include "fen_bench_table.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <memory>
#include <vector>

#if FEN_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include "fen_dnn_dnn_plan.h"
#include "fen_rectiline_face_state.h"
#include "fen_virore_renderer_internal.h"
#include "fennic_rectiline_face.h"

namespace {

constexpr double kK1 = -0.12, kK2 = 0.02;
constexpr uint8_t kSkinU = 108, kSkinV = 155, kFaceLuma = 170;

// A textured frame with a skin-toned ellipse near the top right corner (the
// face the networks mark), stretched along the radius as a wide-angle frame
// shows it.
struct Frame {
  int w, h;
  std::vector<uint8_t> bytes;
  Frame(int w_, int h_) : w(w_), h(h_), bytes((size_t)w_ * h_ * 3 / 2) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) bytes[(size_t)y * w + x] = (uint8_t)(60 + ((x * 7 + y * 13) & 63) + ((x / 64 + y / 64) & 1) * 40);
    memset(bytes.data() + (size_t)w * h, 128, (size_t)w * h / 2);
  }
  void face() {
    const double cx = w * 0.8, cy = h * 0.23, along = h * 0.16, across = h * 0.105;
    const double ux = cx - w / 2.0, uy = cy - h / 2.0, ul = hypot(ux, uy);
    uint8_t *uv = bytes.data() + (size_t)w * h;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const double dx = x - cx, dy = y - cy;
        const double p = (dx * ux + dy * uy) / ul, q = (-dx * uy + dy * ux) / ul;
        if ((p / along) * (p / along) + (q / across) * (q / across) > 1) continue;
        bytes[(size_t)y * w + x] = kFaceLuma;
        uv[(size_t)(y / 2) * w + (x & ~1)] = kSkinU;
        uv[(size_t)(y / 2) * w + (x & ~1) + 1] = kSkinV;
      }
  }
  fennic_FaceRect rect() const {
    const double cx = w * 0.8, cy = h * 0.23, along = h * 0.16;
    return {(int)(cx - along), (int)(cy - along), (int)(cx + along), (int)(cy + along)};
  }
  fennic_ImageBufferEx buffer() { return {w, h, {bytes.data(), bytes.data() + (size_t)w * h, nullptr}, {w, w, 0}}; }
};

// One engine on the embedded networks (the CPU family with its recipes),
// its pool and networks set to the given worker count.
struct Instance {
  std::unique_ptr<uint8_t[]> buffer;
  fennic_RectilineFace handle = nullptr;
  bool ok = false;
  bool external;
  Frame in, out;
  Instance(int w, int h, bool external_faces, int workers) : external(external_faces), in(w, h), out(w, h) {
    fennic_RectilineFaceParams p{};
    p.format = "YUV420_SEMIPLANAR";
    p.width = w;
    p.height = h;
    p.dfov = 100.0f;
    p.face_weight = 8;
    p.quality = 0;
    p.use_external_face_rect = external ? 1 : 0;
    p.accelerator = 0;
    p.distortion.coef[0] = kK1;
    p.distortion.coef[1] = kK2;
    if (fennic_RectilineFaceUtil_getInverseDistortionParam(&p.inverse_distortion, &p.distortion, w, h) != 0) return;
    const int32_t size = fennic_RectilineFace_getBufferSize(&p);
    if (size <= 0) return;
    buffer.reset(new uint8_t[size]);
    if (fennic_RectilineFace_initialize(&handle, buffer.get(), size, &p) != 0) return;
    fen_RectilineFaceState *s = handle;
    s->pel.params.num_cores = workers;
    if (fen_Pel_init(&s->pel) != FEN_OK) return;
    for (fen_RectilineFaceNetwork &net : s->nets) {
      if (net.dnn == nullptr) continue;
      if (fen_dnn_Dnn_setThreadNum(net.dnn, workers) != FEN_DNN_OK || fen_dnn_Dnn_compile(net.dnn) != FEN_DNN_OK)
        return;
    }
    in.face();
    ok = frame() == 0;
    // Detection mode must take the face path, not the lens correction alone.
    fennic_FaceRect rects[FENNIC_RECTILINE_FACE_MAX_FACES];
    int32_t n = FENNIC_RECTILINE_FACE_MAX_FACES;
    ok = ok && fennic_RectilineFace_getFaceRects(&handle, rects, &n) == 0 && n > 0;
  }
  ~Instance() {
    if (handle != nullptr) fennic_RectilineFace_finalize(&handle);
  }
  fen_Result frame() {
    fennic_ImageBufferEx ib = in.buffer(), ob = out.buffer();
    fen_Result ret = fennic_RectilineFace_setImage(&handle, &ib);
    if (external) {
      const fennic_FaceRect r = in.rect();
      ret |= fennic_RectilineFace_addFaceRect(&handle, &r);
    }
    return ret | fennic_RectilineFace_process(&handle, &ob);
  }
};

double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// Steps of a frame timed alone, after a whole frame has been processed. The
// render's parts: the frame's upload (textures and mipmaps), the half-size
// preview drawn and read back, the coverage rectangle found in it, the
// full-size draw with its read-back, and the read-back alone.
enum Step { kFrame, kSegmentation, kDetection, kSolve, kRender, kUpload, kPreview, kCoverage, kDraw, kReadBack };

void BM_Face(benchmark::State &state) {
  const int w = (int)state.range(0), h = (int)state.range(1), workers = (int)state.range(3);
  const Step step = (Step)state.range(4);
  Instance e(w, h, state.range(2) != 0, workers);
  if (!e.ok) {
    state.SkipWithError("initialize or first frame");
    return;
  }
  fen_RectilineFaceState *s = e.handle;
  fen_Image out_image;
  (void)fen_construct_Image(&out_image, &s->env);
  const fennic_ImageBufferEx ob = e.out.buffer();
  if (fen_RectilineFace_wrapImage(&out_image, &ob, s->format) != FEN_OK) state.SkipWithError("wrap");
  fen_VIRore *v = &s->engine;
  const fen_RectInt32 corrected = {v->x0, v->y0, v->x1, v->y1};
  fen_RectInt32 clip;
  fen_Image preview;
  (void)fen_construct_Image(&preview, &s->env);
  if (fen_Image_init(&preview, w / 2, h / 2, nullptr, FEN_IMAGE_FORMAT_UINT8) != FEN_OK) state.SkipWithError("preview");
  // What the render step leaves in its target: the read-back and the
  // coverage see a drawn frame.
  fen_Result ready = fen_virore_renderer::drawMesh(&v->renderer, 1, w / 2, h / 2, 0, w, h, v->dc_data, v->inverse,
                                                   &v->grids[0], &corrected, false);
  ready |= fen_VIRoreRenderer_readTexture(&v->renderer, &preview, 1);
  ready |= fen_VIRore_render(v, &out_image);
  if (ready != FEN_OK) state.SkipWithError("render");
  const double cpu_start = processCpuSeconds();
  for (auto _ : state) {
    fen_Result ret = FEN_OK;
    switch (step) {
      case kFrame: ret = e.frame(); break;
      case kSegmentation: ret = fen_dnn_Dnn_forward(s->nets[0].dnn) == FEN_DNN_OK ? FEN_OK : FEN_ERROR; break;
      case kDetection: ret = fen_dnn_Dnn_forward(s->nets[1].dnn) == FEN_DNN_OK ? FEN_OK : FEN_ERROR; break;
      case kSolve: ret = fen_VIRore_solve(&s->engine); break;
      case kRender: ret = fen_VIRore_render(&s->engine, &out_image); break;
      case kUpload: ret = fen_VIRore_setImage(v, &s->input); break;
      case kPreview:
        ret = fen_virore_renderer::drawMesh(&v->renderer, 1, w / 2, h / 2, 0, w, h, v->dc_data, v->inverse,
                                            &v->grids[0], &corrected, false);
        ret |= fen_VIRoreRenderer_readTexture(&v->renderer, &preview, 1);
        break;
      case kCoverage: ret = fen_DCUtil_getClippingRect(&s->env, &clip, &preview); break;
      case kDraw:
        ret = fen_VIRoreRenderer_render_YUV2(&v->renderer, 1, w, h, 0, w, h, v->dc_data, v->forward, v->inverse,
                                             &v->grids[0], &corrected);
        ret |= fen_VIRoreRenderer_readTexture(&v->renderer, &out_image, 1);
        break;
      case kReadBack: ret = fen_VIRoreRenderer_readTexture(&v->renderer, &out_image, 1); break;
    }
    if (ret != FEN_OK) {
      state.SkipWithError("step failed");
      break;
    }
  }
  // The driver's threads included: what the step costs the machine.
  state.counters["all_threads_ms"] =
      benchmark::Counter((processCpuSeconds() - cpu_start) * 1e3 / (double)state.iterations());
  (void)fen_destruct_Image(&preview);
  (void)fen_destruct_Image(&out_image);
}

#if FEN_BENCH_OPENCV
// Per-pixel source positions of the lens model about the frame's centre in
// OpenCV's fixed-point form.
void lensMaps(int w, int h, cv::Mat &xy, cv::Mat &frac) {
  const double n = 1 / (hypot(w, h) * 0.5), cx = w * 0.5, cy = h * 0.5;
  cv::Mat mx(h, w, CV_32FC1), my(h, w, CV_32FC1);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const double dx = x - cx, dy = y - cy, r2 = (dx * dx + dy * dy) * n * n;
      const double f = 1 + kK1 * r2 + kK2 * r2 * r2;
      mx.at<float>(y, x) = (float)(cx + dx * f);
      my.at<float>(y, x) = (float)(cy + dy * f);
    }
  cv::convertMaps(mx, my, xy, frac, CV_16SC2);
}

void BM_Remap(benchmark::State &state) {
  const int w = (int)state.range(0), h = (int)state.range(1);
  cv::setNumThreads((int)state.range(2));
  Frame in(w, h), out(w, h);
  in.face();
  cv::Mat y_in(h, w, CV_8UC1, in.bytes.data()), uv_in(h / 2, w / 2, CV_8UC2, in.bytes.data() + (size_t)w * h);
  cv::Mat y_out(h, w, CV_8UC1, out.bytes.data()), uv_out(h / 2, w / 2, CV_8UC2, out.bytes.data() + (size_t)w * h);
  cv::Mat y_xy, y_frac, uv_xy, uv_frac;
  lensMaps(w, h, y_xy, y_frac);
  lensMaps(w / 2, h / 2, uv_xy, uv_frac);
  for (auto _ : state) {
    cv::remap(y_in, y_out, y_xy, y_frac, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    cv::remap(uv_in, uv_out, uv_xy, uv_frac, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
  }
  cv::setNumThreads(-1);
}
#endif

// {width, height, external, workers, step}
void faceArgs(benchmark::internal::Benchmark *b) {
  for (int workers : {1, 4})
    for (const auto &size : {std::pair{1920, 1080}, std::pair{4000, 3000}}) {
      for (int external : {1, 0}) b->Args({size.first, size.second, external, workers, kFrame});
      b->Args({size.first, size.second, 1, workers, kSegmentation});
      b->Args({size.first, size.second, 0, workers, kDetection});
      b->Args({size.first, size.second, 1, workers, kSolve});
      for (int step : {kRender, kUpload, kPreview, kCoverage, kDraw, kReadBack})
        b->Args({size.first, size.second, 1, workers, step});
    }
}

BENCHMARK(BM_Face)->Apply(faceArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
#if FEN_BENCH_OPENCV
BENCHMARK(BM_Remap)->ArgsProduct({{1920}, {1080}, {1, 4}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Remap)->ArgsProduct({{4000}, {3000}, {1, 4}})->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

#define FACE_RUN(w, h, ext, k, step) "BM_Face/" #w "/" #h "/" #ext "/" #k "/" #step "/real_time"
#define REMAP_RUN(w, h, k) "BM_Remap/" #w "/" #h "/" #k "/real_time"
#define FACE_ROWS(w, h, k)                                                                \
  {"face frame, given face", #w "x" #h, k, FACE_RUN(w, h, 1, k, 0), ""},                 \
      {"face frame, detection", #w "x" #h, k, FACE_RUN(w, h, 0, k, 0), ""},              \
      {"face segmentation net", #w "x" #h, k, FACE_RUN(w, h, 1, k, 1), ""},              \
      {"face detection net", #w "x" #h, k, FACE_RUN(w, h, 0, k, 2), ""},                 \
      {"face mesh solve", #w "x" #h, k, FACE_RUN(w, h, 1, k, 3), ""},                    \
      {"face render (remap)", #w "x" #h, k, FACE_RUN(w, h, 1, k, 4), REMAP_RUN(w, h, k)},  \
      {"face render: upload", #w "x" #h, k, FACE_RUN(w, h, 1, k, 5), ""},                \
      {"face render: preview", #w "x" #h, k, FACE_RUN(w, h, 1, k, 6), ""},               \
      {"face render: coverage", #w "x" #h, k, FACE_RUN(w, h, 1, k, 7), ""},              \
      {"face render: draw+read", #w "x" #h, k, FACE_RUN(w, h, 1, k, 8), ""},             \
      {"face render: read-back", #w "x" #h, k, FACE_RUN(w, h, 1, k, 9), ""}

const int kRows = fen_bench::compare({FACE_ROWS(1920, 1080, 1), FACE_ROWS(4000, 3000, 1), FACE_ROWS(1920, 1080, 4),
                                      FACE_ROWS(4000, 3000, 4)});

}  // namespace

FEN_BENCH_MAIN();
