// One-call JPEG files: a work buffer from the C heap, one engine instance
// through its life cycle, and a callback table over the C library's stdio.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "image/fen_if.h"
#include "interface/fennic_pressjet.h"

namespace {

thread_local fen_Int32 g_read_status = 0;  // the calling thread's last read call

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

// The output image record of a read: either form, with the plane pointers
// a fennic_ImageBuffer may leave to be filled in.
struct ReadImage {
  fennic_ImageBuffer *plain;
  fennic_ImageBufferEx *ex;
  fen_Int32 &width() { return plain != NULL ? plain->width : ex->width; }
  fen_Int32 &height() { return plain != NULL ? plain->height : ex->height; }
  void *plane0() { return plain != NULL ? plain->planes[0] : ex->planes[0]; }
};

// Opens an engine over a buffer of size bytes and reads the header of path
// for a decode into format. The engine is left started (or finalized and
// the buffer freed on failure).
fen_Result openReader(fennic_Pressjet *handle, void **buffer, fen_Uint32 size, const fennic_PressjetCallbacks *cb,
                      const char *path, const char *format, fen_Int32 rotation, const fen_RectInt32 *rect) {
  *buffer = malloc(size);
  if (*buffer == NULL) return FEN_ERROR_MALLOC;
  fen_Result ret = fennic_Pressjet_initialize(handle, *buffer, size, cb);
  if (ret != FEN_OK) {
    free(*buffer);
    *buffer = NULL;
    return ret;
  }
  const fennic_JpegDecodeParam param = {1, rotation, 1, 0, 0, 0};
  ret = fennic_Pressjet_setImageFormat(handle, format);
  if (ret == FEN_OK) ret = fennic_Pressjet_setDecodeParam(handle, &param);
  if (ret == FEN_OK) ret = fennic_Pressjet_setFunction(handle, FENNIC_PRESSJET_DECODE);
  if (ret == FEN_OK) ret = fennic_Pressjet_setTargetRect(handle, rect);
  if (ret == FEN_OK) ret = fennic_Pressjet_setInputFile(handle, path, (fen_Int32)strlen(path));
  if (ret == FEN_OK) ret = fennic_Pressjet_start(handle);
  return ret;
}

fen_Result closeEngine(fennic_Pressjet *handle, void *buffer, fen_Result ret) {
  const fen_Result stop = fennic_Pressjet_stop(handle);
  const fen_Result fin = fennic_Pressjet_finalize(handle);
  if (ret == FEN_OK) ret = stop != FEN_OK && stop != FEN_ERROR_STATE ? stop : fin;
  free(buffer);
  return ret;
}

// The frame size of the JPEG file at path, from its header, over a buffer
// that holds the header reader alone.
fen_Result frameSize(const char *path, fen_Int32 *width, fen_Int32 *height) {
  const fennic_PressjetCallbacks cb = stdioCallbacks(NULL);
  fennic_Pressjet handle = NULL;
  void *buffer = NULL;
  fen_Result ret = openReader(&handle, &buffer, fennic_Pressjet_getBufferSize("RGB888", 0, 0, 0, 0, 1), &cb, path,
                              "RGB888", 0, NULL);
  if (buffer == NULL) return ret;
  if (ret == FEN_OK) ret = fennic_Pressjet_getImageSize(&handle, width, height);
  return closeEngine(&handle, buffer, ret);
}

// Application segments of the started decode into the caller's records.
fen_Result readSegments(fennic_Pressjet *handle, fennic_JpegAppSegment *segments, fen_Int32 count) {
  fen_Int32 present[16], taken[16] = {};
  fen_Result ret = fennic_Pressjet_getAppSegmentInfo(handle, present);
  for (fen_Int32 i = 0; ret == FEN_OK && i < count; ++i) {
    fennic_JpegAppSegment *s = &segments[i];
    if ((fen_Uint32)s->n > 15 || taken[s->n] >= present[s->n]) {
      s->size = 0;
      continue;
    }
    ret = fennic_Pressjet_getAppSegmentPartial(handle, s->n, taken[s->n], s->data, &s->size, 0);
    ++taken[s->n];
  }
  return ret;
}

// Fills in the plane pointers a plain record leaves NULL for its format:
// U then V behind Y for the three-plane formats, the chroma plane behind Y
// for the semiplanar ones.
void completePlanes(fennic_ImageBuffer *b, const char *format) {
  const fen_Int32 y = fen_IF_getImageSizeY(b->width, b->height, format);
  const fen_Int32 u = fen_IF_getImageSizeU(b->width, b->height, format);
  const fen_Int32 v = fen_IF_getImageSizeV(b->width, b->height, format);
  if (v > 0) {
    if (b->planes[1] == NULL) b->planes[1] = (fen_Uint8 *)b->planes[0] + y;
    if (b->planes[2] == NULL) b->planes[2] = (fen_Uint8 *)b->planes[1] + u;
    return;
  }
  if ((u > 0 || fen_IF_getImageSizeUV(b->width, b->height, format) > 0) && b->planes[1] == NULL)
    b->planes[1] = (fen_Uint8 *)b->planes[0] + y;
}

fen_Result readJpeg(ReadImage image, const char *path, const char *format, fen_Int32 rotation,
                    const fen_RectInt32 *rect, bool size_only, fennic_JpegAppSegment *segments, fen_Int32 count) {
  if ((image.plain == NULL && image.ex == NULL) || path == NULL || format == NULL) return FEN_ERROR_PARAM;
  if (!size_only && image.plane0() == NULL) return FEN_ERROR_PARAM;
  // The work buffer follows the picture: its frame size is read first.
  fen_Int32 w = 0, h = 0;
  fen_Result ret = frameSize(path, &w, &h);
  if (ret != FEN_OK) return ret;
  if (size_only) {
    image.width() = w;
    image.height() = h;
    return FEN_OK;
  }
  g_read_status = 0;
  const fen_Uint32 size = fennic_Pressjet_getBufferSize(format, w, h, w, h, FENNIC_PRESSJET_DECODE);
  if (size == 0xFFFFFFFFu) return FEN_ERROR_UNSUPPORTED;
  const fennic_PressjetCallbacks cb = stdioCallbacks(NULL);
  fennic_Pressjet handle = NULL;
  void *buffer = NULL;
  ret = openReader(&handle, &buffer, size, &cb, path, format, rotation, rect);
  if (buffer == NULL) return ret;
  if (ret == FEN_OK && segments != NULL && count > 0) ret = readSegments(&handle, segments, count);
  if (ret == FEN_OK) {
    if (image.plain != NULL) {
      completePlanes(image.plain, format);
      ret = fennic_Pressjet_setOutputImage(&handle, image.plain);
    } else {
      ret = fennic_Pressjet_setOutputImageEx(&handle, image.ex);
    }
  }
  if (ret == FEN_OK) {
    ret = fennic_Pressjet_process(&handle);
    if (ret == FENNIC_PRESSJET_CONTINUE) ret = FEN_OK;
  }
  fennic_Pressjet_getErrorStatus(&handle, &g_read_status);
  return closeEngine(&handle, buffer, ret);
}

}  // namespace

fen_Result fennic_read_jpeg(fennic_ImageBuffer *image, const char *path, const char *format) {
  return readJpeg({image, NULL}, path, format, 0, NULL, false, NULL, 0);
}
fen_Result fennic_read_jpeg_ex(fennic_ImageBufferEx *image, const char *path, const char *format) {
  return readJpeg({NULL, image}, path, format, 0, NULL, false, NULL, 0);
}
fen_Result fennic_read_jpeg_rotate(fennic_ImageBuffer *image, const char *path, const char *format,
                                   fen_Int32 rotation) {
  return readJpeg({image, NULL}, path, format, rotation, NULL, false, NULL, 0);
}
fen_Result fennic_read_jpeg_in_bounds(fennic_ImageBuffer *image, const char *path, const char *format,
                                      const fen_RectInt32 *rect, fen_Int32 rotation) {
  return readJpeg({image, NULL}, path, format, rotation, rect, false, NULL, 0);
}
fen_Result fennic_read_jpeg_app(fennic_ImageBuffer *image, const char *path, const char *format,
                                fennic_JpegAppSegment *segments) {
  return readJpeg({image, NULL}, path, format, 0, NULL, false, segments, 1);
}
fen_Result fennic_read_jpeg_apps(fennic_ImageBuffer *image, const char *path, const char *format,
                                 fennic_JpegAppSegment *segments, fen_Int32 count) {
  return readJpeg({image, NULL}, path, format, 0, NULL, false, segments, count);
}
fen_Result fennic_read_jpeg_app_ex(fennic_ImageBufferEx *image, const char *path, const char *format,
                                   fennic_JpegAppSegment *segments) {
  return readJpeg({NULL, image}, path, format, 0, NULL, false, segments, 1);
}
fen_Result fennic_read_jpeg_apps_ex(fennic_ImageBufferEx *image, const char *path, const char *format,
                                    fennic_JpegAppSegment *segments, fen_Int32 count) {
  return readJpeg({NULL, image}, path, format, 0, NULL, false, segments, count);
}
fen_Int32 fennic_read_jpeg_getErrorStatus(void) { return g_read_status; }
fen_Result fennic_getJpegSize(const char *path, fen_Int32 *width, fen_Int32 *height) {
  if (width == NULL || height == NULL) return FEN_ERROR_PARAM;
  fennic_ImageBuffer image = {0, 0, {NULL, NULL, NULL}};
  const fen_Result ret = readJpeg({&image, NULL}, path, "RGB888", 0, NULL, true, NULL, 0);
  if (ret == FEN_OK) {
    *width = image.width;
    *height = image.height;
  }
  return ret;
}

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
