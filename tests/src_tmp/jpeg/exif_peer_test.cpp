// The EXIF segment against exiftool and exiv2 (host only, when both and
// libjpeg-turbo exist): our APP1 in both byte orders, with a thumbnail that
// libjpeg-turbo encoded, passes exiftool's validation and both tools read
// its tags; a file that exiftool tagged parses with our reader and its
// thumbnail decodes.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <string>

#include "io_fixtures.h"
#include "jpeg/fen_exif.h"
#include "jpeg/fen_stream_memory.h"

#if defined(FEN_TEST_WITH_LIBJPEG) && defined(FEN_TEST_WITH_EXIFTOOL)
#include <jpeglib.h>

#include "libjpeg_fixtures.h"

namespace {

using namespace fen_jpeg_test;
using Bytes = std::vector<uint8_t>;

Bytes encodeGrey(int w, int h, uint32_t seed) { return encodeGreyJpeg(noise(size_t(w * h), seed), w, h, 75); }

// Width of a JPEG that libjpeg-turbo decodes completely, 0 on failure.
int decodedWidth(const Bytes &jpeg) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, jpeg.data(), jpeg.size());
  int width = 0;
  if (jpeg_read_header(&d, TRUE) == JPEG_HEADER_OK && jpeg_start_decompress(&d)) {
    Bytes row(d.output_width * JDIMENSION(d.output_components));
    while (d.output_scanline < d.output_height) {
      JSAMPROW r = row.data();
      jpeg_read_scanlines(&d, &r, 1);
    }
    jpeg_finish_decompress(&d);
    width = int(d.output_width);
  }
  jpeg_destroy_decompress(&d);
  return err.num_warnings == 0 ? width : 0;
}

std::string run(const std::string &command) {
  std::string out;
  FILE *p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::string tempPath(const char *name) { return ::testing::TempDir() + "fen_exif_peer_" + name; }

void save(const std::string &path, const Bytes &b) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}

Bytes load(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

struct ExifPeer : ::testing::Test {
  void SetUp() override {
    for (int k = 0; k < FEN_EXIF_IFD_COUNT; ++k) {
      fen_construct_Exif(&ifd[k], &env.env.heap);
      ASSERT_EQ(fen_Exif_init(&ifd[k], k, FEN_EXIF_IFD_CAPACITY), FEN_OK);
      list[k] = &ifd[k];
    }
  }
  void TearDown() override {
    for (fen_Exif &i : ifd) fen_destruct_Exif(&i);
  }
  void set(int k, uint32_t type, int tag, const void *v, int count) {
    ASSERT_EQ(fen_Exif_setEntry(list, k, type, tag, v, count), FEN_OK) << tag;
  }
  IoEnv env;
  fen_Exif ifd[FEN_EXIF_IFD_COUNT];
  fen_Exif *list[FEN_EXIF_IFD_COUNT];
};

TEST_F(ExifPeer, ToolsValidateAndReadOurSegmentInBothByteOrders) {
  const Bytes main_image = encodeGrey(64, 48, 1);
  const Bytes thumbnail = encodeGrey(16, 16, 2);
  for (bool be : {false, true}) {
    for (int k = 0; k < FEN_EXIF_IFD_COUNT; ++k) ASSERT_EQ(fen_Exif_init(&ifd[k], k, FEN_EXIF_IFD_CAPACITY), FEN_OK);
    const uint32_t res[2] = {72, 1}, exposure[2] = {1, 250}, zero = 0;
    const uint16_t inch = 2, centered = 1, srgb = 1, jpeg_c = 6;
    const uint32_t width = 64, height = 48;
    const uint32_t lat[6] = {48, 1, 51, 1, 2959, 100};
    const uint8_t gps_version[4] = {2, 3, 0, 0}, components[4] = {1, 2, 3, 0};
    const double dbl = 0.1234567890123;
    const uint8_t note[12] = {'f', 'e', 'n', ' ', 'n', 'o', 't', 'e', 0, 1, 2, 3};
    set(0, FEN_EXIF_ASCII, 271, "Fennic", 7);
    set(0, FEN_EXIF_ASCII, 272, "Zoomlane", 9);
    set(0, FEN_EXIF_RATIONAL, 282, res, 1);
    set(0, FEN_EXIF_RATIONAL, 283, res, 1);
    set(0, FEN_EXIF_SHORT, 296, &inch, 1);
    set(0, FEN_EXIF_SHORT, 531, &centered, 1);
    // Tags in ascending order per IFD; the Interoperability pointer (0xA005)
    // comes with the first Interoperability entry.
    set(1, FEN_EXIF_RATIONAL, 33434, exposure, 1);
    set(1, FEN_EXIF_UNDEFINED, 36864, "0232", 4);
    set(1, FEN_EXIF_UNDEFINED, 37121, components, 4);
    set(1, FEN_EXIF_UNDEFINED, FEN_EXIF_TAG_MAKER_NOTE, note, 12);
    set(1, FEN_EXIF_DOUBLE, 0x9999, &dbl, 1);  // a private tag carrying a DOUBLE
    set(1, FEN_EXIF_UNDEFINED, 40960, "0100", 4);
    set(1, FEN_EXIF_SHORT, 40961, &srgb, 1);
    set(1, FEN_EXIF_LONG, 40962, &width, 1);
    set(1, FEN_EXIF_LONG, 40963, &height, 1);
    set(2, FEN_EXIF_ASCII, 1, "R98", 4);
    set(2, FEN_EXIF_UNDEFINED, 2, "0100", 4);
    set(3, FEN_EXIF_BYTE, 0, gps_version, 4);
    set(3, FEN_EXIF_ASCII, 1, "N", 2);
    set(3, FEN_EXIF_RATIONAL, 2, lat, 3);
    set(4, FEN_EXIF_SHORT, 259, &jpeg_c, 1);
    set(4, FEN_EXIF_RATIONAL, 282, res, 1);
    set(4, FEN_EXIF_RATIONAL, 283, res, 1);
    set(4, FEN_EXIF_SHORT, 296, &inch, 1);
    set(4, FEN_EXIF_LONG, FEN_EXIF_TAG_JPEG_IF, &zero, 1);
    set(4, FEN_EXIF_LONG, FEN_EXIF_TAG_JPEG_IF_LENGTH, &zero, 1);
    // SOI, our segment, the thumbnail, lengths patched, then the picture
    // without its SOI.
    Bytes file(80000);
    file[0] = 0xFF, file[1] = 0xD8;
    fen_OStreamMemory os;
    fen_construct_OStreamMemory(&os, &env.env);
    fen_OStreamMemory_setMemory(&os, file.data(), file.data() + file.size());
    fen_OStreamMemory_seek(&os, 2);
    ASSERT_EQ(fen_ExifList_write(list, &os.ops, be ? 1 : 0), FEN_OK);
    fen_OStream_write(&os.ops, thumbnail.data(), fen_Int32(thumbnail.size()));
    ASSERT_EQ(fen_Exif_updateSize(list, &os.ops, fen_Exif_segmentLength(list) + fen_Uint32(thumbnail.size()), be),
              FEN_OK);
    fen_OStream_write(&os.ops, main_image.data() + 2, fen_Int32(main_image.size() - 2));
    file.resize(size_t(fen_OStreamMemory_tell(&os)));
    fen_destruct_OStreamMemory(&os);
    const std::string path = tempPath(be ? "be.jpg" : "le.jpg");
    save(path, file);

    // The values follow one another without word alignment, so exiftool
    // notes odd offsets as minor; our maker note and the private DOUBLE tag
    // are unknown to it. Only minor warnings may appear.
    const std::string v = run("exiftool -validate -warning -a -G1 '" + path + "' 2>&1");
    EXPECT_NE(v.find("Validate"), std::string::npos) << v;
    size_t line = 0;
    while ((line = v.find("Warning", line)) != std::string::npos) {
      const std::string text = v.substr(line, v.find('\n', line) - line);
      EXPECT_TRUE(text.find("[minor]") != std::string::npos || text.find("(all minor)") != std::string::npos)
          << text;
      line += text.size();
    }
    const std::string t = run("exiftool -a -G1 -u -n -s '" + path + "' 2>&1");
    EXPECT_NE(t.find("Fennic"), std::string::npos) << t;
    EXPECT_NE(t.find("0.004"), std::string::npos) << t;
    EXPECT_NE(t.find("R98"), std::string::npos) << t;
    EXPECT_NE(t.find("48.8582194"), std::string::npos) << t;
    EXPECT_NE(t.find("0.1234567890123"), std::string::npos) << t;
    EXPECT_NE(t.find(std::to_string(thumbnail.size())), std::string::npos) << t;
    const std::string x = run("exiv2 -q -u -pv '" + path + "' 2>&1");
    EXPECT_NE(x.find("Fennic"), std::string::npos) << x;
    EXPECT_NE(x.find("MakerNote"), std::string::npos) << x;
    EXPECT_NE(x.find("R98"), std::string::npos) << x;
    EXPECT_NE(x.find("2959/100"), std::string::npos) << x;
    EXPECT_NE(x.find("Double      1  0.1234567890123"), std::string::npos) << x;
    const std::string thumb_path = tempPath(be ? "be_thumb.jpg" : "le_thumb.jpg");
    run("exiftool -b -ThumbnailImage '" + path + "' > '" + thumb_path + "' 2>/dev/null");
    EXPECT_EQ(load(thumb_path), thumbnail);
    EXPECT_EQ(decodedWidth(load(thumb_path)), 16);
    remove(path.c_str());
    remove(thumb_path.c_str());
  }
}

// Stream position and length of the first APP1 "Exif" payload of a JPEG.
bool findApp1(const Bytes &f, size_t *at, size_t *length) {
  for (size_t i = 2; i + 4 <= f.size() && f[i] == 0xFF;) {
    const size_t n = size_t(f[i + 2]) << 8 | f[i + 3];
    if (f[i + 1] == 0xE1 && i + 10 <= f.size() && memcmp(&f[i + 4], "Exif", 4) == 0) {
      *at = i + 4, *length = n - 2;
      return true;
    }
    i += 2 + n;
  }
  return false;
}

TEST_F(ExifPeer, FilesTaggedByExiftoolParseWithOurReader) {
  const Bytes thumbnail = encodeGrey(24, 16, 3);
  const std::string thumb_path = tempPath("peer_thumb.jpg");
  save(thumb_path, thumbnail);
  for (const char *order : {"II", "MM"}) {
    const std::string path = tempPath("peer.jpg");
    save(path, encodeGrey(64, 48, 4));
    run(std::string("exiftool -q -q -overwrite_original -n -ExifByteOrder=") + order +
        " -Make=Peer -Model=M1 -ExposureTime=0.008 -FNumber=2.8 -ISO=400 -GPSLatitude=12.5 -GPSLatitudeRef=N"
        " -GPSAltitude=123.25 -InteropIndex=R98 '-ThumbnailImage<=" + thumb_path + "' '" + path + "' 2>&1");
    const Bytes f = load(path);
    size_t at = 0, length = 0;
    ASSERT_TRUE(findApp1(f, &at, &length)) << order;
    for (int k = 0; k < FEN_EXIF_IFD_COUNT; ++k) ASSERT_EQ(fen_Exif_init(&ifd[k], k, FEN_EXIF_IFD_CAPACITY), FEN_OK);
    fen_IStreamMemory is;
    fen_construct_IStreamMemory(&is, &env.env);
    fen_IStreamMemory_setMemory(&is, f.data(), f.data() + f.size());
    fen_IStreamMemory_seek(&is, fen_Int32(at));
    fen_ExifThumbnailInfo thumb{};
    fen_Int32 big = -1;
    ASSERT_EQ(fen_Exif_read(list, &thumb, &big, &is.ops, fen_Int32(length)), FEN_OK) << order;
    fen_destruct_IStreamMemory(&is);
    EXPECT_EQ(big, order[0] == 'M' ? 1 : 0);
    auto value = [&](int k, int tag) -> const fen_ExifData * {
      const fen_Int32 i = fen_Exif_find(&ifd[k], tag);
      return i < ifd[k].count ? &ifd[k].items[i] : nullptr;
    };
    ASSERT_NE(value(0, 271), nullptr);
    EXPECT_STREQ(static_cast<const char *>(value(0, 271)->data), "Peer");
    ASSERT_NE(value(1, 33434), nullptr);
    const uint32_t *exposure = static_cast<const uint32_t *>(value(1, 33434)->data);
    EXPECT_EQ(double(exposure[0]) / exposure[1], 0.008);
    ASSERT_NE(value(3, 2), nullptr);
    const uint32_t *lat = static_cast<const uint32_t *>(value(3, 2)->data);
    EXPECT_EQ(double(lat[0]) / lat[1] + double(lat[2]) / lat[3] / 60 + double(lat[4]) / lat[5] / 3600, 12.5);
    ASSERT_NE(value(2, 1), nullptr);
    EXPECT_STREQ(static_cast<const char *>(value(2, 1)->data), "R98");
    EXPECT_EQ(value(0, FEN_EXIF_TAG_EXIF_IFD), nullptr);  // pointers are taken out
    ASSERT_EQ(thumb.kind, 2);
    const Bytes got(f.begin() + thumb.position, f.begin() + thumb.position + thumb.length);
    EXPECT_EQ(got, thumbnail);
    EXPECT_EQ(decodedWidth(got), 24);
    remove(path.c_str());
  }
  remove(thumb_path.c_str());
}

}  // namespace
#endif

