// The fuzzers' starting inputs, made at run time by fen_fuzz_seeds (one
// folder per fuzzer, which the fuzzing stage hands to libFuzzer beside the
// fuzzer's corpus). Every seed is written here, by this project's writers or
// by libjpeg-turbo's encoder; none is a stored file.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace fuzz_seeds {

using Bytes = std::vector<uint8_t>;
using Seeds = std::vector<Bytes>;

// Deterministic noise (xorshift64), so every run starts from the same seeds.
class Noise {
 public:
  explicit Noise(uint64_t seed) : s_(seed | 1) {}
  uint8_t next() {
    s_ ^= s_ << 13, s_ ^= s_ >> 7, s_ ^= s_ << 17;
    return uint8_t(s_ >> 24);
  }
  Bytes bytes(size_t n) {
    Bytes b(n);
    for (uint8_t &v : b) v = next();
    return b;
  }

 private:
  uint64_t s_;
};

// An input for a fuzzer that reads it through FuzzedDataProvider, which
// takes integers from the input's end (as many bytes as the range needs,
// the most significant first) and byte strings from its front. The values
// given here are read back in the order they were given; once they are used
// up the fuzzer reads the filler's noise.
class Session {
 public:
  // What ConsumeIntegralInRange(lo, hi) returns; ConsumeBool is pick(0, 255, b).
  Session &pick(int64_t lo, int64_t hi, int64_t v) {
    const uint64_t range = uint64_t(hi) - uint64_t(lo), r = uint64_t(v) - uint64_t(lo);
    int n = 0;
    while (n < 8 && (range >> (8 * n)) != 0) ++n;
    for (int k = n - 1; k >= 0; --k) tail_.push_back(uint8_t(r >> (8 * k)));
    return *this;
  }
  Session &boolean(bool b) { return pick(0, 255, b ? 1 : 0); }
  // fuzz_values::wildInt and wildDouble taking their plain branch.
  Session &wild(int64_t lo, int64_t hi, int64_t v) { return pick(0, 15, 0).pick(lo, hi, v); }
  // ConsumeProbability<double>() close to p.
  Session &probability(double p) {
    const uint64_t v = p >= 1.0 ? ~uint64_t{0} : uint64_t(p * 18446744073709551615.0);
    for (int k = 7; k >= 0; --k) tail_.push_back(uint8_t(v >> (8 * k)));
    return *this;
  }
  Session &wildDouble(double lo, double hi, double v) { return pick(0, 15, 0).probability((v - lo) / (hi - lo)); }
  // What ConsumeBytes or ConsumeRemainingBytes returns first.
  Session &front(const Bytes &b) {
    front_.insert(front_.end(), b.begin(), b.end());
    return *this;
  }
  Bytes finish(Noise &noise, size_t filler) const {
    Bytes out = front_, fill = noise.bytes(filler);
    out.insert(out.end(), fill.begin(), fill.end());
    out.insert(out.end(), tail_.rbegin(), tail_.rend());
    return out;
  }

 private:
  Bytes front_, tail_;
};

inline Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }
inline Bytes cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Count inputs of n bytes of noise: for a fuzzer that reads a session of
// calls and values through FuzzedDataProvider, where any bytes are a
// session, a start at full length instead of libFuzzer's few bytes, which
// leave every value at its range's low end.
template <int Count, size_t N>
Seeds noise() {
  Noise noise(0x6e6f697365 + N);
  Seeds s;
  for (int i = 0; i < Count; ++i) s.push_back(noise.bytes(N));
  return s;
}

// One maker per fuzzer family, in its own source.
Seeds dnnBoxSeeds();
Seeds dnnJsonSeeds();
Seeds dnnTextSeeds();
Seeds dnnParamSeeds();
Seeds dnnModelFileSeeds();
Seeds dnnToolSeeds();
Seeds jpegDecSeeds();
Seeds jpegExifSeeds();
Seeds pressjetEngineSeeds();
Seeds pressjetExifSeeds();
Seeds rilCodecSeeds();
Seeds rectilineSeeds();
Seeds nodeSeeds();
Seeds diagPacketSeeds();
Seeds pressjetEncodeSeeds();
// The JPEG files behind the decoder seeds.
Seeds jpegFiles();

}  // namespace fuzz_seeds
