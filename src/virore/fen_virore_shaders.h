// Shader texts of the face mesh renderer, kept enciphered (fen_shader_text).
//
// Every program is the vertex stage and one fragment stage, made of the
// shared head (version, sampler), the level-0 bilinear read and the body of
// its program:
//   0  exact bilinear read of level 0 at every scale (texelFetch, highp
//      weights): the reference draw;
//   1  the sampler's own filtering, trilinear over the mipmaps (also the
//      chroma program: it passes every channel through);
//   2  the default: program 1 where the mesh shrinks the frame (one output
//      pixel spans more than a source texel), else program 0, so the
//      half-size preview samples a filtered frame and a 1:1 warp keeps full
//      interpolation precision.
#pragma once

#include "glextex_renderer/shaders/fen_shader_text.h"

namespace fen_virore_shaders {

inline constexpr auto kVertex = fen_shader_text::store(R"(#version 300 es
in vec2 a_Position;
in vec2 a_TexCoords;
out vec2 v_TexCoords;
void main() {
  v_TexCoords = a_TexCoords;
  gl_Position = vec4(a_Position, 0.0, 1.0);
}
)");

inline constexpr auto kFragmentHead = fen_shader_text::store(R"(#version 300 es
precision highp float;
precision highp int;
uniform sampler2D u_Texture;
uniform vec2 image_size;
in vec2 v_TexCoords;
out vec4 o_Color;
)");

// Bilinear value of level 0 of s (size texels) at the normalised position p,
// texel centres at half-integers, edges clamped. Follows the head of every
// fragment stage, also the effect programs'.
inline constexpr auto kBilinear = fen_shader_text::store(R"(
vec4 fen_bilinear(sampler2D s, vec2 size, vec2 p) {
  vec2 q = p * size - 0.5;
  vec2 f = floor(q);
  vec2 a = q - f;
  ivec2 last = ivec2(size) - 1;
  ivec2 i0 = clamp(ivec2(f), ivec2(0), last);
  ivec2 i1 = clamp(ivec2(f) + 1, ivec2(0), last);
  vec4 top = mix(texelFetch(s, ivec2(i0.x, i0.y), 0), texelFetch(s, ivec2(i1.x, i0.y), 0), a.x);
  vec4 bottom = mix(texelFetch(s, ivec2(i0.x, i1.y), 0), texelFetch(s, ivec2(i1.x, i1.y), 0), a.x);
  return mix(top, bottom, a.y);
}
)");

inline constexpr auto kFragmentBilinear = fen_shader_text::store(R"(
void main() { o_Color = fen_bilinear(u_Texture, image_size, v_TexCoords); }
)");

inline constexpr auto kFragmentSampler = fen_shader_text::store(R"(
void main() { o_Color = texture(u_Texture, v_TexCoords); }
)");

inline constexpr auto kFragmentAdaptive = fen_shader_text::store(R"(
void main() {
  vec2 q = v_TexCoords * image_size;
  float footprint = max(length(dFdx(q)), length(dFdy(q)));
  vec4 filtered = texture(u_Texture, v_TexCoords);  // outside the branch: it takes derivatives
  vec4 exact = fen_bilinear(u_Texture, image_size, v_TexCoords);
  o_Color = footprint > 1.0 ? filtered : exact;
}
)");

}  // namespace fen_virore_shaders
