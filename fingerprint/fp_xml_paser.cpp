// Image dump files and the finger id list of the settings XML file.
#define FP_LOG_UNIT "fp_xml_paser "

#include "fp_xml_paser.h"

#include <ctype.h>
#include <device_paths.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fp_debug_file.h"
#include "fp_log.h"
#include "jni_util.h"

namespace {

constexpr int kBmpHeaderSize = 14 + 40 + 1024;
constexpr mode_t kImageFileMode = 0660;

void putLe16(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void putLe32(uint8_t *p, uint32_t v) {
  putLe16(p, v);
  putLe16(p + 2, v >> 16);
}

int32_t getLe32(const uint8_t *p) {
  return static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

// Creates (or truncates) an image file that only its owner and group may
// read, also when it existed with wider rights; never through a link.
FILE *createImageFile(const std::string &path) {
  const int fd = fp_open_debug_file(path, kImageFileMode, false, true);
  if (fd < 0) return nullptr;
  FILE *f = fdopen(fd, "wb");
  if (f == nullptr) close(fd);
  return f;
}

// Closes f; on failure removes the file. 0, or -5 when the writes or the
// close failed.
int finishImageFile(FILE *f, bool written, const char *path, const std::string &resolved) {
  if (fclose(f) != 0) written = false;
  if (written) return 0;
  FP_LOGE_BARE("file write error, delete it: %s", path);
  remove(resolved.c_str());
  return -5;
}

}  // namespace

int save_bmp(const char *path, const uint8_t *pixels, int width, int height) {
  if (path == nullptr || pixels == nullptr || width <= 0 || height <= 0) return -22;
  const int64_t stride = (static_cast<int64_t>(width) + 3) & ~int64_t{3};
  const int64_t image_size = stride * height;
  if (kBmpHeaderSize + image_size > INT32_MAX) return -22;

  uint8_t header[kBmpHeaderSize] = {};
  header[0] = 'B';
  header[1] = 'M';
  putLe32(header + 2, static_cast<uint32_t>(kBmpHeaderSize + image_size));
  putLe32(header + 10, kBmpHeaderSize);
  putLe32(header + 14, 40);
  putLe32(header + 18, static_cast<uint32_t>(width));
  putLe32(header + 22, static_cast<uint32_t>(height));
  putLe16(header + 26, 1);
  putLe16(header + 28, 8);
  putLe32(header + 34, static_cast<uint32_t>(image_size));
  for (int i = 0; i < 256; ++i) {
    uint8_t *entry = header + 54 + 4 * i;
    entry[0] = entry[1] = entry[2] = static_cast<uint8_t>(i);
  }

  const std::string resolved = device_paths::resolve(path);
  FILE *f = createImageFile(resolved);
  int result;
  if (f == nullptr) {
    FP_LOGE_BARE("file %s open fail, errno:%d, reason:%s\n", path, errno, strerror(errno));
    result = -2;
  } else {
    static const uint8_t kPadding[3] = {};
    const size_t pad = static_cast<size_t>(stride - width);
    bool written = fwrite(header, sizeof header, 1, f) == 1;
    for (int row = height - 1; written && row >= 0; --row) {
      written = fwrite(pixels + static_cast<size_t>(row) * width, 1, width, f) == static_cast<size_t>(width) &&
                (pad == 0 || fwrite(kPadding, 1, pad, f) == pad);
    }
    result = finishImageFile(f, written, path, resolved);
  }
  FP_LOGI_BARE("bmp file %s save result: %d", path, result);
  return result;
}

int read_bmp_data(const char *path, uint8_t *buf, int capacity, int *count, int *width, int *height) {
  if (path == nullptr || buf == nullptr || count == nullptr || width == nullptr || height == nullptr) return -22;
  FILE *f = fopen(device_paths::resolve(path).c_str(), "rbe");
  if (f == nullptr) {
    FP_LOGE_BARE("file %s open fail,errno = %d, reason:%s\n", path, errno, strerror(errno));
    return -2;
  }
  int result = -22;
  long length = -1;
  uint8_t header[26];
  if (fseek(f, 0, SEEK_END) == 0) length = ftell(f);
  const bool header_read = length >= kBmpHeaderSize && fseek(f, 0, SEEK_SET) == 0 &&
                           fread(header, sizeof header, 1, f) == 1;
  const int32_t w = header_read ? getLe32(header + 18) : 0;
  const int32_t h = header_read ? getLe32(header + 22) : 0;
  const int64_t pixels = static_cast<int64_t>(w) * h;
  const int64_t stride = h > 0 ? (length - kBmpHeaderSize) / h : 0;
  if (w <= 0 || h <= 0 || pixels > INT_MAX || stride < w) {
    FP_LOGE_BARE("bmo file %s format error.\n", path);
    fclose(f);
    return -22;
  }
  *width = w;
  *height = h;
  *count = static_cast<int>(pixels);
  if (capacity < pixels) {
    FP_LOGE_BARE("file length error, cur length = %d", capacity);
  } else {
    result = 0;
    for (int i = 0; i < h && result == 0; ++i) {
      if (fseek(f, static_cast<long>(kBmpHeaderSize + i * stride), SEEK_SET) != 0 ||
          fread(buf + static_cast<size_t>(h - 1 - i) * w, 1, w, f) != static_cast<size_t>(w))
        result = -22;
    }
  }
  fclose(f);
  return result;
}

void convert_16bit_2_8bit_save(const uint16_t *pixels, int width, int height, const char *path) {
  if (pixels == nullptr || path == nullptr || width <= 0 || height <= 0 ||
      static_cast<int64_t>(width) * height > INT_MAX) {
    FP_LOGE_BARE("Invalid para on convert_16bit_2_8bit_save");
    return;
  }
  const size_t n = static_cast<size_t>(width) * height;
  auto *bytes = static_cast<uint8_t *>(fp_malloc(n));
  if (bytes == nullptr) {
    FP_LOGE_BARE("convert_16bit_2_8bit_save,malloc failed");
    return;
  }
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(pixels[i] >> 5);
  save_bmp(path, bytes, width, height);
  fp_free(bytes);
}

int save_16bitraw(int width, int height, int, const uint16_t *pixels, const char *path, const char *text) {
  if (path == nullptr || pixels == nullptr || width <= 0 || height <= 0 ||
      static_cast<int64_t>(width) * height > INT_MAX / 2) {
    FP_LOGE_BARE("Invalid para on save_16bitraw");
    return -22;
  }
  const size_t text_len = text != nullptr ? strlen(text) : 0;
  if (text_len > static_cast<size_t>(INT32_MAX) - 17) return -22;
  const size_t pad = text_len & 1;
  uint8_t header[16] = {'R', 'A', 'W', 'T'};
  putLe32(header + 4, static_cast<uint32_t>(16 + text_len + pad));
  putLe32(header + 8, static_cast<uint32_t>(width));
  putLe32(header + 12, static_cast<uint32_t>(height));

  const std::string resolved = device_paths::resolve(path);
  FILE *f = createImageFile(resolved);
  if (f == nullptr) {
    FP_LOGE_BARE("file %s open fail, errno:%d, reason:%s\n", path, errno, strerror(errno));
    return -2;
  }
  static const uint8_t kZero = 0;
  const size_t samples = static_cast<size_t>(width) * height;
  const bool written = fwrite(header, sizeof header, 1, f) == 1 &&
                       (text_len == 0 || fwrite(text, 1, text_len, f) == text_len) &&
                       (pad == 0 || fwrite(&kZero, 1, 1, f) == 1) &&
                       fwrite(pixels, sizeof(uint16_t), samples, f) == samples;
  return finishImageFile(f, written, path, resolved);
}

int TIFFSaveFile(int, int, int, const void *, const char *) {
  FP_LOGE_BARE("TIFFSaveFile file not implemented in release mode");
  return -22;
}

namespace {

// Parses the value after "fingerId=": a decimal integer (a minus sign right
// after the opening quote) between double quotes, with 2 to 14 characters
// between them. False, with an error line, for anything else.
bool parseFid(const char *s, int *fid) {
  static constexpr int kLongest = 15;  // position of the latest closing quote
  int quotes = 0;
  bool negative = false;
  uint32_t value = 0;
  for (int pos = 0; s[pos] != '\0'; ++pos) {
    const char c = s[pos];
    if (pos >= kLongest && !(c == '"' && quotes == 1)) {
      FP_LOGE(" fid is too long");
      return false;
    }
    if (c == '"') {
      if (++quotes < 2) continue;
      if (pos <= 2) {
        FP_LOGE(" fid string too short:%s", s);
        return false;
      }
      *fid = static_cast<int>(negative ? 0u - value : value);
      return true;
    }
    if (c == '-') {
      if (pos != 1) {
        FP_LOGE(" invalid sign position");
        return false;
      }
      negative = true;
    } else if (isdigit(static_cast<unsigned char>(c))) {
      value = value * 10u + static_cast<uint32_t>(c - '0');
    } else {
      FP_LOGE(" found invalid char");
      return false;
    }
  }
  return false;  // the text ended inside the value
}

}  // namespace

int get_fp_list_from_xml(const char *path, int *ids, int *count) {
  if (path == nullptr || ids == nullptr || count == nullptr || *count <= 0) return -22;
  FILE *f = fopen(device_paths::resolve(path).c_str(), "re");
  if (f == nullptr) return -2;
  static constexpr char kAttribute[] = "fingerId=";
  const int capacity = *count;
  int found = 0;
  char line[1024];
  while (fgets(line, sizeof line, f) != nullptr) {
    const char *at = strstr(line, kAttribute);
    if (at == nullptr) continue;
    int fid = 0;
    if (!parseFid(at + strlen(kAttribute), &fid)) {
      FP_LOGE(" parse fid line error:%s", line);
      break;
    }
    if (found == capacity) {
      FP_LOGE(" fid array is too short");
      break;
    }
    FP_LOGD(" find fid:%d", fid);
    ids[found++] = fid;
  }
  fclose(f);
  *count = found;
  FP_LOGI(" get_fp_list_from_xml:array_size = %d, return value:%d", found, 0);
  return 0;
}
