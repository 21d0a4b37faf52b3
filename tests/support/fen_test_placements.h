// Placements of a call's two planes in one buffer, and the check that a
// call serves every placement whose planes share no byte with the bytes
// that planes apart give, and refuses every other before a byte is written.
#pragma once

#include <gtest/gtest.h>

#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "fen_test_image.h"

namespace fen_test {

// Where plane a (a written plane) and plane b (a read one, or a second
// written one) lie in one buffer: their starts and pitches. Offsets keep
// 8-byte alignment where the row bytes do.
struct Layout {
  size_t a_at, b_at;
  fen_Int32 a_pitch, b_pitch;
};
struct Placement {
  const char *what;
  bool shares;  // the planes share a byte
  // From the row bytes and rows of a and b.
  Layout (*lay)(fen_Int32 ra, fen_Int32 ha, fen_Int32 rb, fen_Int32 hb);
};

inline fen_Int32 up8(fen_Int32 v) { return (v + 7) & ~7; }
inline fen_Int32 wider(fen_Int32 ra, fen_Int32 rb) { return up8(ra > rb ? ra : rb); }

// The placements, a planes-apart one first: planes side by side in the rows
// of one canvas, the two fields of one frame (pitch ra + rb, the second
// plane ra bytes after the first), planes just before or after each other,
// and rows of two pitches that interleave share no byte; a plane a row
// above or below the other, over the other's last row or its last 4 bytes,
// 4 bytes into the other's rows, one plane at two pitches, and rows of two
// pitches that meet at a later row share some.
inline const std::vector<Placement> &placements() {
  static const std::vector<Placement> kAll = {
      {"side by side, a right of b", false,
       [](fen_Int32 ra, fen_Int32, fen_Int32 rb, fen_Int32) {
         const fen_Int32 p = up8(ra) + up8(rb) + 8;
         return Layout{(size_t)up8(rb) + 8, 0, p, p};
       }},
      {"side by side, a left of b", false,
       [](fen_Int32 ra, fen_Int32, fen_Int32 rb, fen_Int32) {
         const fen_Int32 p = up8(ra) + up8(rb) + 8;
         return Layout{0, (size_t)up8(ra) + 8, p, p};
       }},
      {"fields, a the second", false,
       [](fen_Int32 ra, fen_Int32, fen_Int32 rb, fen_Int32) { return Layout{(size_t)rb, 0, ra + rb, ra + rb}; }},
      {"fields, a the first", false,
       [](fen_Int32 ra, fen_Int32, fen_Int32 rb, fen_Int32) { return Layout{0, (size_t)ra, ra + rb, ra + rb}; }},
      {"a just after b", false,
       [](fen_Int32 ra, fen_Int32, fen_Int32 rb, fen_Int32 hb) {
         const fen_Int32 p = wider(ra, rb) + 8;
         return Layout{(size_t)(hb - 1) * p + rb, 0, p, p};
       }},
      {"a just before b", false,
       [](fen_Int32 ra, fen_Int32 ha, fen_Int32 rb, fen_Int32) {
         const fen_Int32 p = wider(ra, rb) + 8;
         return Layout{0, (size_t)(ha - 1) * p + ra, p, p};
       }},
      {"two pitches, a's rows between b's", false,
       [](fen_Int32 ra, fen_Int32, fen_Int32 rb, fen_Int32) {
         const fen_Int32 q = wider(ra, rb);
         return Layout{(size_t)q, 0, 2 * q, 4 * q};
       }},
      {"a a row below b", true,
       [](fen_Int32 ra, fen_Int32, fen_Int32 rb, fen_Int32) {
         const fen_Int32 p = wider(ra, rb) + 8;
         return Layout{(size_t)p, 0, p, p};
       }},
      {"a a row above b", true,
       [](fen_Int32 ra, fen_Int32, fen_Int32 rb, fen_Int32) {
         const fen_Int32 p = wider(ra, rb) + 8;
         return Layout{0, (size_t)p, p, p};
       }},
      {"a on b's last row", true,
       [](fen_Int32 ra, fen_Int32, fen_Int32 rb, fen_Int32 hb) {
         const fen_Int32 p = wider(ra, rb) + 8;
         return Layout{(size_t)(hb - 1) * p, 0, p, p};
       }},
      {"a over b's last 4 bytes", true,
       [](fen_Int32 ra, fen_Int32, fen_Int32 rb, fen_Int32 hb) {
         const fen_Int32 p = wider(ra, rb) + 8;
         return Layout{(size_t)(hb - 1) * p + rb - 4, 0, p, p};
       }},
      {"b over a's last 4 bytes", true,
       [](fen_Int32 ra, fen_Int32 ha, fen_Int32 rb, fen_Int32) {
         const fen_Int32 p = wider(ra, rb) + 8;
         return Layout{0, (size_t)(ha - 1) * p + ra - 4, p, p};
       }},
      {"side by side, a 4 bytes into b's rows", true,
       [](fen_Int32 ra, fen_Int32, fen_Int32 rb, fen_Int32) {
         const fen_Int32 p = up8(ra) + up8(rb) + 8;
         return Layout{(size_t)rb - 4, 0, p, p};
       }},
      {"one plane, a's pitch the narrower", true,
       [](fen_Int32 ra, fen_Int32, fen_Int32 rb, fen_Int32) {
         const fen_Int32 p = wider(ra, rb);
         return Layout{0, 0, p, p + 8};
       }},
      {"one plane, a's pitch the wider", true,
       [](fen_Int32 ra, fen_Int32, fen_Int32 rb, fen_Int32) {
         const fen_Int32 p = wider(ra, rb);
         return Layout{0, 0, p + 8, p};
       }},
      {"two pitches, a's third row on b's third", true,
       [](fen_Int32 ra, fen_Int32, fen_Int32 rb, fen_Int32) {
         const fen_Int32 q = wider(ra, rb);
         return Layout{(size_t)2 * q, 0, 3 * q, 4 * q};
       }},
  };
  return kAll;
}

// One plane of a call's image: its size and format, and which plane
// (0 the luma or only plane, 1 p_dat_u, 2 p_dat_v) is placed.
struct PlacedPlane {
  fen_Int32 w, h;
  const char *format;
  int plane;
};
// A call on images a and b (and an image `other` neither placed nor
// written, of its own format; omitted for a null format).
using PlacedCall = std::function<fen_Result(fen_Image *a, fen_Image *b, fen_Image *other)>;

namespace placed_detail {
inline void *&planePtr(fen_Image &img, int p) { return p == 0 ? img.p_dat : p == 1 ? img.p_dat_u : img.p_dat_v; }
inline fen_Int32 &planePitch(fen_Image &img, int p) { return p == 0 ? img.pitch : p == 1 ? img.pitch_u : img.pitch_v; }
// Moves plane `p` of t to `at`, rows `pitch` apart, with t's bytes.
inline void movePlane(TestImage &t, int p, fen_Uint8 *at, fen_Int32 pitch, fen_Int32 w, fen_Int32 h) {
  const fen_Int32 row = planePitch(t.img, p), rows = (fen_Int32)(t.plane_bytes[p] / row);
  for (fen_Int32 y = 0; y < rows; ++y) memcpy(at + (size_t)y * pitch, t.mem[p].data() + (size_t)y * row, row);
  void *ptr[3] = {t.img.p_dat, t.img.p_dat_u, t.img.p_dat_v};
  fen_Int32 pitches[3] = {t.img.pitch, t.img.pitch_u, t.img.pitch_v};
  ptr[p] = at;
  pitches[p] = pitch;
  const fen_ImageBorrow3 b3{ptr[0], ptr[1], ptr[2], pitches[0], pitches[1], pitches[2]};
  const fen_ImageBorrow2 b2{ptr[0], ptr[1], pitches[0], pitches[1]};
  const fen_ImageBorrow1 b1{ptr[0], pitches[0]};
  const void *b = t.num_planes == 3 ? (const void *)&b3 : t.num_planes == 2 ? (const void *)&b2 : (const void *)&b1;
  EXPECT_EQ(fen_Image_initWithPitch(&t.img, w, h, b, t.img.format), FEN_OK);
}
// Reads plane p's rows of t (row bytes its pitch) from `at`, rows `pitch` apart.
inline void getRows(TestImage &t, int p, const fen_Uint8 *at, fen_Int32 pitch) {
  const fen_Int32 row = p == 0 ? t.img.pitch : p == 1 ? t.img.pitch_u : t.img.pitch_v;
  for (size_t y = 0; y < t.plane_bytes[p] / row; ++y) memcpy(t.mem[p].data() + y * row, at + y * pitch, row);
}
// Writes plane p's rows of t (row bytes its pitch) at `at`, rows `pitch` apart.
inline void putRows(const TestImage &t, int p, fen_Uint8 *at, fen_Int32 pitch) {
  const fen_Int32 row = p == 0 ? t.img.pitch : p == 1 ? t.img.pitch_u : t.img.pitch_v;
  for (size_t y = 0; y < t.plane_bytes[p] / row; ++y) memcpy(at + y * pitch, t.mem[p].data() + y * row, row);
}
}  // namespace placed_detail

// Runs `call` on planes a and b in every placement: where they share a
// byte the call returns `refusal` and leaves every byte as it was; where
// they share none it returns FEN_OK with the bytes the same call gives on
// separately allocated planes of the same contents (and no other byte of
// the buffer changed). Plane rows are the test images' rows, so a.w and b.w
// need no alignment padding in their formats. With `one_pitch`, the call
// serves planes at one pitch only: it refuses the others too. With
// `reads_first` (a call that reads b whole before it writes a), every
// placement is served with the bytes of planes apart, a's written over b's.
inline void expectPlacements(fen_Env *env, const PlacedPlane &a, const PlacedPlane &b, const char *other_format,
                             const PlacedCall &call, fen_Result refusal, std::mt19937 &rng, bool one_pitch = false,
                             bool reads_first = false) {
  using namespace placed_detail;
  const auto F = [](const char *name) { return fen_Image_getImageFormat(name); };
  for (const Placement &pl : placements()) {
    SCOPED_TRACE(pl.what);
    TestImage apart_a(env, a.w, a.h, F(a.format)), apart_b(env, b.w, b.h, F(b.format));
    TestImage in_a(env, a.w, a.h, F(a.format)), in_b(env, b.w, b.h, F(b.format));
    std::unique_ptr<TestImage> other;
    if (other_format) {
      other.reset(new TestImage(env, a.w, a.h, F(other_format)));
      other->random(rng);
    }
    apart_a.random(rng);
    apart_b.random(rng);
    for (int p = 0; p < 3; ++p) {
      std::copy(apart_a.mem[p].begin(), apart_a.mem[p].end(), in_a.mem[p].begin());
      std::copy(apart_b.mem[p].begin(), apart_b.mem[p].end(), in_b.mem[p].begin());
    }
    const fen_Int32 ra = planePitch(apart_a.img, a.plane), rb = planePitch(apart_b.img, b.plane);
    const fen_Int32 ha = (fen_Int32)(apart_a.plane_bytes[a.plane] / ra);
    const fen_Int32 hb = (fen_Int32)(apart_b.plane_bytes[b.plane] / rb);
    const Layout l = pl.lay(ra, ha, rb, hb);
    const size_t bytes =
        std::max(l.a_at + (size_t)(ha - 1) * l.a_pitch + ra, l.b_at + (size_t)(hb - 1) * l.b_pitch + rb);
    std::vector<fen_Uint64> words(bytes / 8 + 1);
    for (auto &w : words) w = (fen_Uint64)rng() << 32 | rng();
    fen_Uint8 *base = (fen_Uint8 *)words.data();
    movePlane(in_b, b.plane, base + l.b_at, l.b_pitch, b.w, b.h);
    movePlane(in_a, a.plane, base + l.a_at, l.a_pitch, a.w, a.h);
    // Where a lies over b, b now holds a's bytes there: planes apart read
    // the same source.
    if (reads_first) getRows(apart_b, b.plane, base + l.b_at, l.b_pitch);
    const std::vector<fen_Uint64> before = words;
    std::vector<fen_Uint8> a_planes[3], b_planes[3];  // the planes not placed
    for (int p = 0; p < 3; ++p) a_planes[p] = in_a.mem[p], b_planes[p] = in_b.mem[p];
    fen_Image *o = other ? &other->img : nullptr;
    const fen_Result got = call(&in_a.img, &in_b.img, o);
    const bool refused = !reads_first && (pl.shares || (one_pitch && l.a_pitch != l.b_pitch));
    if (refused) {
      EXPECT_EQ(got, refusal);
      EXPECT_TRUE(words == before) << "bytes written before the refusal";
    } else {
      EXPECT_EQ(got, FEN_OK);
      ASSERT_EQ(call(&apart_a.img, &apart_b.img, o), FEN_OK);
      std::vector<fen_Uint64> want = before;
      putRows(apart_b, b.plane, (fen_Uint8 *)want.data() + l.b_at, l.b_pitch);
      putRows(apart_a, a.plane, (fen_Uint8 *)want.data() + l.a_at, l.a_pitch);
      EXPECT_TRUE(words == want) << "bytes differ from those of planes apart";
    }
    for (int p = 0; p < 3; ++p) {
      if (p != a.plane) EXPECT_TRUE(in_a.mem[p] == (refused ? a_planes[p] : apart_a.mem[p])) << "a's plane " << p;
      if (p != b.plane) EXPECT_TRUE(in_b.mem[p] == (refused ? b_planes[p] : apart_b.mem[p])) << "b's plane " << p;
    }
  }
}

}  // namespace fen_test
