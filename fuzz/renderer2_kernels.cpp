// Cell kernels and grid renders on exactly sized planes (each its own heap
// block, so ASan sees any read or write past a plane).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "renderer2/fen_renderer2.h"

namespace {

struct Reader {
  const uint8_t *p;
  size_t n;
  uint32_t u(int bytes) {
    uint32_t v = 0;
    for (int k = 0; k < bytes; k++) v = (v << 8) | (n ? (n--, *p++) : 0);
    return v;
  }
  // A coordinate: mostly near the image, sometimes wild.
  double coord(double span) {
    const uint32_t kind = u(1) & 7;
    const int32_t raw = (int32_t)u(4);
    if (kind == 0) {
      const double wild[] = {1e30, -1e30, NAN, INFINITY, 16777216.0, -16777216.0, 4e9, -0.0};
      return wild[raw & 7];
    }
    return (raw % 100000) / 100000.0 * span * 1.5 - span * 0.25;
  }
};

struct Planes {
  std::vector<std::unique_ptr<uint8_t[]>> mem;
  fen_Image img;
  bool ok = false;
  Planes(int w, int h, int format) {
    const fen_ImageFormatLayout *l = fen_Image_getFormatLayout(format);
    void *p[3] = {nullptr, nullptr, nullptr};
    fen_Int32 pitch[3] = {0, 0, 0};
    int planes = 0;
    for (int k = 0; k < 3; k++) {
      if (l->plane[k].bytes == 0) continue;
      // Odd sizes round the subsampled planes up, as the image model does.
      const int rows = (h + (1 << l->plane[k].row_shift) - 1) >> l->plane[k].row_shift;
      pitch[k] = ((w + l->plane[k].pixels - 1) / l->plane[k].pixels) * l->plane[k].bytes;
      const size_t size = (size_t)pitch[k] * rows;
      mem.emplace_back(new uint8_t[size ? size : 1]);
      memset(mem.back().get(), 0x40 + k, size);
      p[k] = mem.back().get();
      planes = k + 1;
    }
    fen_ImageBorrow3 b3 = {p[0], p[1], p[2], pitch[0], pitch[1], pitch[2]};
    fen_ImageBorrow2 b2 = {p[0], p[1], pitch[0], pitch[1]};
    fen_ImageBorrow1 b1 = {p[0], pitch[0]};
    const void *b = planes == 3 ? (const void *)&b3 : planes == 2 ? (const void *)&b2 : (const void *)&b1;
    fen_construct_Image(&img, nullptr);
    ok = planes > 0 && fen_Image_initWithPitch(&img, w, h, b, format) == FEN_OK;
  }
};

const char *const kFormats[] = {"UINT8", "FLOAT", "YUV420_SEMIPLANAR", "YVU420_SEMIPLANAR", "YUV420_PLANAR",
                                "YUV422_PLANAR", "YUV422_YUYV", "YUV422_UYVY", "YUV32F422_PLANAR", "RGB888"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static std::vector<uint8_t> arena(4 << 20);
  Reader in{data, size};
  const int format = fen_Image_getImageFormat(kFormats[in.u(1) % 10]);
  if (format == 0) return 0;
  const int sw = 2 + (int)(in.u(1) % 70), sh = 2 + (int)(in.u(1) % 50);
  const int dw = 2 + (int)(in.u(1) % 70), dh = 2 + (int)(in.u(1) % 50);
  Planes src(sw, sh, format), dst(dw, dh, format);
  if (!src.ok || !dst.ok) return 0;
  fen_Env env;
  if (fen_construct_Env(&env, arena.data(), (fen_Uint32)arena.size()) != FEN_OK) return 0;
  fen_Renderer2 r;
  fen_construct_Renderer2(&r, &env);
  fen_Renderer2_init(&r, nullptr);
  fen_Renderer2_setMode(&r, (fen_Int32)(in.u(1) % 5));
  fen_Renderer2_setBoundaryCheck(&r, (fen_Int32)(in.u(1) & 1));
  const uint32_t op = in.u(1) & 1;
  if (op == 0) {
    // One cell straight into the kernels the renderer selected.
    double q[8];
    for (int k = 0; k < 8; k++) q[k] = in.coord(k & 1 ? sh : sw);
    const int l = (int)(in.u(1) % (dw + 1)), t = (int)(in.u(1) % (dh + 1));
    const fen_RectInt32 rect{l, t, l + (int)(in.u(1) % (dw - l + 1)), t + (int)(in.u(1) % (dh - t + 1))};
    if (fen_Renderer2_drawRect(&r, &dst.img, &src.img, q, &rect) == FEN_OK || r.draw_rect != nullptr) {
      fen_Renderer2_DrawArg a{&dst.img, &src.img, q, &rect, (fen_Int32)(in.u(1) & 1)};
      if (r.draw_rect) r.draw_rect(&a), r.draw_rect_parallel(&a), r.draw_rect_no_rot(&a);
    }
  } else {
    fen_Renderer2_Params grid;
    fen_construct_Renderer2_Params(&grid, &env);
    const fen_RectInt32 rect{0, 0, dw, dh};
    if (fen_Renderer2_Params_initWithGridSize(&grid, &rect, 8 + (int)(in.u(1) % 24), 8 + (int)(in.u(1) % 24)) ==
        FEN_OK) {
      for (int k = 0; k < grid.grid.num_x * grid.grid.num_y; k++) {
        grid.grid.p_src_x[k] = in.coord(sw);
        grid.grid.p_src_y[k] = in.coord(sh);
      }
      fen_Renderer2_render(&r, &dst.img, &src.img, &grid);
    }
    fen_destruct_Renderer2_Params(&grid);
  }
  fen_destruct_Renderer2(&r);
  fen_destruct_Env(&env);
  return 0;
}
