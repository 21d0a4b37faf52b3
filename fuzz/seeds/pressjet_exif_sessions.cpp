// Sessions of the EXIF writing fuzzer: a camera's tags in all five IFDs and
// every field type, in both byte orders, with a DCF or boxed thumbnail, a
// maker note and APPn segments; values at the inline and segment limits,
// strings with and without their zero, PrintImageMatching values; full
// IFDs, the calls the engine refuses, and encodes that start refuses.
#include <functional>

#include "fuzz_seeds.h"

namespace fuzz_seeds {
namespace {

enum { kByte = 1, kAscii, kShort, kLong, kRational, kSByte, kUndefined, kSShort, kSLong, kSRational, kFloat, kDouble };
const int kSize[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

// Little-endian bytes of the values, each n bytes wide.
Bytes le(std::initializer_list<uint64_t> values, int n) {
  Bytes b;
  for (uint64_t v : values)
    for (int k = 0; k < n; ++k) b.push_back(uint8_t(v >> (8 * k)));
  return b;
}
Bytes zstr(const std::string &s) { return cat(text(s), {0}); }
Bytes ramp(size_t n, int seed) {
  Bytes b(n);
  for (size_t k = 0; k < n; ++k) b[k] = uint8_t(k * 5 + size_t(seed));
  return b;
}

// fuzz_values::wildInt giving v: its plain branch inside [lo, hi], else any int32.
void wildInt(Session &s, int64_t lo, int64_t hi, int64_t v) {
  if (v >= lo && v <= hi) s.wild(lo, hi, v);
  else s.pick(0, 15, 15).pick(INT32_MIN, INT32_MAX, v);
}

// One session as the fuzzer reads it: the picture and coder, the calls,
// the segments' lengths, the maker note's length, the picture's bytes.
class ExifSession {
 public:
  ExifSession(int w, int h, int format, bool mcu16, bool colour, int quality) {
    head_.pick(1, 64, w).pick(1, 64, h).pick(0, 4, format);
    head_.boolean(mcu16).boolean(mcu16).boolean(colour).pick(1, 256, quality);
  }
  // A tag of the type with the value's bytes (native order); count from them.
  ExifSession &tag(int type, int64_t ifd, int64_t tag, const Bytes &value, bool null_data = false) {
    const int64_t n = int64_t(value.size()) / kSize[type];
    calls_.push_back([=](Session &s) {
      s.pick(0, 15, type - 1);
      wildInt(s, 0, 4, ifd);
      if (tag >= 0 && tag <= 65535) s.pick(0, 3, 0).pick(0, 65535, tag);
      else wildInt(s.pick(0, 3, 1), 0, 65535, tag);
      countOf(s, type, n);
      s.boolean(false).pick(0, 31, null_data ? 0 : 1);
      s.front(Bytes(value.begin(), value.begin() + int64_t(std::min<size_t>(value.size(), 4096))));
    });
    return *this;
  }
  // A tag with a count no value can have (negative, or beyond the segment).
  ExifSession &wildCount(int type, int ifd, int tag, int32_t count) {
    calls_.push_back([=](Session &s) {
      s.pick(0, 15, type - 1).wild(0, 4, ifd).pick(0, 3, 0).pick(0, 65535, tag);
      wildInt(s.pick(0, 7, 7), 0, 100, count);
      s.boolean(false).pick(0, 31, 1);
    });
    return *this;
  }
  ExifSession &dcfThumbnail() {
    calls_.push_back([](Session &s) { s.pick(0, 15, 12).boolean(true); });
    return *this;
  }
  ExifSession &thumbnail(int w, int h) {
    calls_.push_back([=](Session &s) {
      wildInt(s.pick(0, 15, 12).boolean(false), 4, 320, w);
      wildInt(s, 4, 240, h);
    });
    return *this;
  }
  ExifSession &makerNote() {
    calls_.push_back([](Session &s) { s.pick(0, 15, 13); });
    return *this;
  }
  ExifSession &segments(int n) {
    calls_.push_back([=](Session &s) { wildInt(s.pick(0, 15, 14), 0, 4, n); });
    return *this;
  }
  ExifSession &endian(int order) {
    calls_.push_back([=](Session &s) { wildInt(s.pick(0, 15, 15), 0, 1, order); });
    return *this;
  }
  // Segment lengths for the last segments() call (class 1 from 30000, 2 up to 600).
  ExifSession &lengths(std::initializer_list<int> l) {
    lengths_ = l;
    return *this;
  }
  Bytes finish(Noise &noise, int makernote) const {
    Session s = head_;
    s.pick(0, 80, int64_t(calls_.size()));
    for (const auto &c : calls_) c(s);
    for (int n : lengths_) {
      if (n >= 4 && n <= 600) s.pick(0, 15, 2).pick(4, 600, n);
      else if (n >= 30000 && n <= 65537) s.pick(0, 15, 1).pick(30000, 65537, n);
      else s.pick(0, 15, 0).pick(-2, 70000, n);
    }
    if (makernote == 0) s.pick(0, 3, 0);
    else if (makernote <= 64) s.pick(0, 3, 1).pick(1, 64, makernote);
    else if (makernote <= 65535) s.pick(0, 3, 2).pick(65, 65535, makernote);
    else wildInt(s.pick(0, 3, 3), 0, 70000, makernote);
    return s.finish(noise, 600);
  }

 private:
  // The fuzzer's count classes: 0, 1, up to 4 bytes, up to 40, up to 2000
  // bytes, up to the segment, beyond.
  static void countOf(Session &s, int type, int64_t n) {
    const int64_t size = kSize[type];
    if (n == 0) s.pick(0, 7, 0);
    else if (n == 1) s.pick(0, 7, 1);
    else if (n <= 40) s.pick(0, 7, 3).pick(1, 40, n);
    else if (n <= 2000 / size) s.pick(0, 7, 4).pick(40, 2000 / size, n);
    else if (n <= 65535 / size) s.pick(0, 7, 5).pick(2000 / size, 65535 / size, n);
    else s.pick(0, 7, 6).pick(65535 / size, 70000, n);
  }
  Session head_;
  std::vector<std::function<void(Session &)>> calls_;
  std::vector<int> lengths_;
};

// A camera's tags: the 0th IFD, Exif, GPS and Interoperability IFDs and a
// tag of the 1st IFD, one of every field type among them.
ExifSession &camera(ExifSession &s) {
  s.tag(kAscii, 0, 271, zstr("Fennic")).tag(kAscii, 0, 272, zstr("Seed camera")).tag(kShort, 0, 274, le({6}, 2));
  s.tag(kAscii, 0, 305, zstr("seeds 1.0")).tag(kAscii, 0, 306, zstr("2026:12:30 00:00:00"));
  s.tag(kRational, 1, 33434, le({1, 60}, 4)).tag(kRational, 1, 33437, le({28, 10}, 4));
  s.tag(kShort, 1, 34855, le({400}, 2));
  s.tag(kUndefined, 1, 36864, text("0232")).tag(kAscii, 1, 36867, zstr("2026:12:30 00:00:00"));
  s.tag(kSRational, 1, 37377, le({uint32_t(-6), 1}, 4)).tag(kSShort, 1, 37385, le({uint16_t(-1)}, 2));
  s.tag(kUndefined, 1, 37510, cat(text(std::string("ASCII\0\0\0", 8)), text("a seed")));
  s.tag(kLong, 1, 40962, le({640}, 4));
  s.tag(kSLong, 1, 49152, le({uint32_t(-100000)}, 4)).tag(kFloat, 1, 49153, le({0x3F800000}, 4));
  s.tag(kDouble, 1, 49154, le({0x400921FB54442D18ull, 0xC000000000000000ull}, 8)).tag(kSByte, 1, 49155, {0x80, 0x7F});
  s.tag(kByte, 3, 0, {2, 3, 0, 0}).tag(kAscii, 3, 1, zstr("N")).tag(kRational, 3, 2, le({35, 1, 40, 1, 3012, 100}, 4));
  s.tag(kAscii, 3, 29, zstr("2026:12:30"));
  s.tag(kAscii, 2, 1, zstr("R98")).tag(kUndefined, 2, 2, text("0100"));
  return s.tag(kShort, 4, 259, le({6}, 2));
}

// A PrintImageMatching value: header, count, entries of 16 and 32 bits,
// and a partial entry.
Bytes printIm() {
  return cat(cat(text(std::string("PrintIM\0" "0300\0\0", 14)), le({2}, 2)),
             cat(cat(le({1}, 2), le({0x00160016}, 4)), cat(cat(le({2}, 2), le({0x01000000}, 4)), {0xAA, 0xBB})));
}

}  // namespace

Seeds pressjetExifSeeds() {
  Noise noise(0x65786966);
  Seeds s;
  for (int order = 0; order < 2; ++order) {
    // A camera's file: DCF thumbnail, maker note, two small segments.
    ExifSession a(48, 32, 0, true, true, 200);
    camera(a.endian(order)).dcfThumbnail().makerNote().segments(2).lengths({120, 300});
    s.push_back(a.finish(noise, 200));
    // A boxed thumbnail of a grey 4:2:0 picture; strings without their
    // zero, values of no component, PrintImageMatching, an empty entry.
    ExifSession b(40, 24, 1, false, false, 90);
    b.endian(order).thumbnail(96, 72).tag(kAscii, 0, 271, text("Fennic")).tag(kAscii, 0, 272, {});
    for (int type = kByte; type <= kDouble; ++type) b.tag(type, type % 5, 40000 + type, {});
    const Bytes print_im = printIm();
    b.tag(kUndefined, 0, 50341, print_im).tag(kUndefined, 4, 0, {});
    b.tag(kUndefined, 0, 50341, Bytes(print_im.begin(), print_im.begin() + 15));
    s.push_back(b.finish(noise, 0));
    // Every type into every IFD, inline and in the value area.
    ExifSession c(17, 9, order ? 2 : 4, order != 0, true, 256);
    c.endian(order);
    for (int type = kByte; type <= kDouble; ++type)
      for (int ifd = 0; ifd < 5; ++ifd)
        c.tag(type, ifd, 1000 + 16 * type + ifd, ramp(size_t(kSize[type]) * size_t(1 + (type + ifd) % 5), type));
    s.push_back(c.finish(noise, 5));
  }
  // A thin picture's thumbnail in a small box, with a maker note.
  ExifSession d(64, 1, 3, false, true, 30);
  d.thumbnail(4, 4).makerNote();
  s.push_back(d.finish(noise, 2000));
  // A maker note refused at start, beside a value that leaves it no room.
  ExifSession d2(8, 8, 0, false, true, 128);
  d2.makerNote().tag(kUndefined, 1, 37520, ramp(64000, 3));
  s.push_back(d2.finish(noise, 2000));
  // The segment's limit: a value that fills it with the required tags
  // set by the host, then entries, a thumbnail and a maker note refused.
  ExifSession e(8, 8, 0, false, true, 128);
  e.tag(kUndefined, 0, 700, ramp(65383, 1)).tag(kShort, 0, 701, le({1}, 2)).tag(kByte, 3, 0, {2, 2, 0, 0});
  e.tag(kRational, 0, 282, le({300, 1}, 4)).tag(kRational, 0, 283, le({300, 1}, 4)).tag(kShort, 0, 296, le({3}, 2));
  e.tag(kShort, 0, 531, le({2}, 2)).tag(kShort, 0, 702, le({1}, 2)).dcfThumbnail().makerNote();
  s.push_back(e.finish(noise, 0));
  // A thumbnail accepted beside a value that leaves it too little room.
  ExifSession e2(8, 8, 0, false, true, 128);
  e2.tag(kUndefined, 0, 700, ramp(64953, 2)).dcfThumbnail();
  s.push_back(e2.finish(noise, 0));
  // A full 0th IFD: the required tags find no room at start.
  ExifSession f(16, 16, 0, true, true, 128);
  for (int i = 0; i < 64; ++i) f.tag(kShort, 0, 2000 + i, le({uint64_t(i)}, 2));
  f.tag(kShort, 0, 3000, le({1}, 2));
  s.push_back(f.finish(noise, 0));
  // A full Exif IFD of 63 entries beside the 0th IFD's required tags.
  ExifSession g(16, 16, 0, true, true, 128);
  for (int i = 0; i < 63; ++i) g.tag(kLong, 1, 3000 + i, le({uint64_t(i)}, 4));
  g.tag(kShort, 0, 282, le({1}, 2)).makerNote().tag(kShort, 2, 1, le({1}, 2)).tag(kShort, 1, 5000, le({1}, 2));
  s.push_back(g.finish(noise, 40));
  // The calls the engine refuses, and a DOUBLE beside the thumbnail's tags.
  ExifSession h(24, 16, 0, true, true, 128);
  h.tag(kDouble, 4, 513, le({0x3FF0000000000000ull}, 8)).tag(kDouble, 4, 514, le({0}, 8)).dcfThumbnail();
  h.tag(kLong, 0, 34665, le({1}, 4)).tag(kShort, 4, 513, le({1}, 2)).tag(kUndefined, 1, 37500, {1});
  h.tag(kShort, 7, 1, le({1}, 2)).tag(kShort, 0, 65536 + 274, le({1}, 2)).tag(kShort, 0, 1, le({1}, 2), true);
  h.wildCount(kShort, 0, 2, -1).wildCount(kDouble, 1, 3, 1 << 30).endian(2).thumbnail(3, 100).segments(-1);
  s.push_back(h.finish(noise, 70000));
  // Segments up to the largest, one of no bytes, one broken.
  ExifSession i(32, 32, 0, true, true, 100);
  i.endian(0).segments(4).lengths({65537, 4, 0, 30000});
  s.push_back(i.finish(noise, 0));
  ExifSession j(32, 32, 0, true, true, 100);
  j.segments(2).lengths({2, 100});
  s.push_back(j.finish(noise, 0));
  return s;
}

}  // namespace fuzz_seeds
