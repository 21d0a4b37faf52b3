// The JPEG engine as a camera host drives an encode: a picture of fuzzed
// size, format and bytes, fuzzed MCU shape, components and quality, an
// EXIF thumbnail now and then, APPn segments of fuzzed lengths (some of
// them broken), over a work buffer of about the recommended size. The file
// goes into the engine's own output buffer, into a caller's buffer of
// fuzzed size, or into an ample one. Every result code is fine; a crash, an
// overrun or a leak is not, and neither is a file that differs between the
// outputs, a successful file that is no JPEG, or a size reported after a
// failure.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "fuzz_values.h"
#include "image/fen_if.h"
#include "interface/fennic_pressjet.h"

namespace {

using fuzz_values::expect;

void *createCell(void *) { return calloc(1, sizeof(void *)); }
fen_Int32 freeCell(void *, void *p) {
  free(p);
  return 0;
}

// Segment i of a round: its length, and whether its marker is broken.
struct Segments {
  std::vector<fen_Int32> lengths;
  std::vector<bool> broken;
};

fen_Int32 provide(void *context, void *buffer, fen_Int32 *length, fen_Int32 index) {
  const Segments *s = static_cast<const Segments *>(context);
  const fen_Int32 n = s->lengths[size_t(index)];
  if (n > *length) {
    *length = n;  // a length beyond the buffer: the engine must refuse it
    return 0;
  }
  uint8_t *b = static_cast<uint8_t *>(buffer);
  for (fen_Int32 k = 0; k < n; ++k) b[k] = uint8_t(k * 31 + index);
  if (n >= 4) b[0] = 0xFF, b[1] = uint8_t(0xE0 + index % 16), b[2] = uint8_t((n - 2) >> 8), b[3] = uint8_t(n - 2);
  if (s->broken[size_t(index)] && n > 1) b[1] = 0x00;
  *length = n;
  return 0;
}

const char *const kFormats[] = {"RGB565",      "RGB888",           "BGR888",           "ARGB8888",
                                "YUV422_YUYV", "YUV422_PLANAR",    "YUV420_PLANAR",    "YUV420_SEMIPLANAR",
                                "YVU420_SEMIPLANAR", "YUV422_SEMIPLANAR", "YUV444_YUV"};

struct Setup {
  const char *format;
  fen_Int32 w, h, function;
  fennic_JpegEncodeParam param;
  bool thumbnail;
  fen_Int32 app_count;
  long extra;  // bytes beyond the recommended work buffer
  std::vector<uint8_t> planes[3];
};

// One encode; output_size < 0: the engine's own buffer. The file when
// process succeeded, else empty; *result the process result.
std::vector<uint8_t> encode(Setup &s, Segments &segments, long output_size, fen_Result *result) {
  fennic_PressjetCallbacks cb = {};
  cb.create = createCell;
  cb.free = freeCell;
  cb.context = &segments;
  cb.provideAppSegment = provide;
  const long recommended = long(fennic_Pressjet_getBufferSize(s.format, s.w, s.h, s.w, s.h, s.function));
  std::vector<uint8_t> buffer(size_t(recommended + s.extra > 65536 ? recommended + s.extra : 65536));
  std::vector<uint8_t> out(output_size > 0 ? size_t(output_size) : 0);
  fennic_Pressjet h = nullptr;
  *result = FEN_ERROR;
  if (fennic_Pressjet_initialize(&h, buffer.data(), fen_Uint32(buffer.size()), &cb) != FEN_OK) return {};
  fennic_ImageBuffer img = {s.w, s.h, {s.planes[0].data(), s.planes[1].data(), s.planes[2].data()}};
  fen_Result r = fennic_Pressjet_setImageFormat(&h, s.format);
  r |= fennic_Pressjet_setEncodeParam(&h, &s.param);
  r |= fennic_Pressjet_setFunction(&h, s.function);
  r |= fennic_Pressjet_setInputImage(&h, &img);
  r |= fennic_Pressjet_setAppSegment(&h, s.app_count);
  if (s.thumbnail) r |= fennic_Pressjet_setDcfThumbnail(&h);
  r |= fennic_Pressjet_setOutputData(&h, output_size < 0 ? nullptr : out.data(), fen_Int32(out.size()));
  if (r == FEN_OK && fennic_Pressjet_start(&h) == FEN_OK) {
    *result = fennic_Pressjet_process(&h);
    fen_Int32 size = -1;
    expect(fennic_Pressjet_getOutputSize(&h, &size) == FEN_OK);
    if (*result != FEN_OK) {
      expect(size == 0);
      out.clear();
    } else if (output_size < 0) {
      expect(size >= 0);
      out.assign(size_t(size), 0);  // exactly the size: a longer copy is an overrun
      expect(fennic_Pressjet_getOutputData(&h, out.data()) == FEN_OK);
    } else {
      expect(size >= 0 && size < output_size);
      out.resize(size_t(size));
    }
  } else {
    out.clear();
  }
  fennic_Pressjet_stop(&h);
  expect(fennic_Pressjet_finalize(&h) == FEN_OK);
  if (*result == FEN_OK) expect(out.size() >= 4 && out[0] == 0xFF && out[1] == 0xD8 && out.end()[-1] == 0xD9);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  Setup s;
  s.format = in.PickValueInArray(kFormats);
  s.w = in.ConsumeIntegralInRange<fen_Int32>(1, 320);
  s.h = in.ConsumeIntegralInRange<fen_Int32>(1, 320);
  s.function = in.ConsumeBool() ? FENNIC_PRESSJET_ENCODE_EXIF : FENNIC_PRESSJET_ENCODE;
  s.param = {in.ConsumeBool() ? 16 : 8, in.ConsumeBool() ? 16 : 8, in.ConsumeBool() ? 3 : 1,
             in.ConsumeIntegralInRange<fen_Int32>(1, 256)};
  s.thumbnail = s.function == FENNIC_PRESSJET_ENCODE_EXIF && in.ConsumeBool();
  Segments segments;
  s.app_count = in.ConsumeIntegralInRange<fen_Int32>(0, 24);
  for (fen_Int32 i = 0; i < s.app_count; ++i) {
    const int kind = in.ConsumeIntegralInRange<int>(0, 15);
    segments.lengths.push_back(kind == 0   ? in.ConsumeIntegralInRange<fen_Int32>(65538, 70000)
                               : kind == 1 ? in.ConsumeIntegralInRange<fen_Int32>(30000, 65537)
                                           : in.ConsumeIntegralInRange<fen_Int32>(0, 3000));
    segments.broken.push_back(kind == 2);
  }
  s.extra = in.ConsumeIntegralInRange<long>(-(3L << 20), 1L << 16);
  const long caller = in.ConsumeIntegralInRange<long>(1, long(s.w) * s.h * 4 + 300000);
  // Planes laid out as the format needs them, filled from the input.
  const fen_Int32 sizes[3] = {fen_IF_getImageSizeY(s.w, s.h, s.format), fen_IF_getImageSizeU(s.w, s.h, s.format),
                              fen_IF_getImageSizeV(s.w, s.h, s.format)};
  for (int p = 0; p < 3; ++p) s.planes[p].resize(size_t(sizes[p]));
  if (s.planes[1].empty()) s.planes[1].resize(size_t(fen_IF_getImageSizeUV(s.w, s.h, s.format)));
  const std::vector<uint8_t> bytes = in.ConsumeRemainingBytes<uint8_t>();
  for (int p = 0; p < 3; ++p)
    for (size_t i = 0; i < s.planes[p].size(); ++i)
      s.planes[p][i] = bytes.empty() ? uint8_t(i * 7) : bytes[(i * 131 + size_t(p)) % bytes.size()];

  fen_Result owned_result, caller_result, ample_result;
  const std::vector<uint8_t> owned = encode(s, segments, -1, &owned_result);
  const std::vector<uint8_t> in_caller = encode(s, segments, caller, &caller_result);
  const long ample_size = long(s.w) * s.h * 8 + 200000 + 70000L * s.app_count;
  const std::vector<uint8_t> ample = encode(s, segments, ample_size, &ample_result);
  // The same file wherever it goes, when it was written.
  if (owned_result == FEN_OK && ample_result == FEN_OK) expect(owned == ample);
  if (caller_result == FEN_OK && ample_result == FEN_OK) expect(in_caller == ample);
  return 0;
}
