// The thumbnail of a JFIF APP0 segment: "JFIF\0", version (2), units (1),
// X and Y densities (2 big-endian each), thumbnail width and height (1
// each), then width x height RGB triples.
#pragma once

#include "image/fen_image.h"
#include "jpeg/fen_stream.h"

FEN_EXTERN_C_BEGIN

// Reads an APP0 payload from stream. For "JFIF\0" makes image an RGB888
// image of the thumbnail size over arena memory (fen_Image_init) and reads
// the pixels into it. FEN_OK (also for a payload without thumbnail, which
// leaves an empty image); the error of fen_Image_init (no pixels read);
// FEN_ERROR_IO when the stream ends before the header or the pixels are
// complete; FEN_ERROR_UNSUPPORTED for "JFXX\0"; FEN_ERROR_STATE for any
// other identifier; FEN_ERROR_PARAM for NULL arguments.
FEN_API fen_Result fen_JFIFThumbnail_read(fen_Image *image, fen_IStream *stream);

FEN_EXTERN_C_END
