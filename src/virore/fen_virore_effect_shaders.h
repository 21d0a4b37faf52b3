// Shader texts of the renderer's full-frame effect passes, kept enciphered
// (fen_shader_text).
//
// Every effect program is the quad's vertex stage (texture coordinates
// through "matrix") and one fragment stage: the shared head (the nearest
// read), the mesh programs' level-0 bilinear read (fen_virore_shaders.h;
// both by texelFetch, so no filter or mipmap choice of the driver enters)
// and the body of its pass:
//   coc      circle of confusion from the defocus map and the focal value;
//   bokeh    a two-ring gather whose radius follows the circle of
//            confusion, each tap weighted by the alpha of its texel;
//   deblur   unsharp masking, cored by the noise level, per-pixel gain;
//   prepare  full-range BT.601 colour of a slot with the circle of
//            confusion in alpha, the input of the colour bokeh.
#pragma once

#include "fen_virore_shaders.h"
#include "glextex_renderer/shaders/fen_shader_text.h"

namespace fen_virore_effect_shaders {

inline constexpr auto kVertex = fen_shader_text::store(R"(#version 300 es
in vec3 a_Position;
in vec2 a_TexCoords;
uniform mat3 matrix;
out vec2 v_TexCoords;
void main() {
  v_TexCoords = (matrix * vec3(a_TexCoords, 1.0)).xy;
  gl_Position = vec4(a_Position.xy, 0.0, 1.0);
}
)");

inline constexpr auto kFragmentHead = fen_shader_text::store(R"(#version 300 es
precision highp float;
precision highp int;
in vec2 v_TexCoords;
out vec4 o_Color;

// The texel under the normalised position p, edges clamped.
vec4 fen_nearest(sampler2D s, vec2 p) {
  ivec2 size = textureSize(s, 0);
  return texelFetch(s, clamp(ivec2(floor(p * vec2(size))), ivec2(0), size - 1), 0);
}
)");

// The distance from the focal value, widened to the largest over the 3 x 3
// neighbourhood so that a blurred region's margin reaches over its edge.
inline constexpr auto kFragmentCoc = fen_shader_text::store(R"(
uniform sampler2D u_Texture_coc;
uniform float inv_size_w;
uniform float inv_size_h;
uniform float disp_focus;
const float kCocGain = 4.0;
void main() {
  vec2 step = vec2(inv_size_w, inv_size_h);
  float d = 0.0;
  for (int j = -1; j <= 1; ++j)
    for (int i = -1; i <= 1; ++i)
      d = max(d, abs(fen_nearest(u_Texture_coc, v_TexCoords + vec2(float(i), float(j)) * step).r - disp_focus));
  o_Color = vec4(clamp(d * kCocGain, 0.0, 1.0));
}
)");

// The centre and two rings of eight taps at half and full radius, the
// pattern turned by deg degrees. A tap counts by the alpha of its texel (at
// least kMinWeight): a sharp foreground adds little to a blurred
// background. Planes without alpha read 1 and average evenly.
inline constexpr auto kFragmentBokeh = fen_shader_text::store(R"(
uniform sampler2D u_Texture;
uniform sampler2D u_Texture_coc;
uniform float inv_size_w;
uniform float inv_size_h;
uniform float deg;
const float kMaxRadius = 4.0;
const float kMinWeight = 0.0625;
void main() {
  vec2 step = vec2(inv_size_w, inv_size_h);
  float radius = fen_bilinear(u_Texture_coc, vec2(textureSize(u_Texture_coc, 0)), v_TexCoords).r * kMaxRadius;
  float turn = radians(deg);
  vec2 size = vec2(textureSize(u_Texture, 0));
  vec4 sum = fen_bilinear(u_Texture, size, v_TexCoords);
  float weight = 1.0;
  for (int ring = 1; ring <= 2; ++ring) {
    float r = radius * 0.5 * float(ring);
    for (int k = 0; k < 8; ++k) {
      float a = turn + 0.7853981634 * float(k);
      vec4 tap = fen_bilinear(u_Texture, size, v_TexCoords + r * vec2(cos(a), sin(a)) * step);
      float w = max(tap.a, kMinWeight);
      sum += w * tap;
      weight += w;
    }
  }
  o_Color = sum / weight;
}
)");

// Detail above the 3 x 3 mean, shrunk by the noise level so that grain is
// not amplified, added back with the coefficient's gain (0..1 is 0 to
// kMaxGain).
inline constexpr auto kFragmentDeblur = fen_shader_text::store(R"(
uniform sampler2D u_Texture;
uniform sampler2D u_Texture_coeff;
uniform float inv_size_w;
uniform float inv_size_h;
uniform float noise_level;
const float kMaxGain = 4.0;
void main() {
  vec2 step = vec2(inv_size_w, inv_size_h);
  float centre = fen_nearest(u_Texture, v_TexCoords).r;
  float sum = 0.0;
  for (int j = -1; j <= 1; ++j)
    for (int i = -1; i <= 1; ++i) sum += fen_nearest(u_Texture, v_TexCoords + vec2(float(i), float(j)) * step).r;
  float detail = centre - sum / 9.0;
  float cored = sign(detail) * max(abs(detail) - noise_level, 0.0);
  float gain = fen_nearest(u_Texture_coeff, v_TexCoords).r * kMaxGain;
  o_Color = vec4(clamp(centre + gain * cored, 0.0, 1.0));
}
)");

// uv_swap is 1 when the chroma texture holds V U pairs.
inline constexpr auto kFragmentPrepare = fen_shader_text::store(R"(
uniform sampler2D u_Texture_y;
uniform sampler2D u_Texture_uv;
uniform sampler2D u_Texture_coc;
uniform int uv_swap;
void main() {
  float y = fen_nearest(u_Texture_y, v_TexCoords).r;
  vec2 c = fen_nearest(u_Texture_uv, v_TexCoords).rg - 128.0 / 255.0;
  vec2 uv = uv_swap != 0 ? c.yx : c;
  vec3 rgb = vec3(y + 1.402 * uv.y, y - 0.344136 * uv.x - 0.714136 * uv.y, y + 1.772 * uv.x);
  o_Color = vec4(clamp(rgb, 0.0, 1.0), fen_nearest(u_Texture_coc, v_TexCoords).r);
}
)");

}  // namespace fen_virore_effect_shaders
