// The engine's life cycle, bindings, parameters and queries.
#include <string.h>

#include "fen_check.h"
#include "image/fen_image_planes.h"
#include "interface/fen_pressjet_engine.h"

namespace {

using Engine = fen_PressjetEngine;

constexpr char kVersion[] = "Fennic Pressjet Ver1.0.0 2015/07/30";
constexpr fen_Int32 kExifEntries = 64;
constexpr fen_Uint32 kNoRoom = 0xC0000000u;

// The formats the engine accepts and the bytes per pixel the work-buffer
// size counts for them.
struct AcceptedFormat {
  fen_Int32 format;
  fen_Int32 bytes;
};
constexpr AcceptedFormat kFormats[] = {
    {FEN_IMAGE_FORMAT_RGB565, 2},           {FEN_IMAGE_FORMAT_RGB888, 3},
    {FEN_IMAGE_FORMAT_BGR888, 3},           {FEN_IMAGE_FORMAT_BGRA8888, 4},
    {FEN_IMAGE_FORMAT_BRGA8888, 4},         {FEN_IMAGE_FORMAT_GBRA8888, 4},
    {FEN_IMAGE_FORMAT_GRBA8888, 4},         {FEN_IMAGE_FORMAT_RBGA8888, 4},
    {FEN_IMAGE_FORMAT_RGBA8888, 4},         {FEN_IMAGE_FORMAT_ABGR8888, 4},
    {FEN_IMAGE_FORMAT_ABRG8888, 4},         {FEN_IMAGE_FORMAT_AGBR8888, 4},
    {FEN_IMAGE_FORMAT_AGRB8888, 4},         {FEN_IMAGE_FORMAT_ARBG8888, 4},
    {FEN_IMAGE_FORMAT_ARGB8888, 4},         {FEN_IMAGE_FORMAT_YUV422_YUYV, 2},
    {FEN_IMAGE_FORMAT_YUV422_YVYU, 2},      {FEN_IMAGE_FORMAT_YUV422_YYUV, 2},
    {FEN_IMAGE_FORMAT_YUV422_YYVU, 2},      {FEN_IMAGE_FORMAT_YUV422_VYUY, 2},
    {FEN_IMAGE_FORMAT_YUV422_UYVY, 2},      {FEN_IMAGE_FORMAT_YUV422_VUYY, 2},
    {FEN_IMAGE_FORMAT_YUV422_UVYY, 2},      {FEN_IMAGE_FORMAT_YUV422_PLANAR, 2},
    {FEN_IMAGE_FORMAT_YUV422_SEMIPLANAR, 2}, {FEN_IMAGE_FORMAT_YUV420_PLANAR, 2},
    {FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR, 2}, {FEN_IMAGE_FORMAT_YVU422_SEMIPLANAR, 2},
    {FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR, 2}, {FEN_IMAGE_FORMAT_YUV444_YUV, 3},
    {FEN_IMAGE_FORMAT_INT32, 4},
};

// Bytes per pixel of an accepted format; 0 for any other.
fen_Int32 acceptedBytes(fen_Int32 format) {
  for (const AcceptedFormat &f : kFormats)
    if (f.format == format && fen_Image_isKnownFormat(format)) return f.bytes;
  return 0;
}

bool inSetup(const Engine *e) { return e->state <= FEN_PRESSJET_FUNCTION_SET; }
bool inSetupOrStarted(const Engine *e) {
  return inSetup(e) || e->state == FEN_PRESSJET_DECODE_STARTED || e->state == FEN_PRESSJET_ENCODE_STARTED;
}

void pointExifTables(Engine *e) {
  for (fen_Int32 i = 0; i < 5; ++i) {
    e->exif_table[i] = &e->exif[i];
    e->enc.exif[i] = &e->exif[i];
    e->dec.ifds[i] = &e->exif[i];
  }
}

fen_Result initExif(Engine *e) {
  fen_Result ret = FEN_OK;
  for (fen_Int32 i = 0; i < 5; ++i) ret |= fen_Exif_init(&e->exif[i], i, kExifEntries);
  pointExifTables(e);
  return ret;
}

// A path into one of the 512-byte path fields.
fen_Result copyPath(char *dst, const char *path, fen_Int32 length) {
  if (path == NULL || length < 0 || length > FEN_PRESSJET_PATH_SIZE) return FEN_ERROR;
  const size_t n = strnlen(path, FEN_PRESSJET_PATH_SIZE);
  if (n >= FEN_PRESSJET_PATH_SIZE) return FEN_ERROR;
  memcpy(dst, path, n + 1);
  return FEN_OK;
}

// The round's settings back to the state after initialize; the format, the
// parameters, the thumbnail box and the paths stay.
fen_Result resetRound(Engine *e) {
  e->function = 0;
  e->progress_step = FEN_PRESSJET_PROGRESS_DONE;
  e->in_kind = e->out_kind = FEN_PRESSJET_KIND_NONE;
  e->in_data = NULL;
  e->in_size = 0;
  e->out_data = NULL;
  e->out_size = 0;
  e->out_owned = 0;
  e->in = NULL;
  e->out = NULL;
  e->direct = e->direct_x = e->direct_y = 0;
  e->mcu_cols = e->mcu_rows = e->mcu_col = e->mcu_row = e->mcu_budget = e->mcu_total = 0;
  e->progress = 0;
  e->target = fen_RectInt32{0, 0, 0, 0};
  e->tiff_big_endian = 1;
  e->enc.tiff_big_endian = 1;
  e->makernote_requested = 0;
  e->thumb_phase = FEN_PRESSJET_THUMB_NONE;
  e->thumb_size = 0;
  e->thumb_quality = FEN_PRESSJET_THUMB_QUALITY;
  e->app_count = 0;
  e->restart_interval = 0;
  e->strips = 0;
  e->out_total = 0;
  e->output_handed = 0;
  e->output_failed = 0;
  fen_Result ret = FEN_OK;
  ret |= fen_Image_init(&e->in_image, 0, 0, NULL, FEN_IMAGE_FORMAT_NONE);
  ret |= fen_Image_init(&e->out_image, 0, 0, NULL, FEN_IMAGE_FORMAT_NONE);
  ret |= initExif(e);
  e->state = FEN_PRESSJET_IDLE;
  return ret;
}

// The maker note of callback slot 12 in place of the placeholder; skipped
// when the slot is empty or the buffer cannot be had.
fen_Result fetchMakerNote(Engine *e) {
  fen_Result ret = FEN_OK;
  fen_Int32 offset = 0;
  fen_Int32 length = FEN_PRESSJET_THUMB_LIMIT;
  void *buffer = NULL;
  if (e->env.callbacks.provideMakerNote == NULL) return FEN_OK;
  buffer = fen_Env_malloc(&e->env, FEN_PRESSJET_THUMB_LIMIT);
  if (buffer == NULL) return FEN_OK;
  memset(buffer, 0, FEN_PRESSJET_THUMB_LIMIT);
  fen_Exif_getMakerNoteOffset(e->exif_table, &offset);
  e->env.callbacks.provideMakerNote(e->env.callbacks.context, offset, buffer, &length);
  // A length the provider made up beyond its buffer is refused.
  FEN_CHECK_COND(ret, length >= 0 && length <= FEN_PRESSJET_THUMB_LIMIT, FEN_ERROR_PARAM, exit);
  FEN_CHECK(ret, fen_Exif_setReEntry(e->exif_table, 1, FEN_EXIF_UNDEFINED, 37500, buffer, length), exit);
exit:
  fen_Env_free(&e->env, buffer);
  return ret;
}

// Opens the output of an encode and makes it the current output stream.
fen_Result openOutput(Engine *e) {
  fen_Result ret = FEN_OK;
  if (e->out_kind == FEN_PRESSJET_KIND_FILE) {
    FEN_CHECK(ret, fen_construct_OStreamFile(&e->out_file, &e->env), exit);
    e->out = &e->out_file.ops;
    FEN_CHECK(ret, fen_OStreamFile_open(&e->out_file, e->out_path), exit);
    return ret;
  }
  FEN_CHECK(ret, fen_construct_OStreamMemory(&e->out_memory, &e->env), exit);
  e->out = &e->out_memory.ops;
  if (e->out_data == NULL) {
    // The picture's bytes, at least 2048. A header larger than that (the
    // EXIF segment with its thumbnail, the APPn segments) continues in
    // arena blocks, as the strips do.
    fen_Int32 size = fen_Image_getSize(e->in_image.width, e->in_image.height, e->format, 0);
    if (size < 2048) size = 2048;
    FEN_CHECK_VALUE(ret, (e->out_data = fen_Env_malloc(&e->env, (fen_Uint32)size)) != NULL, FEN_ERROR_MALLOC, exit);
    memset(e->out_data, 0, (size_t)size);
    e->out_size = size;
    e->out_owned = 1;
    e->out_source = fen_PressjetBlockSource{&e->env, NULL, 0, 0};
    fen_Pressjet_openBlockStream(&e->out_blocks, &e->out_source, e->out_data, size);
    e->out = &e->out_blocks.ops;
    return ret;
  }
  FEN_CHECK(ret, fen_OStreamMemory_setMemory(&e->out_memory, e->out_data, (fen_Uint8 *)e->out_data + e->out_size),
            exit);
  FEN_CHECK(ret, fen_OStreamMemory_open(&e->out_memory, "dummy.tmp"), exit);
exit:
  return ret;
}

fen_Result startEncode(Engine *e) {
  fen_Result ret = FEN_OK;
  if (e->function != FENNIC_PRESSJET_ENCODE_EXIF) e->enc.exif[0] = NULL;
  if (e->function == FENNIC_PRESSJET_ENCODE_EXIF) {
    const fen_Result r = fen_Pressjet_addRequiredTags(e);
    if (r != FEN_OK) return r;
  }
  if (e->makernote_requested) {
    const fen_Result r = fetchMakerNote(e);
    if (r != FEN_OK) return r;
  }
  ret |= openOutput(e);
  // Strips: one for small pictures, four up to 98304 MCUs, then one per
  // 32768 MCUs; each strip is one restart interval, and more strips are
  // cut where one would span more rows than the DRI segment can count.
  const fennic_JpegEncodeParam &p = e->enc_param;
  const fen_Int32 w = e->in_image.width, h = e->in_image.height;
  const fen_Int32 cols = w > 0 ? (w - 1) / p.mcu_width + 1 : 0;
  const fen_Int32 rows = h > 0 ? (h - 1) / p.mcu_height + 1 : 0;
  const fen_Int64 mcus = (fen_Int64)cols * rows;
  e->strips = (w <= 64 && h <= 64) ? 1 : mcus <= 0x18000 ? 4 : (fen_Int32)((mcus + 32767) >> 15);
  const fen_Int32 limit = fen_JpegEnc_maxRestartRows(w, p.mcu_width, p.mcu_height, p.components);
  if (limit > 0 && (rows + e->strips - 1) / e->strips > limit) e->strips = (rows + limit - 1) / limit;
  e->progress_step = FEN_PRESSJET_PROGRESS_DONE;
  e->restart_interval = cols * ((rows + e->strips - 1) / e->strips);
  ret |= fen_Pressjet_beginEncoder(e, w, h, e->enc_param.quality, e->restart_interval, e->app_count);
  e->state = FEN_PRESSJET_ENCODE_STARTED;
  return ret;
}

fen_Result stopEncode(Engine *e) {
  fen_Result ret = FEN_OK;
  if (e->out_kind == FEN_PRESSJET_KIND_FILE) {
    if (e->out != NULL) ret |= fen_OStreamFile_close(&e->out_file);
    fen_destruct_OStreamFile(&e->out_file);
  } else if (e->out_kind == FEN_PRESSJET_KIND_MEMORY) {
    if (e->out == &e->out_blocks.ops) fen_Pressjet_emptyBlockStream(&e->out_blocks);
    if (e->out != NULL) ret |= fen_OStreamMemory_close(&e->out_memory);
    fen_destruct_OStreamMemory(&e->out_memory);
    fen_Pressjet_freeChunks(e);
    if (e->out_owned) fen_Env_free(&e->env, e->out_data);
    e->out_owned = 0;
  }
  fen_Pressjet_dropThumbnail(e);
  e->enc.stream = NULL;  // the stream it wrote to is gone
  return ret;
}

}  // namespace

fen_Result fen_Pressjet_beginEncoder(fen_PressjetEngine *e, fen_Int32 width, fen_Int32 height, fen_Int32 quality,
                                     fen_Int32 restart_interval, fen_Int32 app_count) {
  fen_Result ret = fen_JpegEnc_init(&e->enc);
  if (ret != FEN_OK) return ret;
  return fen_JpegEnc_begin(&e->enc, e->format, width, height, e->enc_param.mcu_width, e->enc_param.mcu_height,
                           e->enc_param.components, quality, restart_interval, app_count);
}

void fen_Pressjet_freeChunks(fen_PressjetEngine *e) {
  for (fen_Int32 i = 0; i < e->chunk_count; ++i)
    if (e->chunks[i].owned) fen_Env_free(&e->env, e->chunks[i].data);
  fen_Env_free(&e->env, e->chunks);
  e->chunks = NULL;
  e->chunk_count = 0;
}

fen_Uint32 fennic_Pressjet_getBufferSize(const char *format, fen_Int32 width, fen_Int32 height,
                                         fen_Int32 output_width, fen_Int32 output_height, fen_Int32 function) {
  (void)output_width;
  (void)output_height;
  if (format == NULL) return 0xFFFFFFFFu;
  const fen_Int32 id = fen_Image_getImageFormat(format);
  fen_Int64 p = acceptedBytes(id);
  if (p == 0) return 0xFFFFFFFFu;
  if (strcmp(format, "RGB565") == 0) p = 3;  // the decoder's RGB888 strip behind a dithered RGB565 output
  const fen_Uint32 f = (fen_Uint32)function;
  fen_Int64 d = 0, en = 0;
  if (f & 0x01u) d = (fen_Int64)width * 44 * p + 0x40000;
  if (f & 0x40u) d = (fen_Int64)width * 44 * p + 0x9B000;
  if (f & 0x02u) en = 0x40000;
  if (f & 0x80u) en = 0x9B000;
  fen_Int64 size = d > en ? d : en;
  if (f & 0x82u) size += (fen_Int64)fen_Image_getSize(width, height, id, 0) + 0x200000;
  if (f & 0x41u) size += 0x200000;
  // A size beyond 32 bits cannot be given: refused like an unknown format.
  return size < 0 || size >= 0xFFFFFFFFll ? 0xFFFFFFFFu : (fen_Uint32)size;
}

const char *fennic_Pressjet_getVersion(void) { return kVersion; }

fen_Result fennic_Pressjet_setCallback(fennic_PressjetCallbacks *dst, const fennic_PressjetCallbacks *src) {
  if (dst == NULL || src == NULL) return FEN_ERROR_PARAM;
  memcpy(dst, src, sizeof(*dst));
  return FEN_OK;
}

fen_Result fennic_Pressjet_initialize(fennic_Pressjet *handle, void *buffer, fen_Uint32 size,
                                      const fennic_PressjetCallbacks *callbacks) {
  static_assert(sizeof(Engine) <= FENNIC_PRESSJET_RECORD_SIZE, "the engine record outgrew its area");
  if (handle == NULL || buffer == NULL || size < FENNIC_PRESSJET_RECORD_SIZE) return kNoRoom;
  Engine *e = static_cast<Engine *>(buffer);
  memset(e, 0, FENNIC_PRESSJET_RECORD_SIZE);
  if (fen_construct_Env(&e->env, (fen_Uint8 *)buffer + FENNIC_PRESSJET_RECORD_SIZE,
                        size - FENNIC_PRESSJET_RECORD_SIZE) != FEN_OK)
    return kNoRoom;
  *handle = e;
  if (callbacks != NULL) fennic_Pressjet_setCallback(&e->env.callbacks, callbacks);
  fen_construct_JpegDec(&e->dec, &e->env.heap);
  fen_construct_JpegDrawer(&e->drawer, &e->env);
  fen_construct_JpegEnc(&e->enc, &e->env.heap);
  for (fen_Int32 i = 0; i < 5; ++i) fen_construct_Exif(&e->exif[i], &e->env.heap);
  e->format = FEN_IMAGE_FORMAT_RGB888;
  e->enc_param = fennic_JpegEncodeParam{8, 8, 3, 256};
  e->progress_step = FEN_PRESSJET_PROGRESS_DONE;
  e->tiff_big_endian = 1;
  e->thumb_quality = FEN_PRESSJET_THUMB_QUALITY;
  fen_construct_Image(&e->in_image, &e->env);
  fen_construct_Image(&e->out_image, &e->env);
  fen_construct_Image(&e->thumb_image, &e->env);
  initExif(e);
  e->pel = static_cast<fen_Pel *>(fen_Env_malloc(&e->env, sizeof(fen_Pel)));
  if (e->pel != NULL && fen_construct_Pel(e->pel, &e->env) == FEN_OK) {
    fen_Pel_init(e->pel);
  } else if (e->pel != NULL) {
    fen_Env_free(&e->env, e->pel);
    e->pel = NULL;
  }
  e->state = FEN_PRESSJET_IDLE;
  return FEN_OK;
}

fen_Result fennic_Pressjet_start(fennic_Pressjet *handle) {
  Engine *e = fen_Pressjet_engine(handle);
  if (e == NULL) return FEN_ERROR_PARAM;
  if (e->state != FEN_PRESSJET_FUNCTION_SET) return FEN_ERROR_STATE;
  e->progress = 0;
  e->dither[0] = 0xDEADBEEFu;
  e->dither[1] = 0xFEE1BAADu;
  e->dither[2] = 0xBAADF00Du;
  e->dither[3] = 0xBADDCAFEu;
  e->dec.error_status = 0;
  if (fen_Pressjet_isDecode(e->function)) {
    if (e->in_kind != FEN_PRESSJET_KIND_FILE && e->in_kind != FEN_PRESSJET_KIND_MEMORY) return FEN_ERROR_STATE;
    return fen_Pressjet_startDecode(e);
  }
  if (e->in_kind != FEN_PRESSJET_KIND_IMAGE) return FEN_ERROR_STATE;
  if (e->out_kind != FEN_PRESSJET_KIND_FILE && e->out_kind != FEN_PRESSJET_KIND_MEMORY) return FEN_ERROR_STATE;
  return startEncode(e);
}

fen_Result fennic_Pressjet_stop(fennic_Pressjet *handle) {
  Engine *e = fen_Pressjet_engine(handle);
  if (e == NULL) return FEN_ERROR_PARAM;
  if (e->state < FEN_PRESSJET_DECODE_STARTED || e->state > FEN_PRESSJET_ENCODED) return FEN_ERROR_STATE;
  e->state = FEN_PRESSJET_STOPPING;
  fen_Result ret = fen_Pressjet_isEncode(e->function)   ? stopEncode(e)
                   : fen_Pressjet_isDecode(e->function) ? fen_Pressjet_stopDecode(e)
                                                        : FEN_ERROR_STATE;
  resetRound(e);
  return ret;
}

fen_Result fennic_Pressjet_finalize(fennic_Pressjet *handle) {
  Engine *e = fen_Pressjet_engine(handle);
  if (e == NULL) return FEN_ERROR_PARAM;
  fennic_Pressjet_stop(handle);
  fen_destruct_JpegDrawer(&e->drawer);
  fen_destruct_JpegDec(&e->dec);
  fen_destruct_JpegEnc(&e->enc);
  fen_Env_free(&e->env, e->restart_points);
  e->restart_points = NULL;
  for (fen_Int32 i = 0; i < 5; ++i) fen_destruct_Exif(&e->exif[i]);
  fen_destruct_Image(&e->in_image);
  fen_destruct_Image(&e->out_image);
  fen_destruct_Image(&e->thumb_image);
  if (e->pel != NULL) {
    fen_destruct_Pel(e->pel);
    fen_Env_free(&e->env, e->pel);
    e->pel = NULL;
  }
  const fen_Result r = fen_destruct_Env(&e->env);
  if (r != FEN_OK) return kNoRoom;
  memset(e, 0, FENNIC_PRESSJET_RECORD_SIZE);
  *handle = NULL;
  return FEN_OK;
}

fen_Result fennic_Pressjet_setFunction(fennic_Pressjet *handle, fen_Int32 function) {
  Engine *e = fen_Pressjet_engine(handle);
  if (e == NULL) return FEN_ERROR_PARAM;
  if (!inSetup(e)) return FEN_ERROR_STATE;
  if (!fen_Pressjet_isEncode(function) && !fen_Pressjet_isDecode(function)) return FEN_ERROR_UNSUPPORTED;
  e->function = function;
  e->state = FEN_PRESSJET_FUNCTION_SET;
  return FEN_OK;
}

fen_Result fennic_Pressjet_setImageFormat(fennic_Pressjet *handle, const char *format) {
  Engine *e = fen_Pressjet_engine(handle);
  if (e == NULL || format == NULL) return FEN_ERROR_PARAM;
  if (!inSetup(e)) return FEN_ERROR_STATE;
  const fen_Int32 id = fen_Image_getImageFormat(format);
  if (acceptedBytes(id) == 0) return FEN_ERROR_UNSUPPORTED;
  e->format = id;
  return FEN_OK;
}

fen_Result fennic_Pressjet_getImageFormat(fennic_Pressjet *handle, char *name, fen_Int32 length) {
  Engine *e = fen_Pressjet_engine(handle);
  if (e == NULL) return FEN_ERROR_PARAM;
  if (length <= 0) return FEN_OK;
  if (name == NULL) return FEN_ERROR_PARAM;
  const char *s = fen_Image_getImageFormatStr(e->format);
  const size_t n = strlen(s);
  memcpy(name, s, n < (size_t)length ? n + 1 : (size_t)length);
  return FEN_OK;
}

namespace {

// The bytes of one plane of an image as its format lays it out: the 4:2:x
// planes with their padding column and the 4:2:0 ones with their padding
// row, which the decoder writes.
fen_image::PlaneBytes planeBytes(const fen_Image *im, fen_Int32 index) {
  static constexpr fen_Int32 kRows[3] = {3, 6, 9}, kRowBytes[3] = {4, 7, 10};
  const void *p = index == 0 ? im->p_dat : index == 1 ? im->p_dat_u : im->p_dat_v;
  const fen_Int32 pitch = index == 0 ? im->pitch : index == 1 ? im->pitch_u : im->pitch_v;
  return {p, pitch, fen_Image_getSize(im->width, im->height, im->format, kRows[index]),
          fen_Image_getSize(im->width, im->height, im->format, kRowBytes[index])};
}

// The planes of an output image share no byte: tasks that decode strips
// write their own rows of every plane, and the rows of one plane must not
// be another's.
bool planesApart(const fen_Image *im) {
  const fen_image::PlaneBytes planes[3] = {planeBytes(im, 0), planeBytes(im, 1), planeBytes(im, 2)};
  return fen_image::writtenApart(planes);
}

// Binds one of the two images to the caller's descriptor in the current
// format; the kind follows on success. An output whose planes share a byte
// is refused (FEN_ERROR_PARAM, nothing bound).
template <class Buffer, class Init>
fen_Result bindImage(fennic_Pressjet *handle, const Buffer *image, bool output, Init init) {
  Engine *e = fen_Pressjet_engine(handle);
  if (e == NULL) return FEN_ERROR_PARAM;
  if (output ? !(inSetupOrStarted(e) && fen_Pressjet_isDecode(e->function))
             : !(inSetup(e) && fen_Pressjet_isEncode(e->function)))
    return FEN_ERROR_STATE;
  if (image == NULL) return FEN_ERROR_PARAM;
  fen_Image *dst = output ? &e->out_image : &e->in_image;
  fen_Result ret = init(dst, image, e->format);
  if (ret == FEN_OK && output && !planesApart(dst)) {
    fen_Image_recycle(dst);
    e->out_kind = FEN_PRESSJET_KIND_NONE;
    ret = FEN_ERROR_PARAM;
  }
  if (ret == FEN_OK) (output ? e->out_kind : e->in_kind) = FEN_PRESSJET_KIND_IMAGE;
  return ret;
}

}  // namespace

fen_Result fennic_Pressjet_setInputImage(fennic_Pressjet *handle, const fennic_ImageBuffer *image) {
  return bindImage(handle, image, false, fen_IF_initImage);
}
fen_Result fennic_Pressjet_setInputImageEx(fennic_Pressjet *handle, const fennic_ImageBufferEx *image) {
  return bindImage(handle, image, false, fen_IF_initImageEx);
}
fen_Result fennic_Pressjet_setOutputImage(fennic_Pressjet *handle, const fennic_ImageBuffer *image) {
  return bindImage(handle, image, true, fen_IF_initImage);
}
fen_Result fennic_Pressjet_setOutputImageEx(fennic_Pressjet *handle, const fennic_ImageBufferEx *image) {
  return bindImage(handle, image, true, fen_IF_initImageEx);
}

namespace {

// Binds the input (decode functions) or output (encode functions) to a file
// path; FEN_ERROR for a path that does not fit the 512-byte field.
fen_Result bindPath(fennic_Pressjet *handle, const char *path, fen_Int32 length, bool output) {
  Engine *e = fen_Pressjet_engine(handle);
  if (e == NULL) return FEN_ERROR_PARAM;
  if (path == NULL || length > FEN_PRESSJET_PATH_SIZE || strnlen(path, FEN_PRESSJET_PATH_SIZE) >= FEN_PRESSJET_PATH_SIZE)
    return FEN_ERROR;
  // Once start has opened the output, the binding can no longer move.
  if (!(inSetup(e) && (output ? fen_Pressjet_isEncode(e->function) : fen_Pressjet_isDecode(e->function))))
    return FEN_ERROR_STATE;
  const fen_Result ret = copyPath(output ? e->out_path : e->in_path, path, length);
  if (ret == FEN_OK) (output ? e->out_kind : e->in_kind) = FEN_PRESSJET_KIND_FILE;
  return ret;
}

}  // namespace

fen_Result fennic_Pressjet_setInputFile(fennic_Pressjet *handle, const char *path, fen_Int32 length) {
  return bindPath(handle, path, length, false);
}

fen_Result fennic_Pressjet_setInputData(fennic_Pressjet *handle, const void *data, fen_Int32 size) {
  Engine *e = fen_Pressjet_engine(handle);
  if (e == NULL) return FEN_ERROR_PARAM;
  if (!(inSetup(e) && fen_Pressjet_isDecode(e->function))) return FEN_ERROR_STATE;
  if (data == NULL || size < 0) return FEN_ERROR_PARAM;
  e->in_data = data;
  e->in_size = size;
  e->in_kind = FEN_PRESSJET_KIND_MEMORY;
  return FEN_OK;
}

fen_Result fennic_Pressjet_setOutputFile(fennic_Pressjet *handle, const char *path, fen_Int32 length) {
  return bindPath(handle, path, length, true);
}

fen_Result fennic_Pressjet_setOutputData(fennic_Pressjet *handle, void *data, fen_Int32 size) {
  Engine *e = fen_Pressjet_engine(handle);
  if (e == NULL) return FEN_ERROR_PARAM;
  // Once start has opened the output, the binding can no longer move.
  if (!(inSetup(e) && fen_Pressjet_isEncode(e->function))) return FEN_ERROR_STATE;
  if (size < 0 || (data == NULL && e->function == FENNIC_PRESSJET_ENCODE_THUMBNAIL)) return FEN_ERROR_PARAM;
  e->out_data = data;
  e->out_size = data != NULL ? size : 0;
  e->out_kind = FEN_PRESSJET_KIND_MEMORY;
  return FEN_OK;
}

fen_Result fennic_Pressjet_setTargetRect(fennic_Pressjet *handle, const fen_RectInt32 *rect) {
  Engine *e = fen_Pressjet_engine(handle);
  if (e == NULL) return FEN_ERROR_PARAM;
  if (!inSetupOrStarted(e) || (e->function != FENNIC_PRESSJET_DECODE && e->function != FENNIC_PRESSJET_DECODE_EXIF))
    return FEN_ERROR_STATE;
  e->target = rect != NULL ? *rect : fen_RectInt32{0, 0, 0, 0};
  return FEN_OK;
}

fen_Result fennic_Pressjet_setDecodeParam(fennic_Pressjet *handle, const fennic_JpegDecodeParam *param) {
  Engine *e = fen_Pressjet_engine(handle);
  if (e == NULL || param == NULL) return FEN_ERROR_PARAM;
  if (!inSetupOrStarted(e)) return FEN_ERROR_STATE;
  const fen_Int32 *src = &param->fit_mode;
  fen_Int32 *dst = &e->dec_param.fit_mode;
  static constexpr fen_Uint32 kLimit[6] = {2, 3, 1, 255, 255, 255};
  for (fen_Int32 i = 0; i < 6; ++i)
    if ((fen_Uint32)src[i] <= kLimit[i]) dst[i] = src[i];
  return FEN_OK;
}

fen_Result fennic_Pressjet_getDecodeParam(fennic_Pressjet *handle, fennic_JpegDecodeParam *param) {
  Engine *e = fen_Pressjet_engine(handle);
  if (e == NULL || param == NULL) return FEN_ERROR_PARAM;
  *param = e->dec_param;
  return FEN_OK;
}

fen_Result fennic_Pressjet_setEncodeParam(fennic_Pressjet *handle, const fennic_JpegEncodeParam *param) {
  Engine *e = fen_Pressjet_engine(handle);
  if (e == NULL || param == NULL) return FEN_ERROR_PARAM;
  if (!inSetupOrStarted(e)) return FEN_ERROR_STATE;
  if (param->mcu_width == 8 || param->mcu_width == 16) e->enc_param.mcu_width = param->mcu_width;
  if (param->mcu_height == 8 || param->mcu_height == 16) e->enc_param.mcu_height = param->mcu_height;
  if (param->components == 1 || param->components == 3) e->enc_param.components = param->components;
  e->enc_param.quality = param->quality < 1 ? 1 : param->quality > 256 ? 256 : param->quality;
  return FEN_OK;
}

fen_Result fennic_Pressjet_getEncodeParam(fennic_Pressjet *handle, fennic_JpegEncodeParam *param) {
  Engine *e = fen_Pressjet_engine(handle);
  if (e == NULL || param == NULL) return FEN_ERROR_PARAM;
  *param = e->enc_param;
  return FEN_OK;
}

fen_Result fennic_Pressjet_getOutputSize(fennic_Pressjet *handle, fen_Int32 *size) {
  Engine *e = fen_Pressjet_engine(handle);
  if (e == NULL || size == NULL) return FEN_ERROR_PARAM;
  if (e->state != FEN_PRESSJET_ENCODED) return FEN_ERROR_STATE;
  *size = e->output_failed                       ? 0
          : e->chunk_count > 0 || e->output_handed ? e->out_total
                                                   : fen_OStream_tell(e->out);
  return FEN_OK;
}

fen_Result fennic_Pressjet_getOutputData(fennic_Pressjet *handle, void *buffer) {
  Engine *e = fen_Pressjet_engine(handle);
  if (e == NULL || buffer == NULL) return FEN_ERROR_PARAM;
  if (e->state != FEN_PRESSJET_ENCODED && !e->out_owned) return FEN_ERROR_STATE;
  // The engine's blocks were handed over by an earlier call: nothing is left to read.
  if (e->output_handed) return FEN_ERROR_STATE;
  fen_Uint8 *p = static_cast<fen_Uint8 *>(buffer);
  for (fen_Int32 i = 0; i < e->chunk_count && !e->output_failed; ++i) {
    memcpy(p, e->chunks[i].data, (size_t)e->chunks[i].length);
    p += e->chunks[i].length;
  }
  fen_Pressjet_freeChunks(e);
  if (e->out_owned) {
    fen_Pressjet_emptyBlockStream(&e->out_blocks);
    fen_Env_free(&e->env, e->out_data);
    e->out_data = NULL;
    e->out_owned = 0;
    e->output_handed = 1;
  }
  return FEN_OK;
}

namespace {

// The engine of a decode query (states 3 to 5, a decode function), or NULL.
Engine *decodeQuery(fennic_Pressjet *handle, fen_Result *r) {
  Engine *e = fen_Pressjet_engine(handle);
  *r = e == NULL ? FEN_ERROR_PARAM : FEN_OK;
  if (e != NULL && (!fen_Pressjet_isDecode(e->function) || e->state < FEN_PRESSJET_DECODE_STARTED ||
                    e->state > FEN_PRESSJET_DECODED))
    *r = FEN_ERROR_STATE;
  return *r == FEN_OK ? e : NULL;
}

}  // namespace

fen_Result fennic_Pressjet_getImageSize(fennic_Pressjet *handle, fen_Int32 *width, fen_Int32 *height) {
  fen_Result r;
  Engine *e = decodeQuery(handle, &r);
  if (e == NULL) return r;
  if (width == NULL || height == NULL) return FEN_ERROR_PARAM;
  *width = e->dec.width;
  *height = e->dec.height;
  return FEN_OK;
}

fen_Result fennic_Pressjet_getFitSize(fennic_Pressjet *handle, fen_Int32 width, fen_Int32 height, fen_Int32 *fit_width,
                                      fen_Int32 *fit_height, fen_Int32 *offset_x, fen_Int32 *offset_y) {
  fen_Result r;
  Engine *e = decodeQuery(handle, &r);
  if (e == NULL) return r;
  if (fit_width == NULL || fit_height == NULL || offset_x == NULL || offset_y == NULL) return FEN_ERROR_PARAM;
  fen_PressjetFit fit;
  r = fen_Pressjet_fitSize(e->dec.width, e->dec.height, &e->target, e->dec_param.rotation, e->format, width, height,
                           e->out_image.width, e->out_image.height, &fit);
  if (r != FEN_OK) return r;
  *fit_width = fit.width;
  *fit_height = fit.height;
  *offset_x = fit.offset_x;
  *offset_y = fit.offset_y;
  return FEN_OK;
}

fen_Result fennic_Pressjet_calcDecodeAreaRatio(fen_Int32 width, fen_Int32 height, const fen_JpegDec *decoder,
                                               fen_Int32 scale_x, fen_Int32 scale_y, fen_Int64 offset_x,
                                               fen_Int64 offset_y, fen_Int32 rotation, const fen_RectInt32 *rect,
                                               fen_Int32 *ratio) {
  if (decoder == NULL || ratio == NULL) return FEN_ERROR_PARAM;
  *ratio = fen_Pressjet_decodeAreaRatio(width, height, decoder->width, decoder->height, decoder->mcu_w,
                                        decoder->mcu_h, scale_x, scale_y, offset_x, offset_y, rotation, rect);
  return FEN_OK;
}

fen_Result fennic_Pressjet_getErrorStatus(fennic_Pressjet *handle, fen_Int32 *status) {
  Engine *e = fen_Pressjet_engine(handle);
  if (e == NULL || status == NULL) return FEN_ERROR_PARAM;
  if (e->state == FEN_PRESSJET_ZEROED) return FEN_ERROR_STATE;
  *status = e->dec.error_status;
  return FEN_OK;
}
