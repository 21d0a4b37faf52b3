// Exported size queries of pitched planes (libfennic_zoomlane and
// libfennic_movie_stabilizer6).
#include <stdint.h>

#include "image/fen_if.h"
#include "image/fennic_image_size.h"

namespace {

// pitch x rows, or 0 when either is negative or the product leaves 32 bits.
fen_Int32 pitchTimesRows(fen_Int32 pitch, fen_Int32 rows) {
  const int64_t size = int64_t{pitch} * rows;
  return pitch < 0 || size > INT32_MAX ? 0 : static_cast<fen_Int32>(size);
}

}  // namespace

extern "C" {

fen_Int32 fennic_getImageSizeWithPitchNonplanar(fen_Int32 pitch, fen_Int32 height, const char *format) {
  return pitchTimesRows(pitch, fen_IF_getImageLines(height, format));
}
fen_Int32 fennic_getImageSizeYWithPitch(fen_Int32 pitch, fen_Int32 height, const char *format) {
  return pitchTimesRows(pitch, fen_IF_getImageLinesY(height, format));
}
fen_Int32 fennic_getImageSizeUWithPitch(fen_Int32 pitch, fen_Int32 height, const char *format) {
  return pitchTimesRows(pitch, fen_IF_getImageLinesU(height, format));
}
fen_Int32 fennic_getImageSizeVWithPitch(fen_Int32 pitch, fen_Int32 height, const char *format) {
  return pitchTimesRows(pitch, fen_IF_getImageLinesV(height, format));
}
fen_Int32 fennic_getImageSizeUVWithPitch(fen_Int32 pitch, fen_Int32 height, const char *format) {
  return pitchTimesRows(pitch, fen_IF_getImageLinesUV(height, format));
}

}  // extern "C"
