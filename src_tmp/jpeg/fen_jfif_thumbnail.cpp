// Reading the uncompressed RGB thumbnail of a JFIF APP0 segment.
#include <string.h>

#include "fen_check.h"
#include "jpeg/fen_jfif_thumbnail.h"

extern "C" {

fen_Result fen_JFIFThumbnail_read(fen_Image *image, fen_IStream *stream) {
  FEN_REQUIRE(image != nullptr && stream != nullptr, FEN_ERROR_PARAM);
  fen_Uint8 id[5];
  FEN_REQUIRE(fen_IStream_read(stream, id, 5) == 5, FEN_ERROR_IO);
  FEN_REQUIRE(memcmp(id, "JFXX", 5) != 0, FEN_ERROR_UNSUPPORTED);
  FEN_REQUIRE(memcmp(id, "JFIF", 5) == 0, FEN_ERROR_STATE);
  // Version (2), units (1) and the two densities (2 + 2) are not kept.
  fen_Uint8 head[9];
  FEN_REQUIRE(fen_IStream_read(stream, head, 9) == 9, FEN_ERROR_IO);
  const fen_Int32 width = head[7], height = head[8];
  fen_Result ret = fen_Image_init(image, width, height, nullptr, fen_Image_getImageFormat("RGB888"));
  if (FEN_IS_ERROR(ret)) return ret;
  for (fen_Int32 y = 0; y < height; ++y) {
    fen_Uint8 *row = static_cast<fen_Uint8 *>(image->p_dat) + int64_t{y} * image->pitch;
    FEN_REQUIRE(fen_IStream_read(stream, row, width * 3) == width * 3, FEN_ERROR_IO);
  }
  return ret;
}

}  // extern "C"
