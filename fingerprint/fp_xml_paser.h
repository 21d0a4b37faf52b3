// Image dump and fingerprint list files: greyscale BMP files of captured
// 8-bit images, 16-bit raw files with a text header, and the finger ids of
// the per-user settings XML file. Paths are device paths.
//
// Image files are created readable and writable by their owner and group
// only (they hold fingerprints and may lie in shared storage).
//
// BMP as written: 14-byte file header ("BM", file size 1078 + height x
// stride, 0, pixel offset 1078), 40-byte info header (width, positive
// height, 1 plane, 8 bits, no compression, image size height x stride, the
// rest 0), a grey palette of 256 entries (i, i, i, 0), then the rows from the
// last to the first, each padded with zeros to stride = width rounded up to
// a multiple of 4; all fields little-endian.
//
// Raw 16-bit file: "RAWT", header length H (16, or 16 + L with a text of L
// bytes, plus 1 when L is odd), width, height (32-bit each), the text and a
// zero byte when L is odd, then width x height 16-bit samples as they are.
#pragma once

#include <stdint.h>

// Writes an 8-bit image (rows top first) as a BMP file. 0; -22 for a null
// path or pixels or a size that is not positive or too large for the file;
// -2 when the file cannot be created; -5 when a write fails (the file is
// then removed).
int save_bmp(const char *path, const uint8_t *pixels, int width, int height);
// Reads the pixels of a BMP file written by save_bmp into buf, top row
// first; the row stride is taken from the file length. Gives the width, the
// height and their product. 0; -2 when the file cannot be opened; -22 for a
// null argument, a file that is too short, has no positive size, whose rows
// would be narrower than the width, or does not fit into capacity bytes.
int read_bmp_data(const char *path, uint8_t *buf, int capacity, int *count, int *width, int *height);
// Saves a 16-bit image as a BMP of the low eight bits of each sample >> 5.
void convert_16bit_2_8bit_save(const uint16_t *pixels, int width, int height, const char *path);
// Writes a raw 16-bit file; `unused` is ignored and text may be null. 0; -22
// for a null path or pixels or a size that is not positive; -2 when the file
// cannot be created; -5 when a write fails (the file is then removed).
int save_16bitraw(int width, int height, int unused, const uint16_t *pixels, const char *path, const char *text);
// Not available in this build: -22.
int TIFFSaveFile(int width, int height, int bits, const void *data, const char *path);
// Reads the "fingerId" values of the settings file into ids. *count holds
// the capacity on entry and the number of ids found on return (reading ends
// at the first malformed value or when ids is full). 0; -2 when the file
// cannot be opened; -22 for a null argument or a capacity below 1.
int get_fp_list_from_xml(const char *path, int *ids, int *count);
