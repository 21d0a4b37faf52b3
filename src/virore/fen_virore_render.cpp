// fen_VIRore: rendering with the automatic crop, and the clipping rectangle
// of the covered area.
#include <string.h>

#include "fen_check.h"
#include "fen_virore.h"
#include "fen_virore_renderer_internal.h"

namespace {

struct Run {
  fen_Int32 height, start;
};

// Scores one run of the row's histogram against the best so far.
void score(const Run &run, fen_Int32 end, fen_Int32 row, fen_Int64 &best, fen_RectInt32 *rect) {
  const fen_Int64 area = (fen_Int64)run.height * (end - run.start);
  if (area <= best) return;
  best = area;
  *rect = {run.start, row + 1 - run.height, end - 1, row + 1};
}

// Whether the mesh covers a preview pixel. Beyond the preview counts as
// covered: the preview spans the whole corrected rectangle, and a preview
// covered to its edges keeps its whole rectangle.
bool covered(const fen_Image *preview, fen_Int32 x, fen_Int32 y) {
  if (x < 0 || y < 0 || x >= preview->width || y >= preview->height) return true;
  return static_cast<const fen_Uint8 *>(preview->p_dat)[(size_t)y * preview->pitch + x] != 0;
}

// Whether every pixel of a row (horizontal) or column of the preview from
// `from` to `to` is covered.
bool lineCovered(const fen_Image *preview, bool horizontal, fen_Int32 at, fen_Int32 from, fen_Int32 to) {
  for (fen_Int32 k = from; k <= to; ++k)
    if (!(horizontal ? covered(preview, k, at) : covered(preview, at, k))) return false;
  return true;
}

// The clipping rectangle moved inwards, a preview pixel at a time (at most
// two), on each side whose edge line or the line beyond it (corners
// included) meets an uncovered pixel. A preview pixel stands for two output
// pixels in each direction and is covered when the mesh covers its centre:
// next to an uncovered one, the outer half of it may lie beyond the mesh's
// edge, and the rounding to even may have moved a side onto uncovered
// pixels.
fen_RectInt32 insideCoverage(const fen_Image *preview, fen_RectInt32 c) {
  // Inclusive box: columns left..right, rows top..bottom - 1.
  fen_Int32 l = c.left, t = c.top, r = c.right, b = c.bottom - 1;
  for (int step = 0; step < 2 && l <= r && t <= b; ++step) {
    const bool top = lineCovered(preview, true, t, l, r) && lineCovered(preview, true, t - 1, l - 1, r + 1);
    const bool bottom = lineCovered(preview, true, b, l, r) && lineCovered(preview, true, b + 1, l - 1, r + 1);
    const bool left = lineCovered(preview, false, l, t, b) && lineCovered(preview, false, l - 1, t - 1, b + 1);
    const bool right = lineCovered(preview, false, r, t, b) && lineCovered(preview, false, r + 1, t - 1, b + 1);
    t += !top, b -= !bottom, l += !left, r -= !right;
  }
  return {l, t, r, b + 1};
}

// The crop of the output in corrected coordinates (steps in the order of
// the preview's rectangle, zoom, aspect, scale).
fen_RectInt32 cropWindow(const fen_VIRore *e, fen_RectInt32 clip, fen_Int32 W, fen_Int32 H) {
  const fen_Float32 fx = (fen_Float32)W / (fen_Float32)(W / 2), fy = (fen_Float32)H / (fen_Float32)(H / 2);
  fen_Int32 left = (fen_Int32)(clip.left * fx), top = (fen_Int32)(clip.top * fy);
  fen_Int32 right = (fen_Int32)(clip.right * fx), bottom = (fen_Int32)(clip.bottom * fy);
  const fen_Float32 z = e->zoom;
  const fen_Float32 cx = (fen_Float32)(left + right) / 2.0f, hw = (fen_Float32)(right - left) / z / 2.0f;
  left = (fen_Int32)(cx - hw);
  right = (fen_Int32)(cx + hw);
  const fen_Float32 cy = (fen_Float32)(top + bottom) / 2.0f, hh = (fen_Float32)(bottom - top) / z;
  top = (fen_Int32)(cy - hh / 2.0f);
  bottom = (fen_Int32)(cy + hh / 2.0f);
  const fen_Int64 w = right - left, h = bottom - top;
  if (w * H < W * h) {
    const fen_Int32 excess = (fen_Int32)((h - w * H / W) >> 1);
    bottom -= excess;
    top += excess;
  } else {
    const fen_Int32 excess = (fen_Int32)((w - W * h / H) >> 1);
    right -= excess;
    left += excess;
  }
  const fen_Float32 sx = (fen_Float32)(e->x1 - e->x0) / (fen_Float32)W, sy = (fen_Float32)(e->y1 - e->y0) / (fen_Float32)H;
  const fen_Float32 s = sx > sy ? sx : sy;
  return {(fen_Int32)(s * left + e->x0), (fen_Int32)(s * top + e->y0), (fen_Int32)(s * right + e->x0),
          (fen_Int32)(s * bottom + e->y0)};
}

}  // namespace

extern "C" {

fen_Result fen_DCUtil_getClippingRect(fen_Env *env, fen_RectInt32 *rect, const fen_Image *image) {
  fen_Result ret = FEN_OK;
  fen_Int32 *heights = nullptr;
  Run *stack = nullptr;
  FEN_REQUIRE(env != nullptr && rect != nullptr && image != nullptr && image->p_dat != nullptr, FEN_ERROR_PARAM);
  const fen_Int32 w = image->width, h = image->height;
  FEN_REQUIRE(w >= 1 && h >= 1 && image->pitch >= w, FEN_ERROR_PARAM);
  fen_Int64 best = -1;
  *rect = {0, 0, 0, 0};
  FEN_CHECK_VALUE(ret, (heights = static_cast<fen_Int32 *>(fen_malloc(env, sizeof(fen_Int32) * (fen_Uint32)w))) != nullptr,
                  FEN_ERROR_MALLOC, exit);
  FEN_CHECK_VALUE(ret, (stack = static_cast<Run *>(fen_malloc(env, sizeof(Run) * (fen_Uint32)w))) != nullptr,
                  FEN_ERROR_MALLOC, exit);
  memset(heights, 0, sizeof(fen_Int32) * (size_t)w);
  for (fen_Int32 y = 0; y < h; ++y) {
    const fen_Uint8 *row = static_cast<const fen_Uint8 *>(image->p_dat) + (size_t)y * image->pitch;
    for (fen_Int32 x = 0; x < w; ++x) heights[x] = row[x] != 0 ? heights[x] + 1 : 0;
    fen_Int32 top = 0;
    stack[top++] = {heights[0], 0};
    for (fen_Int32 x = 1; x < w; ++x) {
      if (heights[x] > stack[top - 1].height) {
        stack[top++] = {heights[x], x};
      } else if (heights[x] < stack[top - 1].height) {
        fen_Int32 start = x;
        while (top > 0 && stack[top - 1].height >= heights[x]) {
          score(stack[top - 1], x, y, best, rect);
          start = stack[--top].start;
        }
        stack[top++] = {heights[x], start};
      }
    }
    while (top > 0) score(stack[--top], w, y, best, rect);
  }
  rect->left &= ~1;
  rect->top &= ~1;
  rect->right &= ~1;
  rect->bottom &= ~1;
exit:
  if (stack != nullptr) ret |= fen_free(env, stack);
  if (heights != nullptr) ret |= fen_free(env, heights);
  return ret;
}

fen_Result fen_VIRore_render(fen_VIRore *e, fen_Image *output) {
  fen_Result ret = FEN_OK;
  fen_Image preview;
  fen_RectInt32 clip = {0, 0, 0, 0}, window;
  FEN_REQUIRE(e != nullptr && output != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(e->initialised, FEN_ERROR_STATE);
  const fen_Int32 W = output->width, H = output->height;
  FEN_REQUIRE(W >= 4 && H >= 4 && output->p_dat != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(output->format == FEN_IMAGE_FORMAT_UINT8 || output->format == FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR ||
                  output->format == FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR,
              FEN_ERROR_UNSUPPORTED);
  FEN_REQUIRE(output->format == FEN_IMAGE_FORMAT_UINT8 || output->p_dat_u != nullptr, FEN_ERROR_PARAM);
  const fen_RectInt32 corrected = {e->x0, e->y0, e->x1, e->y1};
  fen_VIRoreRenderer *r = &e->renderer;
  fen_VIRoreGrid *level = &e->grids[0];
  fen_construct_Image(&preview, e->env);
  // Only the preview's luma is examined: it is drawn and read alone.
  FEN_CHECK(ret, fen_Image_init(&preview, W / 2, H / 2, nullptr, FEN_IMAGE_FORMAT_UINT8), exit);
  // The source is the frame of setImage, whatever the output's size.
  (void)fen_virore_renderer::drawMesh(r, 1, W / 2, H / 2, 0, e->width, e->height, e->dc_data, e->inverse, level,
                                      &corrected, false);
  (void)fen_VIRoreRenderer_readTexture(r, &preview, 1);
  (void)fen_DCUtil_getClippingRect(e->env, &clip, &preview);
  window = cropWindow(e, insideCoverage(&preview, clip), W, H);
  // Nothing covered (a black preview) leaves no window: the whole
  // corrected rectangle is drawn instead of dividing by its zero size.
  if (window.right <= window.left || window.bottom <= window.top) window = corrected;
  (void)fen_VIRoreRenderer_render_YUV2(r, 1, W, H, 0, e->width, e->height, e->dc_data, e->forward, e->inverse, level,
                                       &window);
  (void)fen_VIRoreRenderer_readTexture(r, output, 1);
exit:
  ret |= fen_destruct_Image(&preview);
  return ret;
}

}  // extern "C"
