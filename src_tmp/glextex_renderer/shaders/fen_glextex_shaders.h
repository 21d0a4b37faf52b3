// Shader texts of the GPU renderer, kept enciphered (fen_shader_text).
//
// Every stage is compiled from the preamble (version, extensions, the
// INTERP_MODE define) and its texts. The fragment stages of the three
// source-reading programs share kSampling, which holds main(): it asks the
// program's fen_source() for the normalized source position of the fragment
// and reads the source there. With GL_EXT_YUV_target the source and target
// are YUV images; without it they are NV21 byte planes in one-channel
// images, read with texelFetch and interpolated here, and u_Plane says
// whether the luma rows (0) or the interleaved V,U rows (1) are drawn. A
// chroma pair stands at the centre of its 2 x 2 luma block, so the chroma
// pass moves each fragment half an output pixel towards its pair's centre.
#pragma once

#include "glextex_renderer/shaders/fen_shader_text.h"

namespace fen_glextex_shaders {

// Vertex stage of every program: the position passes through, attribute 1
// (the quad's texture coordinate, or a mesh node's source point in input
// pixels) is carried to the fragment as v_Coord.
inline constexpr auto kVertex = fen_shader_text::store(R"(
layout(location = 0) in vec2 a_Position;
layout(location = 1) in vec2 a_Coord;
out vec2 v_Coord;
void main() {
  v_Coord = a_Coord;
  gl_Position = vec4(a_Position, 0.0, 1.0);
}
)");

inline constexpr auto kSampling = fen_shader_text::store(R"(
precision highp float;
precision highp int;
uniform vec2 u_TexelSize;
#ifdef GL_EXT_YUV_target
uniform __samplerExternal2DY2YEXT u_Textures;
layout(yuv) out vec4 o_Color;
#else
uniform highp samplerExternalOES u_Textures;
uniform int u_Plane;
out vec4 o_Color;

float fen_byte(int x, int y) { return texelFetch(u_Textures, ivec2(x, y), 0).r; }

// Bilinear value at q (texel centres at integers) of a plane of `size`
// samples whose rows start at texture row `row0`, sample i of a row being
// byte i * step + offset.
float fen_plane(vec2 q, vec2 size, int row0, int step, int offset) {
  q = clamp(q, vec2(0.0), size - 1.0);
  vec2 f = floor(q);
  vec2 a = q - f;
  ivec2 i0 = ivec2(f);
  ivec2 i1 = min(i0 + 1, ivec2(size) - 1);
  float top = mix(fen_byte(i0.x * step + offset, row0 + i0.y), fen_byte(i1.x * step + offset, row0 + i0.y), a.x);
  float bottom = mix(fen_byte(i0.x * step + offset, row0 + i1.y), fen_byte(i1.x * step + offset, row0 + i1.y), a.x);
  return mix(top, bottom, a.y);
}
#endif

// The normalized source position of the fragment moved `shift` output
// pixels to the right.
vec2 fen_source(float shift);

void main() {
#ifdef GL_EXT_YUV_target
  o_Color = texture(u_Textures, fen_source(0.0));
#else
  vec2 size = floor(1.0 / u_TexelSize + 0.5);
  if (u_Plane == 0) {
    o_Color = vec4(fen_plane(fen_source(0.0) * size - 0.5, size, 0, 1, 0));
  } else {
    int odd = int(gl_FragCoord.x) & 1;
    vec2 q = fen_source(odd == 0 ? 0.5 : -0.5) * size - 0.5;
    o_Color = vec4(fen_plane((q - 0.5) * 0.5, floor(size * 0.5), int(size.y), 2, odd));
  }
#endif
}
)");

// Default: one homography over the quad.
inline constexpr auto kDefaultFragment = fen_shader_text::store(R"(
in vec2 v_Coord;
uniform mat3 u_Matrices;
vec2 fen_source(float shift) {
  vec3 m = u_Matrices * vec3(v_Coord + shift * dFdx(v_Coord), 1.0);
#if INTERP_MODE == 0
  return clamp(m.xy / m.z, 0.5 * u_TexelSize, 1.0 - 0.5 * u_TexelSize);
#else
  return (m.xy / m.z + 0.5) * u_TexelSize;
#endif
}
)");

// Params: source points in input pixels, interpolated across the mesh.
inline constexpr auto kParamsFragment = fen_shader_text::store(R"(
in vec2 v_Coord;
vec2 fen_source(float shift) {
  return (v_Coord + shift * dFdx(v_Coord) + 0.5) * u_TexelSize;
}
)");

// Copy: the quad's own texture coordinate.
inline constexpr auto kCopyFragment = fen_shader_text::store(R"(
in vec2 v_Coord;
vec2 fen_source(float shift) {
  return v_Coord + shift * dFdx(v_Coord);
}
)");

// Index: sixteen cells across the viewport, the most significant bit first.
inline constexpr auto kIndexFragment = fen_shader_text::store(R"(
precision highp float;
precision highp int;
in vec2 v_Coord;
uniform int u_FrameIndex;
#ifdef GL_EXT_YUV_target
layout(yuv) out vec4 o_Color;
#else
out vec4 o_Color;
#endif
void main() {
  int k = clamp(int(v_Coord.x * 16.0), 0, 15);
  float on = float((u_FrameIndex >> (15 - k)) & 1);
#ifdef GL_EXT_YUV_target
  o_Color = vec4(on, 0.5, 0.5, 1.0);
#else
  o_Color = vec4(on);
#endif
}
)");

}  // namespace fen_glextex_shaders
