// The example program (the README's first command runs it through
// scripts/example) as a process into a temporary folder, under the emulator
// in the cross build. It exits with 0 and reports each library it loads; the
// files its report names are the files it wrote, each whole by its own
// header (a PPM's size from its width and height, a JPEG's markers through
// to its end and, on the host, a decode by libjpeg-turbo); and every file
// that scripts/example's summary describes is among them. The report's
// figures are left to the program: they change with its scenes.
#include <gtest/gtest.h>

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fen_test_process.h"

#ifdef FEN_TEST_WITH_LIBJPEG
#include <jpeglib.h>
#endif

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes readBytes(const fs::path &p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string readText(const fs::path &p) {
  const Bytes b = readBytes(p);
  return std::string(b.begin(), b.end());
}

// The last lines of a text, for a failure message.
std::string tail(const std::string &text, size_t lines) {
  size_t at = text.size();
  for (size_t n = 0; n <= lines && at > 0; ++n) at = text.rfind('\n', at - 1);
  return at == std::string::npos ? text : text.substr(at + 1);
}

// "" when the bytes are a binary PPM (P6, 8 bits) of exactly the size its
// header gives and its pixels are not all one byte value; else what is wrong.
std::string checkPpm(const Bytes &b) {
  std::string head(b.begin(), b.begin() + std::min<size_t>(b.size(), 64));
  std::istringstream in(head);
  std::string magic;
  long w = 0, h = 0, max = 0;
  if (!(in >> magic >> w >> h >> max) || magic != "P6") return "no P6 header";
  if (w <= 0 || h <= 0 || max != 255) return "header " + std::to_string(w) + "x" + std::to_string(h);
  // One whitespace byte ends the header.
  const size_t data = (size_t)in.tellg() + 1, expected = data + (size_t)w * (size_t)h * 3;
  if (b.size() != expected)
    return std::to_string(b.size()) + " bytes where the header gives " + std::to_string(expected);
  if (std::all_of(b.begin() + (long)data, b.end(), [&](uint8_t v) { return v == b[data]; })) return "one colour";
  return "";
}

// "" when the bytes are a JPEG whose segments chain from its start marker to
// the end-of-image marker at its last two bytes, with a frame header of a
// width and height above 0 (*w, *h); else what is wrong.
std::string checkJpegMarkers(const Bytes &b, int *w, int *h) {
  const size_t n = b.size();
  if (n < 4 || b[0] != 0xFF || b[1] != 0xD8) return "no start-of-image marker";
  *w = *h = 0;
  bool scanned = false;
  for (size_t i = 2; i + 1 < n;) {
    if (b[i] != 0xFF) return "no marker at byte " + std::to_string(i);
    while (i + 1 < n && b[i + 1] == 0xFF) ++i;  // fill bytes
    const uint8_t m = b[i + 1];
    if (m == 0xD9) {
      if (i + 2 != n) return "end-of-image marker before the end";
      if (!scanned) return "no scan";
      return *w > 0 && *h > 0 ? "" : "no frame size";
    }
    if (i + 3 >= n) return "cut in a segment header";
    const size_t len = (size_t)b[i + 2] << 8 | b[i + 3];
    if (len < 2 || i + 2 + len > n) return "segment beyond the end";
    const bool sof = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
    if (sof && len >= 7) {
      *h = b[i + 5] << 8 | b[i + 6];
      *w = b[i + 7] << 8 | b[i + 8];
    }
    i += 2 + len;
    if (m != 0xDA) continue;
    // Entropy-coded data up to the next marker that is no stuffed 0 and no
    // restart marker.
    scanned = true;
    while (i + 1 < n && !(b[i] == 0xFF && b[i + 1] != 0 && (b[i + 1] < 0xD0 || b[i + 1] > 0xD7))) ++i;
  }
  return "no end-of-image marker";
}

#ifdef FEN_TEST_WITH_LIBJPEG
struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf back;
};

// "" when libjpeg-turbo decodes every row of a w x h image without a
// warning; else its message.
std::string decodeJpeg(const Bytes &b, int w, int h) {
  jpeg_decompress_struct d{};
  JpegError err{};
  std::vector<JSAMPLE> row;  // made before the jump target, so the error path frees it
  d.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = [](j_common_ptr c) { longjmp(reinterpret_cast<JpegError *>(c->err)->back, 1); };
  char message[JMSG_LENGTH_MAX] = "";
  if (setjmp(err.back) != 0) {
    err.mgr.format_message(reinterpret_cast<j_common_ptr>(&d), message);
    jpeg_destroy_decompress(&d);
    return std::string("libjpeg: ") + message;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, b.data(), (unsigned long)b.size());
  jpeg_read_header(&d, TRUE);
  jpeg_start_decompress(&d);
  row.resize((size_t)d.output_width * (size_t)d.output_components);
  while (d.output_scanline < d.output_height) {
    JSAMPROW p = row.data();
    jpeg_read_scanlines(&d, &p, 1);
  }
  const bool size = (int)d.output_width == w && (int)d.output_height == h;
  jpeg_finish_decompress(&d);
  const long warnings = err.mgr.num_warnings;
  jpeg_destroy_decompress(&d);
  if (!size) return "libjpeg: another size than the frame header's";
  return warnings == 0 ? "" : "libjpeg: " + std::to_string(warnings) + " warnings";
}
#endif

std::string checkJpeg(const Bytes &b) {
  int w = 0, h = 0;
  std::string wrong = checkJpegMarkers(b, &w, &h);
#ifdef FEN_TEST_WITH_LIBJPEG
  if (wrong.empty()) wrong = decodeJpeg(b, w, h);
#endif
  return wrong;
}

// Each kind of file the program writes, by extension, and its check.
const struct {
  const char *extension;
  std::string (*check)(const Bytes &);
} kKinds[] = {{".ppm", checkPpm}, {".jpg", checkJpeg}};

// The names of the files that scripts/example's summary describes (its
// table of what each output file shows).
std::set<std::string> describedFiles() {
  std::istringstream script(readText(FEN_EXAMPLE_SCRIPT));
  const std::regex entry(R"(^\s*\[([A-Za-z0-9_.-]+)\]=)");
  std::set<std::string> names;
  bool inTable = false;
  for (std::string line; std::getline(script, line);) {
    if (line.rfind("declare -A shows=(", 0) == 0) inTable = true;
    else if (inTable && line == ")") break;
    std::smatch m;
    if (inTable && std::regex_search(line, m, entry)) names.insert(m[1]);
  }
  return names;
}

class Example : public ::testing::Test {
 protected:
  // The program runs once, into dir_/out; its report and trace lines are
  // kept beside that folder.
  static void SetUpTestSuite() {
    std::string t = (fs::temp_directory_path() / "example_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    dir_ = t;
    fs::create_directory(dir_ / "out");
    const std::string out = (dir_ / "report.txt").string(), err = (dir_ / "trace.txt").string();
    status_ = fen_test::runProgram(FEN_TEST_EMULATOR, FEN_EXAMPLE_PATH, {(dir_ / "out").string()}, out, err);
    ASSERT_NE(status_, -1) << "the example program did not start";
    report_ = readText(out);
    trace_ = readText(err);
  }
  // The folder stays when a test failed, for a look at what was written.
  static void TearDownTestSuite() {
    if (!::testing::UnitTest::GetInstance()->Failed()) fs::remove_all(dir_);
    else printf("the example's output, report and trace lines stay in %s\n", dir_.c_str());
  }

  // The files the report names in the output folder, each once.
  static std::set<std::string> listedFiles() {
    const std::string folder = (dir_ / "out").string() + "/";
    std::set<std::string> names;
    for (size_t at = report_.find(folder); at != std::string::npos; at = report_.find(folder, at + 1)) {
      size_t end = at + folder.size();
      while (end < report_.size() && (isalnum((unsigned char)report_[end]) || strchr("_.-", report_[end]))) ++end;
      std::string name = report_.substr(at + folder.size(), end - at - folder.size());
      while (!name.empty() && name.back() == '.') name.pop_back();  // a sentence's full stop
      if (!name.empty()) names.insert(name);
    }
    return names;
  }

  static fs::path dir_;
  static int status_;
  static std::string report_, trace_;
};

fs::path Example::dir_;
int Example::status_ = -1;
std::string Example::report_, Example::trace_;

TEST_F(Example, ExitsWithZeroAndReportsEachLibrary) {
  EXPECT_EQ(status_, 0) << "report:\n" << report_ << "\nlast trace lines:\n" << tail(trace_, 30);
  // Each library's heading, in the order the program loads them, with its
  // report indented under it.
  std::vector<std::string> lines;
  std::istringstream in(report_);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  size_t next = 0;
  for (const char *lib : {"libfennic_rectiline.so", "libfennic_movie_stabilizer6.so", "libfennic_zoomlane.so",
                          "libfennic_virore.so"}) {
    const auto heading = std::find(lines.begin() + (long)next, lines.end(), lib);
    ASSERT_NE(heading, lines.end()) << lib << " is not reported, or not in order:\n" << report_;
    next = (size_t)(heading - lines.begin()) + 1;
    ASSERT_LT(next, lines.size());
    EXPECT_EQ(lines[next].rfind("  ", 0), 0u) << lib << " has no report under it";
  }
}

TEST_F(Example, EveryFileTheReportNamesIsWholeAndNoOtherIsWritten) {
  const std::set<std::string> listed = listedFiles();
  ASSERT_FALSE(listed.empty()) << "the report names no file:\n" << report_;
  for (const std::string &name : listed) {
    SCOPED_TRACE(name);
    const fs::path path = dir_ / "out" / name;
    ASSERT_TRUE(fs::is_regular_file(path)) << "named in the report, not written";
    const auto kind = std::find_if(std::begin(kKinds), std::end(kKinds),
                                   [&](const auto &k) { return path.extension() == k.extension; });
    ASSERT_NE(kind, std::end(kKinds)) << "no check for this kind of file";
    EXPECT_EQ(kind->check(readBytes(path)), "");
  }
  for (const auto &entry : fs::directory_iterator(dir_ / "out"))
    EXPECT_TRUE(listed.count(entry.path().filename().string())) << entry.path() << " written but not named";
}

// The summary of scripts/example shows each file with what it shows: each
// file it describes is written, and each file written has its description.
TEST_F(Example, TheSummaryDescribesEveryFileWritten) {
  const std::set<std::string> described = describedFiles(), listed = listedFiles();
  ASSERT_FALSE(described.empty()) << "no table of output files in " << FEN_EXAMPLE_SCRIPT;
  for (const std::string &name : described) EXPECT_TRUE(listed.count(name)) << name << " described, not written";
  for (const std::string &name : listed) EXPECT_TRUE(described.count(name)) << name << " written, not described";
}

}  // namespace
