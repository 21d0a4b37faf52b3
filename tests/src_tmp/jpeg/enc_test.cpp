// The JPEG encoder end to end: the segments it writes (quantisation tables
// from the quality formula, the typical Huffman tables, sampling, DRI),
// its refusals, and on the host, files that libjpeg-turbo decodes without a
// warning whose coefficients equal the reference model's bit for bit, for
// every input format and MCU shape, with strips of clones and restart
// markers, and whose quality rises with the quality setting.
#include <gtest/gtest.h>

#include <setjmp.h>

#include <map>
#include <random>
#include <string>

#include "enc_model.h"
#include "jpeg/fen_jpeg_enc.h"
#include "jpeg/fen_stream_memory.h"

#if defined(FEN_TEST_WITH_LIBJPEG)
#include <jpeglib.h>
#endif

namespace {

using namespace fen_jpeg_test;

#if defined(FEN_TEST_WITH_LIBJPEG)
const char *const kFormats[] = {
    "UINT8",        "RGB565",        "RGB888",           "BGR888",           "RGBA8888",          "RBGA8888",
    "GRBA8888",     "GBRA8888",      "BRGA8888",         "BGRA8888",         "ARGB8888",          "ARBG8888",
    "AGRB8888",     "AGBR8888",      "ABRG8888",         "ABGR8888",         "YUV422_YUYV",       "YUV422_YVYU",
    "YUV422_UYVY",  "YUV422_VYUY",   "YUV422_YYUV",      "YUV422_YYVU",      "YUV422_UVYY",       "YUV422_VUYY",
    "YUV422_PLANAR", "YUV422_SEMIPLANAR", "YVU422_SEMIPLANAR", "YUV420_PLANAR", "YUV420_SEMIPLANAR",
    "YVU420_SEMIPLANAR", "YUV444_YUV"};
#endif

struct Shape {
  int w, h;
};
constexpr Shape kMcuShapes[] = {{8, 8}, {16, 8}, {8, 16}, {16, 16}};

// An encoder over a test arena that writes into memory.
struct Encoder {
  TestEnv env;
  fen_JpegEnc enc;
  std::vector<uint8_t> buf = std::vector<uint8_t>(1 << 20);
  fen_OStreamMemory out;
  Encoder() {
    EXPECT_EQ(fen_construct_JpegEnc(&enc, &env.env.heap), FEN_OK);
    EXPECT_EQ(fen_JpegEnc_init(&enc), FEN_OK);
    fen_construct_OStreamMemory(&out, &env.env);
    fen_OStreamMemory_setMemory(&out, buf.data(), buf.data() + buf.size());
  }
  ~Encoder() {
    EXPECT_EQ(fen_destruct_JpegEnc(&enc), FEN_OK);
    fen_destruct_OStreamMemory(&out);
  }
  std::vector<uint8_t> bytes() const { return {buf.begin(), buf.begin() + fen_OStreamMemory_tell(const_cast<fen_OStreamMemory *>(&out))}; }
  // MCU rows [first, end) of the picture from image.
  void rows(fen_JpegEnc *e, const Image &im, int first, int end) {
    for (int my = first; my < end; ++my)
      for (int mx = 0; mx < e->mcus_per_row; ++mx)
        ASSERT_EQ(fen_JpegEnc_writeMCU(e, &im.img, mx * e->mcu_width, my * e->mcu_height), FEN_OK);
  }
  // The whole picture: in one pass, or in strips of whole MCU rows, strip 0
  // by the encoder and the others by clones into their own streams, joined in
  // order with restart markers between them.
  std::vector<uint8_t> encode(const Image &im, Shape mcu, int components, int quality, int strips = 1) {
    fen_OStreamMemory_setMemory(&out, buf.data(), buf.data() + buf.size());  // the encoder is reused
    const int mcu_rows = (im.img.height - 1) / mcu.h + 1, per_row = (im.img.width - 1) / mcu.w + 1;
    const int strip_rows = (mcu_rows + strips - 1) / strips;
    const int restart = strips > 1 ? strip_rows * per_row : 0;
    EXPECT_EQ(fen_JpegEnc_begin(&enc, im.img.format, im.img.width, im.img.height, mcu.w, mcu.h, components, quality,
                                restart, 0),
              FEN_OK);
    EXPECT_EQ(fen_JpegEnc_header(&enc, &out.ops, nullptr), FEN_OK);
    rows(&enc, im, 0, std::min(strip_rows, mcu_rows));
    for (int s = 1; s * strip_rows < mcu_rows; ++s) {
      EXPECT_EQ(fen_JpegEnc_writeRST(&enc, s - 1), FEN_OK);
      std::vector<uint8_t> part(1 << 18);
      fen_OStreamMemory ps;
      fen_construct_OStreamMemory(&ps, &env.env);
      fen_OStreamMemory_setMemory(&ps, part.data(), part.data() + part.size());
      fen_JpegEnc clone{};
      EXPECT_EQ(fen_JpegEnc_makeJpegEncClone(&clone, &enc, &ps.ops), FEN_OK);
      for (fen_Int16 &p : clone.dc_pred) p = 0;  // as right after the header
      EXPECT_EQ(fen_JpegEnc_setMCUPosition(&clone, 0, s * strip_rows), FEN_OK);
      rows(&clone, im, s * strip_rows, std::min((s + 1) * strip_rows, mcu_rows));
      EXPECT_EQ(fen_JpegEnc_closeJpegEncClone(&clone), FEN_OK);
      fen_OStream_write(&out.ops, part.data(), fen_OStreamMemory_tell(&ps));
      fen_destruct_OStreamMemory(&ps);
    }
    EXPECT_EQ(fen_JpegEnc_end(&enc), FEN_OK);
    return bytes();
  }
};

// Segments of a JPEG file by marker (the first of each).
std::map<int, std::vector<uint8_t>> segments(const std::vector<uint8_t> &f) {
  std::map<int, std::vector<uint8_t>> out;
  size_t i = 2;
  while (i + 4 <= f.size() && f[i] == 0xFF) {
    const int marker = f[i + 1], len = f[i + 2] << 8 | f[i + 3];
    if (marker == 0xD8) {  // a second start (thumbnail): no length
      i += 2;
      continue;
    }
    if (i + 2 + size_t(len) > f.size()) break;
    if (out.count(marker) == 0) out[marker].assign(f.begin() + long(i) + 4, f.begin() + long(i) + 2 + len);
    if (marker == 0xDA) break;
    i += 2 + size_t(len);
  }
  return out;
}

void noise(Image &im, uint32_t seed) {
  std::mt19937 rng(seed);
  im.random(rng);
}

TEST(JpegEnc, SegmentsFollowTheSettings) {
  const int kQualities[] = {-5, 0, 1, 50, 100, 128, 200, 256, 300};
  Encoder e;
  for (int quality : kQualities)
    for (int components : {1, 3})
      for (const Shape &mcu : kMcuShapes) {
        Image im(100, 75, "RGB888", true);
  noise(im, 1);
        const std::vector<uint8_t> f = e.encode(im, mcu, components, quality);
        auto seg = segments(f);
        const int tables = components == 3 ? 2 : 1;
        ASSERT_EQ(seg[0xDB].size(), size_t(65 * tables));
        for (int t = 0; t < tables; ++t) {
          EXPECT_EQ(seg[0xDB][size_t(65 * t)], t);
          for (int k = 0; k < 64; ++k)
            ASSERT_EQ(seg[0xDB][size_t(65 * t + 1 + k)], modelQuant(t, modelZigzag(k), quality))
                << "quality " << quality << " table " << t << " zigzag " << k;
        }
        // The typical tables of T.81 Annex K: code-length counts and symbols.
        static const uint8_t kBits[4][16] = {{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
                                             {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d},
                                             {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
                                             {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77}};
        const std::vector<uint8_t> &dht = seg[0xC4];
        size_t at = 0;
        for (int t = 0; t < 2 * tables; ++t) {
          ASSERT_LT(at + 17, dht.size());
          EXPECT_EQ(dht[at], (t % 2) * 16 + t / 2);
          EXPECT_TRUE(std::equal(kBits[t], kBits[t] + 16, dht.begin() + long(at) + 1)) << "table " << t;
          const int n = t % 2 ? 162 : 12;
          if (t % 2 == 0)
            for (int s = 0; s < 12; ++s) EXPECT_EQ(dht[at + 17 + size_t(s)], s);
          else
            EXPECT_EQ(dht[at + 17], t == 1 ? 0x01 : 0x00);
          at += 17 + size_t(n);
        }
        EXPECT_EQ(at, dht.size());
        const std::vector<uint8_t> &sof = seg[0xC0];
        ASSERT_EQ(sof.size(), size_t(6 + 3 * components));
        EXPECT_EQ(sof[1] << 8 | sof[2], 75);
        EXPECT_EQ(sof[3] << 8 | sof[4], 100);
        // One component is one non-interleaved scan: 1 x 1.
        EXPECT_EQ(sof[7], components == 1 ? 0x11 : (mcu.w / 8) << 4 | mcu.h / 8);
        for (int c = 1; c < components; ++c) EXPECT_EQ(sof[size_t(7 + 3 * c)], 0x11);
        EXPECT_EQ(seg[0xDA].size(), size_t(4 + 2 * components));
        EXPECT_EQ(seg.count(0xDD), 0u);
        EXPECT_EQ(e.enc.mcus_per_row, (100 - 1) / mcu.w + 1);
        EXPECT_EQ(e.enc.mcu_rows, (75 - 1) / mcu.h + 1);
      }
  // Named points of the quality scale.
  EXPECT_EQ(modelQuant(0, 0, 100), 20);
  EXPECT_EQ(modelQuant(0, 0, 200), 7);
}

TEST(JpegEnc, RestartMarkersAndDri) {
  Encoder e;
  Image im(64, 80, "YUV420_SEMIPLANAR", true);
  noise(im, 2);
  const std::vector<uint8_t> f = e.encode(im, {16, 16}, 3, 90, 3);
  auto seg = segments(f);
  ASSERT_EQ(seg[0xDD].size(), 2u);
  EXPECT_EQ(seg[0xDD][0] << 8 | seg[0xDD][1], 2 * 4);  // two MCU rows of four
  std::vector<int> markers;
  for (size_t i = 0; i + 1 < f.size(); ++i)
    if (f[i] == 0xFF && f[i + 1] >= 0xD0 && f[i + 1] <= 0xD7) markers.push_back(f[i + 1]);
  EXPECT_EQ(markers, (std::vector<int>{0xD0, 0xD1}));
  EXPECT_EQ(f[f.size() - 2], 0xFF);
  EXPECT_EQ(f.back(), 0xD9);
  // A grey picture with a 16-pixel MCU counts blocks: two MCU rows are four
  // block rows of eight blocks.
  Encoder g;
  Image grey(60, 80, "UINT8", true);
  noise(grey, 3);
  auto gseg = segments(g.encode(grey, {16, 16}, 1, 90, 3));
  EXPECT_EQ(gseg[0xDD][0] << 8 | gseg[0xDD][1], 4 * 8);
  // writeRST wraps at eight and clears the predictors.
  Encoder r;
  Image small(8, 8, "RGB888", true);
  noise(small, 4);
  ASSERT_EQ(fen_JpegEnc_begin(&r.enc, small.img.format, 8, 8, 8, 8, 3, 90, 0, 0), FEN_OK);
  ASSERT_EQ(fen_JpegEnc_header(&r.enc, &r.out.ops, nullptr), FEN_OK);
  ASSERT_EQ(fen_JpegEnc_writeMCU(&r.enc, &small.img, 0, 0), FEN_OK);
  ASSERT_EQ(fen_JpegEnc_writeRST(&r.enc, 9), FEN_OK);
  const std::vector<uint8_t> rb = r.bytes();
  EXPECT_EQ(rb[rb.size() - 2], 0xFF);
  EXPECT_EQ(rb.back(), 0xD1);
  EXPECT_EQ(r.enc.dc_pred[0] | r.enc.dc_pred[1] | r.enc.dc_pred[2], 0);
  // After the last MCU nothing more is coded; end is final.
  EXPECT_EQ(fen_JpegEnc_writeMCU(&r.enc, &small.img, 0, 0), FEN_ERROR_STATE);
  ASSERT_EQ(fen_JpegEnc_end(&r.enc), FEN_OK);
  const fen_Int32 size = fen_JpegEnc_getWriteSize(&r.enc);
  EXPECT_EQ(size_t(size), r.bytes().size());
  EXPECT_EQ(fen_JpegEnc_end(&r.enc), FEN_OK);
  EXPECT_EQ(fen_JpegEnc_getWriteSize(&r.enc), size);
}

TEST(JpegEnc, RefusesWhatItCannotEncode) {
  Encoder e;
  const fen_Int32 rgb = Fmt("RGB888");
  struct Case {
    const char *what;
    fen_Int32 format, w, h, mw, mh, comps, restart, apps;
    fen_Result want;
  } kCases[] = {
      {"zero width", rgb, 0, 8, 8, 8, 3, 0, 0, FEN_ERROR_PARAM},
      {"too tall", rgb, 8, 65536, 8, 8, 3, 0, 0, FEN_ERROR_PARAM},
      {"MCU 24 wide", rgb, 8, 8, 24, 8, 3, 0, 0, FEN_ERROR_PARAM},
      {"two components", rgb, 8, 8, 8, 8, 2, 0, 0, FEN_ERROR_PARAM},
      {"negative restart", rgb, 8, 8, 8, 8, 3, -1, 0, FEN_ERROR_PARAM},
      {"restart beyond 16 bits", rgb, 8, 8, 8, 8, 3, 65536, 0, FEN_ERROR_PARAM},
      {"negative segment count", rgb, 8, 8, 8, 8, 3, 0, -1, FEN_ERROR_PARAM},
      {"grey 16 MCU restart in a row", Fmt("UINT8"), 40, 40, 16, 16, 1, 1, 0, FEN_ERROR_PARAM},
      {"float input", Fmt("FLOAT"), 8, 8, 8, 8, 3, 0, 0, FEN_ERROR_UNSUPPORTED},
      {"YUV444 planar input", Fmt("YUV444_PLANAR"), 8, 8, 8, 8, 3, 0, 0, FEN_ERROR_UNSUPPORTED},
  };
  for (const Case &c : kCases)
    EXPECT_EQ(fen_JpegEnc_begin(&e.enc, c.format, c.w, c.h, c.mw, c.mh, c.comps, 90, c.restart, c.apps), c.want)
        << c.what;
  EXPECT_EQ(e.enc.input, nullptr) << "a refused begin leaves the encoder as it was";
  EXPECT_EQ(fen_JpegEnc_header(&e.enc, &e.out.ops, nullptr), FEN_ERROR_STATE);

  Image im(20, 20, "RGB888", true);
  noise(im, 5);
  ASSERT_EQ(fen_JpegEnc_begin(&e.enc, rgb, 20, 20, 16, 16, 3, 90, 0, 0), FEN_OK);
  EXPECT_EQ(fen_JpegEnc_writeMCU(&e.enc, &im.img, 0, 0), FEN_ERROR_STATE) << "before the header";
  ASSERT_EQ(fen_JpegEnc_header(&e.enc, &e.out.ops, nullptr), FEN_OK);
  Image other(20, 20, "BGR888", true);
  noise(other, 5);
  EXPECT_EQ(fen_JpegEnc_writeMCU(&e.enc, &other.img, 0, 0), FEN_ERROR_PARAM) << "another format";
  EXPECT_EQ(fen_JpegEnc_writeMCU(&e.enc, &im.img, -16, 0), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_JpegEnc_writeMCU(&e.enc, nullptr, 0, 0), FEN_ERROR_PARAM);
  EXPECT_EQ(e.enc.mcu_x, 0);
  fen_Image bare = im.img;
  bare.p_dat = nullptr;
  EXPECT_EQ(fen_JpegEnc_writeMCU(&e.enc, &bare, 0, 0), FEN_ERROR_PARAM) << "no planes";
  EXPECT_EQ(e.enc.mcu_x, 0);
  // Coefficient input: INT32 images whose width is a multiple of 64, every
  // block inside.
  std::vector<fen_Int32> coef(3 * 64 * 4, 0);
  fen_Image planes[3];
  for (int c = 0; c < 3; ++c) {
    planes[c] = fen_Image{};
    planes[c].format = Fmt("INT32"), planes[c].width = 128, planes[c].height = 2;
    planes[c].pitch = 512, planes[c].p_dat = coef.data() + 256 * c;
  }
  EXPECT_EQ(fen_JpegEnc_writeMCUDCTCoeff(&e.enc, planes, 0, 0), FEN_OK);
  EXPECT_EQ(fen_JpegEnc_writeMCUDCTCoeff(&e.enc, planes, 1, 0), FEN_ERROR_PARAM) << "block past the width";
  planes[1].width = 100;
  EXPECT_EQ(fen_JpegEnc_writeMCUDCTCoeff(&e.enc, planes, 0, 0), FEN_ERROR_PARAM) << "width not a multiple of 64";
  EXPECT_EQ(e.enc.mcu_x, 1);
}

// An application-segment provider in the arena's callback table.
struct Provider {
  std::vector<std::vector<uint8_t>> segs;
  int bad_len = -2;  // index whose length is reported as 70000
  static fen_Int32 provide(void *ctx, void *buffer, fen_Int32 *length, fen_Int32 index) {
    Provider *p = static_cast<Provider *>(ctx);
    EXPECT_EQ(*length, 65537);
    const std::vector<uint8_t> &s = p->segs[size_t(index)];
    memcpy(buffer, s.data(), s.size());
    *length = index == p->bad_len ? 70000 : fen_Int32(s.size());
    return 0;
  }
};

TEST(JpegEnc, ApplicationSegmentsFromTheProvider) {
  Provider p;
  p.segs = {{0xFF, 0xE2, 0x00, 0x05, 'a', 'b', 'c'}, {0xFF, 0xEF, 0x00, 0x04, 1, 2}, {0xFF, 0xE3, 0, 9, 1}};
  const fen_Int32 rgb = Fmt("RGB888");
  for (int mode = 0; mode < 3; ++mode) {
    Encoder e;
    if (mode > 0) e.env.env.callbacks.context = &p, e.env.env.callbacks.provideAppSegment = Provider::provide;
    p.bad_len = mode == 2 ? 0 : -2;
    ASSERT_EQ(fen_JpegEnc_begin(&e.enc, rgb, 8, 8, 8, 8, 3, 90, 0, mode == 1 ? 2 : 3), FEN_OK);
    const fen_Result r = fen_JpegEnc_header(&e.enc, &e.out.ops, nullptr);
    const std::vector<uint8_t> f = e.bytes();
    const auto seg = segments(f);
    EXPECT_EQ(seg.count(0xDB), 1u) << "the rest of the header is written";
    EXPECT_EQ(seg.count(0xDA), 1u);
    if (mode == 0) {
      EXPECT_EQ(r, FEN_ERROR_STATE) << "no provider";
    } else if (mode == 1) {
      EXPECT_EQ(r, FEN_OK);
      EXPECT_EQ(e.enc.app_bytes, 7 + 6);
      EXPECT_TRUE(std::equal(p.segs[0].begin(), p.segs[0].end(), f.begin() + 2));
      EXPECT_TRUE(std::equal(p.segs[1].begin(), p.segs[1].end(), f.begin() + 9));
    } else {
      // An impossible length and a segment whose length field disagrees are
      // refused and not written.
      EXPECT_EQ(r, FEN_ERROR_PARAM);
      EXPECT_EQ(e.enc.app_bytes, 6);
      EXPECT_EQ(seg.count(0xE2) + seg.count(0xE3), 0u);
      EXPECT_EQ(seg.count(0xEF), 1u);
    }
  }
}

TEST(JpegEnc, ThumbnailHeaders) {
  for (int second = 0; second < 2; ++second) {
    Encoder e;
    ASSERT_EQ(fen_JpegEnc_begin(&e.enc, Fmt("RGB888"), 16, 16, 8, 8, 3, 90, 5, 1), FEN_OK);
    ASSERT_EQ((second ? fen_JpegEnc_headerWithThumb2 : fen_JpegEnc_headerWithThumb)(&e.enc, &e.out.ops, nullptr),
              FEN_OK);
    const std::vector<uint8_t> f = e.bytes();
    const std::vector<uint8_t> start = second ? std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xDB}
                                              : std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xD8, 0xFF, 0xDB};
    EXPECT_TRUE(std::equal(start.begin(), start.end(), f.begin()));
    EXPECT_EQ(segments(f).count(0xDD), 0u) << "no DRI in a thumbnail";
    EXPECT_EQ(e.enc.header_done, 1);
  }
  // With EXIF: the APP1 segment follows the first SOI, or opens the output
  // of headerWithThumb2.
  for (int second = 0; second < 2; ++second) {
    Encoder e;
    fen_Exif zeroth;
    ASSERT_EQ(fen_construct_Exif(&zeroth, &e.env.env.heap), FEN_OK);
    ASSERT_EQ(fen_Exif_init(&zeroth, 0, 4), FEN_OK);
    e.enc.exif[0] = &zeroth;
    ASSERT_EQ(fen_JpegEnc_begin(&e.enc, Fmt("RGB888"), 16, 16, 8, 8, 3, 90, 0, 0), FEN_OK);
    ASSERT_EQ((second ? fen_JpegEnc_headerWithThumb2 : fen_JpegEnc_headerWithThumb)(&e.enc, &e.out.ops, nullptr),
              FEN_OK);
    const std::vector<uint8_t> f = e.bytes();
    const size_t app1 = second ? 0 : 2;
    EXPECT_EQ(f[app1], 0xFF);
    EXPECT_EQ(f[app1 + 1], 0xE1);
    const size_t after = app1 + 2 + size_t(f[app1 + 2] << 8 | f[app1 + 3]);
    EXPECT_EQ(f[after], 0xFF);
    EXPECT_EQ(f[after + 1], 0xD8) << "the thumbnail's own start behind the EXIF segment";
    e.enc.exif[0] = nullptr;
    fen_destruct_Exif(&zeroth);
  }
}

#if defined(FEN_TEST_WITH_LIBJPEG)

// libjpeg-turbo with its warnings counted and its errors caught.
struct Peer {
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = {};
  Peer(const std::vector<uint8_t> &f) {
    d.err = jpeg_std_error(&err);
    err.error_exit = [](j_common_ptr c) {
      Peer *p = reinterpret_cast<Peer *>(c->client_data);
      (*c->err->format_message)(c, p->message);
      longjmp(p->jump, 1);
    };
    err.output_message = [](j_common_ptr) {};
    d.client_data = this;
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, const_cast<unsigned char *>(f.data()), (unsigned long)f.size());
  }
  ~Peer() { jpeg_destroy_decompress(&d); }
};

// Decodes to components (no fancy upsampling); empty on an error or warning.
std::vector<uint8_t> decode(const std::vector<uint8_t> &f, J_COLOR_SPACE space, std::string *why) {
  Peer p(f);
  std::vector<uint8_t> out;
  if (setjmp(p.jump)) {
    *why = p.message;
    return {};
  }
  jpeg_read_header(&p.d, TRUE);
  p.d.out_color_space = space;
  p.d.do_fancy_upsampling = FALSE;
  jpeg_start_decompress(&p.d);
  const size_t stride = size_t(p.d.output_width) * size_t(p.d.output_components);
  out.resize(stride * p.d.output_height);
  while (p.d.output_scanline < p.d.output_height) {
    JSAMPROW row = out.data() + stride * p.d.output_scanline;
    jpeg_read_scanlines(&p.d, &row, 1);
  }
  jpeg_finish_decompress(&p.d);
  if (p.err.num_warnings != 0) {
    *why = "warnings: " + std::to_string(p.err.num_warnings);
    return {};
  }
  return out;
}

// Compares every coefficient of every block that holds picture pixels with
// the model's; reports the first difference.
void expectModelCoefficients(const std::vector<uint8_t> &f, const Image &im, Shape mcu, int components, int quality,
                             const std::string &what) {
  Peer p(f);
  if (setjmp(p.jump)) {
    ADD_FAILURE() << what << ": " << p.message;
    return;
  }
  jpeg_read_header(&p.d, TRUE);
  ASSERT_EQ(p.d.num_components, components) << what;
  jvirt_barray_ptr *arrays = jpeg_read_coefficients(&p.d);
  const ModelPlanes m = modelPlanes(im, mcu.w, mcu.h);
  for (int c = 0; c < components; ++c) {
    const jpeg_component_info &ci = p.d.comp_info[c];
    const std::array<int32_t, 64> recip = modelRecip(c == 0 ? 0 : 1, quality);
    for (JDIMENSION by = 0; by < ci.height_in_blocks; ++by) {
      JBLOCKARRAY row = (*p.d.mem->access_virt_barray)((j_common_ptr)&p.d, arrays[c], by, 1, FALSE);
      for (JDIMENSION bx = 0; bx < ci.width_in_blocks; ++bx) {
        const std::array<uint8_t, 64> samples = m.block(c, int(bx), int(by));
        const std::array<int16_t, 64> want = modelCoefficients(samples.data(), recip);
        for (int n = 0; n < 64; ++n)
          if (row[0][bx][n] != want[size_t(n)]) {
            ADD_FAILURE() << what << ": component " << c << " block (" << bx << ", " << by << ") (v, u) = ("
                          << n / 8 << ", " << n % 8 << ") is " << row[0][bx][n] << ", want " << want[size_t(n)];
            return;
          }
      }
    }
  }
  EXPECT_EQ(p.err.num_warnings, 0) << what;
  jpeg_finish_decompress(&p.d);
}

TEST(JpegEncPeer, EveryFormatAndMcuShapeCodesTheModelsCoefficients) {
  const Shape kSizes[] = {{37, 21}, {5, 3}, {17, 40}};
  uint32_t seed = 10;
  Encoder e;
  for (const char *format : kFormats)
    for (const Shape &mcu : kMcuShapes)
      for (const Shape &size : kSizes)
        for (int components : {1, 3}) {
          if (components == 1 && std::string(format) != "UINT8" && std::string(format) != "RGB888" &&
              std::string(format) != "YUV420_SEMIPLANAR")
            continue;
          Image im(size.w, size.h, format, true);
  noise(im, ++seed);
          const int quality = seed % 2 ? 90 : 256;
          const std::vector<uint8_t> f = e.encode(im, mcu, components, quality);
          expectModelCoefficients(f, im, mcu, components, quality,
                                  std::string(format) + " MCU " + std::to_string(mcu.w) + "x" +
                                      std::to_string(mcu.h) + " " + std::to_string(size.w) + "x" +
                                      std::to_string(size.h) + " components " + std::to_string(components));
        }
}

TEST(JpegEncPeer, StripsOfClonesDecodeLikeOnePass) {
  const char *const kCases[] = {"RGB888", "YUV420_PLANAR", "UINT8"};
  for (const char *format : kCases)
    for (const Shape &mcu : kMcuShapes)
      for (int components : {1, 3}) {
        Image im(45, 83, format, true);
  noise(im, 77);
        Encoder one, split;
        const std::vector<uint8_t> a = one.encode(im, mcu, components, 85);
        const std::vector<uint8_t> b = split.encode(im, mcu, components, 85, 4);
        const std::string what = std::string(format) + " MCU " + std::to_string(mcu.w) + "x" + std::to_string(mcu.h) +
                                 " components " + std::to_string(components);
        std::string why;
        const std::vector<uint8_t> da = decode(a, components == 1 ? JCS_GRAYSCALE : JCS_YCbCr, &why);
        const std::vector<uint8_t> db = decode(b, components == 1 ? JCS_GRAYSCALE : JCS_YCbCr, &why);
        ASSERT_FALSE(db.empty()) << what << ": " << why;
        EXPECT_EQ(da, db) << what;
        expectModelCoefficients(b, im, mcu, components, 85, what + " in strips");
      }
}

// PSNR of the decoded RGB against the source picture.
double psnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return se == 0 ? 99 : 10 * log10(255.0 * 255.0 * double(a.size()) / se);
}

TEST(JpegEncPeer, QualityRaisesThePsnrOfASmoothPicture) {
  const int w = 96, h = 72;
  for (const Shape &mcu : kMcuShapes) {
    Image im(w, h, "RGB888", true);
    std::vector<uint8_t> src;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t *p = im.row(0, y) + 3 * x;
        p[0] = uint8_t(128 + 100 * sin(x / 9.0)), p[1] = uint8_t(2 * y + x / 2), p[2] = uint8_t(200 - x - y / 3);
        src.insert(src.end(), p, p + 3);
      }
    double last = 0;
    for (int quality : {8, 32, 96, 160, 256}) {
      Encoder e;
      std::string why;
      const std::vector<uint8_t> d = decode(e.encode(im, mcu, 3, quality), JCS_RGB, &why);
      ASSERT_EQ(d.size(), src.size()) << why;
      const double q = psnr(d, src);
      EXPECT_GT(q, last) << "quality " << quality << " MCU " << mcu.w << "x" << mcu.h;
      if (quality >= 96) EXPECT_GT(q, 30.0) << quality;
      last = q;
    }
  }
}

#endif  // FEN_TEST_WITH_LIBJPEG

}  // namespace
