// Markers inside the entropy-coded data of scans, through the engine: read
// straight (in strips where the file allows them), turned a quarter
// (through the drawer) and by fennic_read_jpeg. In scans with restart
// intervals every damaged file decodes with the damage reported, and
// differs from the sound file's picture only in the rows its case allows: a
// restart marker whose code byte is damaged, or a segment marker where a
// restart marker is due, still ends its interval, and a segment in front of
// a marker is passed over (no row differs); a marker made up inside an
// interval or a marker deleted cost the intervals beside them. Over whole
// files: fill bytes in front of every marker and a restart marker due
// after a scan's last interval change nothing; a marker inside a scan
// without restart intervals is damage that leaves the rows decoded before
// it. The files are written by the test: flat grey ones with the codec's
// own Huffman tables on every build, libjpeg-turbo's on the host.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "flat_jpeg_fixtures.h"
#include "interface/fennic_pressjet.h"
#ifdef FEN_TEST_WITH_LIBJPEG
#include "libjpeg_fixtures.h"
#endif

namespace {

using Bytes = std::vector<uint8_t>;
using fen_jpeg_test::flatGreyJpeg;

// One scan of a sound file: where its entropy-coded data begin, the offset
// of the 0xFF of each restart marker in them and of the marker that ends
// them.
struct Scan {
  size_t data = 0, end = 0;
  std::vector<size_t> markers;
};

// The markers of a sound file behind its start marker (the offset of each
// one's first 0xFF) and its scans.
struct Layout {
  std::vector<size_t> markers;
  std::vector<Scan> scans;
};

Layout layoutOf(const Bytes &f) {
  Layout l;
  // The code byte of the marker whose first 0xFF is at i (past fill bytes).
  auto codeAt = [&f](size_t *i) {
    while (*i + 1 < f.size() && f[*i + 1] == 0xFF) ++*i;
    return *i + 1 < f.size() ? f[++*i] : 0;
  };
  size_t i = 2;
  while (i + 3 < f.size() && f[i] == 0xFF) {
    l.markers.push_back(i);
    const uint8_t code = codeAt(&i);
    if (code == 0xD9 || i + 2 >= f.size()) break;
    i += 1 + ((size_t(f[i + 1]) << 8) | f[i + 2]);
    if (code != 0xDA) continue;
    Scan s;
    s.data = i;
    for (; i + 1 < f.size(); ++i) {
      if (f[i] != 0xFF) continue;
      size_t j = i;
      const uint8_t c = codeAt(&j);
      if (c != 0x00 && (c < 0xD0 || c > 0xD7)) break;
      if (c != 0x00) s.markers.push_back(i), l.markers.push_back(i);
      i = j;
    }
    s.end = i;
    l.scans.push_back(s);
  }
  return l;
}

Scan restartMarkers(const Bytes &f, int scan) { return layoutOf(f).scans[size_t(scan)]; }

// A byte in the middle of the interval that restart marker j ends, before
// which two bytes can be put without breaking a 0xFF 0x00 pair.
size_t middleBefore(const Bytes &f, const Scan &s, size_t j) {
  const size_t from = j == 0 ? s.data : s.markers[j - 1] + 2;
  size_t m = std::max(from + 1, (from + s.markers[j]) / 2);
  while (m < s.markers[j] && f[m - 1] == 0xFF) ++m;
  return m;
}

// The damage done to a file at its restart marker j.
using Edit = std::function<Bytes(const Bytes &, const Scan &, size_t j)>;

Edit flipCode(uint8_t bits) {
  return [bits](const Bytes &f, const Scan &s, size_t j) {
    Bytes b = f;
    b[s.markers[j] + 1] ^= bits;
    return b;
  };
}

Edit setCode(uint8_t code) {
  return [code](const Bytes &f, const Scan &s, size_t j) {
    Bytes b = f;
    b[s.markers[j] + 1] = code;
    return b;
  };
}

// A comment segment in front of the marker.
Edit commentBefore() {
  return [](const Bytes &f, const Scan &s, size_t j) {
    Bytes b = f;
    const uint8_t com[] = {0xFF, 0xFE, 0x00, 0x06, 'n', 'o', 't', 'e'};
    b.insert(b.begin() + long(s.markers[j]), com, com + sizeof com);
    return b;
  };
}

// A restart marker of the interval's own number inside the interval.
Edit madeUpInside() {
  return [](const Bytes &f, const Scan &s, size_t j) {
    Bytes b = f;
    const uint8_t rst[] = {0xFF, f[s.markers[j] + 1]};
    b.insert(b.begin() + long(middleBefore(f, s, j)), rst, rst + 2);
    return b;
  };
}

Edit deleted() {
  return [](const Bytes &f, const Scan &s, size_t j) {
    Bytes b = f;
    b.erase(b.begin() + long(s.markers[j]), b.begin() + long(s.markers[j]) + 2);
    return b;
  };
}

// A picture of a file decoded on one path: the error status and RGB888
// pixels, w x h, or h x w turned a quarter clockwise.
enum class Path { kStraight, kTurned, kReadJpeg };
const char *name(Path p) { return p == Path::kStraight ? "straight" : p == Path::kTurned ? "turned" : "read_jpeg"; }

struct Picture {
  fen_Result result = FEN_ERROR_STATE;
  fen_Int32 status = -1;
  Bytes rgb;
};

Picture decode(const Bytes &jpeg, int w, int h, Path path) {
  Picture p;
  const fen_Int32 rotation = path == Path::kTurned ? 1 : 0;
  const int ow = rotation != 0 ? h : w, oh = rotation != 0 ? w : h;
  p.rgb.assign(size_t(w) * size_t(h) * 3, 0x5A);
  fennic_ImageBuffer out = {ow, oh, {p.rgb.data(), nullptr, nullptr}};
  if (path == Path::kReadJpeg) {
    const char *dir = getenv("TMPDIR");
    const std::string file = std::string(dir ? dir : "/tmp") + "/scan_markers_" + std::to_string(getpid()) + ".jpg";
    FILE *f = fopen(file.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f == nullptr) return p;
    EXPECT_EQ(fwrite(jpeg.data(), 1, jpeg.size(), f), jpeg.size());
    fclose(f);
    p.result = fennic_read_jpeg(&out, file.c_str(), "RGB888");
    p.status = fennic_read_jpeg_getErrorStatus();
    unlink(file.c_str());
    return p;
  }
  std::vector<uint8_t> buffer(fennic_Pressjet_getBufferSize("RGB888", ow, oh, ow, oh, 1));
  fennic_Pressjet e = nullptr;
  EXPECT_EQ(fennic_Pressjet_initialize(&e, buffer.data(), fen_Uint32(buffer.size()), nullptr), FEN_OK);
  const fennic_JpegDecodeParam param = {1, rotation, 1, 0, 0, 0};
  EXPECT_EQ(fennic_Pressjet_setImageFormat(&e, "RGB888"), FEN_OK);
  EXPECT_EQ(fennic_Pressjet_setDecodeParam(&e, &param), FEN_OK);
  EXPECT_EQ(fennic_Pressjet_setFunction(&e, FENNIC_PRESSJET_DECODE), FEN_OK);
  EXPECT_EQ(fennic_Pressjet_setInputData(&e, jpeg.data(), fen_Int32(jpeg.size())), FEN_OK);
  p.result = fennic_Pressjet_start(&e);
  if (p.result == FEN_OK) {
    EXPECT_EQ(fennic_Pressjet_setOutputImage(&e, &out), FEN_OK);
    p.result = fennic_Pressjet_process(&e);
  }
  EXPECT_EQ(fennic_Pressjet_getErrorStatus(&e, &p.status), FEN_OK);
  fennic_Pressjet_stop(&e);
  EXPECT_EQ(fennic_Pressjet_finalize(&e), FEN_OK);
  return p;
}

// The first and last picture row (of the w x h picture; -1, -1 when none)
// in which two decodes on the path differ. Turned, output column x shows
// picture row h - 1 - x.
std::pair<int, int> rowsThatDiffer(const Bytes &a, const Bytes &b, int w, int h, Path path) {
  int first = -1, last = -1;
  const bool turned = path == Path::kTurned;
  const int ow = turned ? h : w, oh = turned ? w : h;
  for (int y = 0; y < oh; ++y)
    for (int x = 0; x < ow; ++x) {
      const size_t i = (size_t(y) * size_t(ow) + size_t(x)) * 3;
      if (memcmp(&a[i], &b[i], 3) == 0) continue;
      const int row = turned ? h - 1 - x : y;
      first = first < 0 ? row : std::min(first, row);
      last = std::max(last, row);
    }
  return {first, last};
}

// A sound file: its size and, for each restart interval of the scan the
// cases damage, the picture rows it covers.
struct File {
  const char *what;
  Bytes jpeg;
  int w, h;
  int scan;  // the scan whose markers the cases damage
  // Picture rows [first, second) of the intervals i .. k of that scan.
  std::function<std::pair<int, int>(int i, int k)> rows;
};

// Intervals of whole rows of `rows` pixels (MCU rows, or block rows of a
// one-component scan).
std::function<std::pair<int, int>(int, int)> rowsOf(int rows, int h) {
  return [rows, h](int i, int k) { return std::make_pair(std::max(0, i) * rows, std::min(h, (k + 1) * rows)); };
}

// Intervals of `interval` MCUs in a frame `mcus_x` MCUs across.
std::function<std::pair<int, int>(int, int)> mcusOf(int interval, int mcus_x, int mcu_h, int h) {
  return [=](int i, int k) {
    const int first = std::max(0, i) * interval / mcus_x, last = ((k + 1) * interval - 1) / mcus_x;
    return std::make_pair(first * mcu_h, std::min(h, (last + 1) * mcu_h));
  };
}

struct Case {
  const File *file;
  const char *what;
  Edit edit;
  int first, last;  // the markers damaged, one file each (-1: the scan's last)
  // The intervals, relative to the damaged marker's, whose rows may
  // differ; a first above the last: none.
  int from, to;
};

const Path paths[] = {Path::kStraight, Path::kTurned, Path::kReadJpeg};

// The sound file's picture on every path, which draws it whole: status 0,
// the file function's picture the engine's, and none flat.
void decodeSound(const File &f, Picture clean[3]) {
  for (Path p : paths) {
    clean[int(p)] = decode(f.jpeg, f.w, f.h, p);
    EXPECT_EQ(clean[int(p)].result, FEN_OK) << f.what << ", " << name(p);
    EXPECT_EQ(clean[int(p)].status, 0) << f.what << ", " << name(p);
  }
  EXPECT_TRUE(clean[int(Path::kReadJpeg)].rgb == clean[int(Path::kStraight)].rgb) << f.what;
  for (int p = 0; p < 3; ++p) {
    const Bytes &px = clean[p].rgb;
    EXPECT_GT(std::count_if(px.begin(), px.end(), [&px](uint8_t v) { return v != px[0]; }), long(px.size() / 2))
        << f.what;
  }
}

// Every case on every path: the damage is reported, the call succeeds as
// for the sound file, and only the allowed rows differ from its picture.
void runCases(const std::vector<Case> &cases) {
  const File *sound = nullptr;
  Picture clean[3];
  for (const Case &c : cases) {
    const File &f = *c.file;
    if (sound != &f) decodeSound(*(sound = &f), clean);
    const Scan scan = restartMarkers(f.jpeg, f.scan);
    ASSERT_GT(scan.markers.size(), 2u) << f.what;
    const int last = c.last < 0 ? int(scan.markers.size()) - 1 : c.last;
    for (int j = c.first; j <= last; ++j) {
      const Bytes bad = c.edit(f.jpeg, scan, size_t(j));
      for (Path p : paths) {
        const std::string what = std::string(f.what) + ", " + c.what + " at marker " + std::to_string(j) + ", " + name(p);
        const Picture d = decode(bad, f.w, f.h, p);
        EXPECT_EQ(d.result, FEN_OK) << what;
        EXPECT_EQ(d.status, FENNIC_PRESSJET_ERROR_DAMAGED) << what;
        const std::pair<int, int> differ = rowsThatDiffer(clean[int(p)].rgb, d.rgb, f.w, f.h, p);
        if (differ.first < 0) continue;
        std::pair<int, int> allowed = c.from <= c.to ? f.rows(j + c.from, j + c.to) : std::make_pair(0, 0);
        // The drawer's bilinear expander reaches one pixel beyond the rows.
        if (p == Path::kTurned && allowed.second > allowed.first) allowed.first -= 1, allowed.second += 1;
        EXPECT_TRUE(differ.first >= allowed.first && differ.second < allowed.second)
            << what << ": rows " << differ.first << " to " << differ.second << " differ, allowed " << allowed.first
            << " to " << allowed.second - 1;
      }
    }
  }
}

// A change to a whole sound file: the changed file and, when the change is
// damage, the sound file cut where the damage starts (its picture shows the
// rows that data before the damage decode).
struct Changed {
  Bytes jpeg, cut;
};
using Change = std::function<Changed(const Bytes &f, const Layout &l, int scan, int j)>;

// Inserts, in front of each offset of `at` (ascending), the bytes what(k)
// gives for the k-th.
Bytes insertBefore(const Bytes &f, const std::vector<size_t> &at, const std::function<Bytes(size_t k)> &what) {
  Bytes b;
  size_t from = 0;
  for (size_t k = 0; k < at.size(); ++k) {
    b.insert(b.end(), f.begin() + long(from), f.begin() + long(at[k]));
    const Bytes add = what(k);
    b.insert(b.end(), add.begin(), add.end());
    from = at[k];
  }
  b.insert(b.end(), f.begin() + long(from), f.end());
  return b;
}

// `fill` fill bytes in front of every marker behind the start marker (0:
// one, two and three in turn), `shift` more in front of the first restart
// marker: the markers behind it stand elsewhere against the reader's
// block ends.
Change fillBytes(int fill, int shift = 0) {
  return [fill, shift](const Bytes &f, const Layout &l, int, int) {
    const Scan *first = nullptr;
    for (const Scan &s : l.scans)
      if (first == nullptr && !s.markers.empty()) first = &s;
    return Changed{insertBefore(f, l.markers,
                                [&](size_t k) {
                                  const bool more = first != nullptr && l.markers[k] == first->markers[0];
                                  return Bytes(size_t((fill ? fill : 1 + int(k % 3)) + (more ? shift : 0)), 0xFF);
                                }),
                   {}};
  };
}

// A restart marker behind the last interval of every scan with restart
// markers, numbered `skip` after the one due.
Change restartBehindTheLast(int skip) {
  return [skip](const Bytes &f, const Layout &l, int, int) {
    std::vector<size_t> at;
    std::vector<uint8_t> code;
    for (const Scan &s : l.scans)
      if (!s.markers.empty()) at.push_back(s.end), code.push_back(uint8_t(0xD0 + (s.markers.size() + size_t(skip)) % 8));
    return Changed{insertBefore(f, at, [&code](size_t k) { return Bytes{0xFF, code[k]}; }), {}};
  };
}

// `marker` put into the data of the scan at the j-th of 10 places spread
// over them (none splits a 0xFF 0x00 pair).
Change strayMarker(Bytes marker) {
  return [marker](const Bytes &f, const Layout &l, int scan, int j) {
    const Scan &s = l.scans[size_t(scan)];
    size_t m = s.data + (s.end - s.data) * size_t(j + 1) / 11;
    while (f[m - 1] == 0xFF) ++m;
    Changed c{insertBefore(f, {m}, [&marker](size_t) { return marker; }), Bytes(f.begin(), f.begin() + long(m))};
    c.cut.insert(c.cut.end(), {0xFF, 0xD9});
    return c;
  };
}

struct FileCase {
  const File *file;
  const char *what;
  Change change;
  int count;   // files changed, j = 0 .. count - 1
  bool sound;  // status 0 and the sound file's picture; else the damage reported
};

// Every case on every path. A sound change decodes like the sound file; a
// damaged one reports the damage and leaves the MCU rows that its cut file
// decodes as the sound file does.
void runFileCases(const std::vector<FileCase> &cases) {
  const File *sound = nullptr;
  Picture clean[3];
  for (const FileCase &c : cases) {
    const File &f = *c.file;
    if (sound != &f) decodeSound(*(sound = &f), clean);
    const Layout layout = layoutOf(f.jpeg);
    ASSERT_GT(layout.scans.size(), size_t(f.scan)) << f.what;
    for (int j = 0; j < c.count; ++j) {
      const Changed changed = c.change(f.jpeg, layout, f.scan, j);
      ASSERT_NE(changed.jpeg, f.jpeg) << f.what << ", " << c.what;
      // The first picture row that the cut file does not decode as the
      // sound file does.
      const int cut_from = changed.cut.empty() ? -1
                                               : rowsThatDiffer(clean[int(Path::kStraight)].rgb,
                                                                decode(changed.cut, f.w, f.h, Path::kStraight).rgb,
                                                                f.w, f.h, Path::kStraight)
                                                     .first;
      for (Path p : paths) {
        const std::string what = std::string(f.what) + ", " + c.what + " " + std::to_string(j) + ", " + name(p);
        const Picture &sound_picture = clean[int(p)];
        const Picture d = decode(changed.jpeg, f.w, f.h, p);
        EXPECT_EQ(d.result, FEN_OK) << what;
        if (c.sound) {
          EXPECT_EQ(d.status, 0) << what;
          EXPECT_TRUE(d.rgb == sound_picture.rgb) << what;
          continue;
        }
        EXPECT_EQ(d.status, FENNIC_PRESSJET_ERROR_DAMAGED) << what;
        if (changed.cut.empty()) continue;
        const int differ = rowsThatDiffer(sound_picture.rgb, d.rgb, f.w, f.h, p).first;
        // From the top of the MCU row the cut reaches; the drawer's bilinear
        // expander reaches one pixel beyond it.
        const int allowed = cut_from < 0 ? f.h : cut_from / 16 * 16 - (p == Path::kTurned ? 1 : 0);
        EXPECT_TRUE(differ < 0 || differ >= allowed) << what << ": rows from " << differ << " differ, allowed from "
                                                     << allowed;
      }
    }
  }
}

// On every file: one, two, three and mixed fill bytes in front of every
// marker (with `shifts` more runs of mixed ones that place the markers
// elsewhere), and a restart marker behind the last interval, sound when it
// is the one due; in a scan without restart intervals a comment, a restart
// marker and the end marker inside the data are damage.
std::vector<FileCase> fileCases(const std::vector<const File *> &files, bool restarts, int shifts = 0) {
  std::vector<FileCase> cases;
  for (const File *f : files) {
    for (int fill : {1, 2, 3, 0}) cases.push_back({f, fill ? "fill bytes" : "mixed fill bytes", fillBytes(fill), 1, true});
    for (int shift = 1; shift <= shifts; ++shift)
      cases.push_back({f, "mixed fill bytes, more before the first restart marker", fillBytes(0, shift), 1, true});
    if (restarts) {
      cases.push_back({f, "a restart marker due behind the last interval", restartBehindTheLast(0), 1, true});
      cases.push_back({f, "a restart marker not due behind the last interval", restartBehindTheLast(3), 1, false});
      continue;
    }
    cases.push_back({f, "a comment inside", strayMarker({0xFF, 0xFE, 0x00, 0x06, 'n', 'o', 't', 'e'}), 10, false});
    cases.push_back({f, "a restart marker inside", strayMarker({0xFF, 0xD3}), 10, false});
    cases.push_back({f, "the end marker inside", strayMarker({0xFF, 0xD9}), 10, false});
  }
  return cases;
}

// The cases of a file with a restart marker every row: the code of marker 5
// made a segment's (three of its bits do that), a comment in front of every
// marker, a marker made up inside every interval, every marker deleted.
std::vector<Case> rowCases(const File *rows) {
  return {
      {rows, "code 0xD5 made 0xC5", flipCode(0x10), 5, 5, 1, 0},
      {rows, "code 0xD5 made 0xDD", flipCode(0x08), 5, 5, 1, 0},
      {rows, "code 0xD5 made 0xF5", flipCode(0x20), 5, 5, 1, 0},
      {rows, "a comment in front", commentBefore(), 0, -1, 1, 0},
      {rows, "a marker made up inside", madeUpInside(), 0, -1, 0, 1},
      {rows, "deleted", deleted(), 0, -1, 0, 1},
  };
}

// Flat grey files of the codec's own writing: a restart marker every block
// row, and one after every block.
TEST(PressjetScanMarkers, OwnFlatFiles) {
  std::vector<int> dc(size_t(40 * 8));
  std::mt19937 rng(7);
  for (int &v : dc) v = 4 * int(rng() % 121) - 240;
  const File rows = {"flat grey, a restart every row", flatGreyJpeg(320, 64, dc, 40), 320, 64, 0, rowsOf(8, 64)};
  const std::vector<int> few(dc.begin(), dc.begin() + 48);
  const File blocks = {"flat grey, a restart every block", flatGreyJpeg(64, 48, few, 1), 64, 48, 0,
                       mcusOf(1, 8, 8, 48)};
  std::vector<Case> cases = rowCases(&rows);
  cases.insert(cases.end(), {
      {&blocks, "code set to EOI", setCode(0xD9), 0, -1, 1, 0},
      {&blocks, "a comment in front", commentBefore(), 0, -1, 1, 0},
  });
  runCases(cases);
  // Over whole files, also ones whose data fill several of the reader's
  // blocks.
  std::vector<int> many(size_t(64 * 32));
  for (int &v : many) v = 4 * int(rng() % 121) - 240;
  const File big_rows = {"flat grey 512 x 256, a restart every row", flatGreyJpeg(512, 256, many, 64), 512, 256, 0,
                         rowsOf(8, 256)};
  const File big_blocks = {"flat grey 512 x 256, a restart every block", flatGreyJpeg(512, 256, many, 1), 512, 256, 0,
                           mcusOf(1, 64, 8, 256)};
  const File big_seven = {"flat grey 512 x 256, a restart every 7 blocks", flatGreyJpeg(512, 256, many, 7), 512, 256,
                          0, mcusOf(7, 64, 8, 256)};
  const File big_none = {"flat grey 512 x 256, no restart interval", flatGreyJpeg(512, 256, many, 0), 512, 256, 0,
                         rowsOf(256, 256)};
  runFileCases(fileCases({&rows, &blocks, &big_rows, &big_blocks, &big_seven}, true));
  runFileCases(fileCases({&big_none}, false));
}

#ifdef FEN_TEST_WITH_LIBJPEG

// Ramps with noise, quality 90.
Bytes peerFile(int w, int h, int h0, int v0, void (*configure)(jpeg_compress_struct *)) {
  Bytes px(size_t(w) * size_t(h) * 3);
  std::mt19937 rng(uint32_t(w * 31 + h));
  for (size_t i = 0; i < px.size(); ++i) {
    const int x = int(i / 3) % w, y = int(i / 3) / w, c = int(i % 3);
    px[i] = uint8_t((x * (7 + 3 * c) + y * (5 - c) + int(rng() % 48)) & 0xFF);
  }
  return fen_jpeg_test::encodeJpeg(px.data(), w, h, 3, [&](jpeg_compress_struct *c) {
    jpeg_set_quality(c, 90, TRUE);
    c->comp_info[0].h_samp_factor = h0, c->comp_info[0].v_samp_factor = v0;
    configure(c);
  });
}

// libjpeg-turbo's files: 4:2:0 with a restart every MCU row (sequential,
// progressive, one scan per component), 4:4:4 restarting after every MCU,
// 4:1:1 after every seven.
TEST(PressjetScanMarkers, PeerFiles) {
  const int w = 192, h = 160;
  const File rows = {"4:2:0, a restart every row",
                     peerFile(w, h, 2, 2, [](jpeg_compress_struct *c) { c->restart_in_rows = 1; }), w, h, 0,
                     rowsOf(16, h)};
  const File dri1 = {"4:4:4, a restart every MCU",
                     peerFile(48, 40, 1, 1, [](jpeg_compress_struct *c) { c->restart_interval = 1; }), 48, 40, 0,
                     mcusOf(1, 6, 8, 40)};
  const File dri7 = {"4:1:1, a restart every 7 MCUs",
                     peerFile(224, 64, 4, 1, [](jpeg_compress_struct *c) { c->restart_interval = 7; }), 224, 64, 0,
                     mcusOf(7, 7, 8, 64)};
  auto progressive = [](jpeg_compress_struct *c) {
    c->restart_in_rows = 1;
    jpeg_simple_progression(c);
  };
  const File prog = {"4:2:0 progressive, a restart every row", peerFile(w, h, 2, 2, progressive), w, h, 0,
                     rowsOf(16, h)};
  // The second scan codes luma AC alone, a restart every block row. The
  // later scans refine its coefficients and, like the scans of chroma, are
  // read MCU by MCU: what the intervals lose costs them their MCU rows.
  const File prog_luma = {"4:2:0 progressive, luma AC", prog.jpeg, w, h, 1,
                          [](int i, int k) { return rowsOf(16, h)(std::max(0, i) / 2, k / 2); }};
  static jpeg_scan_info scans[3];
  auto one_per_component = [](jpeg_compress_struct *c) {
    c->restart_in_rows = 1;
    for (int i = 0; i < 3; ++i) scans[i] = jpeg_scan_info{1, {i, 0, 0, 0}, 0, 63, 0, 0};
    c->scan_info = scans;
    c->num_scans = 3;
  };
  const Bytes separate = peerFile(w, h, 2, 2, one_per_component);
  const File luma = {"4:2:0 one scan per component, luma", separate, w, h, 0, rowsOf(8, h)};
  const File chroma = {"4:2:0 one scan per component, Cr", separate, w, h, 2, rowsOf(16, h)};
  const File prog_cr = {"4:2:0 progressive, Cr AC", prog.jpeg, w, h, 2, rowsOf(16, h)};
  std::vector<Case> cases = rowCases(&rows);
  cases.insert(cases.end(), {
      {&dri1, "code set to EOI", setCode(0xD9), 0, -1, 1, 0},
      {&dri1, "code 0xDn made 0xCn", flipCode(0x10), 0, -1, 1, 0},
      {&dri1, "a comment in front", commentBefore(), 0, -1, 1, 0},
      {&dri1, "a marker made up inside", madeUpInside(), 0, -1, 0, 1},
      {&dri7, "a marker made up inside", madeUpInside(), 0, -1, 0, 1},
      {&prog, "code 0xD5 made 0xC5", flipCode(0x10), 5, 5, 1, 0},
      {&prog, "a comment in front", commentBefore(), 2, 2, 1, 0},
      {&prog, "a marker made up inside", madeUpInside(), 2, 2, 0, 1},
      {&prog, "deleted", deleted(), 0, -1, 0, 1},
      {&prog_luma, "deleted", deleted(), 0, -1, 0, 1},
      {&luma, "deleted", deleted(), 0, -1, 0, 1},
      {&chroma, "deleted", deleted(), 0, -1, 0, 1},
      {&prog_cr, "deleted", deleted(), 0, -1, 0, 1},
  });
  runCases(cases);
  // A first scan whose marker reads EOI: the scans behind it are not found,
  // every row may differ, but the damage is reported.
  runCases({{&prog, "code set to EOI", setCode(0xD9), 3, 3, -(h / 16), h / 16}});
  // Over whole files. Grey progressive with a restart every block; files
  // without restart intervals, their stray markers put into the first scan
  // and into a later one.
  Bytes grey(size_t(640 * 480));
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = uint8_t((i % 640 * 3 + i / 640 * 2 + i * 7919 % 24) & 0xFF);
  const File grey_prog = {"grey progressive, a restart every block",
                          fen_jpeg_test::encodeJpeg(grey.data(), 640, 480, 1,
                                                    [](jpeg_compress_struct *c) {
                                                      jpeg_set_quality(c, 90, TRUE);
                                                      c->restart_interval = 1;
                                                      jpeg_simple_progression(c);
                                                    }),
                          640, 480, 0, rowsOf(8, 480)};
  runFileCases(fileCases({&rows, &dri7, &prog, &luma}, true));
  runFileCases(fileCases({&dri1, &grey_prog}, true, 3));
  const File plain = {"4:2:0, no restart interval", peerFile(w, h, 2, 2, [](jpeg_compress_struct *) {}), w, h, 0,
                      rowsOf(h, h)};
  const Bytes prog_plain = peerFile(w, h, 2, 2, [](jpeg_compress_struct *c) { jpeg_simple_progression(c); });
  const File prog_first = {"4:2:0 progressive, no restart interval, first scan", prog_plain, w, h, 0, rowsOf(h, h)};
  const File prog_last = {"4:2:0 progressive, no restart interval, last scan", prog_plain, w, h,
                          int(layoutOf(prog_plain).scans.size()) - 1, rowsOf(h, h)};
  auto separate_plain = [](jpeg_compress_struct *c) {
    for (int i = 0; i < 3; ++i) scans[i] = jpeg_scan_info{1, {i, 0, 0, 0}, 0, 63, 0, 0};
    c->scan_info = scans;
    c->num_scans = 3;
  };
  const Bytes separate_none = peerFile(w, h, 2, 2, separate_plain);
  const File luma_plain = {"4:2:0 one scan per component, no restart interval, luma", separate_none, w, h, 0,
                           rowsOf(h, h)};
  const File cr_plain = {"4:2:0 one scan per component, no restart interval, Cr", separate_none, w, h, 2,
                         rowsOf(h, h)};
  runFileCases(fileCases({&plain, &prog_first, &prog_last, &luma_plain, &cr_plain}, false));
}

#endif  // FEN_TEST_WITH_LIBJPEG

}  // namespace
