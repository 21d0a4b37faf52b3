// Pieces the encoder's sources share: aligned work blocks and the grey
// scan's block bookkeeping. Internal to the JPEG encoder.
#pragma once

#include "jpeg/fen_jpeg_enc.h"

namespace fen_jpeg_enc {

// Takes the work blocks not yet held (reciprocals, DCT constants, sample
// and coefficient blocks) and fills the DCT constants. FEN_OK or
// FEN_ERROR_MALLOC (what was taken stays).
fen_Result allocWork(fen_JpegEnc *enc);
// Frees the work blocks that are set; a pointer is cleared only when its
// free succeeded. The OR of the arena's results.
fen_Result freeWork(fen_JpegEnc *enc);
// Takes the grey scan's row store when the picture needs one (grey, 16-high
// MCU) and it is missing or too small. FEN_OK or FEN_ERROR_MALLOC.
fen_Result reserveHeldRows(fen_JpegEnc *enc);

// A grey picture whose MCU holds more than one block.
inline bool greyMultiBlock(const fen_JpegEnc *enc) {
  return enc->components == 1 && (enc->mcu_width > 8 || enc->mcu_height > 8);
}

}  // namespace fen_jpeg_enc
