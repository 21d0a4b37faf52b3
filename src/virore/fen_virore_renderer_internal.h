// Pieces that the mesh draw and the effect passes of fen_VIRoreRenderer
// share (library-internal).
#pragma once

#include "fen_virore_renderer.h"

namespace fen_virore_renderer {

inline fen_GlesApi &gl() { return *fen_Gles_api; }

inline bool initialised(const fen_VIRoreRenderer *r) { return r->textures != nullptr && r->gles != nullptr; }

inline bool validSlot(const fen_VIRoreRenderer *r, fen_Int32 slot) {
  return slot >= 0 && 2 * slot + 1 < r->texture_count;
}

inline bool semiPlanar420(fen_Int32 format) {
  return format == FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR || format == FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR;
}

// Images that the renderer uploads as one R8 texture of plane 0.
inline bool oneBytePixels(const fen_Image *image) {
  const fen_ImageFormatLayoutGroup &plane = fen_Image_getFormatLayout(image->format)->plane[0];
  return plane.bytes == 1 && plane.pixels == 1 && plane.row_shift == 0;
}

// Opens the bracket: the caller's binding saved, the engine's context current.
inline fen_Result enter(fen_VIRoreRenderer *r) {
  fen_Result ret = fen_Gles_saveCurrent(r->gles);
  if (ret != FEN_OK) return ret;
  ret = fen_Gles_makeCurrent(r->gles);
  if (ret != FEN_OK) ret |= fen_Gles_restoreCurrent(r->gles);
  return ret;
}

// The program index that fen_VIRoreRenderer_test_breakProgram names (-1
// for none).
int breakProgram();

// Binds the texture at `index` of the slot table and (re)allocates it as
// width x height of internal_format (GL_R8, GL_RG8 or GL_RGB8, no data)
// when its record differs, then records it. The texture stays bound.
// FEN_OK; FEN_ERROR for a GL error (record unchanged). Needs the engine's
// context current.
fen_Result allocateTexture(fen_VIRoreRenderer *r, fen_Int32 index, fen_Int32 width, fen_Int32 height,
                           GLenum internal_format);

inline fen_Result leave(fen_VIRoreRenderer *r) { return fen_Gles_restoreCurrent(r->gles); }

// Programs of the luma pass: exact bilinear, the sampler's filtering, and
// the default that takes one of the two per pixel by the mesh's footprint.
constexpr fen_Int32 kExactProgram = 0;
constexpr fen_Int32 kFilteredProgram = 1;
constexpr fen_Int32 kDefaultProgram = 2;

// One vertex of the mesh as the GPU receives it: clip-space position and
// normalised source coordinates.
struct MeshVertex {
  GLfloat px, py, s, t;
};

// Consecutive triangles of the mesh drawn by one program: `count` indices
// of the triangle list from index `first`.
struct MeshRun {
  GLsizei first, count;
  fen_Int32 program;
};

// Splits the triangle strip of `count` indices, drawn at width x height
// from a source_width x source_height source, into runs in strip order:
// kExactProgram where every pixel of the default program takes its exact
// branch, kFilteredProgram where every one takes the filtered branch, and
// kDefaultProgram elsewhere. Writes the strip's triangles (those with three
// distinct vertices, in the strip's own vertex order) to `list` (at most
// 3 (count - 2) indices) and the runs to `runs` (at most count - 2);
// returns the number of runs. Drawn in order, the runs give the strip's
// pixels bit for bit: each pixel still takes the last triangle over it, and
// that triangle's program computes what the default program would.
fen_Int32 splitStrip(const MeshVertex *vertices, const GLushort *strip, GLsizei count, fen_Int32 width,
                     fen_Int32 height, fen_Int32 source_width, fen_Int32 source_height, GLushort *list,
                     MeshRun *runs);

// fen_VIRoreRenderer_render_YUV2 (its contract and results), with the
// chroma pass only when with_chroma: a draw whose chroma nobody reads (the
// engine's coverage preview) skips it, and the target's chroma texture
// keeps what it held.
fen_Result drawMesh(fen_VIRoreRenderer *r, fen_Int32 target_slot, fen_Int32 width, fen_Int32 height,
                    fen_Int32 source_slot, fen_Int32 source_width, fen_Int32 source_height, const void *data,
                    fen_VIRoreDCFunc inverse, const fen_VIRoreGrid *level, const fen_RectInt32 *rect,
                    bool with_chroma);

}  // namespace fen_virore_renderer
