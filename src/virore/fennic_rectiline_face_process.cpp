// Frame processing of the face correction interface: the segmentation
// network's face mask, the detected or given faces grown by the extend
// ratios, the mesh engine's solve and render, or the lens correction alone.
#include <math.h>
#include <string.h>

#include "fen_check.h"
#include "fen_dnn_dnn_plan.h"
#include "fen_dnn_image.h"
#include "fen_rectiline_face_state.h"
#include "image/fen_image_convert.h"

namespace {

// Face score by 4 v, v = face logit - background logit + 3.75 in 0..7.5.
const fen_Uint8 kFaceScore[32] = {0,   7,   10,  12,  15,  19,  24,  30,  38,  47,  57,  69,  82,  96,  112, 128,
                                  143, 159, 173, 186, 198, 208, 217, 225, 231, 236, 240, 243, 245, 248, 255, 255};
// rotateImageEx orientation pairs by rotation: network input, mask back.
const fen_Int32 kRotateIn[4][2] = {{0, 0}, {8, 1}, {3, 1}, {6, 1}};
const fen_Int32 kRotateBack[4][2] = {{0, 0}, {6, 1}, {3, 1}, {8, 1}};
// Extend ratio index per side (left, right, top, bottom) by rotation.
const fen_Int32 kExtendIndex[4][4] = {{0, 0, 1, 0}, {3, 2, 2, 2}, {0, 0, 0, 1}, {2, 3, 2, 2}};
constexpr float kFaceScoreMin = 0.15f;
constexpr int kFaceClass = 2;

fen_Uint8 maskByte(float c0, float c1) {
  float v = c1 - c0 + 3.75f;
  if (!(v >= 0.0f)) v = 0.0f;  // NaN too
  if (v > 7.5f) v = 7.5f;
  const int i = (int)(4.0f * v);
  if (i >= 31) return kFaceScore[31];
  const float f = (float)(i + 1) - 4.0f * v;
  const float mix = f * (float)kFaceScore[i] + (1.0f - f) * (float)kFaceScore[i + 1];
  return (fen_Uint8)(int)((double)mix + 0.5);
}

// A detection (normalised x0, y0, x1, y1 of the rotated frame) in frame pixels.
// Coordinates are clamped into 0..1, so that a network's stray value
// cannot put a face outside the frame.
fennic_FaceRect detectionRect(const float *box, fen_Int32 r, fen_Int32 w, fen_Int32 h) {
  auto unit = [](float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; };  // NaN gives 0
  const float x0 = unit(box[0]), y0 = unit(box[1]), x1 = unit(box[2]), y1 = unit(box[3]);
  float l, t, rr, b;
  switch (r) {
    case 1: l = y0, t = 1 - x1, rr = y1, b = 1 - x0; break;
    case 2: l = 1 - x1, t = 1 - y1, rr = 1 - x0, b = 1 - y0; break;
    case 3: l = 1 - y1, t = x0, rr = 1 - y0, b = x1; break;
    default: l = x0, t = y0, rr = x1, b = y1; break;
  }
  return {(fen_Int32)(l * w), (fen_Int32)(t * h), (fen_Int32)(rr * w), (fen_Int32)(b * h)};
}

fennic_FaceRect extendRect(const fennic_FaceRect &f, const fen_Float32 *e, fen_Int32 r, fen_Int32 w, fen_Int32 h) {
  const float fw = (float)(f.right - f.left), fh = (float)(f.bottom - f.top);
  const fen_Int32 *idx = kExtendIndex[r];
  // The growth is bounded by the frame before it becomes an integer, and
  // the sides move in 64 bits: no ratio or rectangle overflows either.
  const double limit = (double)(w > h ? w : h);
  auto grow = [limit](float ratio, float side) {
    const double d = (double)(ratio * side) * 0.5;
    return (fen_Int64)(d < limit ? d : limit);
  };
  const fen_Int64 dl = grow(e[idx[0]], fw), dr = grow(e[idx[1]], fw);
  const fen_Int64 dt = grow(e[idx[2]], fh), db = grow(e[idx[3]], fh);
  auto clip = [](fen_Int64 v, fen_Int64 n) { return (fen_Int32)(v < 0 ? 0 : v > n ? n : v); };
  return {clip((fen_Int64)f.left - dl, w), clip((fen_Int64)f.top - dt, h), clip((fen_Int64)f.right + dr, w),
          clip((fen_Int64)f.bottom + db, h)};
}

// The working images of one frame, all released by the destructor.
struct FrameImages {
  fen_Image net_in, rotated, mask, mask_back, mask_tmp, shrunk, content, mask_content, band;
  explicit FrameImages(fen_Env *env) {
    for (fen_Image *i : all()) (void)fen_construct_Image(i, env);
  }
  ~FrameImages() {
    for (fen_Image *i : all()) (void)fen_destruct_Image(i);
  }
  struct List {
    fen_Image *items[9];
    fen_Image **begin() { return items; }
    fen_Image **end() { return items + 9; }
  };
  List all() { return {{&net_in, &rotated, &mask, &mask_back, &mask_tmp, &shrunk, &content, &mask_content, &band}}; }
};

fen_Result clearBand(FrameImages &im, fen_Int32 x, fen_Int32 y, fen_Int32 w, fen_Int32 h, const fen_Int32 *rgb) {
  if (w <= 0 || h <= 0) return FEN_OK;
  fen_Result ret = fen_Image_initSubImage(&im.band, &im.net_in, x, y, w, h);
  if (ret == FEN_OK) ret = fen_ImageRgb888_clear(&im.band, rgb[0], rgb[1], rgb[2]);
  return ret;
}

// Steps 3 and 4: the frame shrunk into the network's input square.
fen_Result fillNetworkInput(fen_RectilineFaceState *s, FrameImages &im, fen_Int32 S, fen_Int32 nw, fen_Int32 nh) {
  fen_Result ret = FEN_OK;
  const fen_Int32 ox = (S - nw) / 2, oy = (S - nh) / 2;
  ret |= fen_Image_init(&im.net_in, S, S, NULL, FEN_IMAGE_FORMAT_RGB888);
  ret |= fen_Image_init(&im.shrunk, nw, nh, NULL, s->format);
  if (FEN_IS_ERROR(ret)) return ret;
  if (nw < s->input.width && nh < s->input.height)
    ret |= fen_ImageProc2_averageShrink(&s->improc2, &im.shrunk, &s->input);
  else
    ret |= fen_ImageProc2_resizeImage(&s->improc2, &im.shrunk, &s->input);
  fen_Result sub = fen_Image_initSubImage(&im.content, &im.net_in, ox, oy, nw, nh);
  ret |= sub;
  if (FEN_IS_ERROR(sub)) return ret;
  ret |= s->format == FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR ? fen_ImageYvu420Semiplanar_toRgb888(&im.content, &im.shrunk)
                                                          : fen_ImageYuv420Semiplanar_toRgb888(&im.content, &im.shrunk);
  if (!s->nets[FEN_RECTILINE_FACE_SEGMENTATION].keep_aspect) return ret;
  fen_Uint64 sum[3] = {0, 0, 0};
  for (fen_Int32 y = 0; y < nh; ++y) {
    const fen_Uint8 *row = (const fen_Uint8 *)im.content.p_dat + (size_t)y * im.content.pitch;
    for (fen_Int32 x = 0; x < 3 * nw; ++x) sum[x % 3] += row[x];
  }
  const double count = (double)nw * nh;
  const fen_Int32 mean[3] = {(fen_Int32)(sum[0] / count + 0.5), (fen_Int32)(sum[1] / count + 0.5),
                             (fen_Int32)(sum[2] / count + 0.5)};
  if (nh < nw) {
    ret |= clearBand(im, 0, 0, S, oy, mean);
    ret |= clearBand(im, 0, oy + nh, S, S - oy - nh, mean);
  } else {
    ret |= clearBand(im, 0, 0, ox, S, mean);
    ret |= clearBand(im, ox + nw, 0, S - ox - nw, S, mean);
  }
  return ret;
}

// Steps 6 and 7: segmentation of the square into the mask.
fen_Result segment(fen_RectilineFaceState *s, FrameImages &im, const fen_Image *square) {
  fen_dnn_Dnn *dnn = s->nets[FEN_RECTILINE_FACE_SEGMENTATION].dnn;
  fen_dnn_Tensor *in = fen_dnn_DnnLayer_getOutput((fen_dnn_DnnLayer *)dnn->input_layers.items[0], 0);
  const fen_Int32 h = in->shape[1], w = in->shape[2];
  float *dst = (float *)in->data;
  for (fen_Int32 y = 0; y < h; ++y) {
    const fen_Uint8 *row = (const fen_Uint8 *)square->p_dat + (size_t)y * square->pitch;
    for (fen_Int32 x = 0; x < 3 * w; ++x) *dst++ = (float)row[x];
  }
  fen_Result ret = fen_dnn_Dnn_forward(dnn) == FEN_DNN_OK ? FEN_OK : FEN_ERROR;
  const fen_dnn_Tensor *out = fen_dnn_DnnLayer_getInput((fen_dnn_DnnLayer *)dnn->output_layers.items[0], 0);
  const fen_Int32 oh = out->shape[1], ow = out->shape[2], oc = out->shape[3];
  const bool direct = oh == im.mask.height && ow == im.mask.width;
  fen_Image *target = &im.mask;
  if (!direct) {
    ret |= fen_Image_init(&im.mask_tmp, ow, oh, NULL, FEN_IMAGE_FORMAT_UINT8);
    if (FEN_IS_ERROR(ret)) return ret;
    target = &im.mask_tmp;
  }
  const float *src = (const float *)out->data;
  for (fen_Int32 y = 0; y < oh; ++y) {
    fen_Uint8 *row = (fen_Uint8 *)target->p_dat + (size_t)y * target->pitch;
    for (fen_Int32 x = 0; x < ow; ++x, src += oc) row[x] = maskByte(src[0], src[1]);
  }
  if (!direct) ret |= fen_ImageProc2_resizeImage(&s->improc2, &im.mask, &im.mask_tmp);
  return ret;
}

// Step 9: faces of the detection network appended to the face list.
fen_Result detect(fen_RectilineFaceState *s, const fen_Image *square, fen_Int32 nw, fen_Int32 nh) {
  fen_RectilineFaceNetwork *net = &s->nets[FEN_RECTILINE_FACE_DETECTION];
  const fen_Int32 S = square->width, r = s->rotation;
  const fen_Int32 w = (r & 1) ? nh : nw, h = (r & 1) ? nw : nh;
  const fen_Int32 x = (S - w) / 2, y = (S - h) / 2;
  fen_dnn_ImagePlane plane = {square->pitch, (fen_Uint8 *)square->p_dat + (size_t)y * square->pitch + 3 * x};
  fen_dnn_Image image;
  fen_dnn_Result dret = fen_dnn_construct_Image(&image, net->env);
  dret |= fen_dnn_Image_init(&image, FEN_DNN_IMAGE_FORMAT_RGB888, w, h, &plane);
  if (dret == FEN_DNN_OK) dret |= fen_dnn_Dnn_setInputImage(net->dnn, &image, 0, 0);
  if (dret == FEN_DNN_OK) dret |= fen_dnn_Dnn_forward(net->dnn);
  (void)fen_dnn_Image_cleanup(&image);
  if (dret != FEN_DNN_OK) return FEN_ERROR;
  const fen_dnn_Tensor *out = fen_dnn_DnnLayer_getInput((fen_dnn_DnnLayer *)net->dnn->output_layers.items[0], 0);
  const float *rec = (const float *)out->data;
  for (fen_Int64 i = 0; i < out->num / 6; ++i, rec += 6) {
    if ((int)rec[0] != kFaceClass || !(rec[1] > kFaceScoreMin)) continue;
    if (s->face_count >= FENNIC_RECTILINE_FACE_MAX_FACES) break;
    const fennic_FaceRect f = detectionRect(rec + 2, r, s->input.width, s->input.height);
    if (f.right > f.left && f.bottom > f.top) s->faces[s->face_count++] = f;
  }
  return FEN_OK;
}

// The lens correction alone; its result is the call's.
fen_Result lensOnly(fen_RectilineFaceState *s, const fennic_ImageBufferEx *output) {
  if (!s->nested_started) return FEN_ERROR_STATE;
  const fennic_ImageBufferEx input = {s->input.width,
                                      s->input.height,
                                      {s->input.p_dat, s->input.p_dat_u, NULL},
                                      {s->input.pitch, s->input.pitch_u, 0}};
  return fennic_Rectiline_processEx(&s->nested, output, &input);
}

// Steps 3 to 14 for a frame with faces to find or protect.
fen_Result correctFaces(fen_RectilineFaceState *s, fen_Image *out_image, const fennic_ImageBufferEx *output) {
  fen_Result ret = FEN_OK;
  const fen_RectilineFaceNetwork &seg = s->nets[FEN_RECTILINE_FACE_SEGMENTATION];
  const fen_Int32 S = seg.input_width, r = s->rotation;
  const fen_Int32 W = s->input.width, H = s->input.height;
  fen_Int32 nw = S, nh = S;
  if (seg.keep_aspect) {
    const double scale = (double)(W > H ? W : H) / S;
    nw = (fen_Int32)(W / scale + 0.5) & ~1;
    nh = (fen_Int32)(H / scale + 0.5) & ~1;
    // A frame far from square still gives the network a usable strip.
    nw = nw < 2 ? 2 : nw;
    nh = nh < 2 ? 2 : nh;
  }
  FrameImages im(&s->env);
  FEN_CHECK(ret, fillNetworkInput(s, im, S, nw, nh), L_exit);
  {
    const fen_Image *square = &im.net_in;
    if (r != 0) {
      FEN_CHECK(ret, fen_Image_init(&im.rotated, S, S, NULL, FEN_IMAGE_FORMAT_RGB888), L_exit);
      ret |= fen_ImageProc2_rotateImageEx(&s->improc2, &im.rotated, &im.net_in, kRotateIn[r][0], kRotateIn[r][1]);
      square = &im.rotated;
    }
    FEN_CHECK(ret, fen_Image_init(&im.mask, seg.output_width, seg.output_width, NULL, FEN_IMAGE_FORMAT_UINT8), L_exit);
    ret |= segment(s, im, square);
    fen_Image *mask = &im.mask;
    if (r != 0) {
      FEN_CHECK(ret, fen_Image_init(&im.mask_back, im.mask.width, im.mask.height, NULL, FEN_IMAGE_FORMAT_UINT8),
                L_exit);
      ret |= fen_ImageProc2_rotateImageEx(&s->improc2, &im.mask_back, &im.mask, kRotateBack[r][0], kRotateBack[r][1]);
      mask = &im.mask_back;
    }
    FEN_CHECK(ret, fen_Image_initSubImage(&im.mask_content, mask, (S - nw) / 2, (S - nh) / 2, nw, nh), L_exit);
    fen_Int64 n200 = 0;
    for (fen_Int32 y = 0; y < nh; ++y) {
      const fen_Uint8 *row = (const fen_Uint8 *)im.mask_content.p_dat + (size_t)y * im.mask_content.pitch;
      for (fen_Int32 x = 0; x < nw; ++x) n200 += row[x] > 200;
    }
    if (s->external_faces == 0) ret |= detect(s, square, nw, nh);
    if (s->face_count == 0) {
      ret |= lensOnly(s, output);
      goto L_exit;
    }
    const fen_Int64 area = (fen_Int64)nw * nh;
    if (n200 == area || n200 < (fen_Int64)(0.005 * (double)area)) ret |= fen_ImageUint8_clear(&im.mask_content, 0);
    FEN_CHECK(ret, fen_VIRore_setSegmenation(&s->engine, &im.mask_content), L_exit);
    for (fen_Int32 i = 0; i < s->face_count; ++i) s->extended[i] = extendRect(s->faces[i], s->extend, r, W, H);
    for (fen_Int32 i = 0; i < s->face_count; ++i)
      FEN_CHECK(ret, fen_VIRore_addFaceRect(&s->engine, &s->extended[i], &im.mask_content), L_exit);
    const fen_Float32 weights[6] = {(fen_Float32)s->face_weight, 20000.0f, 4.0f, 0.1f, 1.0f, 0.5f};
    for (fen_Int32 i = 0; i < 6; ++i) ret |= fen_VIRore_setWeight(&s->engine, i, weights[i]);
    FEN_CHECK(ret, fen_VIRore_solve(&s->engine), L_exit);
    ret |= fen_VIRore_render(&s->engine, out_image);
  }
L_exit:
  return ret;
}

}  // namespace

fen_Result fennic_RectilineFace_process(fennic_RectilineFace *handle, const fennic_ImageBufferEx *output) {
  fen_Result ret = fen_RectilineFace_checkFull(handle);
  if (ret != FEN_OK) return ret;
  fen_RectilineFaceState *s = *handle;
  fen_Image out_image;
  (void)fen_construct_Image(&out_image, &s->env);
  ret = fen_RectilineFace_wrapImage(&out_image, output, s->format);
  if (ret == FEN_OK && (s->input.p_dat == NULL || output->width != s->width || output->height != s->height))
    ret = FEN_ERROR_PARAM;
  if (ret == FEN_OK) {
    if (s->face_count == 0 && s->external_faces == 1)
      ret = lensOnly(s, output);
    else
      ret = correctFaces(s, &out_image, output);
  }
  (void)fen_destruct_Image(&out_image);
  return ret;
}
