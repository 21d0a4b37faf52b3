// The JPEG engine's EXIF writing calls as a camera host drives them: tags of
// every field type into every IFD, counts from none to the segment's limit,
// strings with and without their zero, both byte orders, maker notes,
// thumbnails and APPn segments of fuzzed lengths, over a small picture.
// Every setter's result is predicted by a model of the IFDs' room and the
// segment's size; where the values were taken, the file must read back
// with every tag as it was set, through the engine's own reader (every
// entry listed, the first of each tag through its getter) and through
// libjpeg-turbo: its decode of the picture and of the thumbnail, the APPn
// segments it hands back, and a TIFF walk over the EXIF segment it saved.
#include <fuzzer/FuzzedDataProvider.h>
#include <jpeglib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "fuzz_values.h"
#include "image/fen_if.h"
#include "interface/fennic_pressjet.h"

namespace {

// A broken promise names its line, so that a finding reads at once.
[[noreturn]] void broken(int line) {
  fprintf(stderr, "fuzz_pressjet_exif: promise at line %d broken\n", line);
  __builtin_trap();
}
#define require(promise) ((promise) ? (void)0 : broken(__LINE__))

using fuzz_values::wildInt;
using Bytes = std::vector<uint8_t>;

constexpr int kIfds = 5, kCapacity = 64, kSegmentMax = 65535;
constexpr uint32_t kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kUndefined = 7, kSRational = 10, kDouble = 12;
constexpr uint16_t kExifPointer = 34665, kGpsPointer = 34853, kInteropPointer = 40965, kMakerNote = 37500,
                   kThumbOffset = 513, kThumbLength = 514, kPrintIm = 50341;
const uint32_t kSize[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

// The setters and getters by field type (1 to 12), over untyped values.
using Setter = fen_Result (*)(fennic_Pressjet *, fen_Int32, fen_Int32, const void *, fen_Int32);
using Getter = fen_Result (*)(fennic_Pressjet *, fen_Int32, fen_Int32, const void **, fen_Int32 *);
#define FUZZ_SETTER_(suffix, type, code)                                              \
  [](fennic_Pressjet *h, fen_Int32 ifd, fen_Int32 tag, const void *d, fen_Int32 n) { \
    return fennic_Pressjet_setExifTag##suffix(h, ifd, tag, static_cast<const type *>(d), n); \
  },
#define FUZZ_GETTER_(suffix, type, code)                                                \
  [](fennic_Pressjet *h, fen_Int32 ifd, fen_Int32 tag, const void **d, fen_Int32 *n) { \
    const type *p = nullptr;                                                            \
    const fen_Result r = fennic_Pressjet_getExifTag##suffix(h, ifd, tag, &p, n);        \
    *d = p;                                                                             \
    return r;                                                                           \
  },
const Setter kSetters[12] = {FENNIC_PRESSJET_EXIF_TYPES(FUZZ_SETTER_)};
const Getter kGetters[12] = {FENNIC_PRESSJET_EXIF_TYPES(FUZZ_GETTER_)};
#undef FUZZ_SETTER_
#undef FUZZ_GETTER_

// Tags a host sets, the ones the engine keeps for itself and their neighbours.
const fen_Int32 kTags[] = {0,     1,     2,     271,   272,   274,   282,   283,   296,   305,   306,   513,
                           514,   531,   33434, 33437, 34665, 34853, 36864, 36867, 37121, 37500, 37510, 40960,
                           40961, 40962, 40963, 40965, 41728, 50341, 65535, 273,   279,   37499};

void *createCell(void *) { return calloc(1, sizeof(void *)); }
fen_Int32 freeCell(void *, void *p) {
  free(p);
  return 0;
}

// One entry as the model expects it: native-order value bytes.
struct Entry {
  uint16_t tag;
  uint32_t type;
  fen_Int32 count;
  Bytes value;
  bool pointer;  // a link the engine adds; reading takes it out again
};
uint64_t valueBytes(const Entry &e) { return uint64_t(uint32_t(e.count)) * kSize[e.type]; }

// The five IFDs as the engine must hold them, and the segment length they
// make: 22 + the 0th IFD's bytes + (bytes + 6) of every other IFD with
// entries, an IFD's bytes being 12 per entry and its values above 4 bytes.
struct Model {
  std::vector<Entry> ifd[kIfds];
  uint64_t segment() const {
    uint64_t l = 22;
    for (int k = 0; k < kIfds; ++k) {
      if (k > 0 && ifd[k].empty()) continue;
      l += k > 0 ? 6 : 0;
      for (const Entry &e : ifd[k]) l += 12 + (valueBytes(e) > 4 ? valueBytes(e) : 0);
    }
    return l;
  }
  bool has(int k, uint16_t tag) const {
    for (const Entry &e : ifd[k])
      if (e.tag == tag) return true;
    return false;
  }
  // What setEntry does: the entry, then the links it needs; false (nothing
  // changed) when an IFD is full or the segment would outgrow 65535 bytes.
  bool set(int k, Entry e) {
    Model next = *this;
    next.ifd[k].push_back(e);
    const Entry link = {0, kLong, 1, Bytes(4, 0), true};
    auto addLink = [&](int to, uint16_t tag) {
      if (!has(to, tag)) {
        Entry l = link;
        l.tag = tag;
        next.ifd[to].push_back(l);
      }
    };
    if (k == 2) addLink(1, kInteropPointer);
    if (k == 1 || k == 2) addLink(0, kExifPointer);
    if (k == 3) addLink(0, kGpsPointer);
    for (int j = 0; j < kIfds; ++j)
      if (next.ifd[j].size() > kCapacity || (j == k && ifd[k].size() == kCapacity)) return false;
    if (next.segment() > kSegmentMax) return false;
    *this = next;
    return true;
  }
};

// The provider's APPn segments and maker note.
struct Host {
  std::vector<fen_Int32> app_lengths;
  fen_Int32 makernote = 0;
  fen_Int32 makernote_offset = -1;
};

Bytes appSegment(fen_Int32 n, fen_Int32 index) {
  Bytes b(size_t(n > 0 ? n : 0));
  for (fen_Int32 k = 0; k < n; ++k) b[size_t(k)] = uint8_t(k * 31 + index);
  if (n >= 4) b[0] = 0xFF, b[1] = uint8_t(0xE0 + index % 16), b[2] = uint8_t((n - 2) >> 8), b[3] = uint8_t(n - 2);
  if (n >= 8 && index % 16 == 1) b[4] = 'X';  // an APP1 that is no EXIF segment
  return b;
}
bool soundSegment(fen_Int32 n) { return n == 0 || (n >= 4 && n <= 65537); }

fen_Int32 provideApp(void *context, void *buffer, fen_Int32 *length, fen_Int32 index) {
  const Host *host = static_cast<const Host *>(context);
  const fen_Int32 n = host->app_lengths[size_t(index)];
  if (n > *length) {
    *length = n;  // a length beyond the buffer: the engine must refuse it
    return 0;
  }
  const Bytes b = appSegment(n, index);
  if (n > 0) memcpy(buffer, b.data(), b.size());
  *length = n;
  return 0;
}

Bytes makerNote(fen_Int32 n) {
  Bytes b(size_t(n > 0 ? n : 0));
  for (size_t k = 0; k < b.size(); ++k) b[k] = uint8_t(k * 13 + 5);
  return b;
}

fen_Int32 provideMakerNote(void *context, fen_Int32 offset, void *buffer, fen_Int32 *length) {
  Host *host = static_cast<Host *>(context);
  host->makernote_offset = offset;
  const Bytes b = makerNote(std::min(host->makernote, *length));
  if (!b.empty()) memcpy(buffer, b.data(), b.size());
  *length = host->makernote;  // may be made up beyond the buffer: refused
  return 0;
}

const char *const kFormats[] = {"RGB888", "YUV420_PLANAR", "YUV422_YUYV", "ARGB8888", "YUV420_SEMIPLANAR"};

// A value of count components of the type: the input's bytes, then a ramp.
Bytes value(FuzzedDataProvider &in, uint32_t type, fen_Int32 count, bool terminated) {
  const size_t n = size_t(count) * kSize[type];
  Bytes v = in.ConsumeBytes<uint8_t>(std::min<size_t>(n, 4096));
  for (size_t k = v.size(); k < n; ++k) v.push_back(uint8_t(k * 7 + type));
  if (type == kAscii && terminated && n > 0) v.back() = 0;
  return v;
}

// How many components: none, one, up to four bytes, a few, many, up to the
// segment's limit, beyond it, or any number.
fen_Int32 count(FuzzedDataProvider &in, uint32_t type) {
  const fen_Int32 size = fen_Int32(kSize[type]);
  switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0: return 0;
    case 1: return 1;
    case 2: return in.ConsumeIntegralInRange<fen_Int32>(1, 4 / size > 0 ? 4 / size : 1);
    case 3: return in.ConsumeIntegralInRange<fen_Int32>(1, 40);
    case 4: return in.ConsumeIntegralInRange<fen_Int32>(40, 2000 / size);
    case 5: return in.ConsumeIntegralInRange<fen_Int32>(2000 / size, 65535 / size);
    case 6: return in.ConsumeIntegralInRange<fen_Int32>(65535 / size, 70000);
    default: return wildInt(in, 0, 100);
  }
}

// A TIFF walk over the saved EXIF payload, from the rules of the format:
// every IFD's entries with their values in native order, and the 1st IFD
// reached through the 0th IFD's link.
struct Walk {
  const Bytes &p;  // "Exif\0\0" and the TIFF data
  bool be = false;
  std::vector<Entry> ifd[kIfds];
  uint32_t u16(size_t at) const {
    require(at + 2 <= p.size() - 6);
    const uint8_t *q = &p[6 + at];
    return be ? uint32_t(q[0]) << 8 | q[1] : uint32_t(q[1]) << 8 | q[0];
  }
  uint32_t u32(size_t at) const { return be ? u16(at) << 16 | u16(at + 2) : u16(at + 2) << 16 | u16(at); }
  // A value's bytes in native order: components turned by their size
  // (rationals as two halves), the PrintImageMatching value by its layout.
  Bytes native(const Entry &e, size_t at, uint32_t len) const {
    require(at + len <= p.size() - 6);
    Bytes v(p.begin() + long(6 + at), p.begin() + long(6 + at + len));
    if (!be) return v;
    auto turn = [&](size_t from, size_t n) { std::reverse(v.begin() + long(from), v.begin() + long(from + n)); };
    if (e.tag == kPrintIm && e.type == kUndefined) {
      if (len >= 16) turn(14, 2);
      for (size_t i = 16; len >= 16 && i + 6 <= len; i += 6) turn(i, 2), turn(i + 2, 4);
      return v;
    }
    const uint32_t unit = e.type == kRational || e.type == kSRational ? 4 : kSize[e.type];
    for (size_t i = 0; unit > 1 && i + unit <= len; i += unit) turn(i, unit);
    return v;
  }
  uint32_t read(int k, size_t at) {
    const uint32_t n = u16(at);
    for (uint32_t i = 0; i < n; ++i) {
      const size_t field = at + 2 + 12 * i;
      Entry e = {uint16_t(u16(field)), u16(field + 2), fen_Int32(u32(field + 4)), {}, false};
      require(e.type >= 1 && e.type <= 12);
      const uint32_t len = uint32_t(e.count) * kSize[e.type];
      e.value = native(e, len > 4 ? u32(field + 8) : field + 8, len);
      ifd[k].push_back(e);
    }
    return u32(at + 2 + 12 * n);
  }
  // The value of IFD k's first entry of the tag that holds one LONG (a
  // host may give the thumbnail's tags as DOUBLE entries too).
  long pointer(int k, uint16_t tag) const {
    for (const Entry &e : ifd[k])
      if (e.tag == tag && e.type == kLong && e.count == 1)
        return long(e.value[0] | e.value[1] << 8 | e.value[2] << 16 | uint32_t(e.value[3]) << 24);
    return -1;
  }
  explicit Walk(const Bytes &payload) : p(payload) {
    require(p.size() >= 14 && memcmp(p.data(), "Exif\0\0", 6) == 0);
    be = p[6] == 'M';
    require(memcmp(&p[6], be ? "MM\x00\x2A" : "II\x2A\x00", 4) == 0 && u32(4) == 8);
    const uint32_t first = read(0, 8);
    const long exif = pointer(0, kExifPointer), gps = pointer(0, kGpsPointer);
    if (exif >= 0) read(1, size_t(exif));
    const long interop = pointer(1, kInteropPointer);
    if (interop >= 0) read(2, size_t(interop));
    if (gps >= 0) read(3, size_t(gps));
    if (first != 0) read(4, first);
  }
};

struct Decoded {
  bool ok = false;
  int w = 0, h = 0, components = 0;
  std::vector<Bytes> apps;  // every APPn segment, marker and length included
};

Decoded peerDecode(const uint8_t *data, size_t size) {
  Decoded d;
  jpeg_decompress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  err.error_exit = [](j_common_ptr) { throw 1; };
  err.emit_message = [](j_common_ptr, int) {};
  try {
    jpeg_create_decompress(&c);
    for (int n = 0; n < 16; ++n) jpeg_save_markers(&c, JPEG_APP0 + n, 0xFFFF);
    jpeg_mem_src(&c, data, (unsigned long)size);
    jpeg_read_header(&c, TRUE);
    for (jpeg_saved_marker_ptr m = c.marker_list; m != nullptr; m = m->next) {
      Bytes b = {0xFF, uint8_t(m->marker), uint8_t((m->data_length + 2) >> 8), uint8_t(m->data_length + 2)};
      b.insert(b.end(), m->data, m->data + m->data_length);
      d.apps.push_back(b);
    }
    jpeg_start_decompress(&c);
    d.w = int(c.output_width), d.h = int(c.output_height), d.components = c.output_components;
    Bytes row(size_t(d.w) * size_t(d.components));
    while (c.output_scanline < c.output_height) {
      JSAMPROW r = row.data();
      jpeg_read_scanlines(&c, &r, 1);
    }
    jpeg_finish_decompress(&c);
    d.ok = err.num_warnings == 0;
  } catch (int) {
  }
  jpeg_destroy_decompress(&c);
  return d;
}

// The entries a reader keeps: the links are taken out.
std::vector<Entry> kept(const std::vector<Entry> &ifd) {
  std::vector<Entry> out;
  for (const Entry &e : ifd)
    if (!e.pointer) out.push_back(e);
  return out;
}

bool same(const Entry &a, const Entry &b) {
  return a.tag == b.tag && a.type == b.type && a.count == b.count && a.value == b.value;
}

// An engine kept over many inputs, as a camera host keeps one (its worker
// pool starts with it); now and then it is finalized, which fails if a
// round left blocks behind.
struct Kept {
  Bytes buffer;
  fennic_Pressjet h = nullptr;
  int rounds = 0;
};
void keep(Kept *k, void *context) {
  if (k->h != nullptr && ++k->rounds % 512 == 0) {
    require(fennic_Pressjet_finalize(&k->h) == FEN_OK);
    k->h = nullptr;
  }
  if (k->h != nullptr) return;
  fennic_PressjetCallbacks cb = {};
  cb.create = createCell;
  cb.free = freeCell;
  cb.context = context;
  cb.provideAppSegment = context != nullptr ? provideApp : nullptr;
  cb.provideMakerNote = context != nullptr ? provideMakerNote : nullptr;
  require(fennic_Pressjet_initialize(&k->h, k->buffer.data(), fen_Uint32(k->buffer.size()), &cb) == FEN_OK);
}

// The file through the engine's reader: every entry listed as the model
// holds it, the first of each tag through its getter (an ASCII value's last
// byte reads as its zero); the picture decodes.
void engineRead(const Bytes &file, const Model &m, int big_endian, int w, int h) {
  static Kept reader = {Bytes(fennic_Pressjet_getBufferSize("RGB888", 64, 64, 64, 64, FENNIC_PRESSJET_DECODE_EXIF))};
  keep(&reader, nullptr);
  fennic_Pressjet &h_ = reader.h;
  require(fennic_Pressjet_setImageFormat(&h_, "RGB888") == FEN_OK);
  require(fennic_Pressjet_setFunction(&h_, FENNIC_PRESSJET_DECODE_EXIF) == FEN_OK);
  require(fennic_Pressjet_setInputData(&h_, file.data(), fen_Int32(file.size())) == FEN_OK);
  require(fennic_Pressjet_start(&h_) == FEN_OK);
  fen_Int32 order = -1;
  require(fennic_Pressjet_getTiffEndian(&h_, &order) == FEN_OK && order == big_endian);
  for (int k = 0; k < kIfds; ++k) {
    std::vector<Entry> want = kept(m.ifd[k]);
    fen_Int32 n = -1;
    require(fennic_Pressjet_getExifTagCount(&h_, k, &n) == FEN_OK && n == fen_Int32(want.size()));
    if (n == 0) continue;
    std::vector<fennic_ExifTagInfo> info(static_cast<size_t>(n));
    require(fennic_Pressjet_getExifTagsInfo(&h_, k, info.data(), n) == FEN_OK);
    for (fen_Int32 i = 0; i < n; ++i) {
      Entry &e = want[size_t(i)];
      const fennic_ExifTagInfo &got = info[size_t(i)];
      require(got.tag == e.tag && uint32_t(got.type) == e.type && got.count == e.count &&
             uint64_t(got.size) == valueBytes(e));
      if (e.type == kAscii && !e.value.empty()) e.value.back() = 0;
      bool first = true;
      for (fen_Int32 j = 0; j < i; ++j) first = first && want[size_t(j)].tag != e.tag;
      if (!first) continue;
      const void *data = nullptr;
      fen_Int32 count = -1;
      require(kGetters[e.type - 1](&h_, k, e.tag, &data, &count) == FEN_OK && count == e.count);
      require(e.value.empty() || memcmp(data, e.value.data(), e.value.size()) == 0);
    }
  }
  Bytes rgb(size_t(w) * size_t(h) * 3);
  fennic_ImageBuffer out = {w, h, {rgb.data(), nullptr, nullptr}};
  require(fennic_Pressjet_setOutputImage(&h_, &out) == FEN_OK);
  require(fennic_Pressjet_process(&h_) == FEN_OK);
  fen_Int32 status = -1;
  require(fennic_Pressjet_getErrorStatus(&h_, &status) == FEN_OK && status == 0);
  require(fennic_Pressjet_stop(&h_) == FEN_OK);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  const fen_Int32 w = in.ConsumeIntegralInRange<fen_Int32>(1, 64), h = in.ConsumeIntegralInRange<fen_Int32>(1, 64);
  const char *format = in.PickValueInArray(kFormats);
  const fennic_JpegEncodeParam param = {in.ConsumeBool() ? 16 : 8, in.ConsumeBool() ? 16 : 8,
                                        in.ConsumeBool() ? 3 : 1, in.ConsumeIntegralInRange<fen_Int32>(1, 256)};

  // The recommended buffer, and room for sixteen of the largest segments.
  static Kept writer = {Bytes(fennic_Pressjet_getBufferSize("ARGB8888", 64, 64, 64, 64, FENNIC_PRESSJET_ENCODE_EXIF) +
                              (1u << 20))};
  static Host host;
  host = Host();
  keep(&writer, &host);
  fennic_Pressjet &e = writer.h;
  require(fennic_Pressjet_setImageFormat(&e, format) == FEN_OK);
  require(fennic_Pressjet_setEncodeParam(&e, &param) == FEN_OK);
  require(fennic_Pressjet_setFunction(&e, FENNIC_PRESSJET_ENCODE_EXIF) == FEN_OK);

  // The host's calls, each result as the model predicts it.
  Model m;
  int big_endian = 1, thumb_w = -1, thumb_h = -1;  // thumbnail box; 0 x 0 the DCF one
  bool makernote = false, broken_segment = false;
  fen_Int32 app_count = 0;
  static const bool trace = getenv("FUZZ_EXIF_TRACE") != nullptr;
  const int calls = in.ConsumeIntegralInRange<int>(0, 80);
  for (int c = 0; c < calls; ++c) {
    const int kind = in.ConsumeIntegralInRange<int>(0, 15);
    if (kind < 12) {
      const uint32_t type = uint32_t(kind + 1);
      const fen_Int32 ifd = wildInt(in, 0, 4);
      fen_Int32 tag;
      switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: tag = in.ConsumeIntegralInRange<fen_Int32>(0, 65535); break;
        case 1: tag = wildInt(in, 0, 65535); break;
        default: tag = in.PickValueInArray(kTags);
      }
      const fen_Int32 n = count(in, type);
      const bool terminated = in.ConsumeBool(), null_data = in.ConsumeIntegralInRange<int>(0, 31) == 0;
      const Bytes v = n >= 0 && n <= 70000 ? value(in, type, n, terminated) : Bytes();
      const bool managed = tag == kExifPointer || tag == kGpsPointer || tag == kInteropPointer ||
                           tag == kMakerNote || (type != kDouble && (tag == kThumbOffset || tag == kThumbLength));
      const void *d = null_data ? nullptr : v.empty() ? static_cast<const void *>("") : v.data();
      const fen_Result r = kSetters[kind](&e, ifd, tag, d, n);
      fen_Result want = FEN_ERROR_PARAM;
      if (!null_data && ifd >= 0 && ifd < kIfds && n >= 0 && tag >= 0 && tag <= 65535 && !managed &&
          m.set(ifd, {uint16_t(tag), type, n, v, false}))
        want = FEN_OK;
      if (trace)
        fprintf(stderr, "setExifTag type %u ifd %d tag %d count %d: %#x, model %#x, segment %llu\n", type, ifd, tag,
                n, r, want, (unsigned long long)m.segment());
      require(r == want);
    } else if (kind == 12) {
      const bool dcf = in.ConsumeBool();
      const fen_Int32 bw = dcf ? 0 : wildInt(in, 4, 320), bh = dcf ? 0 : wildInt(in, 4, 240);
      const fen_Result r = dcf ? fennic_Pressjet_setDcfThumbnail(&e) : fennic_Pressjet_setExifThumbnail(&e, bw, bh);
      fen_Result want = FEN_ERROR_PARAM;
      if (dcf || (bw >= 4 && bh >= 4 && int64_t(bw) * bh <= 320 * 240)) {
        // The first request gives the 1st IFD its two entries, both or neither.
        Model next = m;
        if (thumb_w >= 0 ||
            (next.set(4, {kThumbOffset, kLong, 1, Bytes(4, 0), false}) &&
             next.set(4, {kThumbLength, kLong, 1, Bytes(4, 0), false}))) {
          m = next;
          thumb_w = bw, thumb_h = bh;
          want = FEN_OK;
        }
      }
      require(r == want);
    } else if (kind == 13) {
      const fen_Result r = fennic_Pressjet_setExifMakernote(&e);
      const bool taken = makernote || m.set(1, {kMakerNote, kUndefined, 1, Bytes(1, 0), false});
      const fen_Result want = taken ? FEN_OK : FEN_ERROR_PARAM;
      makernote = makernote || want == FEN_OK;
      require(r == want);
    } else if (kind == 14) {
      const fen_Int32 n = wildInt(in, 0, 4);
      require(fennic_Pressjet_setAppSegment(&e, n) == (n >= 0 ? FEN_OK : FEN_ERROR_PARAM));
      if (n >= 0) app_count = n;
    } else {
      const fen_Int32 order = wildInt(in, 0, 1);
      require(fennic_Pressjet_setTiffEndian(&e, order) == (order == 0 || order == 1 ? FEN_OK : FEN_ERROR_PARAM));
      if (order == 0 || order == 1) big_endian = order;
    }
  }
  if (app_count > 16) app_count = 0;  // a wild count: the provider serves none
  require(fennic_Pressjet_setAppSegment(&e, app_count) == FEN_OK);
  for (fen_Int32 i = 0; i < app_count; ++i) {
    const int kind = in.ConsumeIntegralInRange<int>(0, 15);
    const fen_Int32 n = kind == 0 ? in.ConsumeIntegralInRange<fen_Int32>(-2, 70000)
                        : kind == 1 ? in.ConsumeIntegralInRange<fen_Int32>(30000, 65537)
                                    : in.ConsumeIntegralInRange<fen_Int32>(4, 600);
    host.app_lengths.push_back(n);
    broken_segment = broken_segment || !soundSegment(n);
  }
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: host.makernote = 0; break;
    case 1: host.makernote = in.ConsumeIntegralInRange<fen_Int32>(1, 64); break;
    case 2: host.makernote = in.ConsumeIntegralInRange<fen_Int32>(65, 65535); break;
    default: host.makernote = wildInt(in, 0, 70000);
  }

  // The picture, from the rest of the input.
  std::vector<uint8_t> planes[3] = {Bytes(size_t(fen_IF_getImageSizeY(w, h, format))),
                                    Bytes(size_t(fen_IF_getImageSizeU(w, h, format))),
                                    Bytes(size_t(fen_IF_getImageSizeV(w, h, format)))};
  if (planes[1].empty()) planes[1].resize(size_t(fen_IF_getImageSizeUV(w, h, format)));
  const Bytes pixels = in.ConsumeRemainingBytes<uint8_t>();
  for (int p = 0; p < 3; ++p)
    for (size_t i = 0; i < planes[p].size(); ++i)
      planes[p][i] = pixels.empty() ? uint8_t(i * 7) : pixels[(i * 131 + size_t(p)) % pixels.size()];
  fennic_ImageBuffer img = {w, h, {planes[0].data(), planes[1].empty() ? nullptr : planes[1].data(),
                                   planes[2].empty() ? nullptr : planes[2].data()}};
  require(fennic_Pressjet_setInputImage(&e, &img) == FEN_OK);
  require(fennic_Pressjet_setOutputData(&e, nullptr, 0) == FEN_OK);

  // Start adds the entries EXIF requires that the host did not set, sorts
  // the 0th IFD by tag and puts the maker note in its placeholder's place.
  bool fits = true;
  const Entry required[] = {{282, kRational, 1, {72, 0, 0, 0, 1, 0, 0, 0}, false},
                            {283, kRational, 1, {72, 0, 0, 0, 1, 0, 0, 0}, false},
                            {296, kShort, 1, {2, 0}, false},
                            {531, kShort, 1, {1, 0}, false}};
  for (const Entry &r : required)
    if (fits && !m.has(0, r.tag)) fits = m.set(0, r);
  std::stable_sort(m.ifd[0].begin(), m.ifd[0].end(), [](const Entry &a, const Entry &b) { return a.tag < b.tag; });
  if (fits && makernote) {
    // The placeholder still counts while its replacement is measured.
    const uint64_t len = uint64_t(host.makernote);
    fits = host.makernote >= 0 && host.makernote <= 65535 && m.segment() + 12 + (len > 4 ? len : 0) <= kSegmentMax;
    for (Entry &x : m.ifd[1])
      if (x.tag == kMakerNote && fits) x = {kMakerNote, kUndefined, host.makernote, makerNote(host.makernote), false};
  }
  const fen_Result started = fennic_Pressjet_start(&e);
  require(fits ? started == FEN_OK : started == FEN_ERROR_PARAM);
  Bytes file;
  fen_Result processed = FEN_ERROR;
  if (started == FEN_OK) {
    processed = fennic_Pressjet_process(&e);
    fen_Int32 out = -1;
    require(fennic_Pressjet_getOutputSize(&e, &out) == FEN_OK);
    if (processed == FEN_OK) {
      file.resize(size_t(out));
      require(fennic_Pressjet_getOutputData(&e, file.data()) == FEN_OK);
    } else {
      require(out == 0);
    }
  }
  if (started != FEN_OK) {
    // Refused at start, the round stays set up: the host lets the engine go.
    require(fennic_Pressjet_finalize(&e) == FEN_OK);
    e = nullptr;
    return 0;
  }
  require(fennic_Pressjet_stop(&e) == FEN_OK);
  if (trace)
    fprintf(stderr, "%dx%d %s: process %#x, thumbnail box %dx%d, maker note %d, %d segments, segment %llu\n", w, h,
            format, processed, thumb_w, thumb_h, host.makernote, app_count, (unsigned long long)m.segment());
  // A segment the provider broke fails the encode; so may a thumbnail that
  // finds too little room beside the tags, at its lowest quality.
  if (broken_segment) {
    require(processed != FEN_OK);
    return 0;
  }
  if (processed == FEN_ERROR_IO && thumb_w >= 0) return 0;
  require(processed == FEN_OK);

  // libjpeg-turbo: the picture, the segments in order, the EXIF entries.
  const Decoded d = peerDecode(file.data(), file.size());
  require(d.ok && d.w == w && d.h == h && d.components == param.components);
  std::vector<Bytes> apps = {};
  require(d.apps.size() >= 1 && d.apps[0][1] == 0xE1);
  for (fen_Int32 i = 0; i < app_count; ++i)
    if (host.app_lengths[size_t(i)] > 0) apps.push_back(appSegment(host.app_lengths[size_t(i)], i));
  require(d.apps.size() == apps.size() + 1 && std::equal(apps.begin(), apps.end(), d.apps.begin() + 1));
  const Bytes payload(d.apps[0].begin() + 4, d.apps[0].end());
  const Walk walk(payload);
  require(walk.be == (big_endian == 1));
  for (int k = 0; k < kIfds; ++k) {
    if (trace) {
      fprintf(stderr, "IFD %d model:", k);
      for (const Entry &x : m.ifd[k]) fprintf(stderr, " %u/%u/%d", x.tag, x.type, x.count);
      fprintf(stderr, "\nIFD %d file: ", k);
      for (const Entry &x : walk.ifd[k]) fprintf(stderr, " %u/%u/%d", x.tag, x.type, x.count);
      fprintf(stderr, "\n");
    }
    require(walk.ifd[k].size() == m.ifd[k].size());
    for (size_t i = 0; i < m.ifd[k].size(); ++i) {
      Entry &want = m.ifd[k][i];
      const Entry &got = walk.ifd[k][i];
      if (want.pointer || (k == 4 && thumb_w >= 0 && (want.tag == kThumbOffset || want.tag == kThumbLength) &&
                           want.type == kLong && want.count == 1)) {
        // Written by the engine: the engine's reader must find the same.
        require(got.tag == want.tag && got.type == kLong && got.count == 1);
        want.value = got.value;
      } else {
        require(same(got, want));
      }
    }
  }
  // The thumbnail lies behind the IFDs, whole, in the segment.
  if (thumb_w >= 0) {
    const long at = walk.pointer(4, kThumbOffset), length = walk.pointer(4, kThumbLength);
    require(at > 0 && length > 0 && size_t(at + length) == payload.size() - 6);
    const Decoded t = peerDecode(payload.data() + 6 + at, size_t(length));
    const int bw = thumb_w == 0 ? 160 : thumb_w, bh = thumb_w == 0 ? 120 : thumb_h;
    require(t.ok && t.w <= bw && t.h <= bh && (t.w >= bw - 1 || t.h >= bh - 1));
    if (thumb_w == 0) require(t.w == 160 && t.h == 120);
  }
  engineRead(file, m, big_endian, w, h);
  return 0;
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  fuzz_values::fullLengthInputs(argc, argv);
  return 0;
}
