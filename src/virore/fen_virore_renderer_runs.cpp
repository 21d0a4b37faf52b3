// fen_VIRoreRenderer: the default luma program's choice made per triangle
// where it is certain, so that most of the mesh is drawn by the one branch
// the pixels take.
#include <math.h>

#include "fen_virore_renderer_internal.h"

namespace {

// Footprint of 1 within this margin, or a triangle too thin for its plane to
// be known closely: drawn by the default program itself. The driver's
// derivatives of an affine attribute differ from the exact ones by a few
// float rounding steps, far inside the margin.
constexpr double kFootprintMargin = 1.0 / 64.0;
constexpr double kMinDoubleArea = 0.25;  // square target pixels
constexpr double kMinSine = 0.05;
// Shorter runs of a certain branch go to the default program, which keeps
// the number of draws small.
constexpr GLsizei kMinRunTriangles = 16;
constexpr fen_Int32 kAny = -1;

// The program that gives triangle (a, b, c) the default program's pixels:
// kExactProgram, kFilteredProgram, kDefaultProgram, or kAny for one that
// covers no pixel (a repeated vertex).
fen_Int32 classify(const fen_virore_renderer::MeshVertex *v, GLushort a, GLushort b, GLushort c, double half_w,
                   double half_h, double sw, double sh) {
  using namespace fen_virore_renderer;
  if (a == b || b == c || a == c) return kAny;
  const MeshVertex &p0 = v[a], &p1 = v[b], &p2 = v[c];
  // Target pixels and source texels of the three vertices.
  const double x1 = ((double)p1.px - p0.px) * half_w, y1 = ((double)p1.py - p0.py) * half_h;
  const double x2 = ((double)p2.px - p0.px) * half_w, y2 = ((double)p2.py - p0.py) * half_h;
  const double s1 = ((double)p1.s - p0.s) * sw, t1 = ((double)p1.t - p0.t) * sh;
  const double s2 = ((double)p2.s - p0.s) * sw, t2 = ((double)p2.t - p0.t) * sh;
  const double det = x1 * y2 - y1 * x2;
  const double l1 = sqrt(x1 * x1 + y1 * y1), l2 = sqrt(x2 * x2 + y2 * y2);
  if (!(fabs(det) >= kMinDoubleArea && fabs(det) >= kMinSine * l1 * l2)) return kDefaultProgram;
  // Texel steps of one target pixel along x and along y.
  const double sx = (s1 * y2 - s2 * y1) / det, tx = (t1 * y2 - t2 * y1) / det;
  const double sy = (s2 * x1 - s1 * x2) / det, ty = (t2 * x1 - t1 * x2) / det;
  const double along_x = sqrt(sx * sx + tx * tx), along_y = sqrt(sy * sy + ty * ty);
  const double footprint = along_x > along_y ? along_x : along_y;
  if (!(footprint == footprint)) return kDefaultProgram;
  if (footprint < 1.0 - kFootprintMargin) return kExactProgram;
  if (footprint > 1.0 + kFootprintMargin) return kFilteredProgram;
  return kDefaultProgram;
}

}  // namespace

namespace fen_virore_renderer {

fen_Int32 splitStrip(const MeshVertex *vertices, const GLushort *strip, GLsizei count, fen_Int32 width,
                     fen_Int32 height, fen_Int32 source_width, fen_Int32 source_height, GLushort *list,
                     MeshRun *runs) {
  const double half_w = 0.5 * width, half_h = 0.5 * height;
  fen_Int32 n = 0;
  GLsizei emitted = 0;
  for (GLsizei t = 0; t + 2 < count; ++t) {
    // The vertex order the strip gives its triangle: odd ones swap their
    // first two vertices, which keeps the winding. A driver may start its
    // set-up from the first vertex, so the order is kept exactly.
    const GLushort a = strip[t + (t & 1)], b = strip[t + 1 - (t & 1)], c = strip[t + 2];
    const fen_Int32 program = classify(vertices, a, b, c, half_w, half_h, source_width, source_height);
    if (program == kAny) continue;
    if (n == 0 || runs[n - 1].program != program) runs[n++] = {emitted, 0, program};
    list[emitted++] = a;
    list[emitted++] = b;
    list[emitted++] = c;
    runs[n - 1].count += 3;
  }
  // Short runs of a certain branch join the default program, then
  // neighbours of one program merge.
  fen_Int32 merged = 0;
  for (fen_Int32 k = 0; k < n; ++k) {
    MeshRun run = runs[k];
    if (run.count < 3 * kMinRunTriangles) run.program = kDefaultProgram;
    if (merged > 0 && runs[merged - 1].program == run.program) {
      runs[merged - 1].count += run.count;
    } else {
      runs[merged++] = run;
    }
  }
  return merged;
}

}  // namespace fen_virore_renderer
