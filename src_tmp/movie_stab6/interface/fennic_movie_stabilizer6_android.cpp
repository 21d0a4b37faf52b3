// The stabiliser interface with graphic buffers and EGL images.
#include "movie_stab6/interface/fennic_movie_stabilizer6_android.h"

#include <android/log.h>

#include "core/fen_check.h"
#include "movie_stab6/interface/fen_movie_stabilizer6_private.h"

namespace {

typedef fen_MovieStabilizerP State;

// The size of the placeholder images that tell the frame step a frame is
// there while the GPU draws it.
constexpr fen_Int32 kPlaceholderWidth = 64, kPlaceholderHeight = 16;

bool gpuEnabled(const State *p) {
  return (p->compute_resources & FENNIC_MOVIE_STABILIZER_COMPUTE_RESOURCE_TYPE_GPU) != 0;
}

bool sizeIs(const fen_IF_GraphicBuffer *b, fen_Int32 w, fen_Int32 h) {
  return b->image.width == w && b->image.height == h;
}

fen_Result lockGBandInitImageData(fennic_ImageBufferEx **pp_img, fen_IF_GraphicBuffer *b, fen_Int32 write) {
  fen_Result ret = FEN_OK;
  *pp_img = NULL;
  if (b == NULL) return FEN_OK;
  FEN_CHECK_COND(ret, fen_IF_GraphicBuffer_lockYCbCr(b, write) == 0 && b->image.planes[0] != NULL, FEN_ERROR, L_EXIT);
  *pp_img = &b->image;
L_EXIT:
  return ret;
}

// A placeholder image and the renderer's EGL image of the buffer, or an
// empty image and no EGL image when there is no buffer.
fen_Result bindForGpu(State *p, fen_Image *img, EGLImageKHR *p_egl, fen_IF_GraphicBuffer *b) {
  fen_Result ret = FEN_OK;
  *p_egl = EGL_NO_IMAGE_KHR;
  if (b == NULL) return fen_Image_init(img, 0, 0, NULL, p->format);
  FEN_CHECK(ret, fen_Image_init(img, kPlaceholderWidth, kPlaceholderHeight, NULL, p->format), L_EXIT);
  *p_egl = fen_GlextexRenderer_getEGLImage(&p->extex_renderer, fen_IF_GraphicBuffer_getNativeBuffer(b));
  FEN_CHECK_COND(ret, *p_egl != EGL_NO_IMAGE_KHR, FEN_ERROR, L_EXIT);
L_EXIT:
  return ret;
}

fen_Result updateGB(State *p, fen_IF_GraphicBuffer *dst, fen_IF_GraphicBuffer *cur, fen_IF_GraphicBuffer *delayed) {
  fen_Result ret = FEN_OK;
  EGLImageKHR egl = EGL_NO_IMAGE_KHR;
  FEN_CHECK(ret, bindForGpu(p, &p->dst_img, &p->egl_dst, dst), L_EXIT);
  FEN_CHECK(ret, bindForGpu(p, &p->prv_img, &p->egl_prv, delayed), L_EXIT);
  FEN_CHECK(ret, bindForGpu(p, &p->src_img, &egl, cur), L_EXIT);
  p->egl_src = egl;
  if (p->stabilizing) {
    fennic_ImageBufferEx *img = NULL;
    FEN_CHECK(ret, lockGBandInitImageData(&img, cur, FEN_FALSE), L_EXIT);
    FEN_CHECK(ret, fen_MovieStabilizerP_wrap(&p->src_img, img, p->format), L_EXIT);
  }
  p->p_cur_img = &p->src_img;
  p->p_prv_img = &p->prv_img;
L_EXIT:
  return ret;
}

// The handles belong to this call's buffers or images only.
void forgetEglImages(State *p) { p->egl_dst = p->egl_src = p->egl_prv = EGL_NO_IMAGE_KHR; }

fen_Result processBuffers(fennic_MovieStabilizer6 *p_stab, android::sp<android::GraphicBuffer> *dst,
                          android::sp<android::GraphicBuffer> &cur, android::sp<android::GraphicBuffer> *delayed) {
  fen_Result ret = FEN_OK;
  fen_IF_GraphicBuffer tmp_dst{}, tmp_cur{}, tmp_delayed{};
  if (dst != NULL) FEN_CHECK(ret, fen_IF_GraphicBuffer_init(&tmp_dst, *dst), L_exit);
  FEN_CHECK(ret, fen_IF_GraphicBuffer_init(&tmp_cur, cur), L_exit);
  if (delayed != NULL) FEN_CHECK(ret, fen_IF_GraphicBuffer_init(&tmp_delayed, *delayed), L_exit);
  ret |= fen_IF_MovieStabilizer6_processGB(p_stab, dst ? &tmp_dst : NULL, &tmp_cur, delayed ? &tmp_delayed : NULL);
L_exit:
  ret |= fen_IF_GraphicBuffer_recycle(&tmp_dst);
  ret |= fen_IF_GraphicBuffer_recycle(&tmp_cur);
  ret |= fen_IF_GraphicBuffer_recycle(&tmp_delayed);
  return ret;
}

fen_Result processImages(fennic_MovieStabilizer6 *p_stab, fennic_EGLImageKHR *dst, fennic_EGLImageKHR *cur,
                         fennic_EGLImageKHR *delayed) {
  return fen_IF_MovieStabilizer6_processEGL(p_stab, dst, cur, delayed);
}

}  // namespace

fen_Result fen_IF_MovieStabilizer6_processGB(fennic_MovieStabilizer6 *p_stab, fen_IF_GraphicBuffer *dst,
                                             fen_IF_GraphicBuffer *cur, fen_IF_GraphicBuffer *delayed) {
  fen_Result ret = FEN_OK;
  FEN_MSTAB6_IF_ENTRY(p, p_stab, FEN_ERROR_STATE);
  FEN_REQUIRE(cur != NULL && cur->gb != nullptr, FEN_ERROR_PARAM);
  if (!sizeIs(cur, p->in_width, p->in_height) || (delayed && !sizeIs(delayed, p->in_width, p->in_height)) ||
      (dst && !sizeIs(dst, p->out_width, p->out_height)))
    return FEN_ERROR_PARAM;
  if (p->mode == FENNIC_MOVIE_STABILIZER6_MODE_NONE) return FEN_OK;
  if (p->state != FEN_MSTAB6_IF_STATE_STARTED) return FEN_ERROR_STATE;
  if (!gpuEnabled(p)) {
    fennic_ImageBufferEx *p_dst_img = NULL, *p_cur_img = NULL, *p_prv_img = NULL;
    FEN_CHECK(ret, lockGBandInitImageData(&p_dst_img, dst, FEN_TRUE), L_EXIT);
    FEN_CHECK(ret, lockGBandInitImageData(&p_cur_img, cur, FEN_FALSE), L_EXIT);
    FEN_CHECK(ret, lockGBandInitImageData(&p_prv_img, delayed, FEN_FALSE), L_EXIT);
    FEN_CHECK(ret, fen_MovieStabilizerP_updateImageData(p, p_dst_img, p_cur_img, p_prv_img), L_EXIT);
  } else {
    FEN_CHECK(ret, updateGB(p, dst, cur, delayed), L_EXIT);
  }
  FEN_CHECK(ret, fen_MovieStabilizerP_processFrame(p), L_EXIT);
  if (!gpuEnabled(p)) {
    if (dst != NULL) FEN_CHECK_COND(ret, fen_IF_GraphicBuffer_unlock(dst) == 0, FEN_ERROR, L_EXIT);
    if (delayed != NULL) FEN_CHECK_COND(ret, fen_IF_GraphicBuffer_unlock(delayed) == 0, FEN_ERROR, L_EXIT);
  }
  FEN_CHECK_COND(ret, fen_IF_GraphicBuffer_unlock(cur) == 0, FEN_ERROR, L_EXIT);
L_EXIT:
  forgetEglImages(p);
  return ret;
}

fen_Result fen_IF_MovieStabilizer6_processEGL(fennic_MovieStabilizer6 *p_stab, fennic_EGLImageKHR *dst,
                                              fennic_EGLImageKHR *cur, fennic_EGLImageKHR *delayed) {
  fen_Result ret = FEN_OK;
  FEN_MSTAB6_IF_ENTRY(p, p_stab, FEN_ERROR_STATE);
  if (!gpuEnabled(p)) {
    __android_log_print(ANDROID_LOG_ERROR, FEN_MSTAB6_IF_LOG_TAG,
                        "[ERROR] processEGL(%d): fennic_MovieStabilizer6_process() for fennic_EGLImageKHR supports only GPU.",
                        __LINE__);
    return FEN_ERROR_UNSUPPORTED;
  }
  if (cur == NULL || cur->image.planes[0] == NULL || cur->egl_image == EGL_NO_IMAGE_KHR) {
    __android_log_print(ANDROID_LOG_ERROR, FEN_MSTAB6_IF_LOG_TAG, "[ERROR] processEGL(%d): p_cur is necessary.", __LINE__);
    return FEN_ERROR_PARAM;
  }
  p->egl_src = cur->egl_image;
  p->egl_dst = dst != NULL ? dst->egl_image : EGL_NO_IMAGE_KHR;
  p->egl_prv = delayed != NULL ? delayed->egl_image : EGL_NO_IMAGE_KHR;
  FEN_CHECK(ret,
            fennic_MovieStabilizer6_processEx(p_stab, dst ? &dst->image : NULL, &cur->image, delayed ? &delayed->image : NULL),
            L_EXIT);
L_EXIT:
  forgetEglImages(p);
  return ret;
}

fen_Result fen_IF_MovieStabilizer6_setEGLImageBufferingNum(fennic_MovieStabilizer6 *p_stab, fen_Int32 num) {
  FEN_MSTAB6_IF_ENTRY(p, p_stab, FEN_ERROR_STATE);
  // The work buffer holds a cache of this many images.
  FEN_REQUIRE(num <= FEN_MSTAB6_IF_MAX_EGL_IMAGES, FEN_ERROR_PARAM);
  return fen_GlextexRenderer_setEGLImageBufferingNum(&p->extex_renderer, num);
}

fen_Result fennic_MovieStabilizer6_process(fennic_MovieStabilizer6 *p_stab, android::sp<android::GraphicBuffer> &cur) {
  return processBuffers(p_stab, NULL, cur, NULL);
}
fen_Result fennic_MovieStabilizer6_process(fennic_MovieStabilizer6 *p_stab, android::sp<android::GraphicBuffer> &dst,
                                           android::sp<android::GraphicBuffer> &cur) {
  return processBuffers(p_stab, &dst, cur, NULL);
}
fen_Result fennic_MovieStabilizer6_process(fennic_MovieStabilizer6 *p_stab, android::sp<android::GraphicBuffer> &dst,
                                           android::sp<android::GraphicBuffer> &cur,
                                           android::sp<android::GraphicBuffer> &delayed) {
  return processBuffers(p_stab, &dst, cur, &delayed);
}

fen_Result fennic_MovieStabilizer6_process(fennic_MovieStabilizer6 *p_stab, fennic_EGLImageKHR *cur) {
  return processImages(p_stab, NULL, cur, NULL);
}
fen_Result fennic_MovieStabilizer6_process(fennic_MovieStabilizer6 *p_stab, fennic_EGLImageKHR *dst,
                                           fennic_EGLImageKHR *cur) {
  return processImages(p_stab, dst, cur, NULL);
}
fen_Result fennic_MovieStabilizer6_process(fennic_MovieStabilizer6 *p_stab, fennic_EGLImageKHR *dst,
                                           fennic_EGLImageKHR *cur, fennic_EGLImageKHR *delayed) {
  return processImages(p_stab, dst, cur, delayed);
}
fen_Result fennic_MovieStabilizer6_setEGLImageBufferingNum(fennic_MovieStabilizer6 *p_stab, int num) {
  return fen_IF_MovieStabilizer6_setEGLImageBufferingNum(p_stab, num);
}
