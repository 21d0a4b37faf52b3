// Helpers shared by the decoder's sources.
#pragma once

#include "jpeg/fen_jpeg_dec.h"

// Reads marker segments (tables, restart interval, application segments,
// comments) up to a frame, SOS or EOI marker, stored in *marker. Other
// markers and bytes that are no marker (0xFF 0x00 among them) are passed
// over; *passed (when not NULL) tells whether anything was. FEN_OK or
// FEN_ERROR_IO.
fen_Result fen_JpegDec_readTables(fen_JpegDec *dec, fen_Int32 *marker, fen_Int32 *passed);
// zigzag in the transposed order (natural 0) or the natural one.
void fen_JpegDec_setZigzag(fen_JpegDec *dec, fen_Int32 natural);
// Picks the transform and gain initialiser of a scale and the writers of a
// format. FEN_OK; FEN_ERROR_UNSUPPORTED for a format without writers.
fen_Result fen_JpegDec_selectOutput(fen_JpegDec *dec);
// Decodes (store != 0) or skips the entropy data of the current MCU in every
// active scan.
void fen_JpegDec_decodeScans(fen_JpegDec *dec, fen_Int32 store);
// The entropy data of the current MCU of a sequential scan of several
// components (its slots all name one reader and one predictor triple) into
// its coefficient blocks, exactly as fen_JpegDecHuffmanFuncBaseline_decodeHuffman
// block by block would; end_of_data is raised as there.
void fen_JpegDecHuffmanFuncBaseline_decodeMCU(fen_JpegScanDec *scan, fen_Int32 limit);
// The number of MCU-grid blocks of a one-component scan's component that lie
// inside the picture in MCU column x (horizontal) or row y (vertical).
fen_Int32 fen_JpegDec_edgeBlocksX(const fen_JpegDec *dec, fen_Int32 h, fen_Int32 x);
fen_Int32 fen_JpegDec_edgeBlocksY(const fen_JpegDec *dec, fen_Int32 v, fen_Int32 y);
// The scan's readers stand at stream byte `byte`, inside an interval that
// restart marker `next` ends (-1: not known; the first marker found serves).
void fen_JpegScanDec_restartFrom(fen_JpegScanDec *scan, fen_Uint32 byte, fen_Int32 next);
