// libjpeg-turbo helpers of the JPEG codec's host tests (built with
// FEN_TEST_WITH_LIBJPEG only).
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include <jpeglib.h>

namespace fen_jpeg_test {

// A JPEG of w x h pixels of comps interleaved components (1: grey, 3: RGB,
// 4: CMYK); configure(compress struct) adjusts the settings after the
// defaults, started(compress struct) writes markers after the start.
template <class Configure, class Started>
inline std::vector<uint8_t> encodeJpeg(const uint8_t *pixels, int w, int h, int comps, Configure configure,
                                       Started started) {
  unsigned char *jpeg = nullptr;
  unsigned long size = 0;
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &jpeg, &size);
  c.image_width = JDIMENSION(w), c.image_height = JDIMENSION(h), c.input_components = comps;
  c.in_color_space = comps == 1 ? JCS_GRAYSCALE : comps == 4 ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&c);
  configure(&c);
  jpeg_start_compress(&c, TRUE);
  started(&c);
  for (int y = 0; y < h; ++y) {
    JSAMPROW row = const_cast<JSAMPROW>(pixels + size_t(y) * size_t(w) * size_t(comps));
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> out(jpeg, jpeg + size);
  free(jpeg);
  return out;
}

template <class Configure>
inline std::vector<uint8_t> encodeJpeg(const uint8_t *pixels, int w, int h, int comps, Configure configure) {
  return encodeJpeg(pixels, w, h, comps, configure, [](jpeg_compress_struct *) {});
}

// A baseline grey JPEG of w x h pixels at the given quality.
inline std::vector<uint8_t> encodeGreyJpeg(const std::vector<uint8_t> &pixels, int w, int h, int quality) {
  return encodeJpeg(pixels.data(), w, h, 1, [quality](jpeg_compress_struct *c) { jpeg_set_quality(c, quality, TRUE); });
}

// How libjpeg-turbo reads a file: the number of warnings of a whole decode
// (corrupt data it read past), or -1 when it refuses the file.
inline int peerWarnings(const uint8_t *data, size_t size) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  err.error_exit = [](j_common_ptr) { throw 1; };
  err.emit_message = [](j_common_ptr c, int level) {
    if (level < 0) c->err->num_warnings++;
  };
  int warnings = -1;
  try {
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, data, (unsigned long)size);
    jpeg_read_header(&d, TRUE);
    jpeg_start_decompress(&d);
    std::vector<uint8_t> row(size_t(d.output_width) * size_t(d.output_components));
    while (d.output_scanline < d.output_height) {
      JSAMPROW r = row.data();
      jpeg_read_scanlines(&d, &r, 1);
    }
    jpeg_finish_decompress(&d);
    warnings = int(err.num_warnings);
  } catch (int) {
  }
  jpeg_destroy_decompress(&d);
  return warnings;
}

}  // namespace fen_jpeg_test
