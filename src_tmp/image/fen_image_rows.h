// Row addressing inside one plane, in 64 bits so that large pitches times
// row indexes never wrap. Internal to the image modules.
#pragma once

#include "fen_types.h"

namespace fen_image {

// NULL for a missing plane (an empty view has none): no offset from null.
template <class T>
inline T *row(void *plane, fen_Int32 pitch, fen_Int32 y) {
  return plane ? (T *)((fen_Uint8 *)plane + (fen_Int64)y * pitch) : nullptr;
}
template <class T>
inline const T *row(const void *plane, fen_Int32 pitch, fen_Int32 y) {
  return plane ? (const T *)((const fen_Uint8 *)plane + (fen_Int64)y * pitch) : nullptr;
}

}  // namespace fen_image
