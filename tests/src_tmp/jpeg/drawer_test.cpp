// The JPEG drawer over files made by libjpeg-turbo: the decoder's map mode
// (5: MCU by MCU from a recorded JPEG map) draws the same pixels as whole
// MCU rows (mode 1), scaled, offset, clipped and turned; a picture of a
// multi-picture pair is drawn shifted; the re-encode begin keeps the pair
// mode.
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <vector>

#include "io_fixtures.h"
#include "jpeg_edit_fixtures.h"
#include "jpeg/fen_jpeg_drawer.h"
#include "jpeg/fen_stream_memory.h"
#ifdef FEN_TEST_WITH_LIBJPEG
#include "libjpeg_fixtures.h"
#endif

namespace {

#ifdef FEN_TEST_WITH_LIBJPEG

using namespace fen_jpeg_test;
using Bytes = std::vector<uint8_t>;

Bytes photo(int w, int h, int h0, int v0, int restart_rows, bool progressive) {
  std::vector<uint8_t> px(size_t(w) * h * 3);
  std::mt19937 rng(17);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) px[(size_t(y) * w + x) * 3 + c] = uint8_t((x * (3 + c) + y * 2 + rng() % 24) & 0xFF);
  return fen_jpeg_test::encodeJpeg(px.data(), w, h, 3, [&](jpeg_compress_struct *c) {
    jpeg_set_quality(c, 90, TRUE);
    c->comp_info[0].h_samp_factor = h0, c->comp_info[0].v_samp_factor = v0;
    c->restart_in_rows = restart_rows;
    if (progressive) jpeg_simple_progression(c);
  });
}

// One decoder over a file, in mode 1 or, with a map recorded by a first
// pass of its own, in mode 5 (groups of `group` times the scan count MCUs).
struct Source {
  Source(const Bytes &file, bool use_map, int group = 3) : data(file) {
    fen_construct_JpegDec(&dec, &env.env.heap);
    EXPECT_EQ(fen_JpegDec_init(&dec, 16, 16), FEN_OK);
    fen_construct_JpegMap(&map, &env.env.heap);
    fen_construct_IStreamMemory(&mem, &env.env);
    fen_IStreamMemory_setMemory(&mem, data.data(), data.data() + data.size());
    if (use_map) {
      EXPECT_EQ(fen_JpegDec_header(&dec, &mem.ops), FEN_OK);
      EXPECT_EQ(fen_JpegDec_setMode(&dec, FEN_JPEG_DEC_MODE_PIXELS | FEN_JPEG_DEC_MODE_RECORD_MAP, &map, group), FEN_OK);
      fen_IStreamMemory_seek(&mem, 0);
      EXPECT_EQ(fen_JpegDec_header(&dec, &mem.ops), FEN_OK);
      EXPECT_EQ(fen_JpegDec_moveToScanHead(&dec), FEN_OK);
      EXPECT_EQ(fen_JpegDec_begin(&dec, FEN_IMAGE_FORMAT_NONE, 0, 0), FEN_OK);
      EXPECT_EQ(fen_JpegDec_read(&dec, nullptr, 0, 0), FEN_OK);
      EXPECT_EQ(fen_JpegDec_setMode(&dec, FEN_JPEG_DEC_MODE_PIXELS | FEN_JPEG_DEC_MODE_USE_MAP, &map, group), FEN_OK);
      fen_IStreamMemory_seek(&mem, 0);
    }
    EXPECT_EQ(fen_JpegDec_header(&dec, &mem.ops), FEN_OK);
    EXPECT_EQ(fen_JpegDec_moveToScanHead(&dec), FEN_OK);
  }
  ~Source() {
    fen_JpegDec_end(&dec);
    fen_destruct_JpegDec(&dec);
    fen_destruct_JpegMap(&map);
  }
  IoEnv env{8u << 20};
  Bytes data;
  fen_JpegDec dec;
  fen_JpegMap map;
  fen_IStreamMemory mem;
};

struct View {
  int out_w, out_h;
  fen_Int32 scale_x, scale_y;  // Q15
  fen_Int64 off_x, off_y;      // Q15
  fen_RectInt32 clip;
  int rotation;
  int exp_algo;
};

// The drawer's RGB888 output of a view; pair < 3 draws picture 1 or 2 of a
// pair with the given shifts.
// *end_col: the drawer's end MCU column.
Bytes draw(fen_JpegDec *dec, const View &v, int pair = 3, fen_Int32 shift1 = 0, fen_Int32 shift2 = 0,
           fen_Int32 *end_col = nullptr) {
  IoEnv env(4u << 20);
  fen_JpegDrawer d;
  EXPECT_EQ(fen_construct_JpegDrawer(&d, &env.env), FEN_OK);
  Bytes out(size_t(v.out_w) * v.out_h * 3, 0x5A);
  fen_Image image;
  memset(&image, 0, sizeof image);
  image.width = v.out_w, image.height = v.out_h, image.format = FEN_IMAGE_FORMAT_RGB888, image.borrowed = 1;
  image.p_dat = out.data(), image.pitch = v.out_w * 3;
  d.rotation = v.rotation;
  d.shift1 = shift1, d.shift2 = shift2;
  EXPECT_EQ(fen_JpegDrawer_init(&d, FEN_IMAGE_FORMAT_RGB888, dec->width, 0), FEN_OK);
  EXPECT_EQ(fen_JpegDrawer_setExpAlgo(&d, v.exp_algo), FEN_OK);
  const fen_RectInt32 all = {0, 0, v.out_w, v.out_h};
  EXPECT_EQ(fen_JpegDrawer_setOutputSize(&d, v.out_w, v.out_h, &all), FEN_OK);
  const fen_Result r = pair == 3 ? fen_JpegDrawer_begin(&d, v.out_w, v.out_h, dec, v.scale_x, v.scale_y, v.off_x,
                                                        v.off_y, &v.clip)
                                 : fen_JpegDrawer_begin_mpf(&d, v.out_w, v.out_h, dec, v.scale_x, v.scale_y, v.off_x,
                                                            v.off_y, &v.clip, pair);
  EXPECT_EQ(r, FEN_OK);
  EXPECT_EQ(d.mpf_mode, pair);
  for (int guard = 0; d.progress < 0x8000 && guard < 100000; ++guard) EXPECT_EQ(fen_JpegDrawer_run(&d, &image), FEN_OK);
  EXPECT_EQ(d.progress, 0x8000);
  if (end_col != nullptr) *end_col = d.mcu_col1;
  fen_JpegDrawer_end(&d);
  fen_destruct_JpegDrawer(&d);
  return out;
}

TEST(JpegDrawer, MapModeDrawsTheSamePixelsAsWholeRows) {
  struct FileCase {
    const char *what;
    Bytes file;
  };
  const FileCase files[] = {
      {"4:2:0", photo(93, 70, 2, 2, 0, false)},
      {"4:2:2 restarts", photo(80, 61, 2, 1, 1, false)},
      {"4:2:0 progressive", photo(75, 66, 2, 2, 0, true)},
  };
  const View views[] = {
      {93, 70, 0x8000, 0x8000, 0, 0, {0, 0, 93, 70}, 0, 0},                        // whole, 1:1
      {40, 30, 0x3000, 0x3000, 4 << 15, 2 << 15, {0, 0, 40, 30}, 0, 1},           // reduced, bilinear
      {60, 50, 0x8000, 0x8000, -(20 << 15), -(20 << 15), {5, 3, 50, 44}, 0, 0},   // a window inside the picture
      {50, 64, 0x6000, 0x6000, 0, 0, {0, 0, 50, 64}, 1, 1},                        // turned
      {30, 30, 0x2000, 0x2800, 0, 0, {0, 0, 30, 30}, 2, 0},                        // two scales
  };
  for (const FileCase &f : files)
    for (const View &v : views) {
      Source rows(f.file, false), mapped(f.file, true);
      ASSERT_EQ(mapped.dec.mode, FEN_JPEG_DEC_MODE_PIXELS | FEN_JPEG_DEC_MODE_USE_MAP);
      fen_Int32 end_col = 0;
      const Bytes a = draw(&rows.dec, v), b = draw(&mapped.dec, v, 3, 0, 0, &end_col);
      EXPECT_EQ(a, b) << f.what << ", view " << (&v - views);
      // Whole rows end at column 0 of the next row; the map mode decodes
      // the window's columns only.
      EXPECT_EQ(rows.dec.mcu_x, 0);
      if (end_col < mapped.dec.mcus_x) EXPECT_EQ(mapped.dec.mcu_x, end_col) << f.what << ", view " << (&v - views);
      size_t drawn = 0;
      for (uint8_t p : a) drawn += p != 0x5A;
      EXPECT_GT(drawn, a.size() / 4) << f.what << ", view " << (&v - views);
    }
}

// Progressive files of every kind a camera or an editor writes: the
// library's own progression, and scan scripts with a DC scan per component,
// spectral bands split unevenly, successive approximation down several
// levels, in odd sizes, with restart intervals; and sequential files of one
// scan per component.
const jpeg_scan_info kSeparateDc[] = {
    {1, {0}, 0, 0, 0, 1},  {1, {1}, 0, 0, 0, 1},  {1, {2}, 0, 0, 0, 1},  {1, {0}, 1, 5, 0, 2},
    {1, {2}, 1, 63, 0, 1}, {1, {1}, 1, 63, 0, 1}, {1, {0}, 6, 63, 0, 2}, {1, {0}, 1, 63, 2, 1},
    {1, {0}, 0, 0, 1, 0},  {2, {1, 2}, 0, 0, 1, 0}, {1, {2}, 1, 63, 1, 0}, {1, {1}, 1, 63, 1, 0},
    {1, {0}, 1, 63, 1, 0},
};
const jpeg_scan_info kPairedDc[] = {
    {2, {0, 2}, 0, 0, 0, 0}, {1, {1}, 0, 0, 0, 0}, {1, {0}, 1, 2, 0, 0},  {1, {1}, 1, 63, 0, 0},
    {1, {0}, 3, 40, 0, 0},   {1, {2}, 1, 63, 0, 0}, {1, {0}, 41, 63, 0, 0},
};
const jpeg_scan_info kDeepRefinement[] = {
    {3, {0, 1, 2}, 0, 0, 0, 3}, {1, {0}, 1, 9, 0, 3},  {3, {0, 1, 2}, 0, 0, 3, 2}, {1, {1}, 1, 63, 0, 2},
    {1, {0}, 10, 63, 0, 2},     {1, {0}, 1, 9, 3, 2},  {1, {2}, 1, 63, 0, 1},       {3, {0, 1, 2}, 0, 0, 2, 1},
    {1, {0}, 1, 63, 2, 1},      {1, {1}, 1, 63, 2, 1}, {3, {0, 1, 2}, 0, 0, 1, 0},  {1, {2}, 1, 63, 1, 0},
    {1, {1}, 1, 63, 1, 0},      {1, {0}, 1, 63, 1, 0},
};
const jpeg_scan_info kGreyRefinement[] = {
    {1, {0}, 0, 0, 0, 2}, {1, {0}, 1, 3, 0, 1}, {1, {0}, 0, 0, 2, 1},  {1, {0}, 4, 63, 0, 2},
    {1, {0}, 4, 63, 2, 1}, {1, {0}, 1, 3, 1, 0}, {1, {0}, 0, 0, 1, 0}, {1, {0}, 4, 63, 1, 0},
};

const jpeg_scan_info kSequentialPerComponent[] = {
    {1, {1}, 0, 63, 0, 0}, {1, {0}, 0, 63, 0, 0}, {1, {2}, 0, 63, 0, 0},
};

struct Script {
  const jpeg_scan_info *scans;  // NULL: jpeg_simple_progression
  int count;
};
template <size_t n>
constexpr Script script(const jpeg_scan_info (&s)[n]) {
  return {s, int(n)};
}

struct ProgressiveCase {
  int w, h, comps, h0, v0, quality;
  int restart_rows, restart_mcus;
  Script scans;
  int fill = 0;  // 0xFF fill bytes before every restart marker
};

Bytes progressive(const ProgressiveCase &c, uint32_t seed) {
  std::vector<uint8_t> px(size_t(c.w) * c.h * c.comps);
  std::mt19937 rng(seed);
  for (int y = 0; y < c.h; ++y)
    for (int x = 0; x < c.w; ++x)
      for (int k = 0; k < c.comps; ++k)
        px[(size_t(y) * c.w + x) * c.comps + k] = uint8_t((x * (5 + 2 * k) + y * (3 + k) + rng() % 40) & 0xFF);
  const Bytes file = encodeJpeg(px.data(), c.w, c.h, c.comps, [&](jpeg_compress_struct *j) {
    jpeg_set_quality(j, c.quality, TRUE);
    if (c.comps == 3) j->comp_info[0].h_samp_factor = c.h0, j->comp_info[0].v_samp_factor = c.v0;
    j->restart_in_rows = c.restart_rows;
    if (c.restart_mcus > 0) j->restart_interval = unsigned(c.restart_mcus);
    if (c.scans.scans == nullptr) {
      jpeg_simple_progression(j);
    } else {
      j->scan_info = c.scans.scans;
      j->num_scans = c.scans.count;
    }
  });
  return withFillBytes(file, c.fill);
}

// The views of a w x h picture: whole at every transform reduction, a
// window, free scales, clipped, turned and offset.
std::vector<View> viewsOf(int w, int h) {
  std::vector<View> v;
  auto side = [](int n, fen_Int32 s) { return int((fen_Int64(n) * s + 32767) >> 15); };
  for (fen_Int32 s : {0x8000, 0x4000, 0x2000, 0x1000, 0x6000, 0x2800}) {
    const int ow = side(w, s), oh = side(h, s);
    for (int rot = 0; rot < 4; ++rot) {
      const bool odd = (rot & 1) != 0;
      const int fw = odd ? oh : ow, fh = odd ? ow : oh;
      v.push_back({fw, fh, s, s, 0, 0, {0, 0, ow, oh}, rot, rot & 1});
    }
    // The lower right part of the picture, moved up and left.
    v.push_back({ow, oh, s, s, -fen_Int64(ow / 3) << 15, -fen_Int64(oh / 2) << 15, {ow / 5, oh / 7, ow, oh}, 0, 0});
  }
  v.push_back({side(w, 0x3000), side(h, 0x5000), 0x3000, 0x5000, 0, 0, {0, 0, side(w, 0x3000), side(h, 0x5000)}, 0, 1});
  return v;
}

// Map mode against whole rows over the corpus, every view, bit for bit.
TEST(JpegDrawer, MapModeEqualsWholeRowsOnFilesOfManyScans) {
  const ProgressiveCase cases[] = {
      {7, 5, 3, 2, 1, 5, 0, 0, {}},
      {23, 17, 3, 2, 2, 30, 0, 0, {}},
      {93, 77, 3, 1, 2, 75, 1, 0, {}},
      {121, 29, 3, 1, 1, 95, 0, 3, {}},
      {33, 19, 1, 1, 1, 50, 0, 0, {}},
      {7, 5, 3, 2, 1, 5, 0, 0, script(kSeparateDc)},
      {101, 75, 3, 2, 2, 20, 0, 0, script(kSeparateDc)},
      {130, 27, 3, 2, 1, 85, 2, 0, script(kSeparateDc)},
      {29, 83, 3, 1, 2, 60, 0, 5, script(kSeparateDc)},
      {99, 41, 3, 2, 2, 40, 0, 0, script(kPairedDc)},
      {57, 30, 3, 1, 1, 70, 1, 0, script(kPairedDc)},
      {77, 61, 3, 2, 2, 10, 0, 0, script(kDeepRefinement)},
      {86, 15, 3, 2, 1, 90, 0, 4, script(kDeepRefinement)},
      {44, 60, 3, 1, 2, 35, 1, 0, script(kDeepRefinement)},
      {71, 23, 1, 1, 1, 15, 0, 0, script(kGreyRefinement)},
      {19, 80, 1, 1, 1, 80, 0, 7, script(kGreyRefinement)},
      {83, 45, 3, 2, 2, 65, 0, 0, script(kSequentialPerComponent)},
      {66, 50, 3, 1, 2, 45, 0, 0, script(kSequentialPerComponent)},
      // One MCU row, 64 columns, a restart every two MCUs.
      {1023, 7, 3, 2, 2, 30, 0, 2, {}},
      {1023, 7, 3, 2, 2, 97, 0, 2, {}},
      // Runs of fill bytes before every restart marker.
      {90, 40, 3, 2, 1, 80, 1, 0, {}, 1},
      {61, 37, 3, 2, 1, 60, 0, 3, {}, 3},
      {48, 56, 3, 2, 2, 90, 1, 0, {}, 2},
  };
  uint32_t seed = 300;
  int differ = 0, views = 0;
  for (const ProgressiveCase &c : cases) {
    const Bytes file = progressive(c, seed++);
    for (const View &v : viewsOf(c.w, c.h)) {
      // Groups of one MCU per scan: most views start in a group's middle.
      Source rows(file, false), mapped(file, true, 1);
      ASSERT_EQ(mapped.dec.mode, FEN_JPEG_DEC_MODE_PIXELS | FEN_JPEG_DEC_MODE_USE_MAP);
      const Bytes a = draw(&rows.dec, v), b = draw(&mapped.dec, v);
      ++views;
      if (a != b) {
        ++differ;
        ADD_FAILURE() << c.w << "x" << c.h << " q" << c.quality << " script " << (c.scans.scans != nullptr)
                      << " view " << v.out_w << "x" << v.out_h << " scale " << v.scale_x << " rot " << v.rotation;
      }
      EXPECT_EQ(rows.dec.damaged, 0);
      EXPECT_EQ(mapped.dec.damaged, 0);
    }
  }
  EXPECT_EQ(differ, 0) << "of " << views << " views";
}

TEST(JpegDrawer, PairPicturesAreDrawnShifted) {
  const Bytes file = photo(64, 48, 2, 2, 0, false);
  const View v = {64, 48, 0x8000, 0x8000, 0, 0, {0, 0, 64, 48}, 0, 0};
  Source s0(file, false), s1(file, false), s2(file, false);
  const Bytes plain = draw(&s0.dec, v);
  const Bytes first = draw(&s1.dec, v, 1, 4, 0), second = draw(&s2.dec, v, 2, 0, -4);
  int bad = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      const size_t i = (size_t(y) * 64 + x) * 3;
      // The first picture moves right by its shift, its left columns stay
      // as they were; the second moves left, its right columns stay.
      bad += x < 4 ? memcmp(&first[i], "\x5A\x5A\x5A", 3) != 0 : memcmp(&first[i], &plain[i - 12], 3) != 0;
      bad += x >= 60 ? memcmp(&second[i], "\x5A\x5A\x5A", 3) != 0 : memcmp(&second[i], &plain[i + 12], 3) != 0;
    }
  EXPECT_EQ(bad, 0);
  // Beginning for a re-encode keeps the pair's mode; a plain begin ends it.
  IoEnv env(4u << 20);
  fen_JpegDrawer d;
  ASSERT_EQ(fen_construct_JpegDrawer(&d, &env.env), FEN_OK);
  ASSERT_EQ(fen_JpegDrawer_init(&d, FEN_IMAGE_FORMAT_RGB888, 64, 0), FEN_OK);
  Source s(file, false);
  EXPECT_EQ(fen_JpegDrawer_begin_mpf(&d, 64, 48, &s.dec, 0x8000, 0x8000, 0, 0, &v.clip, 3), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_JpegDrawer_begin_mpf(&d, 64, 48, &s.dec, 0x8000, 0x8000, 0, 0, &v.clip, 2), FEN_OK);
  EXPECT_EQ(fen_JpegDrawer_beginForReencode(&d, 64, 48, &s.dec, 0x8000, 0x8000, 0, 0, &v.clip), FEN_OK);
  EXPECT_EQ(d.mpf_mode, 2);
  EXPECT_EQ(fen_JpegDrawer_begin(&d, 64, 48, &s.dec, 0x8000, 0x8000, 0, 0, &v.clip), FEN_OK);
  EXPECT_EQ(d.mpf_mode, 3);
  fen_destruct_JpegDrawer(&d);
}

// A truncated file's rows past its data are flat; the drawer copies them
// instead of decoding them, to the same pixels the decoder writes.
TEST(JpegDrawer, FlatRowsOfATruncatedFileAreTheDecodersOwn) {
  const Bytes file = photo(96, 160, 2, 2, 0, false);
  const Bytes cut(file.begin(), file.begin() + long(file.size() / 3));
  Source direct(cut, false), drawn(cut, false);
  ASSERT_EQ(fen_JpegDec_begin(&direct.dec, FEN_IMAGE_FORMAT_RGB888, 0, 0), FEN_OK);
  Bytes expected(96 * 160 * 3, 0x5A);
  fen_Image image;
  memset(&image, 0, sizeof image);
  image.width = 96, image.height = 160, image.format = FEN_IMAGE_FORMAT_RGB888, image.borrowed = 1;
  image.p_dat = expected.data(), image.pitch = 96 * 3;
  ASSERT_EQ(fen_JpegDec_read(&direct.dec, &image, 0, 0), FEN_OK);
  EXPECT_EQ(fen_JpegDec_exhausted(&direct.dec), 1);
  const View v = {96, 160, 0x8000, 0x8000, 0, 0, {0, 0, 96, 160}, 0, 0};
  EXPECT_EQ(draw(&drawn.dec, v), expected);
  EXPECT_EQ(drawn.dec.damaged, 1);
}

#endif  // FEN_TEST_WITH_LIBJPEG

}  // namespace
