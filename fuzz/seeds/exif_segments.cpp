// EXIF payloads ("Exif", two zero bytes, a TIFF header and its IFDs) of
// both byte orders, with the Exif, GPS and interoperability IFDs and a
// thumbnail IFD that points at a small JPEG: the seeds of the EXIF reader.
#include "fuzz_seeds.h"

namespace fuzz_seeds {
namespace {

enum Type { kByte = 1, kAscii, kShort, kLong, kRational, kSByte, kUndefined, kSShort, kSLong, kSRational, kFloat, kDouble };
const int kTypeBytes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

// An entry's values as unsigned numbers of its type's element size (each
// rational is two of them); child names the IFD a pointer entry points at.
struct Entry {
  uint16_t tag;
  Type type;
  std::vector<uint64_t> values;
  int child = -1;
};
struct Ifd {
  std::vector<Entry> entries;
  int next = -1;          // the IFD chained after this one (IFD0 -> IFD1)
  Bytes tail;             // bytes placed after the IFD (a thumbnail)
  int tail_pointer = -1;  // the entry that holds the tail's offset
};

uint32_t elementBytes(Type t) { return t == kRational || t == kSRational ? 4 : uint32_t(kTypeBytes[t]); }
uint32_t count(const Entry &e) { return uint32_t(e.type == kRational || e.type == kSRational ? e.values.size() / 2 : e.values.size()); }
uint32_t valueBytes(const Entry &e) { return uint32_t(e.values.size()) * elementBytes(e.type); }
uint32_t ifdBytes(const Ifd &d) {
  uint32_t n = 2 + 12 * uint32_t(d.entries.size()) + 4;
  for (const Entry &e : d.entries) n += valueBytes(e) > 4 ? (valueBytes(e) + 1) & ~1u : 0;
  return n + uint32_t(d.tail.size());
}

// The TIFF stream of the IFDs (IFD 0 first), laid out one after another.
Bytes tiff(std::vector<Ifd> ifds, bool big) {
  std::vector<uint32_t> at(ifds.size());
  uint32_t pos = 8;
  for (size_t i = 0; i < ifds.size(); ++i) at[i] = pos, pos += ifdBytes(ifds[i]);
  Bytes out;
  auto put = [&](uint64_t v, int n) {
    for (int k = 0; k < n; ++k) out.push_back(uint8_t(v >> (8 * (big ? n - 1 - k : k))));
  };
  out.push_back(big ? 'M' : 'I'), out.push_back(big ? 'M' : 'I');
  put(42, 2), put(8, 4);
  for (size_t i = 0; i < ifds.size(); ++i) {
    Ifd &d = ifds[i];
    uint32_t data = at[i] + 2 + 12 * uint32_t(d.entries.size()) + 4;
    const uint32_t tail_at = at[i] + ifdBytes(d) - uint32_t(d.tail.size());
    for (Entry &e : d.entries) {
      if (e.child >= 0) e.values = {at[size_t(e.child)]};
      if (&e - d.entries.data() == d.tail_pointer) e.values = {tail_at};
    }
    put(d.entries.size(), 2);
    Bytes values;
    for (const Entry &e : d.entries) {
      put(e.tag, 2), put(e.type, 2), put(count(e), 4);
      Bytes v;
      std::swap(v, out);
      for (uint64_t x : e.values) put(x, int(elementBytes(e.type)));
      std::swap(v, out);
      if (v.size() <= 4) {
        v.resize(4, 0);
        out.insert(out.end(), v.begin(), v.end());
      } else {
        put(data, 4);
        if (v.size() & 1) v.push_back(0);
        data += uint32_t(v.size());
        values.insert(values.end(), v.begin(), v.end());
      }
    }
    put(d.next >= 0 ? at[size_t(d.next)] : 0, 4);
    out.insert(out.end(), values.begin(), values.end());
    out.insert(out.end(), d.tail.begin(), d.tail.end());
  }
  return out;
}

Entry ascii(uint16_t tag, const std::string &s) {
  Entry e{tag, kAscii, {}};
  for (char c : s) e.values.push_back(uint8_t(c));
  e.values.push_back(0);
  return e;
}

// A PrintImageMatching value: 14 bytes of header, a 16-bit count and
// entries of a 16-bit tag and a 32-bit value, in the file's byte order.
Entry printIm(bool big) {
  Entry e{0xC4A5, kUndefined, {'P', 'r', 'i', 'n', 't', 'I', 'M', 0, '0', '3', '0', '0', 0, 0}};
  auto put = [&](uint32_t v, int n) {
    for (int k = 0; k < n; ++k) e.values.push_back(uint8_t(v >> (8 * (big ? n - 1 - k : k))));
  };
  put(2, 2), put(0x0001, 2), put(0x00160016, 4), put(0x0002, 2), put(0x01000000, 4);
  return e;
}

// IFD 0, Exif, GPS, interoperability and IFD 1 with a thumbnail.
std::vector<Ifd> camera(const Bytes &thumbnail, bool gps, bool interop, bool big) {
  std::vector<Ifd> d(5);
  d[0].entries = {ascii(0x010F, "Fennic"), ascii(0x0110, "Seed camera"), {0x0112, kShort, {6}},
                  {0x011A, kRational, {72, 1}}, {0x011B, kRational, {72, 1}}, {0x0128, kShort, {2}},
                  ascii(0x0131, "seeds 1.0"), ascii(0x0132, "2026:12:30 00:00:00"), {0x0213, kShort, {1}},
                  {0x8769, kLong, {0}, 1}};
  if (gps) d[0].entries.push_back({0x8825, kLong, {0}, 2});
  d[0].entries.push_back(printIm(big));
  d[0].next = 4;
  d[1].entries = {{0x829A, kRational, {1, 60}}, {0x829D, kRational, {28, 10}}, {0x8827, kShort, {400}},
                  {0x9000, kUndefined, {'0', '2', '3', '2'}}, ascii(0x9003, "2026:12:30 00:00:00"),
                  {0x9101, kUndefined, {1, 2, 3, 0}}, {0x9201, kSRational, {uint32_t(-6), 1}},
                  {0x9204, kSRational, {0, 3}}, {0x927C, kUndefined, std::vector<uint64_t>(24, 0x4D)},
                  {0x9286, kUndefined, {'A', 'S', 'C', 'I', 'I', 0, 0, 0, 'h', 'i'}},
                  {0xA000, kUndefined, {'0', '1', '0', '0'}}, {0xA001, kShort, {1}}, {0xA002, kLong, {640}},
                  {0xA003, kLong, {480}}, {0x9209, kSShort, {uint16_t(-1)}}, {0xC000, kSLong, {uint32_t(-100000)}},
                  {0xC001, kFloat, {0x3F800000}}, {0xC002, kDouble, {0x400921FB54442D18ull}},
                  {0xC003, kSByte, {0x80, 0x7F}}, {0xC004, kByte, {1, 2, 3, 4, 5, 6}}};
  if (interop) d[1].entries.push_back({0xA005, kLong, {0}, 3});
  d[2].entries = {{0x0000, kByte, {2, 3, 0, 0}}, ascii(0x0001, "N"), {0x0002, kRational, {35, 1, 40, 1, 3012, 100}},
                  ascii(0x0003, "E"), {0x0004, kRational, {139, 1, 45, 1, 0, 1}}, {0x0005, kByte, {0}},
                  {0x0006, kRational, {1234, 10}}, {0x0007, kRational, {12, 1, 30, 1, 5, 1}},
                  ascii(0x001D, "2026:12:30")};
  d[3].entries = {ascii(0x0001, "R98"), {0x0002, kUndefined, {'0', '1', '0', '0'}}};
  d[4].entries = {{0x0103, kShort, {6}}, {0x011A, kRational, {72, 1}}, {0x0128, kShort, {2}},
                  {0x0201, kLong, {0}}, {0x0202, kLong, {thumbnail.size()}}};
  d[4].tail = thumbnail;
  d[4].tail_pointer = 3;
  if (!gps) d[2].entries.clear();
  if (!interop) d[3].entries.clear();
  // IFDs left empty are not written.
  std::vector<Ifd> kept;
  std::vector<int> index(5, -1);
  for (int i = 0; i < 5; ++i)
    if (!d[size_t(i)].entries.empty()) index[size_t(i)] = int(kept.size()), kept.push_back(d[size_t(i)]);
  for (Ifd &k : kept) {
    if (k.next >= 0) k.next = index[size_t(k.next)];
    for (Entry &e : k.entries)
      if (e.child >= 0) e.child = index[size_t(e.child)];
  }
  return kept;
}

}  // namespace

// The fuzzer's first byte: bits 0-1 where the payload starts, bit 2 a TIFF
// header of its own put before the rest (bit 3: big-endian), which then
// starts at IFD 0.
Seeds jpegExifSeeds() {
  const Bytes thumb = jpegFiles()[4];
  const Bytes exif = text(std::string("Exif\0\0", 6));
  Seeds s;
  for (int big = 0; big < 2; ++big) {
    for (int variant = 0; variant < 3; ++variant) {
      const Bytes t = tiff(camera(variant == 2 ? Bytes{} : thumb, variant != 1, variant == 0, big != 0), big != 0);
      s.push_back(cat(cat({uint8_t(variant)}, exif), t));
      // The same IFDs after the fuzzer's own header of that byte order.
      s.push_back(cat({uint8_t(4 | (big ? 8 : 0) | variant)}, Bytes(t.begin() + 8, t.end())));
    }
  }
  // IFD 0 alone, in both orders.
  for (int big = 0; big < 2; ++big) {
    std::vector<Ifd> one(1);
    one[0].entries = {ascii(0x010F, "F"), {0x0112, kShort, {1}}};
    s.push_back(cat(cat({uint8_t(3)}, exif), tiff(one, big != 0)));
  }
  return s;
}

}  // namespace fuzz_seeds
