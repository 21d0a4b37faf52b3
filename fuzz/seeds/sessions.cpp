// Seeds of the fuzzers that read their input through FuzzedDataProvider as a
// session of calls: the lens correction interface's configurations (every
// accepted format, polynomial and table models, a small output, frames
// after start) and the camera node's consistent NV12 requests, each
// followed by noise for the rest of the session; the factory daemon's
// command packets.
#include "fuzz_seeds.h"

namespace fuzz_seeds {

Seeds rectilineSeeds() {
  Seeds s;
  Noise noise(0x72656374);
  for (int format = 0; format < 5; ++format) {
    for (int table = 0; table < 2; ++table) {
      Session in;
      // RGB888 .. YUV422_SEMIPLANAR; 320 + 8k x 240 + 4k; model.
      in.pick(0, 9, format).pick(0, 15, 0).pick(0, 32, 8 * (format & 1)).pick(0, 15, 0).pick(0, 24, 4 * table);
      in.pick(0, 9, table ? 5 : 0);
      if (table) {
        const int points = 3 + 3 * format;
        in.pick(0, 7, 0).pick(2, 12, points).boolean(false);
        for (int i = 0; i < points; ++i) in.pick(0, 15, 0).probability(0.5 + 0.1 * (i % 3)).pick(0, 15, 0).probability(0.3);
      } else {
        for (int k = 0; k < 4; ++k) in.pick(0, 9, 0).probability(0.2 + 0.15 * k).boolean(k < 2 + format % 3);
      }
      // The suggested buffer, unshifted; an output of 40 x 30 and up.
      in.pick(0, 9, 0).pick(0, 7, 0).pick(0, 3, 0).pick(1, 200, 40 + 8 * format).pick(1, 150, 30 + 6 * table);
      // No call before start; then frames, one of them a distortion.
      in.pick(0, 4, 0).pick(1, 5, 3);
      s.push_back(in.pick(0, 9, 9).pick(0, 3, format % 2 ? 0 : 1).boolean(format > 2).finish(noise, 400));
    }
  }
  return s;
}

Seeds nodeSeeds() {
  Seeds s;
  Noise noise(0x6e6f6465);
  for (int k = 0; k < 8; ++k) {
    const int w = 32 + 16 * (k % 4), h = 24 + 8 * (k / 2);
    Session in;
    in.boolean(k & 1).boolean(k & 2).pick(-3, 12, 1 + k).pick(0, 3200, 800);
    in.boolean(false).boolean(false).boolean(k == 5).pick(0, 320, w).pick(0, 320, h);
    for (int frame = 0; frame < 3; ++frame) {
      // A sensor id record on odd seeds.
      in.boolean(false).boolean(false).boolean(k & 1);
      if (k & 1) in.pick(0, 4096, 4).front({uint8_t(k / 2), 0, 0, 0});
      in.boolean(false);
      for (int c = 0; c < 3; ++c) in.pick(0, 2, (k + c) % 3);
      // Input and output alike: NV12 of the configured size, two planes.
      for (int buffer = 0; buffer < 2; ++buffer) {
        in.pick(0, 5, 3).pick(0, 300, w).pick(0, 300, h).pick(0, 3, 2);
        const int planes[3][4] = {{w, h, w, h}, {w, h / 2, w, h / 2}, {0, 0, 0, 0}};
        for (const auto &p : planes) in.pick(0, 300, p[0]).pick(0, 300, p[1]).pick(0, 320, p[2]).pick(0, 320, p[3]);
        in.boolean(buffer == 0).pick(0, 160000, w * h).pick(0, 160000, w * h / 2);
      }
      in.pick(0, 2, 1 + (k & 1));
    }
    s.push_back(in.finish(noise, 64));
  }
  return s;
}

// The encode fuzzer's pictures: every format, small (the last MCUs cut
// short), each MCU shape and component count, the EXIF function with and
// without a thumbnail, sound and broken APPn segments, the recommended work
// buffer and an ample output; a few bytes of noise for the planes, which
// the fuzzer repeats. Without them the fuzzer mostly leaves the work buffer
// at its least and gets no picture encoded.
Seeds pressjetEncodeSeeds() {
  Seeds s;
  Noise noise(0x656e636f);
  for (int format = 0; format < 11; ++format) {
    const int w = 9 + 4 * (format % 4) + (format & 1), h = 8 + 3 * (format % 3) + (format % 5 == 0);
    const bool exif = format % 2 == 0;
    Session in;
    in.pick(0, 10, format).pick(1, 320, w).pick(1, 320, h).boolean(exif);
    in.boolean(format & 1).boolean(format & 2).boolean(format % 3 != 0).pick(1, 256, 30 + 20 * format);
    if (exif) in.boolean(format % 4 == 0);
    const int segments = format % 3;
    in.pick(0, 24, segments);
    for (int k = 0; k < segments; ++k) in.pick(0, 15, 2 + k).pick(0, 3000, 40 + 100 * k);
    in.pick(-(3L << 20), 1L << 16, 0).pick(1, int64_t(w) * h * 4 + 300000, int64_t(w) * h * 4 + 300000);
    s.push_back(in.finish(noise, 64));
  }
  return s;
}

// The factory daemon's fuzzer: the first byte picks the command code, the
// rest is its data; every code with no data, a sub-command, and a longer
// request.
Seeds diagPacketSeeds() {
  Seeds s;
  Noise noise(0x64696167);
  for (uint8_t code = 0; code < 15; ++code) {
    s.push_back({code});
    s.push_back({code, uint8_t(code % 4), 0});
    s.push_back(cat({code, 1, 0, 0, 0}, noise.bytes(28)));
  }
  return s;
}

}  // namespace fuzz_seeds
