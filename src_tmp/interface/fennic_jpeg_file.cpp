// One-call JPEG files: a work buffer from the C heap, one engine instance
// through its life cycle, and a callback table over the C library's stdio.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "interface/fennic_pressjet.h"

namespace {

void *createCell(void *) {
  void **cell = static_cast<void **>(malloc(sizeof(void *)));
  if (cell != NULL) *cell = NULL;
  return cell;
}
fen_Int32 freeCell(void *, void *p) {
  free(p);
  return 0;
}
fen_Int32 openFile(void *, const char *path, const char *mode, void *cell, fen_IntPtr) {
  FILE *f = fopen(path, mode);
  *static_cast<FILE **>(cell) = f;
  return f != NULL ? 0 : -1;
}
fen_Int32 closeFile(void *, void *cell) {
  FILE **f = static_cast<FILE **>(cell);
  if (*f != NULL) fclose(*f);
  *f = NULL;
  return 0;
}
fen_Int32 readFile(void *, void *buffer, fen_Int32 count, void *cell) {
  FILE *f = *static_cast<FILE **>(cell);
  return f != NULL && count > 0 ? (fen_Int32)fread(buffer, 1, (size_t)count, f) : 0;
}
fen_Int32 writeFile(void *, const void *data, fen_Int32 count, void *cell) {
  FILE *f = *static_cast<FILE **>(cell);
  return f != NULL && count > 0 ? (fen_Int32)fwrite(data, 1, (size_t)count, f) : 0;
}
fen_Int32 seekFile(void *, void *cell, fen_Int32 offset) {
  FILE *f = *static_cast<FILE **>(cell);
  return f != NULL ? fseek(f, offset, SEEK_SET) : -1;
}
fen_Int32 tellFile(void *, void *cell) {
  FILE *f = *static_cast<FILE **>(cell);
  return f != NULL ? (fen_Int32)ftell(f) : -1;
}

// The APPn provider: record index of the caller's array. A record that
// does not fit the capacity gives an empty segment, which the encoder skips:
// the file is written without it and the call still succeeds.
fen_Int32 provideSegment(void *ctx, void *buffer, fen_Int32 *length, fen_Int32 index) {
  const fennic_JpegAppSegment *s = static_cast<const fennic_JpegAppSegment *>(ctx) + index;
  if (s->data == NULL || s->size < 0 || *length < s->size) {
    *length = 0;
    return 0;
  }
  memcpy(buffer, s->data, (size_t)s->size);
  *length = s->size;
  return 0;
}

fennic_PressjetCallbacks stdioCallbacks(const fennic_JpegAppSegment *segments) {
  fennic_PressjetCallbacks cb = {};
  cb.context = const_cast<fennic_JpegAppSegment *>(segments);
  cb.create = createCell;
  cb.free = freeCell;
  cb.open = openFile;
  cb.close = closeFile;
  cb.read = readFile;
  cb.write = writeFile;
  cb.seek = seekFile;
  cb.tell = tellFile;
  if (segments != NULL) cb.provideAppSegment = provideSegment;
  return cb;
}

fen_Result writeJpeg(const fennic_ImageBuffer *image, const fennic_ImageBufferEx *image_ex, const char *path,
                     const char *format, const fennic_JpegAppSegment *segments, fen_Int32 count) {
  if (path == NULL || format == NULL || count < 0 || (segments == NULL && count > 0)) return FEN_ERROR_PARAM;
  const fen_Int32 w = image != NULL ? image->width : image_ex != NULL ? image_ex->width : 0;
  const fen_Int32 h = image != NULL ? image->height : image_ex != NULL ? image_ex->height : 0;
  const fennic_PressjetCallbacks cb = stdioCallbacks(segments);
  const fen_Uint32 size = fennic_Pressjet_getBufferSize(format, w, h, w, h, FENNIC_PRESSJET_ENCODE_EXIF);
  if (size == 0xFFFFFFFFu) return FEN_ERROR_UNSUPPORTED;
  void *buffer = malloc(size);
  if (buffer == NULL) return FEN_ERROR_MALLOC;
  fennic_Pressjet handle = NULL;
  const fennic_JpegEncodeParam param = {16, 16, 3, 256};
  fen_Result ret = fennic_Pressjet_initialize(&handle, buffer, size, &cb);
  if (ret != FEN_OK) {
    free(buffer);
    return ret;
  }
  if (ret == FEN_OK) ret = fennic_Pressjet_setImageFormat(&handle, format);
  if (ret == FEN_OK) ret = fennic_Pressjet_setEncodeParam(&handle, &param);
  if (ret == FEN_OK) ret = fennic_Pressjet_setFunction(&handle, FENNIC_PRESSJET_ENCODE_EXIF);
  if (ret == FEN_OK && image != NULL) ret = fennic_Pressjet_setInputImage(&handle, image);
  if (ret == FEN_OK && image == NULL && image_ex != NULL) ret = fennic_Pressjet_setInputImageEx(&handle, image_ex);
  if (ret == FEN_OK) ret = fennic_Pressjet_setOutputFile(&handle, path, (fen_Int32)strlen(path));
  if (ret == FEN_OK && segments != NULL) ret = fennic_Pressjet_setAppSegment(&handle, count);
  if (ret == FEN_OK) ret = fennic_Pressjet_start(&handle);
  if (ret == FEN_OK) {
    ret = fennic_Pressjet_process(&handle);
    if (ret == FENNIC_PRESSJET_CONTINUE) ret = FEN_OK;
  }
  const fen_Result stop = fennic_Pressjet_stop(&handle);
  const fen_Result fin = fennic_Pressjet_finalize(&handle);
  if (ret == FEN_OK) ret = stop != FEN_OK && stop != FEN_ERROR_STATE ? stop : fin;
  free(buffer);
  return ret;
}

}  // namespace

fen_Result fennic_write_jpeg(const fennic_ImageBuffer *image, const char *path, const char *format) {
  return writeJpeg(image, NULL, path, format, NULL, 0);
}
fen_Result fennic_write_jpeg_ex(const fennic_ImageBufferEx *image, const char *path, const char *format) {
  return writeJpeg(NULL, image, path, format, NULL, 0);
}
fen_Result fennic_write_jpeg_app(const fennic_ImageBuffer *image, const char *path, const char *format,
                                 const fennic_JpegAppSegment *segments) {
  return writeJpeg(image, NULL, path, format, segments, 1);
}
fen_Result fennic_write_jpeg_apps(const fennic_ImageBuffer *image, const char *path, const char *format,
                                  const fennic_JpegAppSegment *segments, fen_Int32 count) {
  return writeJpeg(image, NULL, path, format, segments, count);
}
fen_Result fennic_write_jpeg_app_ex(const fennic_ImageBufferEx *image, const char *path, const char *format,
                                    const fennic_JpegAppSegment *segments) {
  return writeJpeg(NULL, image, path, format, segments, 1);
}
fen_Result fennic_write_jpeg_apps_ex(const fennic_ImageBufferEx *image, const char *path, const char *format,
                                     const fennic_JpegAppSegment *segments, fen_Int32 count) {
  return writeJpeg(NULL, image, path, format, segments, count);
}
