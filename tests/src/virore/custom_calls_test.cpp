// The face library's build of the imaging base and its face corrector make
// their object zero-fills, record copies and format-name comparisons through
// the library's own helpers: each helper is wrapped at link time
// (-Wl,--wrap) by a counter here, and every case must reach it.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "concurrent/locks/fen_lock.h"
#include "fen_custom.h"
#include "fen_env.h"
#include "fen_virore_grid.h"
#include "fen_virore_solver.h"
#include "fennic_rectiline_face_distortion.h"
#include "image/fen_image.h"

namespace {

enum Helper { kMemset, kMemcpy, kStrcmp, kHelpers };
int g_calls[kHelpers];

}  // namespace

extern "C" {
void *__real_fen_custom_memset(void *dst, fen_Int32 value, fen_Int32 len);
void *__real_fen_custom_memcpy(void *dst, const void *src, fen_Int32 len);
fen_Int32 __real_fen_custom_strcmp(const char *a, const char *b);
void *__wrap_fen_custom_memset(void *dst, fen_Int32 value, fen_Int32 len) {
  ++g_calls[kMemset];
  return __real_fen_custom_memset(dst, value, len);
}
void *__wrap_fen_custom_memcpy(void *dst, const void *src, fen_Int32 len) {
  ++g_calls[kMemcpy];
  return __real_fen_custom_memcpy(dst, src, len);
}
fen_Int32 __wrap_fen_custom_strcmp(const char *a, const char *b) {
  ++g_calls[kStrcmp];
  return __real_fen_custom_strcmp(a, b);
}
}

namespace {

TEST(CustomCalls, TheBaseAndTheFaceCorrectorCallTheHelpers) {
  std::vector<uint8_t> heap(1u << 22), other(1u << 16);
  fen_Env env, spare;
  ASSERT_EQ(fen_construct_Env(&env, heap.data(), (fen_Uint32)heap.size()), FEN_OK);
  ASSERT_EQ(fen_construct_Env(&spare, other.data(), (fen_Uint32)other.size()), FEN_OK);
  struct Case {
    const char *what;
    Helper helper;
    int at_least;
    std::function<void()> run;
  } cases[] = {
      {"image construction", kMemset, 1,
       [&] {
         fen_Image image;
         EXPECT_EQ(fen_construct_Image(&image, &env), FEN_OK);
         EXPECT_EQ(fen_destruct_Image(&image), FEN_OK);
       }},
      {"lock construction", kMemset, 1,
       [&] {
         fen_Lock lock;
         EXPECT_EQ(fen_construct_Lock(&lock, &env), FEN_OK);
         EXPECT_EQ(fen_destruct_Lock(&lock), FEN_OK);
       }},
      {"format-name lookup", kStrcmp, 1,
       [] { EXPECT_EQ(fen_Image_getImageFormat("YVU420_SEMIPLANAR"), FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR); }},
      {"environment swap", kMemcpy, 3, [&] { fen_swap_Env(&env, &spare), fen_swap_Env(&env, &spare); }},
      {"solver construction", kMemset, 1,
       [&] {
         fen_VIRoreSolver solver;
         EXPECT_EQ(fen_construct_VIRoreSolver(&solver, &env), FEN_OK);
         EXPECT_EQ(fen_destruct_VIRoreSolver(&solver), FEN_OK);
       }},
      {"mesh level construction", kMemset, 1,
       [&] {
         fen_VIRoreGrid level;
         EXPECT_EQ(fen_construct_VIRoreGrid(&level, &env), FEN_OK);
         EXPECT_EQ(fen_destruct_VIRoreGrid(&level), FEN_OK);
       }},
      {"camera-model coefficient records", kMemcpy, 5,
       [] {
         const double row0[3] = {800, 0, 320}, row1[3] = {0, 800, 240}, row2[3] = {0, 0, 1};
         const double dist[5] = {-0.1, 0.02, 0, 0, 0};
         double out[4];
         EXPECT_EQ(fennic_RectilineFace_convDistortionParam(out, row0, row1, row2, dist, 64, 48), FEN_OK);
       }},
  };
  for (const Case &c : cases) {
    for (int &n : g_calls) n = 0;
    c.run();
    EXPECT_GE(g_calls[c.helper], c.at_least) << c.what;
  }
  EXPECT_EQ(fen_destruct_Env(&spare), FEN_OK);
  EXPECT_EQ(fen_destruct_Env(&env), FEN_OK);
}

}  // namespace
