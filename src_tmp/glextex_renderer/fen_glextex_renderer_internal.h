// The GPU renderer's context record and the helpers its two sources share.
#pragma once

#include <stddef.h>
#include <string.h>

#include "glextex_renderer/fen_glextex_renderer.h"

// Program slots.
enum { FEN_GLEXTEX_DEFAULT = 0, FEN_GLEXTEX_PARAMS = 1, FEN_GLEXTEX_COPY = 2, FEN_GLEXTEX_INDEX = 3 };

struct fen_GlextexRendererContext {
  fen_Gles gles;
  GLuint buffers[4];        // quad, mesh positions, source points, strip indices
  GLuint programs[4];       // Default, Params, Copy, Index
  GLuint vertex_arrays[2];  // quad, mesh
  GLuint samplers[1];
  GLint u_Matrices;
  GLint u_FrameIndex;
  fen_Mvec8Real mvec_l;  // input pixels to texture coordinates
  fen_Mvec8Real mvec_r;  // normalized output coordinates to output pixels
  fen_Int32 num_x, num_y;
  fen_Int32 num_elements;
  fen_Int32 frame_index;  // -1: no stamp
  fen_Int32 interp_mode;
  fen_Int32 out_width, out_height;
  GLuint gb_fbo, gb_rbo, gb_tex;
  fen_LruMap egl_map;
  fen_Int32 map_capacity;
  // 1 when the driver lists GL_EXT_YUV_target; 0: NV21 byte planes, drawn
  // in a luma and a chroma pass.
  fen_Int32 yuv_target;
  GLint u_Plane[3];      // of Default, Params, Copy; -1 with YUV targets
  fen_Int32 initialised;  // init's objects exist
};

namespace fen_glextex {

inline fen_GlesApi &gl() { return *fen_Gles_api; }

// Test hook: when set, the Default program's fragment stage gets a line that
// does not compile.
inline int g_test_break_shader = 0;

inline constexpr size_t kPreambleCapacity = 1024;

// The text every stage starts with: the version line, the extension block
// and the two defines. With YUV targets the block requires GL_EXT_YUV_target
// (and GL_VORN_YUV_texture_gather when the driver has it); without them it
// requires the external-image sampler of ESSL 3. False when the text would
// not fit `capacity` bytes.
inline bool buildPreamble(char *out, size_t capacity, bool yuv_target, bool texture_gather, int interp_mode) {
  static const char kVersion[] = "#version 300 es\n\n";
  static const char kYuvTarget[] = "#extension GL_EXT_YUV_target: require\n";
  static const char kExternal[] = "#extension GL_OES_EGL_image_external_essl3: require\n";
  static const char kGather[] = "#extension GL_VORN_YUV_texture_gather: require\n";
  char defines[] = "\n#define INTERP_MODE .\n#define TESS_LEVEL 0\n\n";
  *strchr(defines, '.') = (char)('0' + interp_mode);
  const char *parts[] = {kVersion, yuv_target ? kYuvTarget : kExternal,
                         yuv_target && texture_gather ? kGather : "", defines};
  size_t used = 0;
  for (const char *part : parts) {
    const size_t n = strlen(part);
    if (used + n + 1 > capacity) return false;
    memcpy(out + used, part, n);
    used += n;
  }
  out[used] = '\0';
  return true;
}

}  // namespace fen_glextex
