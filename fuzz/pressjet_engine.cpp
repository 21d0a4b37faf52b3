// The JPEG engine as a gallery or camera host drives it: a file from memory,
// one of three small seeds the engine itself wrote (colour with EXIF and a
// thumbnail, grey, 4:2:2 in four restart strips) with fuzzed bytes XOR-ed
// in, or the rest of the input as the whole file; then a decode with fuzzed
// output format and size, fit mode, rotation, target rectangle, expansion,
// dither, sharpness and saturation, through the EXIF and segment getters.
// Output planes are sized exactly as the format lays them out, so a write
// beyond them is an overrun. Every result code is fine; a crash, an overrun,
// a leak or an error status outside its two bits is not.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "fuzz_values.h"
#include "image/fen_if.h"
#include "interface/fennic_pressjet.h"

namespace {

using fuzz_values::expect;
using fuzz_values::wildInt;

void *createCell(void *) { return calloc(1, sizeof(void *)); }
fen_Int32 freeCell(void *, void *p) {
  free(p);
  return 0;
}

fennic_PressjetCallbacks cellsOnly() {
  fennic_PressjetCallbacks cb = {};
  cb.create = createCell;
  cb.free = freeCell;
  return cb;
}

// A picture with edges and colour, so that every band carries coefficients.
std::vector<uint8_t> picture(int w, int h) {
  std::vector<uint8_t> p(size_t(w) * size_t(h) * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) p[(size_t(y) * w + x) * 3 + c] = uint8_t(((x / 5 + y / 3) & 1) * 160 + x * c + y);
  return p;
}

struct SeedSpec {
  int w, h, mcu_w, mcu_h, components;
  bool exif;
};

std::vector<uint8_t> encodeSeed(const SeedSpec &s) {
  std::vector<uint8_t> pixels = picture(s.w, s.h), out;
  const fen_Int32 function = s.exif ? FENNIC_PRESSJET_ENCODE_EXIF : FENNIC_PRESSJET_ENCODE;
  std::vector<uint8_t> buffer(fennic_Pressjet_getBufferSize("RGB888", s.w, s.h, s.w, s.h, function));
  const fennic_PressjetCallbacks cb = cellsOnly();
  fennic_Pressjet h = nullptr;
  if (fennic_Pressjet_initialize(&h, buffer.data(), fen_Uint32(buffer.size()), &cb) != FEN_OK) abort();
  fennic_ImageBuffer img = {s.w, s.h, {pixels.data(), nullptr, nullptr}};
  const fennic_JpegEncodeParam param = {s.mcu_w, s.mcu_h, s.components, 200};
  fen_Result r = fennic_Pressjet_setImageFormat(&h, "RGB888");
  r |= fennic_Pressjet_setEncodeParam(&h, &param);
  r |= fennic_Pressjet_setFunction(&h, function);
  r |= fennic_Pressjet_setInputImage(&h, &img);
  if (s.exif) {
    const fen_Uint16 orientation = 1;
    r |= fennic_Pressjet_setExifTagAscii(&h, 0, 271, "Fennic", 7);
    r |= fennic_Pressjet_setExifTagUint16(&h, 0, 274, &orientation, 1);
    r |= fennic_Pressjet_setExifTagAscii(&h, 1, 36867, "2026:12:19 10:00:00", 20);
    r |= fennic_Pressjet_setExifThumbnail(&h, 16, 12);
  }
  r |= fennic_Pressjet_setOutputData(&h, nullptr, 0);
  r |= fennic_Pressjet_start(&h);
  r |= fennic_Pressjet_process(&h) & ~FENNIC_PRESSJET_CONTINUE;
  fen_Int32 size = 0;
  r |= fennic_Pressjet_getOutputSize(&h, &size);
  out.resize(size_t(size > 0 ? size : 0));
  r |= fennic_Pressjet_getOutputData(&h, out.data());
  fennic_Pressjet_stop(&h);
  r |= fennic_Pressjet_finalize(&h);
  if (r != FEN_OK || out.empty()) abort();
  return out;
}

const std::vector<uint8_t> &seed(int k) {
  static const std::vector<uint8_t> seeds[3] = {
      encodeSeed({48, 32, 16, 16, 3, true}),
      encodeSeed({24, 16, 8, 8, 1, false}),
      encodeSeed({80, 72, 16, 8, 3, false}),
  };
  return seeds[k];
}

constexpr fen_Int32 kMaxWidth = 4096;

const char *const kFormats[] = {"RGB565",        "RGB888",           "BGR888",           "ARGB8888",
                                "BGRA8888",      "YUV422_YUYV",      "YUV422_UYVY",      "YUV422_PLANAR",
                                "YUV420_PLANAR", "YUV420_SEMIPLANAR", "YVU420_SEMIPLANAR", "YUV422_SEMIPLANAR",
                                "YUV444_YUV",    "UINT8",            "NV21"};

// Reads every tag of every IFD through the getters of its type.
void readExif(fennic_Pressjet *h, FuzzedDataProvider &in) {
  for (fen_Int32 ifd = -1; ifd <= 5; ++ifd) {
    fen_Int32 count = -1;
    if (fennic_Pressjet_getExifTagCount(h, ifd, &count) != FEN_OK) continue;
    expect(count >= 0 && count <= 4096);
    std::vector<fennic_ExifTagInfo> info(size_t(count) + 1);
    const fen_Int32 capacity = in.ConsumeIntegralInRange<fen_Int32>(0, count + 1);
    if (fennic_Pressjet_getExifTagsInfo(h, ifd, info.data(), capacity) != FEN_OK) continue;
    for (fen_Int32 i = 0; i < capacity && i < count; ++i) {
      const fen_Int32 tag = info[size_t(i)].tag;
      fen_Int32 n = 0;
#define FUZZ_GET_(suffix, type, code)                                                             \
  {                                                                                               \
    const type *data = nullptr;                                                                   \
    if (fennic_Pressjet_getExifTag##suffix(h, ifd, tag, &data, &n) == FEN_OK && n > 0) {         \
      volatile type sum = data[0];                                                                \
      sum = data[n - 1];                                                                          \
      (void)sum;                                                                                  \
    }                                                                                             \
  }
      FENNIC_PRESSJET_EXIF_TYPES(FUZZ_GET_)
#undef FUZZ_GET_
    }
  }
  fen_Int32 counts[16];
  if (fennic_Pressjet_getAppSegmentInfo(h, counts) == FEN_OK) {
    const fen_Int32 n = in.ConsumeIntegralInRange<fen_Int32>(0, 15);
    std::vector<uint8_t> seg(size_t(in.ConsumeIntegralInRange<int>(0, 300)));
    fen_Int32 size = fen_Int32(seg.size());
    fennic_Pressjet_getAppSegmentPartial(h, n, in.ConsumeIntegralInRange<fen_Int32>(-1, 2), seg.data(), &size,
                                         wildInt(in, 0, 64));
    expect(size >= 0 && size <= fen_Int32(seg.size()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int source = in.ConsumeIntegralInRange<int>(0, 3);
  std::vector<uint8_t> file;
  if (source < 3) {
    file = seed(source);
    const int edits = in.ConsumeIntegralInRange<int>(0, 8);
    for (int i = 0; i < edits; ++i) {
      const size_t at = in.ConsumeIntegralInRange<size_t>(0, file.size() - 1);
      file[at] ^= in.ConsumeIntegral<uint8_t>();
    }
    if (in.ConsumeBool()) file.resize(in.ConsumeIntegralInRange<size_t>(0, file.size()));
  }
  const char *format = in.PickValueInArray(kFormats);
  const fen_Int32 function = in.ConsumeBool() ? FENNIC_PRESSJET_DECODE_EXIF : FENNIC_PRESSJET_DECODE;
  const fen_Int32 out_w = in.ConsumeIntegralInRange<fen_Int32>(1, 64), out_h = in.ConsumeIntegralInRange<fen_Int32>(1, 64);
  fennic_JpegDecodeParam param = {wildInt(in, 0, 2), wildInt(in, 0, 3), wildInt(in, 0, 1),
                                  wildInt(in, 0, 255), wildInt(in, 0, 255), wildInt(in, 0, 255)};
  fen_RectInt32 rect = {wildInt(in, 0, 80), wildInt(in, 0, 80), wildInt(in, 0, 90), wildInt(in, 0, 90)};
  const bool use_rect = in.ConsumeBool();
  if (source == 3) file = in.ConsumeRemainingBytes<uint8_t>();
  if (file.empty()) return 0;

  // One engine serves many inputs, as a gallery keeps one (its worker pool
  // starts with it); its buffer serves frames up to 4096 pixels wide, and
  // now and then it is finalized, which fails if a round left blocks behind.
  for (size_t i = 0; i + 8 < file.size(); ++i)
    if (file[i] == 0xFF && file[i + 1] >= 0xC0 && file[i + 1] <= 0xC2) {
      if (((file[i + 7] << 8) | file[i + 8]) > kMaxWidth) return 0;
      break;
    }
  static std::vector<uint8_t> buffer(fennic_Pressjet_getBufferSize("ARGB8888", kMaxWidth, 64, 64, 64, 0x41));
  static fennic_Pressjet h = nullptr;
  static int rounds = 0;
  const fennic_PressjetCallbacks cb = cellsOnly();
  if (h != nullptr && ++rounds % 256 == 0) {
    expect(fennic_Pressjet_finalize(&h) == FEN_OK);
    h = nullptr;
  }
  if (h == nullptr) expect(fennic_Pressjet_initialize(&h, buffer.data(), fen_Uint32(buffer.size()), &cb) == FEN_OK);
  if (fennic_Pressjet_setImageFormat(&h, format) != FEN_OK) return 0;
  fennic_Pressjet_setDecodeParam(&h, &param);
  fennic_Pressjet_setFunction(&h, function);
  fennic_Pressjet_setTargetRect(&h, use_rect ? &rect : nullptr);
  fennic_Pressjet_setInputData(&h, file.data(), fen_Int32(file.size()));
  if (fennic_Pressjet_start(&h) == FEN_OK) {
    fen_Int32 w = 0, hh = 0, fw = 0, fh = 0, ox = 0, oy = 0;
    if (fennic_Pressjet_getImageSize(&h, &w, &hh) == FEN_OK) expect(w > 0 && hh > 0 && w <= 65500 && hh <= 65500);
    fennic_Pressjet_getFitSize(&h, out_w, out_h, &fw, &fh, &ox, &oy);
    if (function == FENNIC_PRESSJET_DECODE_EXIF) readExif(&h, in);
    // Each plane exactly as large as the format lays it out.
    std::vector<uint8_t> planes[3] = {
        std::vector<uint8_t>(size_t(fen_IF_getImageSizeY(out_w, out_h, format))),
        std::vector<uint8_t>(size_t(fen_IF_getImageSizeU(out_w, out_h, format))),
        std::vector<uint8_t>(size_t(fen_IF_getImageSizeV(out_w, out_h, format)))};
    if (planes[1].empty()) planes[1].resize(size_t(fen_IF_getImageSizeUV(out_w, out_h, format)));
    fennic_ImageBuffer out = {out_w, out_h, {planes[0].data(), planes[1].empty() ? nullptr : planes[1].data(),
                                             planes[2].empty() ? nullptr : planes[2].data()}};
    if (!planes[0].empty() && fennic_Pressjet_setOutputImage(&h, &out) == FEN_OK) fennic_Pressjet_process(&h);
  }
  fen_Int32 status = -1;
  expect(fennic_Pressjet_getErrorStatus(&h, &status) == FEN_OK);
  expect((status & ~(FENNIC_PRESSJET_ERROR_COMPONENTS | FENNIC_PRESSJET_ERROR_DAMAGED)) == 0);
  fennic_Pressjet_stop(&h);
  return 0;
}
