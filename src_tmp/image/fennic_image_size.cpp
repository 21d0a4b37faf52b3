// Exported size queries by format name (libfennic_zoomlane,
// libfennic_movie_stabilizer6, libfennic_virore).
#include "image/fennic_image_size.h"

#include "image/fen_if.h"

extern "C" {

fen_Int32 fennic_getImageSize(fen_Int32 width, fen_Int32 height, const char *format) {
  return fen_IF_getImageSize(width, height, format);
}
fen_Int32 fennic_getImageSizeY(fen_Int32 width, fen_Int32 height, const char *format) {
  return fen_IF_getImageSizeY(width, height, format);
}
fen_Int32 fennic_getImageSizeU(fen_Int32 width, fen_Int32 height, const char *format) {
  return fen_IF_getImageSizeU(width, height, format);
}
fen_Int32 fennic_getImageSizeV(fen_Int32 width, fen_Int32 height, const char *format) {
  return fen_IF_getImageSizeV(width, height, format);
}
fen_Int32 fennic_getImageSizeUV(fen_Int32 width, fen_Int32 height, const char *format) {
  return fen_IF_getImageSizeUV(width, height, format);
}

}  // extern "C"
