// fennic_Pressjet_process: the encode driver. The header goes to the output
// stream; the MCU rows are cut into the strips start planned, one restart
// interval each, coded in parallel on the worker pool (every strip but the
// first by an encoder clone into blocks of its own; with the engine's own
// output buffer the first strip too) and joined in order.
#include <string.h>

#include "fen_check.h"
#include "interface/fen_pressjet_engine.h"

struct fen_PressjetEncodeTask {
  fen_JpegEnc *enc;  // the engine's for strip 0 into the output stream, else `clone`
  const fen_Image *image;
  fen_Int32 strips;
  fen_Int32 first_col, cols;
  fen_Int32 first_row, end_row;
  fen_PressjetBlockStream stream;  // the clone's
  fen_JpegEnc clone;
  fen_Int32 run;   // coded in this round
  fen_Int32 done;  // coded, its bytes complete (in its blocks until joined)
};

namespace {

using Engine = fen_PressjetEngine;
using Task = fen_PressjetEncodeTask;

// The black of a thumbnail's letterbox, per byte of a four-byte group of
// the interleaved 4:2:2 orders (Y 0, chroma 128).
struct Black422 {
  fen_Int32 format;
  fen_Uint8 group[4];
};
constexpr Black422 kBlack422[] = {
    {FEN_IMAGE_FORMAT_YUV422_YUYV, {0, 128, 0, 128}}, {FEN_IMAGE_FORMAT_YUV422_YVYU, {0, 128, 0, 128}},
    {FEN_IMAGE_FORMAT_YUV422_YYUV, {0, 0, 128, 128}}, {FEN_IMAGE_FORMAT_YUV422_YYVU, {0, 0, 128, 128}},
    {FEN_IMAGE_FORMAT_YUV422_VYUY, {128, 0, 128, 0}}, {FEN_IMAGE_FORMAT_YUV422_UYVY, {128, 0, 128, 0}},
    {FEN_IMAGE_FORMAT_YUV422_VUYY, {128, 128, 0, 0}}, {FEN_IMAGE_FORMAT_YUV422_UVYY, {128, 128, 0, 0}},
};

void fillPattern(fen_Uint8 *row, fen_Int32 bytes, const fen_Uint8 *group, fen_Int32 n) {
  for (fen_Int32 i = 0; i < bytes; ++i) row[i] = group[i % n];
}

// Black: Y 0 and chroma 128 in every YUV layout, zero elsewhere.
void fillBlack(fen_Image *img) {
  const fen_Int32 f = img->format;
  const fen_Int32 rows0 = fen_Image_getSize(img->width, img->height, f, 1);
  const fen_Int32 row_bytes0 = fen_Image_getSize(img->width, img->height, f, 4);
  const fen_Uint8 *group = NULL;
  fen_Int32 n = 0;
  static constexpr fen_Uint8 kYuv444[3] = {0, 128, 128};
  for (const Black422 &b : kBlack422)
    if (b.format == f) group = b.group, n = 4;
  if (f == FEN_IMAGE_FORMAT_YUV444_YUV) group = kYuv444, n = 3;
  for (fen_Int32 y = 0; y < rows0; ++y) {
    fen_Uint8 *row = (fen_Uint8 *)img->p_dat + (fen_Int64)y * img->pitch;
    if (group != NULL)
      fillPattern(row, row_bytes0, group, n);
    else
      memset(row, 0, (size_t)row_bytes0);
  }
  void *planes[2] = {img->p_dat_u, img->p_dat_v};
  const fen_Int32 pitches[2] = {img->pitch_u, img->pitch_v};
  for (fen_Int32 p = 0; p < 2; ++p) {
    if (planes[p] == NULL) continue;
    const fen_Int32 rows = fen_Image_getSize(img->width, img->height, f, p == 0 ? 6 : 9);
    const fen_Int32 bytes = fen_Image_getSize(img->width, img->height, f, p == 0 ? 7 : 10);
    for (fen_Int32 y = 0; y < rows; ++y) memset((fen_Uint8 *)planes[p] + (fen_Int64)y * pitches[p], 128, (size_t)bytes);
  }
}

fen_Result encodeStrip(void *arg, fen_Int32 index, const fen_PelContext *ctx) {
  (void)ctx;
  Task *t = static_cast<Task *>(arg) + index;
  fen_Result ret = FEN_OK;
  if (!t->run) return ret;
  const fen_Int32 mw = t->enc->mcu_width, mh = t->enc->mcu_height;
  // A clone whose blocks ran out stops: its strip is coded again later.
  for (fen_Int32 row = t->first_row; row < t->end_row && !t->stream.short_of_room; ++row)
    for (fen_Int32 col = t->first_col; col < t->cols; ++col)
      FEN_CHECK(ret, fen_JpegEnc_writeMCU(t->enc, t->image, col * mw, row * mh), exit);
  if (index != t->strips - 1) ret |= fen_JpegEnc_writeRST(t->enc, index);
exit:
  // Writes that found no block are the round's to mend, not an error.
  return t->stream.short_of_room ? FEN_OK : ret;
}

constexpr fen_PelKernel kEncodeKernel = fen_PelKernelFor<&encodeStrip>();

using Block = fen_PressjetBlock;
using Source = fen_PressjetBlockSource;

// The clone of strip t, made from the encoder as the header left it,
// writing into its own blocks from its first MCU row.
fen_Result prepareStrip(Task *t, const fen_JpegEnc *master, Source *source) {
  fen_Result ret = FEN_OK;
  fen_Pressjet_openBlockStream(&t->stream, source, NULL, 0);
  FEN_CHECK(ret, fen_JpegEnc_makeJpegEncClone(&t->clone, master, &t->stream.ops), exit);
  t->enc = &t->clone;
  if (t->first_row < t->end_row) FEN_CHECK(ret, fen_JpegEnc_setMCUPosition(&t->clone, 0, t->first_row), exit);
exit:
  return ret;
}

// Closes a strip's clone (its last bits go to its blocks); the strip is done
// when its bytes all found room.
fen_Result closeStrip(Task *t) {
  fen_Result ret = FEN_OK;
  if (t->enc == &t->clone) {
    ret |= fen_JpegEnc_closeJpegEncClone(&t->clone);
    memset(&t->clone, 0, sizeof t->clone);
  }
  t->enc = NULL;
  if (t->run) t->done = !t->stream.short_of_room;
  t->run = 0;
  return ret;
}

// Appends to the chunk list the pieces of the bytes [from, to) of stream s,
// whose blocks stay the stream's.
void appendRange(Engine *e, const fen_PressjetBlockStream *s, fen_Int32 from, fen_Int32 to) {
  fen_Int32 at = 0;
  for (const Block *b = s->first; b != NULL && at < to; at += b->length, b = b->next) {
    const fen_Int32 lo = from > at ? from : at, hi = to < at + b->length ? to : at + b->length;
    if (lo < hi) e->chunks[e->chunk_count++] = fen_PressjetChunk{b->data + (lo - at), hi - lo, 0};
  }
}

fen_Int32 blockCount(const fen_PressjetBlockStream *s) {
  fen_Int32 n = 0;
  for (const Block *b = s->first; b != NULL; b = b->next) ++n;
  return n;
}

// With the engine's own output: the chunk list of the header's pieces and
// the strips' blocks behind them, which the end marker completes once it is
// written (appendRange).
fen_Result listChunks(Engine *e, Task *tasks, fen_Int32 m) {
  fen_Result ret = FEN_OK;
  // The end marker's two bytes may take a further block and straddle two.
  fen_Int32 n = blockCount(&e->out_blocks) + 2;
  for (fen_Int32 i = 0; i < m; ++i) n += blockCount(&tasks[i].stream);
  FEN_CHECK_VALUE(ret, (e->chunks = (fen_PressjetChunk *)fen_Env_malloc(
                            &e->env, (fen_Uint32)(sizeof(fen_PressjetChunk) * (fen_Uint32)n))) != NULL,
                  FEN_ERROR_MALLOC, exit);
  memset(e->chunks, 0, sizeof(fen_PressjetChunk) * (size_t)n);
  e->chunk_count = 0;
  appendRange(e, &e->out_blocks, 0, e->out_blocks.written);
  for (fen_Int32 i = 0; i < m; ++i) {
    for (const Block *b = tasks[i].stream.first; b != NULL; b = b->next)
      e->chunks[e->chunk_count++] = fen_PressjetChunk{b->data, b->length, b->owned};
    tasks[i].stream.first = tasks[i].stream.last = NULL;  // the chunk list has them
  }
exit:
  return ret;
}

// Writes a strip's blocks to the output stream and frees them.
fen_Result writeStrip(Engine *e, Task *t) {
  fen_Result ret = FEN_OK;
  for (const Block *b = t->stream.first; b != NULL; b = b->next)
    if (fen_OStream_write(e->out, b->data, b->length) != b->length) ret |= FEN_ERROR_IO;
  fen_Pressjet_emptyBlockStream(&t->stream);
  return ret;
}

// Codes the MCU rows in strips and joins them behind the header.
//
// With the engine's own output buffer every strip is a clone's, and the
// strips take their blocks from the buffer behind the header and the two
// bytes the end marker will take there (when the header did not spill out
// of it), then from the arena: the buffer holds a file of up to its size,
// and a larger one as far as the arena holds the rest.
//
// With another output strip 0 is coded by the engine's encoder straight
// into it and the others by clones into arena blocks, written behind it in
// order. Strips whose blocks ran out are coded again in a further round,
// once the strips before them have been written and their blocks freed;
// when a round writes nothing, the first strip not written runs alone, and
// only a strip that does not fit the arena by itself fails the output.
fen_Result encodeStrips(Engine *e) {
  fen_Result ret = FEN_OK;
  const fen_Int32 m = e->strips;
  const fen_Int32 rows = e->mcu_rows;
  const fen_Int32 per_strip = (rows + m - 1) / m;
  const fen_Int32 first = e->out_owned ? 0 : 1;  // the first strip coded by a clone
  const fen_JpegEnc master = e->enc;             // the clones' master, as the header left it
  Source source = {&e->env, NULL, 0, 0};
  fen_PressjetBlockStream *hs = &e->out_blocks;
  const fen_Int32 header = fen_OStream_tell(e->out) + 2;
  if (e->out_owned && hs->last == &hs->head && header <= hs->head.capacity) {
    source.base = (fen_Uint8 *)e->out_data + header;
    source.size = e->out_size - header;
    hs->head.capacity = header;  // the rest of the buffer is the strips'
  }
  Task *tasks = NULL;
  fen_Int32 next = 0;  // the first strip not yet joined
  bool alone = false;
  FEN_CHECK_VALUE(ret, (tasks = (Task *)fen_Env_malloc(&e->env, (fen_Uint32)(sizeof(Task) * m))) != NULL,
                  FEN_ERROR_MALLOC, exit);
  memset(tasks, 0, sizeof(Task) * m);
  for (fen_Int32 i = 0; i < m; ++i) {
    Task *t = &tasks[i];
    t->image = &e->in_image;
    t->strips = m;
    t->cols = e->mcu_cols;
    t->first_row = i * per_strip < rows ? i * per_strip : rows;
    t->end_row = (i + 1) * per_strip < rows ? (i + 1) * per_strip : rows;
  }
  for (;;) {
    for (fen_Int32 i = next; i < m; ++i) {
      Task *t = &tasks[i];
      t->run = !t->done && (!alone || i == next);
      if (!t->run) continue;
      if (i < first) {
        t->enc = &e->enc;
      } else {
        fen_Pressjet_emptyBlockStream(&t->stream);
        FEN_CHECK(ret, prepareStrip(t, &master, &source), exit);
      }
    }
    FEN_CHECK(ret, fen_Pel_execute(e->pel, &kEncodeKernel, tasks, m), exit);
    for (fen_Int32 i = next; i < m; ++i) ret |= closeStrip(&tasks[i]);
    if (e->out_owned) {
      for (fen_Int32 i = 0; i < m; ++i)
        if (!tasks[i].done) ret |= FEN_ERROR_IO;  // the file does not fit the work buffer
      ret |= listChunks(e, tasks, m);
      break;
    }
    const fen_Int32 joined = next;
    for (; next < m && tasks[next].done; ++next) ret |= writeStrip(e, &tasks[next]);
    if (next == m) break;
    // Strip `next` found no room: alone it has the whole arena.
    FEN_CHECK_COND(ret, !(alone && next == joined), FEN_ERROR_IO, exit);
    alone = next == joined;
    for (fen_Int32 i = next; i < m && alone; ++i) {
      fen_Pressjet_emptyBlockStream(&tasks[i].stream);
      tasks[i].done = 0;
    }
  }
exit:
  for (fen_Int32 i = 0; i < m && tasks != NULL; ++i) {
    closeStrip(&tasks[i]);
    fen_Pressjet_emptyBlockStream(&tasks[i].stream);
  }
  fen_Env_free(&e->env, tasks);
  return ret;
}

// The encoder begun for the main picture, with the MCU fields of the driver.
void setMcuFields(Engine *e, fen_Int32 width, fen_Int32 height, fen_Int32 mw, fen_Int32 mh) {
  e->mcu_col = e->mcu_row = 0;
  e->mcu_cols = width > 0 ? (width - 1) / mw + 1 : 0;
  e->mcu_rows = height > 0 ? (height - 1) / mh + 1 : 0;
  e->mcu_budget = e->mcu_total = e->mcu_cols * e->mcu_rows;
}

// Starts the output afresh for another try at the thumbnail.
fen_Result restartOutput(Engine *e) {
  fen_Result ret = FEN_OK;
  if (e->out_kind == FEN_PRESSJET_KIND_FILE) {
    ret |= fen_OStreamFile_close(&e->out_file);
    ret |= fen_OStreamFile_open(&e->out_file, e->out_path);
    e->out = &e->out_file.ops;
  } else if (e->out_owned) {
    fen_Pressjet_emptyBlockStream(&e->out_blocks);
  } else {
    ret |= fen_OStreamMemory_close(&e->out_memory);
    ret |= fen_OStreamMemory_open(&e->out_memory, "dummy.tmp");
    e->out = &e->out_memory.ops;
  }
  return ret;
}

// One try at the thumbnail: set up, every MCU, and the size check; returns
// FENNIC_PRESSJET_CONTINUE when it must be coded again at a lower quality.
fen_Result thumbnailStep(Engine *e) {
  fen_Result ret = FEN_OK;
  if (e->in_image.width == 0 || e->in_image.height == 0) return FEN_ERROR_PARAM;
  FEN_CHECK(ret, fen_Pressjet_makeThumbnail(e, 1), exit);
  fen_JpegEnc_end(&e->enc);
  FEN_CHECK(ret, fen_Pressjet_beginEncoder(e, e->thumb_image.width, e->thumb_image.height, e->thumb_quality, 0, 0),
            exit);
  FEN_CHECK(ret,
            e->function == FENNIC_PRESSJET_ENCODE_THUMBNAIL ? fen_JpegEnc_headerWithThumb2(&e->enc, e->out, NULL)
                                                            : fen_JpegEnc_headerWithThumb(&e->enc, e->out, NULL),
            exit);
  setMcuFields(e, e->thumb_image.width, e->thumb_image.height, e->enc.mcu_width, e->enc.mcu_height);
  e->progress_step = 0x4000;
  e->state = FEN_PRESSJET_ENCODING;
  e->progress = 1;
  for (fen_Int32 row = 0; row < e->mcu_rows; ++row)
    for (fen_Int32 col = 0; col < e->mcu_cols; ++col)
      FEN_CHECK(ret, fen_JpegEnc_writeMCU(&e->enc, &e->thumb_image, col * e->enc.mcu_width, row * e->enc.mcu_height),
                exit);
  FEN_CHECK(ret, fen_JpegEnc_end(&e->enc), exit);
  e->thumb_size = fen_JpegEnc_getWriteSize(&e->enc);
  fen_Pressjet_dropThumbnail(e);
  if (e->thumb_size > FEN_PRESSJET_THUMB_LIMIT) {
    if (e->thumb_quality <= 1) return FEN_ERROR_IO;
    e->thumb_quality = e->thumb_quality < 28 ? 1 : e->thumb_quality - 26;
    FEN_CHECK(ret, restartOutput(e), exit);
    return FENNIC_PRESSJET_CONTINUE;
  }
  e->thumb_phase = FEN_PRESSJET_THUMB_WRITTEN;
  return FEN_OK;
exit:
  fen_Pressjet_dropThumbnail(e);
  return ret;
}

fen_Result runThumbnail(Engine *e) {
  fen_Result r;
  do {
    r = thumbnailStep(e);
  } while (r == FENNIC_PRESSJET_CONTINUE);
  return r;
}

// Ends the encode: state 8 with the progress complete, whatever happened.
// A failed encode withdraws its output: its size is 0 and the engine's
// blocks are freed, so that no part of a file is handed over.
fen_Result finish(Engine *e, fen_Result ret) {
  if (FEN_IS_ERROR(ret)) {
    e->output_failed = 1;
    fen_Pressjet_freeChunks(e);
    e->out_total = 0;
  }
  e->progress = FEN_PRESSJET_PROGRESS_DONE;
  e->state = FEN_PRESSJET_ENCODED;
  return ret;
}

fen_Result encodeThumbnailOnly(Engine *e) {
  e->thumb_phase = FEN_PRESSJET_THUMB_REQUESTED;
  e->thumb_box_width = 160;
  e->thumb_box_height = 120;
  const fen_Result r = runThumbnail(e);
  if (r != FEN_OK) return finish(e, r);
  fen_Result ret = FEN_OK;
  if (e->out_kind == FEN_PRESSJET_KIND_MEMORY && fen_OStream_tell(e->out) >= e->out_size) ret |= FEN_ERROR_IO;
  return finish(e, ret);
}

fen_Result encode(Engine *e) {
  fen_Result ret = FEN_OK;
  const fen_Int32 w = e->in_image.width, h = e->in_image.height;
  if (e->thumb_phase == FEN_PRESSJET_THUMB_REQUESTED) {
    const fen_Result r = runThumbnail(e);
    if (r != FEN_OK) return finish(e, r);
  }
  if (e->thumb_phase == FEN_PRESSJET_THUMB_WRITTEN) {
    FEN_CHECK(ret, fen_Pressjet_beginEncoder(e, w, h, e->enc_param.quality, e->restart_interval, e->app_count), exit);
    e->enc.header_done = 1;  // the thumbnail's file already has its start
  }
  FEN_CHECK_COND(ret, w > 0 && h > 0, FEN_ERROR_PARAM, exit);
  ret |= fen_JpegEnc_header(&e->enc, e->out, NULL);
  // Without a header the encoder takes no MCU (its begin failed at start).
  FEN_CHECK_COND(ret, e->enc.stream != NULL, FEN_ERROR_STATE, exit);
  if (e->thumb_phase == FEN_PRESSJET_THUMB_WRITTEN) {
    ret |= fen_Exif_updateSize(e->exif_table, e->out, (fen_Uint32)(e->thumb_size - 4), e->tiff_big_endian);
    e->thumb_phase = FEN_PRESSJET_THUMB_BEHIND;
  } else {
    e->state = FEN_PRESSJET_ENCODING;
  }
  e->progress_step = FEN_PRESSJET_PROGRESS_DONE;
  setMcuFields(e, w, h, e->enc.mcu_width, e->enc.mcu_height);
  ret |= encodeStrips(e);
  ret |= fen_JpegEnc_end(&e->enc);
  if (e->out_owned) {
    // The header's stream found no block for some of its bytes.
    if (e->out_blocks.short_of_room) ret |= FEN_ERROR_IO;
    if (e->chunks != NULL) {
      const fen_Int32 end = e->out_blocks.written;
      appendRange(e, &e->out_blocks, end - 2, end);  // the end marker behind the strips
      e->out_total = 0;
      for (fen_Int32 i = 0; i < e->chunk_count; ++i) e->out_total += e->chunks[i].length;
    }
  } else if (e->out_kind == FEN_PRESSJET_KIND_MEMORY && fen_OStream_tell(e->out) >= e->out_size) {
    ret |= FEN_ERROR_IO;  // the output reached the end of the caller's buffer and may be cut short
  }
exit:
  return finish(e, ret);
}

}  // namespace

fen_Result fennic_Pressjet_process(fennic_Pressjet *handle) {
  Engine *e = fen_Pressjet_engine(handle);
  if (e == NULL) return FEN_ERROR_PARAM;
  if (e->in_kind == FEN_PRESSJET_KIND_NONE || e->out_kind == FEN_PRESSJET_KIND_NONE) return FEN_ERROR_STATE;
  if ((e->state == FEN_PRESSJET_ENCODE_STARTED || e->state == FEN_PRESSJET_ENCODING) &&
      fen_Pressjet_isEncode(e->function))
    return e->function == FENNIC_PRESSJET_ENCODE_THUMBNAIL ? encodeThumbnailOnly(e) : encode(e);
  if ((e->state == FEN_PRESSJET_DECODE_STARTED || e->state == FEN_PRESSJET_DECODING) &&
      (e->function == FENNIC_PRESSJET_DECODE || e->function == FENNIC_PRESSJET_DECODE_EXIF))
    return fen_Pressjet_processDecode(e);
  return FEN_ERROR_STATE;
}

fen_Result fen_Pressjet_makeThumbnail(fen_PressjetEngine *e, fen_Int32 clear) {
  fen_Result ret = FEN_OK;
  const fen_Image *in = &e->in_image;
  const fen_Int32 W = in->width, H = in->height;
  const bool letterbox = e->thumb_box_width == 0;
  const fen_Int32 bw = letterbox ? 160 : e->thumb_box_width;
  const fen_Int32 bh = e->thumb_box_height == 0 ? 120 : e->thumb_box_height;
  FEN_CHECK_COND(ret, W > 0 && H > 0, FEN_ERROR_PARAM, exit);
  FEN_CHECK(ret, fen_construct_ImageSizeReducer(&e->thumb_reducer, &e->env), exit);
  FEN_CHECK(ret, fen_construct_ImageSizeExpander(&e->thumb_expander, &e->env), exit);
  if (W == bw && H == bh) {
    FEN_CHECK(ret, fen_Image_init(&e->thumb_image, 0, 0, NULL, FEN_IMAGE_FORMAT_NONE), exit);
    e->thumb_image = *in;  // borrowed: the input itself
    e->thumb_image.borrowed = 1;
    return ret;
  }
  {
    const fen_Int32 sx = (fen_Int32)(((W >> 1) + (fen_Int64)bw * 32768) / W);
    const fen_Int32 sy = (fen_Int32)(((H >> 1) + (fen_Int64)bh * 32768) / H);
    const fen_Int32 s = sx < sy ? sx : sy;
    fen_Int32 tw, th, ox = 0, oy = 0;
    if (letterbox) {
      tw = bw;
      th = bh;
      ox = ((bw - (fen_Int32)(((fen_Int64)W * s) >> 15)) / 2) * 32768;
      oy = ((bh - (fen_Int32)(((fen_Int64)H * s) >> 15)) / 2) * 32768;
    } else {
      // The thin side of a picture far from the box's aspect keeps a pixel.
      tw = (fen_Int32)(((fen_Int64)W * s + 0x4000) >> 15);
      th = (fen_Int32)(((fen_Int64)H * s + 0x4000) >> 15);
      if (tw < 1) tw = 1;
      if (th < 1) th = 1;
    }
    FEN_CHECK_COND(ret, tw > 0 && th > 0, FEN_ERROR_PARAM, exit);
    FEN_CHECK(ret, fen_Image_init(&e->thumb_image, tw, th, NULL, e->format), exit);
    if (clear) fillBlack(&e->thumb_image);
    const fen_RectInt32 rect = {0, 0, tw, th};
    if (tw < W || th < H) {
      FEN_CHECK(ret, fen_ImageSizeReducer_init(&e->thumb_reducer, e->format, W, 0), exit);
      e->thumb_reducer.src_width = W;
      e->thumb_reducer.src_height = H;
      FEN_CHECK(ret, fen_ImageSizeReducer_reduce2(&e->thumb_reducer, &e->thumb_image, in, &rect, s, s,
                                                  ox >= 4096 ? ox - 4095 : 0, oy >= 4096 ? oy - 4095 : 0, 0),
                exit);
    } else {
      FEN_CHECK(ret, fen_ImageSizeExpander_init(&e->thumb_expander, e->format, 0, 0), exit);
      e->thumb_expander.src_width = W;
      e->thumb_expander.src_height = H;
      FEN_CHECK(ret, fen_ImageSizeExpander_expand2(&e->thumb_expander, &e->thumb_image, in, &rect, s, s, ox, oy, 0),
                exit);
    }
  }
exit:
  return ret;
}

void fen_Pressjet_dropThumbnail(fen_PressjetEngine *e) {
  if (e->thumb_reducer.p_env != NULL) fen_destruct_ImageSizeReducer(&e->thumb_reducer);
  if (e->thumb_expander.p_env != NULL) fen_destruct_ImageSizeExpander(&e->thumb_expander);
  fen_Image_init(&e->thumb_image, 0, 0, NULL, FEN_IMAGE_FORMAT_NONE);
  e->thumb_reducer.p_env = NULL;
  e->thumb_expander.p_env = NULL;
}
