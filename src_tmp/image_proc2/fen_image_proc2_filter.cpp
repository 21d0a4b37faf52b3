// Separable Gaussian, pyramid Gaussian and box blurs. The separable blur
// hands sigmas up to 1.8 to the 7x7 convolution; above, it filters with up
// to 201 taps in two transposing passes (fen_image_proc2_filter_impl.h),
// the first into a transposed work image from the arena, the second back
// into the destination, so the destination may be the source. The box blur
// runs the same passes with box weights; the pyramid blur does the bulk of a
// large blur on half-size copies.
#include "image_proc2/fen_image_proc2.h"

#include "fen_raw_double.h"
#include "image_proc/fen_image_proc_internal.h"
#include "image_proc2/fen_image_proc2_filter_impl.h"

using namespace fen_ip2;
using namespace fen_ip2::blur;

namespace {

constexpr double BASE_SIGMA = 1.8;
constexpr fen_Int32 kMaxRadius = 100;

// Float weights at distances -100..100 (index 101 + distance; indexes 0 and
// 202 stay 0) and the Q15 taps derived from them.
struct Kernel {
  float weight[203];
  fen_Int32 tap[203];
  fen_Int32 r;
  const fen_Int32 *centre() const { return &tap[101]; }
};

void normalise(float *w) {
  float sum = 0.0f;
  for (int i = 0; i < 203; ++i) sum += w[i];
  const float g = (float)(1.0 / ((double)sum + 1e-9));
  for (int i = 0; i < 203; ++i) w[i] = w[i] * g;
}

void gaussKernel(double sigma, fen_Int32 W, fen_Int32 H, Kernel *k) {
  const double d = (sigma + sigma) * sigma;
  for (int i = 0; i < 203; ++i) k->weight[i] = 0.0f, k->tap[i] = 0;
  for (int i = 0; i <= kMaxRadius; ++i) k->weight[101 + i] = k->weight[101 - i] = (float)fen_RawDouble_exp(-(double)(i * i) / d);
  normalise(k->weight);
  fen_Int32 limit = H / 2 < W / 2 ? H / 2 : W / 2;
  if (limit < 1) limit = kMaxRadius;
  k->r = 0;
  for (int i = 0; i <= kMaxRadius; ++i) {
    if (i > limit || !(k->weight[101 + i] > 0.000244140625f))
      k->weight[101 + i] = k->weight[101 - i] = 0.0f;
    else
      k->r = i;
  }
  normalise(k->weight);
  for (int i = 0; i <= k->r; ++i) k->tap[101 + i] = k->tap[101 - i] = (fen_Int32)((double)k->weight[101 + i] * 32768.0 + 0.5);
}

// Chroma taps: every second weight (half the deviation at half resolution).
fen_Int32 chromaTaps(Kernel *k) {
  const fen_Int32 rc = k->r / 2;
  double Sc = k->weight[101] + 0.0;
  for (fen_Int32 j = 1; j <= rc; ++j) Sc += (float)(k->weight[101 + 2 * j] + k->weight[101 + 2 * j]);
  for (fen_Int32 j = 0; j <= rc; ++j) k->tap[101 + j] = k->tap[101 - j] = (fen_Int32)(k->weight[101 + 2 * j] * 32768.0 / Sc);
  return rc;
}

using PassFn = fen_Result (*)(PassArg *);

// Two transposing passes: source into the work image (initialised as
// work_format, width and height exchanged), then back into the destination.
fen_Result transposePasses(fen_ImageProc2 *self, fen_Image *p_dimg, fen_Image *p_simg, fen_Image *p_work_image,
                           fen_Int32 work_width_scale, fen_Int32 work_format, PassFn pass1, PassFn pass2,
                           fen_Int32 count, const fen_Int32 *taps) {
  fen_Result ret = FEN_OK;
  PassArg arg1{self, p_work_image, p_simg, count, taps};
  PassArg arg2{self, p_dimg, p_work_image, count, taps};
  FEN_CHECK(ret, fen_Image_init(p_work_image, p_dimg->height * work_width_scale, p_dimg->width, NULL, work_format),
            L_exit);
  // The work image's rows hold the source's columns as elements of the pass.
  p_work_image->width = p_dimg->height;
  FEN_CHECK(ret, pass1(&arg1), L_exit);
  if (ret != FEN_OK) goto L_exit;
  FEN_CHECK(ret, pass2(&arg2), L_exit);
L_exit:
  return ret;
}

bool isSemiplanar8(fen_Int32 f) {
  return f == FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR || f == FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR;
}

// Both images hold plane 0 rows of `bytes_per_pixel` x width bytes.
bool planesHold(const fen_Image *d, const fen_Image *s, fen_Int32 bytes_per_pixel) {
  const fen_Int64 rb = (fen_Int64)d->width * bytes_per_pixel;
  return planeHolds(d, rb) && planeHolds(s, rb);
}

// Per format: the 7x7 form up to sigma 1.8, the work image and the passes
// above (UINT1616 work elements are two signed 32-bit values).
struct GaussCase {
  fen_Int32 format;
  fen_Result (*direct)(fen_ImageProc2 *, fen_Image *, fen_Image *, double);
  fen_Int32 work_width_scale, work_format;
  PassFn pass1, pass2;
  fen_Int32 bytes_per_pixel;
};
const GaussCase kGaussCases[] = {
    {FEN_IMAGE_FORMAT_UINT8, fen_ImageProc2_filterGaussianBlur7x7_uint8, 1, FEN_IMAGE_FORMAT_UINT16,
     blurTranspose_Uint8_toUint16, blurTranspose_Uint16_toUint8, 1},
    {FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR, fen_ImageProc2_filterGaussianBlur7x7_uint8, 1, FEN_IMAGE_FORMAT_UINT16,
     blurTranspose_Uint8_toUint16, blurTranspose_Uint16_toUint8, 1},
    {FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR, fen_ImageProc2_filterGaussianBlur7x7_uint8, 1, FEN_IMAGE_FORMAT_UINT16,
     blurTranspose_Uint8_toUint16, blurTranspose_Uint16_toUint8, 1},
    {FEN_IMAGE_FORMAT_UINT16, fen_ImageProc2_filterGaussianBlur7x7_uint16, 1, FEN_IMAGE_FORMAT_INT32,
     blurTranspose_Uint16_toInt32, blurTranspose_Int32_toUint16, 2},
    {FEN_IMAGE_FORMAT_UINT88, fen_ImageProc2_filterGaussianBlur7x7_uint88, 1, FEN_IMAGE_FORMAT_INT32,
     blurTranspose_UV8_toUV16, blurTranspose_UV16_toUV8, 2},
    {FEN_IMAGE_FORMAT_UINT1616, fen_ImageProc2_filterGaussianBlur7x7_uint1616, 2, FEN_IMAGE_FORMAT_INT32,
     blurTranspose_UV16_toUV32, blurTranspose_UV32_toUV16, 4},
};
const GaussCase *gaussCaseOf(fen_Int32 format) {
  for (const GaussCase &c : kGaussCases)
    if (c.format == format) return &c;
  return nullptr;
}

// Runs fn on the interleaved chroma planes of two semiplanar images, as
// two-channel views with the chroma plane's pitch.
template <class Fn>
fen_Result onChromaPairs(fen_ImageProc2 *self, fen_Image *p_dimg, fen_Image *p_simg, Fn fn) {
  fen_Result ret = FEN_OK;
  fen_Image uv_simg, uv_dimg;
  FEN_CHECK(ret, fen_construct_Image(&uv_simg, self->p_env), L_exit);
  FEN_CHECK(ret, fen_construct_Image(&uv_dimg, self->p_env), L_exit_uv_simg);
  FEN_CHECK(ret, fen_Image_initSubImageUV(&uv_simg, p_simg, 0, 0, p_simg->width, p_simg->height), L_exit_420sp);
  FEN_CHECK(ret, fen_Image_initSubImageUV(&uv_dimg, p_dimg, 0, 0, p_dimg->width, p_dimg->height), L_exit_420sp);
  FEN_CHECK(ret, fn(&uv_dimg, &uv_simg), L_exit_420sp);
L_exit_420sp:
  FEN_CHECK(ret, fen_destruct_Image(&uv_dimg), L_exit_uv_simg);
L_exit_uv_simg:
  FEN_CHECK(ret, fen_destruct_Image(&uv_simg), L_exit);
L_exit:
  return ret;
}

// Whether the pyramid blur of a one-plane image of w x h with sigma blurs a
// half-size copy, resizes it back and ends with the 7x7 blur of the
// destination onto itself.
bool pyramidOf(fen_Int32 w, fen_Int32 h, double sigma) { return !(sigma <= BASE_SIGMA || w < 33 || h < 33); }

// The checks the blur of a chroma pair (two-channel views) runs before it
// writes, for calls that write the luma first: the views, the planes'
// rows, and the 7x7 convolution's checks where it filters straight from
// the source (direct), or (pyramid) the destination onto itself after the
// resize back; the transposing passes and the half-size copy read the
// source whole first.
fen_Result chromaRefusal(fen_ImageProc2 *self, fen_Image *p_dimg, fen_Image *p_simg, bool direct, double sigma,
                         bool pyramid = false) {
  return onChromaPairs(self, p_dimg, p_simg, [&](fen_Image *uv_dimg, fen_Image *uv_simg) -> fen_Result {
    const GaussCase *gc = gaussCaseOf(uv_dimg->format);
    if (!gc || !planesHold(uv_dimg, uv_simg, gc->bytes_per_pixel)) return FEN_ERROR_PARAM;
    if (direct) return fen_ImageProc2_gaussian7x7Refusal(self, uv_dimg, uv_simg, sigma);
    if (pyramid && pyramidOf(uv_simg->width, uv_simg->height, sigma))
      return fen_ImageProc2_gaussian7x7Refusal(self, uv_dimg, uv_dimg, BASE_SIGMA);
    return FEN_OK;
  });
}

}  // namespace

fen_Result fen_ImageProc2_gaussBlur(fen_ImageProc2 *self, fen_Image *p_dimg, fen_Image *p_simg, double sigma) {
  fen_Result ret = FEN_OK;
  fen_Image work_image;
  Kernel k;
  fen_Int32 format;
  const GaussCase *gc;
  const bool direct = sigma <= BASE_SIGMA;
  FEN_CHECK_COND(ret, self && p_dimg && p_simg, FEN_ERROR_PARAM, L_epilogue);
  FEN_CHECK_COND(ret, p_dimg->width == p_simg->width, FEN_ERROR_PARAM, L_epilogue);
  FEN_CHECK_COND(ret, p_dimg->height == p_simg->height, FEN_ERROR_PARAM, L_epilogue);
  FEN_CHECK_COND(ret, p_dimg->format == p_simg->format, FEN_ERROR_PARAM, L_epilogue);
  FEN_CHECK_COND(ret, sigma >= 1e-16, FEN_ERROR_PARAM, L_epilogue);
  FEN_CHECK_COND(ret, p_dimg->width >= 0 && p_dimg->height >= 0, FEN_ERROR_PARAM, L_epilogue);
  format = p_dimg->format;
  gc = gaussCaseOf(format);
  if (!gc) return FEN_ERROR_UNSUPPORTED;
  FEN_CHECK_COND(ret, planesHold(p_dimg, p_simg, gc->bytes_per_pixel), FEN_ERROR_PARAM, L_epilogue);
  // The luma is written before the chroma is read.
  FEN_CHECK_COND(ret, !isSemiplanar8(format) || fen_ip::laterPlanesApart(p_dimg, p_dimg->width, p_dimg->height, p_simg, p_dimg->width, p_dimg->height, 3),
                 FEN_ERROR_PARAM, L_epilogue);
  // The chroma's checks run before the luma is written.
  if (isSemiplanar8(format)) FEN_CHECK(ret, chromaRefusal(self, p_dimg, p_simg, direct, sigma * 0.5), L_epilogue);
  FEN_CHECK(ret, fen_construct_Image(&work_image, self->p_env), L_epilogue);
  gaussKernel(sigma, p_dimg->width, p_dimg->height, &k);
  // The semiplanar luma is plane 0 of the image itself: the UINT8 case.
  if (direct)
    FEN_CHECK(ret, gc->direct(self, p_dimg, p_simg, sigma), L_exit);
  else
    FEN_CHECK(ret, transposePasses(self, p_dimg, p_simg, &work_image, gc->work_width_scale, gc->work_format,
                                   gc->pass1, gc->pass2, k.r, k.centre()),
              L_exit);
  if (!isSemiplanar8(format) || ret != FEN_OK) goto L_exit;

  // Chroma pairs: half the deviation on the half-resolution plane.
  FEN_CHECK(ret, onChromaPairs(self, p_dimg, p_simg, [&](fen_Image *uv_dimg, fen_Image *uv_simg) -> fen_Result {
              if (direct) return fen_ImageProc2_filterGaussianBlur7x7_uint88(self, uv_dimg, uv_simg, sigma * 0.5);
              const fen_Int32 rc = chromaTaps(&k);
              return transposePasses(self, uv_dimg, uv_simg, &work_image, 1, FEN_IMAGE_FORMAT_INT32,
                                     blurTranspose_UV8_toUV16, blurTranspose_UV16_toUV8, rc, k.centre());
            }),
            L_exit);
L_exit:
  ret |= fen_destruct_Image(&work_image);
L_epilogue:
  return ret;
}

fen_Result fen_ImageProc2_pgaussBlur(fen_ImageProc2 *self, fen_Image *p_dimg, fen_Image *p_simg, double sigma) {
  fen_Result ret = FEN_OK;
  fen_Image tmp_image, tmp[2];
  fen_Int32 format, w, h;
  FEN_CHECK_COND(ret, self && p_dimg && p_simg, FEN_ERROR_PARAM, L_epilogue);
  FEN_CHECK_COND(ret, p_dimg->width == p_simg->width, FEN_ERROR_PARAM, L_epilogue);
  FEN_CHECK_COND(ret, p_dimg->height == p_simg->height, FEN_ERROR_PARAM, L_epilogue);
  FEN_CHECK_COND(ret, p_dimg->format == p_simg->format, FEN_ERROR_PARAM, L_epilogue);
  FEN_CHECK_COND(ret, sigma >= 1e-16, FEN_ERROR_PARAM, L_epilogue);
  format = p_simg->format;
  w = p_simg->width;
  h = p_simg->height;
  FEN_CHECK(ret, fen_construct_Image(&tmp_image, self->p_env), L_epilogue);
  switch (format) {
    case FEN_IMAGE_FORMAT_UINT8:
    case FEN_IMAGE_FORMAT_UINT16:
    case FEN_IMAGE_FORMAT_UINT88:
    case FEN_IMAGE_FORMAT_UINT1616: {
      if (!pyramidOf(w, h, sigma)) {
        FEN_CHECK(ret, fen_ImageProc2_gaussBlur(self, p_dimg, p_simg, sigma), L_exit);
        break;
      }
      const double sigma_ = 0.5 * fen_RawDouble_sqrt(sigma * sigma + (-3.24));
      FEN_CHECK(ret, fen_Image_init(&tmp_image, (w + 1) >> 1, (h + 1) >> 1, NULL, p_simg->format), L_exit);
      FEN_CHECK(ret, fen_ImageProc2_resizeImageBilinear(self, &tmp_image, p_simg), L_exit);
      if (ret != FEN_OK) break;
      FEN_CHECK(ret, fen_ImageProc2_pgaussBlur(self, &tmp_image, &tmp_image, sigma_), L_exit);
      if (ret != FEN_OK) break;
      // The blur of the destination onto itself is checked before the
      // resize writes it.
      FEN_CHECK(ret, fen_ImageProc2_gaussian7x7Refusal(self, p_dimg, p_dimg, BASE_SIGMA), L_exit);
      FEN_CHECK(ret, fen_ImageProc2_resizeImageBilinear(self, p_dimg, &tmp_image), L_exit);
      if (ret != FEN_OK) break;
      FEN_CHECK(ret, fen_ImageProc2_pgaussBlur(self, p_dimg, p_dimg, BASE_SIGMA), L_exit);
      break;
    }
    case FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR:
    case FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR:
    case FEN_IMAGE_FORMAT_YUV10B420_SEMIPLANAR:
    case FEN_IMAGE_FORMAT_YVU10B420_SEMIPLANAR:
      // The luma is written before the chroma is read.
      FEN_CHECK_COND(ret, fen_ip::laterPlanesApart(p_dimg, w, h, p_simg, w, h, 3), FEN_ERROR_PARAM, L_exit);
      // The chroma's checks run before the luma is written: its blur
      // filters straight from the source up to 1.8, and reads it whole
      // (through a half-size copy or the transposing passes) above, the
      // copy ending with the 7x7 blur of the destination onto itself.
      FEN_CHECK(ret, chromaRefusal(self, p_dimg, p_simg, sigma / 2. <= BASE_SIGMA, sigma / 2., true), L_exit);
      FEN_CHECK(ret, fen_construct_Image(&tmp[0], self->p_env), L_exit);
      FEN_CHECK(ret, fen_construct_Image(&tmp[1], self->p_env), L_exit_tmp0);
      FEN_CHECK(ret, fen_Image_initSubImageY(&tmp[0], p_simg, 0, 0, w, h), L_exit_420sp);
      FEN_CHECK(ret, fen_Image_initSubImageY(&tmp[1], p_dimg, 0, 0, w, h), L_exit_420sp);
      FEN_CHECK(ret, fen_ImageProc2_pgaussBlur(self, &tmp[1], &tmp[0], sigma), L_exit_420sp);
      if (ret != FEN_OK) goto L_exit_420sp;
      FEN_CHECK(ret, fen_Image_initSubImageUV(&tmp[0], p_simg, 0, 0, w, h), L_exit_420sp);
      FEN_CHECK(ret, fen_Image_initSubImageUV(&tmp[1], p_dimg, 0, 0, w, h), L_exit_420sp);
      FEN_CHECK(ret, fen_ImageProc2_pgaussBlur(self, &tmp[1], &tmp[0], sigma/2.), L_exit_420sp);
    L_exit_420sp:
      FEN_CHECK(ret, fen_destruct_Image(&tmp[1]), L_exit_tmp0);
    L_exit_tmp0:
      FEN_CHECK(ret, fen_destruct_Image(&tmp[0]), L_exit);
      break;
    default:
      ret = FEN_ERROR_UNSUPPORTED;
      break;
  }
L_exit:
  ret |= fen_destruct_Image(&tmp_image);
L_epilogue:
  return ret;
}

namespace {

// Box blur cases by (source format, destination format).
struct BoxCase {
  fen_Int32 src, dst, work_format;
  PassFn pass1, pass2;
  fen_Int32 bytes_per_pixel;
  bool chroma;  // semiplanar to semiplanar: the chroma pairs too
};
const BoxCase kBoxCases[] = {
    {FEN_IMAGE_FORMAT_UINT8, FEN_IMAGE_FORMAT_UINT8, FEN_IMAGE_FORMAT_UINT16, blurTranspose_Uint8_toUint16,
     blurTranspose_Uint16_toUint8, 1, false},
    {FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR, FEN_IMAGE_FORMAT_UINT8, FEN_IMAGE_FORMAT_UINT16,
     blurTranspose_Uint8_toUint16, blurTranspose_Uint16_toUint8, 1, false},
    {FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR, FEN_IMAGE_FORMAT_UINT8, FEN_IMAGE_FORMAT_UINT16,
     blurTranspose_Uint8_toUint16, blurTranspose_Uint16_toUint8, 1, false},
    {FEN_IMAGE_FORMAT_UINT16, FEN_IMAGE_FORMAT_UINT16, FEN_IMAGE_FORMAT_UINT16, blurTranspose_Uint16_toUint16,
     blurTranspose_Uint16_toUint16, 2, false},
    {FEN_IMAGE_FORMAT_INT32, FEN_IMAGE_FORMAT_INT32, FEN_IMAGE_FORMAT_INT32, blurTranspose_Int32_toInt32,
     blurTranspose_Int32_toInt32, 4, false},
    {FEN_IMAGE_FORMAT_FLOAT, FEN_IMAGE_FORMAT_FLOAT, FEN_IMAGE_FORMAT_FLOAT, blurTranspose_Float_toFloat,
     blurTranspose_Float_toFloat, 4, false},
    {FEN_IMAGE_FORMAT_RGB888, FEN_IMAGE_FORMAT_RGB888, FEN_IMAGE_FORMAT_RGB161616, blurTranspose_Rgb888_toRgb161616,
     blurTranspose_Rgb161616_toRgb888, 3, false},
    {FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR, FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR, FEN_IMAGE_FORMAT_UINT16,
     blurTranspose_Uint8_toUint16, blurTranspose_Uint16_toUint8, 1, true},
    {FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR, FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR, FEN_IMAGE_FORMAT_UINT16,
     blurTranspose_Uint8_toUint16, blurTranspose_Uint16_toUint8, 1, true},
};

}  // namespace

fen_Result fen_ImageProc2_boxBlur(fen_ImageProc2 *self, fen_Image *p_dimg, fen_Image *p_simg, fen_Int32 N) {
  fen_Result ret = FEN_OK;
  fen_Image work_image;
  fen_Image *p_work_image = &work_image;
  const BoxCase *bc = nullptr;
  fen_Int32 Nc = ((N >> 1) + 1) | 1;
  FEN_CHECK_COND(ret, self && p_dimg && p_simg, FEN_ERROR_PARAM, L_epilogue);
  FEN_CHECK_COND(ret, (0 < p_dimg->width) && (0 < p_dimg->height), FEN_ERROR_PARAM, L_epilogue);
  FEN_CHECK_COND(ret, (p_dimg->width == p_simg->width ), FEN_ERROR_UNSUPPORTED, L_epilogue);
  FEN_CHECK_COND(ret, (p_dimg->height == p_simg->height), FEN_ERROR_UNSUPPORTED, L_epilogue);
  FEN_CHECK_COND(ret, N & 1, FEN_ERROR_PARAM, L_epilogue);
  for (const BoxCase &c : kBoxCases)
    if (c.src == p_simg->format && c.dst == p_dimg->format) bc = &c;
  if (!bc) return FEN_ERROR_UNSUPPORTED;
  // The window must fit the plane it runs over (the chroma plane too).
  FEN_CHECK_COND(ret, 1 <= N && N <= p_dimg->width && N <= p_dimg->height, FEN_ERROR_PARAM, L_epilogue);
  if (bc->chroma && (p_dimg->width >> 1) > 0 && (p_dimg->height >> 1) > 0)
    FEN_CHECK_COND(ret, Nc <= (p_dimg->width >> 1) && Nc <= (p_dimg->height >> 1), FEN_ERROR_PARAM, L_epilogue);
  FEN_CHECK_COND(ret, planesHold(p_dimg, p_simg, bc->bytes_per_pixel), FEN_ERROR_PARAM, L_epilogue);
  // Each plane's passes read it whole into the work image before they
  // write: only the luma, written before the chroma is read, must stay off
  // the chroma planes.
  FEN_CHECK_COND(ret, !bc->chroma || fen_ip::laterPlanesApart(p_dimg, p_dimg->width, p_dimg->height, p_simg, p_dimg->width, p_dimg->height, 3),
                 FEN_ERROR_PARAM, L_epilogue);
  if (bc->chroma && (p_dimg->width >> 1) > 0 && (p_dimg->height >> 1) > 0)
    FEN_CHECK(ret, chromaRefusal(self, p_dimg, p_simg, false, 0.0), L_epilogue);
  FEN_CHECK(ret, fen_construct_Image(&work_image, self->p_env), L_epilogue);
  FEN_CHECK(ret, transposePasses(self, p_dimg, p_simg, p_work_image, 1, bc->work_format, bc->pass1, bc->pass2, N,
                                 nullptr),
            L_exit);
  if (!bc->chroma || ret != FEN_OK || (p_dimg->width >> 1) == 0 || (p_dimg->height >> 1) == 0) goto L_exit;
  FEN_CHECK(ret, onChromaPairs(self, p_dimg, p_simg, [&](fen_Image *uv_dimg, fen_Image *uv_simg) {
              return transposePasses(self, uv_dimg, uv_simg, p_work_image, 1, FEN_IMAGE_FORMAT_INT32,
                                     blurTranspose_UV8_toUV16, blurTranspose_UV16_toUV8, Nc, nullptr);
            }),
            L_exit);
L_exit:
  ret |= fen_destruct_Image(&work_image);
L_epilogue:
  return ret;
}
