// Exported image-size queries with which a host sizes its buffers before it
// calls an engine. Each library answers with its own format-name table.
// libfennic_zoomlane and libfennic_movie_stabilizer6 export all ten,
// libfennic_virore the five without pitch.
//
// All results are byte counts as signed 32-bit values; an unknown or NULL
// format name, a negative argument or a size beyond 32 bits gives 0.
#pragma once

#include "fen_types.h"

FEN_EXTERN_C_BEGIN

// Bytes of the whole image, of plane 0 (Y), plane 1 (U), plane 2 (V) and
// plane 1 (interleaved UV) of a width x height image of the named format.
FEN_API fen_Int32 fennic_getImageSize(fen_Int32 width, fen_Int32 height, const char *format);
FEN_API fen_Int32 fennic_getImageSizeY(fen_Int32 width, fen_Int32 height, const char *format);
FEN_API fen_Int32 fennic_getImageSizeU(fen_Int32 width, fen_Int32 height, const char *format);
FEN_API fen_Int32 fennic_getImageSizeV(fen_Int32 width, fen_Int32 height, const char *format);
FEN_API fen_Int32 fennic_getImageSizeUV(fen_Int32 width, fen_Int32 height, const char *format);

// pitch x the rows of plane 0 (nonplanar image or Y), 1 (U), 2 (V), 1 (UV).
FEN_API fen_Int32 fennic_getImageSizeWithPitchNonplanar(fen_Int32 pitch, fen_Int32 height, const char *format);
FEN_API fen_Int32 fennic_getImageSizeYWithPitch(fen_Int32 pitch, fen_Int32 height, const char *format);
FEN_API fen_Int32 fennic_getImageSizeUWithPitch(fen_Int32 pitch, fen_Int32 height, const char *format);
FEN_API fen_Int32 fennic_getImageSizeVWithPitch(fen_Int32 pitch, fen_Int32 height, const char *format);
FEN_API fen_Int32 fennic_getImageSizeUVWithPitch(fen_Int32 pitch, fen_Int32 height, const char *format);

FEN_EXTERN_C_END
