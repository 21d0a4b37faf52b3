// fennic_Pressjet: the JPEG engine's exported interface.
//
// The caller sizes one work buffer (fennic_Pressjet_getBufferSize), hands it
// to initialize with a table of callbacks (fennic_pressjet_callbacks.h) and
// frees it after finalize. The engine record sits at the head of the buffer;
// everything else the engine needs comes from an arena over the rest. Files
// and caller data are reached only through the callbacks.
//
// Rounds: initialize, then any number of
//   setImageFormat, set{Encode,Decode}Param, setFunction, input and output
//   bindings, EXIF calls, start, process, (getOutputSize, getOutputData), stop
// and finally finalize. Every call returns a 32-bit result code: FEN_OK;
// FEN_ERROR_PARAM for a null handle address, record or name; FEN_ERROR_STATE
// for a call outside its states or function codes (nothing changes);
// FEN_ERROR_UNSUPPORTED for an unknown function code or format. One instance
// serves one caller thread at a time; inside process the callbacks are also
// called from the engine's worker threads.
#pragma once

#include "fen_types.h"
#include "image/fen_if.h"
#include "interface/fennic_pressjet_callbacks.h"

FEN_EXTERN_C_BEGIN

typedef struct fen_PressjetEngine *fennic_Pressjet;

// Function codes.
#define FENNIC_PRESSJET_DECODE 1
#define FENNIC_PRESSJET_DECODE_EXIF 64
#define FENNIC_PRESSJET_DECODE_HEADER ((fen_Int32)0x80000001u)
#define FENNIC_PRESSJET_ENCODE 2
#define FENNIC_PRESSJET_ENCODE_EXIF 128
#define FENNIC_PRESSJET_ENCODE_THUMBNAIL ((fen_Int32)0x80000002u)

// process result of an unfinished call; callers accept it like FEN_OK.
#define FENNIC_PRESSJET_CONTINUE 0x00010000u

// The 47688-byte area at the head of the work buffer that holds the engine.
#define FENNIC_PRESSJET_RECORD_SIZE 47688

// Decode parameters; each value is taken only when it lies in its range.
typedef struct fennic_JpegDecodeParam {
  fen_Int32 fit_mode;    // 0 keep size, 1 uniform fit, 2 fill each direction (0..2)
  fen_Int32 rotation;    // quarter turns clockwise (0..3)
  fen_Int32 exp_algo;    // drawer's expansion: 1 bilinear, 0 nearest (0..1)
  fen_Int32 dither;      // RGB565 dither: 0 off (0..255)
  fen_Int32 sharpness;   // inverse DCT sharpness gain (0..255)
  fen_Int32 saturation;  // chroma saturation curve (0..255)
} fennic_JpegDecodeParam;

// Encode parameters.
typedef struct fennic_JpegEncodeParam {
  fen_Int32 mcu_width;   // 8 or 16
  fen_Int32 mcu_height;  // 8 or 16
  fen_Int32 components;  // 1 grey or 3 colour
  fen_Int32 quality;     // 1 to 256
} fennic_JpegEncodeParam;

// One tag of getExifTagsInfo.
typedef struct fennic_ExifTagInfo {
  fen_Uint16 tag;
  fen_Int32 type;   // TIFF field type 1..12
  fen_Int32 count;  // components
  fen_Int32 size;   // bytes of the value
} fennic_ExifTagInfo;

// ---- Without an instance ---------------------------------------------------

// Work-buffer bytes for an image of the named format and size under the
// function code; 0xFFFFFFFF for a format the engine does not accept. The
// output width and height are not used.
FEN_API fen_Uint32 fennic_Pressjet_getBufferSize(const char *format, fen_Int32 width, fen_Int32 height,
                                                 fen_Int32 output_width, fen_Int32 output_height,
                                                 fen_Int32 function);
// "Fennic Pressjet Ver1.0.0 2015/07/30".
FEN_API const char *fennic_Pressjet_getVersion(void);
// Copies the fourteen slots of src into dst. FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fennic_Pressjet_setCallback(fennic_PressjetCallbacks *dst, const fennic_PressjetCallbacks *src);

// ---- Life cycle ----------------------------------------------------------

// 0xC0000000, nothing changed, for a NULL handle address or buffer, a size
// below FENNIC_PRESSJET_RECORD_SIZE or an arena that cannot be built (the
// handle is not set). A NULL table leaves every callback slot empty. State 1.
FEN_API fen_Result fennic_Pressjet_initialize(fennic_Pressjet *handle, void *buffer, fen_Uint32 size,
                                              const fennic_PressjetCallbacks *callbacks);
// State 2 with the input (and for encoding the output) bound; opens them and
// prepares the coder. Errors while opening or beginning are OR-ed in and the
// state still advances (3 decode, 6 encode): the caller then calls stop.
// FEN_ERROR_STATE, nothing changed, in another state or without a fitting
// input or output.
FEN_API fen_Result fennic_Pressjet_start(fennic_Pressjet *handle);
// Decodes (states 3 and 4, functions 1 and 64) into the output image,
// placed and scaled as the decode parameters ask: directly (in strips at
// whole-row restart points when the file has them) or through the drawer;
// ends in state 5. Encodes (states 6 and 7) the whole input in one call:
// the thumbnail when one was requested, the header with the EXIF segment,
// the MCUs in strips on the worker pool, joined in order; ends in state 8,
// also after an error. The engine's own output buffer holds a file of up to
// the picture's byte size (at least 2048) and the rest, header or strips,
// grows into the work buffer: FEN_ERROR_IO when the file does not fit the
// work buffer. A caller's memory buffer or file may take a file larger than
// the work buffer (strips whose blocks run out are coded again once the
// strips before them are written): FEN_ERROR_IO when the output reached the
// end of the caller's memory buffer, or one strip alone does not fit the
// work buffer. After an error getOutputSize gives 0 and getOutputData hands
// nothing over.
FEN_API fen_Result fennic_Pressjet_process(fennic_Pressjet *handle);
// States 3 to 8: closes what start opened and returns to state 1; the
// format, parameters, thumbnail box and paths stay.
FEN_API fen_Result fennic_Pressjet_stop(fennic_Pressjet *handle);
// Stops, releases everything and clears the handle. 0xC0000000 when the
// arena reports blocks still in use (the handle then stays).
FEN_API fen_Result fennic_Pressjet_finalize(fennic_Pressjet *handle);

// ---- Setters (setup states 0..2; the output ones also 3 and 6) -----------

FEN_API fen_Result fennic_Pressjet_setFunction(fennic_Pressjet *handle, fen_Int32 function);
FEN_API fen_Result fennic_Pressjet_setImageFormat(fennic_Pressjet *handle, const char *format);
// Any state: the current format's name into length bytes (terminated when it fits).
FEN_API fen_Result fennic_Pressjet_getImageFormat(fennic_Pressjet *handle, char *name, fen_Int32 length);
FEN_API fen_Result fennic_Pressjet_setInputImage(fennic_Pressjet *handle, const fennic_ImageBuffer *image);
FEN_API fen_Result fennic_Pressjet_setInputImageEx(fennic_Pressjet *handle, const fennic_ImageBufferEx *image);
// FEN_ERROR for a length above 512 or a path that does not fit 512 bytes.
FEN_API fen_Result fennic_Pressjet_setInputFile(fennic_Pressjet *handle, const char *path, fen_Int32 length);
// FEN_ERROR_PARAM for a NULL data or a negative size.
FEN_API fen_Result fennic_Pressjet_setInputData(fennic_Pressjet *handle, const void *data, fen_Int32 size);
// The output's planes take the extents the image model gives the format (a
// 4:2:x luma plane its padding column, a 4:2:0 one its padding row, which
// the decoder writes): FEN_ERROR_PARAM, nothing bound, for planes that
// share a byte within them.
FEN_API fen_Result fennic_Pressjet_setOutputImage(fennic_Pressjet *handle, const fennic_ImageBuffer *image);
FEN_API fen_Result fennic_Pressjet_setOutputImageEx(fennic_Pressjet *handle, const fennic_ImageBufferEx *image);
FEN_API fen_Result fennic_Pressjet_setOutputFile(fennic_Pressjet *handle, const char *path, fen_Int32 length);
// A NULL data lets start allocate the buffer (functions 2 and 128 only;
// FEN_ERROR_PARAM for 0x80000002); a negative size gives FEN_ERROR_PARAM.
FEN_API fen_Result fennic_Pressjet_setOutputData(fennic_Pressjet *handle, void *data, fen_Int32 size);
// Functions 1 and 64; NULL clears the rectangle.
FEN_API fen_Result fennic_Pressjet_setTargetRect(fennic_Pressjet *handle, const fen_RectInt32 *rect);
FEN_API fen_Result fennic_Pressjet_setDecodeParam(fennic_Pressjet *handle, const fennic_JpegDecodeParam *param);
FEN_API fen_Result fennic_Pressjet_getDecodeParam(fennic_Pressjet *handle, fennic_JpegDecodeParam *param);
// MCU sides other than 8 and 16 and component counts other than 1 and 3 are
// ignored; the quality is clamped to 1..256.
FEN_API fen_Result fennic_Pressjet_setEncodeParam(fennic_Pressjet *handle, const fennic_JpegEncodeParam *param);
FEN_API fen_Result fennic_Pressjet_getEncodeParam(fennic_Pressjet *handle, fennic_JpegEncodeParam *param);

// ---- Queries -------------------------------------------------------------

// Decode functions, states 3 to 5: the JPEG frame's size.
FEN_API fen_Result fennic_Pressjet_getImageSize(fennic_Pressjet *handle, fen_Int32 *width, fen_Int32 *height);
// Decode functions, states 3 to 5: the area the decoded picture covers in a
// width x height box (uniform fit, the target rectangle and rotation
// applied) and where it lies; 4:2:0 outputs get even sides, 4:2:2 an even
// width.
FEN_API fen_Result fennic_Pressjet_getFitSize(fennic_Pressjet *handle, fen_Int32 width, fen_Int32 height,
                                              fen_Int32 *fit_width, fen_Int32 *fit_height, fen_Int32 *offset_x,
                                              fen_Int32 *offset_y);
// The Q15 share of the decoder's MCUs that a width x height output uses with
// Q15 scales and offsets, a rotation in degrees and a clip rectangle.
typedef struct fen_JpegDec fen_JpegDec;
FEN_API fen_Result fennic_Pressjet_calcDecodeAreaRatio(fen_Int32 width, fen_Int32 height, const fen_JpegDec *decoder,
                                                       fen_Int32 scale_x, fen_Int32 scale_y, fen_Int64 offset_x,
                                                       fen_Int64 offset_y, fen_Int32 rotation,
                                                       const fen_RectInt32 *rect, fen_Int32 *ratio);
// An estimate of the bytes process will write for the configured encode,
// from a sample of at most 128 MCUs per picture. FEN_ERROR_PARAM for an
// input of width or height 0 or no input image.
FEN_API fen_Result fennic_Pressjet_getExpectedOutputSize(fennic_Pressjet *handle, fen_Int32 *size);
// State 8: the encoded bytes; 0 after a failed process.
FEN_API fen_Result fennic_Pressjet_getOutputSize(fennic_Pressjet *handle, fen_Int32 *size);
// State 8, or while the engine holds its own output buffer: the encoded
// file copied into buffer (sized by getOutputSize; nothing after a failed
// process); the engine's blocks are then freed, and a later call finds
// nothing more to copy (FEN_ERROR_STATE).
FEN_API fen_Result fennic_Pressjet_getOutputData(fennic_Pressjet *handle, void *buffer);
// Every state but 0: the decoder's error status, 0 or the OR of
// FENNIC_PRESSJET_ERROR_COMPONENTS (a frame or scan of an unsupported
// component count, or colour coded as RGB, was refused) and
// FENNIC_PRESSJET_ERROR_DAMAGED (process met damaged or truncated
// entropy-coded data; the picture shows what could be decoded and process
// still returns its result as for a sound file).
#define FENNIC_PRESSJET_ERROR_COMPONENTS 0x1000
#define FENNIC_PRESSJET_ERROR_DAMAGED 0x2000
FEN_API fen_Result fennic_Pressjet_getErrorStatus(fennic_Pressjet *handle, fen_Int32 *status);

// ---- EXIF and application segments --------------------------------------
// Writing calls: state 2 and function 128, else FEN_ERROR_STATE. Tags the
// engine writes itself (513, 514, 34665, 34853, 40965, 37500) are refused
// with FEN_ERROR_PARAM (setExifTagDouble lets 513 and 514 pass). Reading
// calls: state 3 to 5 and function 64.

// 1 big-endian ("MM"), 0 little-endian ("II"): the order the encode writes,
// and the order of the decoded file's EXIF segment (1 when it has none).
FEN_API fen_Result fennic_Pressjet_setTiffEndian(fennic_Pressjet *handle, fen_Int32 byte_order);
FEN_API fen_Result fennic_Pressjet_getTiffEndian(fennic_Pressjet *handle, fen_Int32 *byte_order);
// A 160 x 120 thumbnail with the picture letterboxed in black.
FEN_API fen_Result fennic_Pressjet_setDcfThumbnail(fennic_Pressjet *handle);
// The picture scaled into width x height with its aspect kept (a thin side
// keeps one pixel); FEN_ERROR_PARAM for a side below 4 or more than 76800
// pixels.
FEN_API fen_Result fennic_Pressjet_setExifThumbnail(fennic_Pressjet *handle, fen_Int32 width, fen_Int32 height);
// Asks start for the maker note of callback slot 12.
FEN_API fen_Result fennic_Pressjet_setExifMakernote(fennic_Pressjet *handle);
// count segments from the APPn provider of slot 13 (functions 2 and 128).
FEN_API fen_Result fennic_Pressjet_setAppSegment(fennic_Pressjet *handle, fen_Int32 count);
FEN_API fen_Result fennic_Pressjet_getExifTagCount(fennic_Pressjet *handle, fen_Int32 ifd, fen_Int32 *count);
FEN_API fen_Result fennic_Pressjet_getExifTagsInfo(fennic_Pressjet *handle, fen_Int32 ifd, fennic_ExifTagInfo *info,
                                                   fen_Int32 capacity);

#define FENNIC_PRESSJET_EXIF_TYPES(X)                                                            \
  X(Uint8, fen_Uint8, 1) X(Ascii, char, 2) X(Uint16, fen_Uint16, 3) X(Uint32, fen_Uint32, 4)     \
  X(Urational, fen_Uint32, 5) X(Int8, fen_Int8, 6) X(Undefined, fen_Uint8, 7)                   \
  X(Int16, fen_Int16, 8) X(Int32, fen_Int32, 9) X(Rational, fen_Int32, 10) X(Float, float, 11) \
  X(Double, double, 12)

// setExifTag<Type>(handle, ifd, tag, data, count): count components of data
// (native byte order) into IFD ifd (0 0th, 1 Exif, 2 Interoperability, 3 GPS,
// 4 1st); FEN_ERROR_PARAM for a tag outside 0 to 65535. getExifTag<Type>: a
// pointer to the decoded value and its count; FEN_ERROR_NOTFOUND when
// absent, FEN_ERROR_PARAM for another field type.
#define FENNIC_PRESSJET_EXIF_DECLARE_(suffix, type, code)                                        \
  FEN_API fen_Result fennic_Pressjet_setExifTag##suffix(fennic_Pressjet *handle, fen_Int32 ifd, \
                                                        fen_Int32 tag, const type *data,       \
                                                        fen_Int32 count);                      \
  FEN_API fen_Result fennic_Pressjet_getExifTag##suffix(fennic_Pressjet *handle, fen_Int32 ifd, \
                                                        fen_Int32 tag, const type **data,      \
                                                        fen_Int32 *count);
FENNIC_PRESSJET_EXIF_TYPES(FENNIC_PRESSJET_EXIF_DECLARE_)
#undef FENNIC_PRESSJET_EXIF_DECLARE_

// ---- File functions --------------------------------------------------------

// One application segment of the file functions: writing, data holds one
// complete segment (marker, length, payload) of size bytes; reading, n names
// the APPn number, size is the capacity on entry and the bytes on return.
typedef struct fennic_JpegAppSegment {
  fen_Int32 n;
  void *data;
  fen_Int32 size;
} fennic_JpegAppSegment;

// Encodes the image into the file at path (16 x 16 MCUs, colour, quality
// 256, EXIF segment); the app forms add the given segments.
FEN_API fen_Result fennic_write_jpeg(const fennic_ImageBuffer *image, const char *path, const char *format);
FEN_API fen_Result fennic_write_jpeg_ex(const fennic_ImageBufferEx *image, const char *path, const char *format);
FEN_API fen_Result fennic_write_jpeg_app(const fennic_ImageBuffer *image, const char *path, const char *format,
                                         const fennic_JpegAppSegment *segments);
FEN_API fen_Result fennic_write_jpeg_apps(const fennic_ImageBuffer *image, const char *path, const char *format,
                                          const fennic_JpegAppSegment *segments, fen_Int32 count);
FEN_API fen_Result fennic_write_jpeg_app_ex(const fennic_ImageBufferEx *image, const char *path, const char *format,
                                            const fennic_JpegAppSegment *segments);
FEN_API fen_Result fennic_write_jpeg_apps_ex(const fennic_ImageBufferEx *image, const char *path,
                                             const char *format, const fennic_JpegAppSegment *segments,
                                             fen_Int32 count);

// Decodes the JPEG file at path into the image, fitted uniformly into its
// width and height and centred (the record's missing plane pointers are
// filled in for the format); the work buffer is sized from the picture.
// The rotate form turns it by quarter turns, in_bounds decodes only the
// source rectangle, the app forms also copy application segments (each
// record names its APPn number; size is its capacity on entry and the bytes
// stored on return, 0 when the file has no further segment of that number).
FEN_API fen_Result fennic_read_jpeg(fennic_ImageBuffer *image, const char *path, const char *format);
FEN_API fen_Result fennic_read_jpeg_ex(fennic_ImageBufferEx *image, const char *path, const char *format);
FEN_API fen_Result fennic_read_jpeg_rotate(fennic_ImageBuffer *image, const char *path, const char *format,
                                           fen_Int32 rotation);
FEN_API fen_Result fennic_read_jpeg_in_bounds(fennic_ImageBuffer *image, const char *path, const char *format,
                                              const fen_RectInt32 *rect, fen_Int32 rotation);
FEN_API fen_Result fennic_read_jpeg_app(fennic_ImageBuffer *image, const char *path, const char *format,
                                        fennic_JpegAppSegment *segments);
FEN_API fen_Result fennic_read_jpeg_apps(fennic_ImageBuffer *image, const char *path, const char *format,
                                         fennic_JpegAppSegment *segments, fen_Int32 count);
FEN_API fen_Result fennic_read_jpeg_app_ex(fennic_ImageBufferEx *image, const char *path, const char *format,
                                           fennic_JpegAppSegment *segments);
FEN_API fen_Result fennic_read_jpeg_apps_ex(fennic_ImageBufferEx *image, const char *path, const char *format,
                                            fennic_JpegAppSegment *segments, fen_Int32 count);
// The error status (as fennic_Pressjet_getErrorStatus gives it) of the
// calling thread's last read call above; 0 before the first.
FEN_API fen_Int32 fennic_read_jpeg_getErrorStatus(void);
// The frame size of the JPEG file at path, written only on success.
FEN_API fen_Result fennic_getJpegSize(const char *path, fen_Int32 *width, fen_Int32 *height);

// Application segments of the decoded file (state 3, functions 1 and 64):
// the number of APPn segments per n, and part of one of them from offset
// (0: its marker) into size bytes of buffer (size then holds the bytes read).
FEN_API fen_Result fennic_Pressjet_getAppSegmentInfo(fennic_Pressjet *handle, fen_Int32 *counts);
FEN_API fen_Result fennic_Pressjet_getAppSegmentPartial(fennic_Pressjet *handle, fen_Int32 n, fen_Int32 occurrence,
                                                        void *buffer, fen_Int32 *size, fen_Int32 offset);

FEN_EXTERN_C_END
