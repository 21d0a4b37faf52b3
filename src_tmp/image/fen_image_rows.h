// Row addressing inside one plane, in 64 bits so that large pitches times
// row indexes never wrap. Internal to the image modules.
#pragma once

#include "fen_types.h"

namespace fen_image {

template <class T>
inline T *row(void *plane, fen_Int32 pitch, fen_Int32 y) {
  return (T *)((fen_Uint8 *)plane + (fen_Int64)y * pitch);
}
template <class T>
inline const T *row(const void *plane, fen_Int32 pitch, fen_Int32 y) {
  return (const T *)((const fen_Uint8 *)plane + (fen_Int64)y * pitch);
}

}  // namespace fen_image
