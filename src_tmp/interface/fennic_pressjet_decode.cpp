// Decoding through the engine: start opens the input and reads the header;
// process places the picture and decodes it straight into the output image,
// MCU row by MCU row or in strips that start at restart points and run on
// decoder clones on the worker pool.
#include <string.h>

#include "fen_check.h"
#include "interface/fen_pressjet_engine.h"

namespace {

using Engine = fen_PressjetEngine;
static_assert(FENNIC_PRESSJET_ERROR_DAMAGED == FEN_JPEG_DEC_ERROR_DAMAGED &&
                  FENNIC_PRESSJET_ERROR_COMPONENTS == FEN_JPEG_DEC_ERROR_COMPONENTS,
              "one error status, two names");

constexpr fen_Int32 kMaxTasks = 16;
constexpr fen_Int32 kDirectRatio = 26212;  // about 0.8 of the frame's MCUs in view

struct DecodeTask {
  fen_JpegDec *dec;  // the engine's for task 0, `clone` for the others
  fen_Image *image;
  fen_Int32 ox, oy;
  fen_Int32 first_row, end_row;
  fen_Uint32 restart_point;
  fen_IStreamFile file;
  fen_IStreamMemory memory;
  fen_IStream *stream;  // NULL for task 0
  fen_Uint32 dither[4];  // the task's own generator: tasks never share one
  fen_JpegDec clone;
};

fen_Result decodeStrip(void *arg, fen_Int32 index, const fen_PelContext *ctx) {
  (void)ctx;
  DecodeTask *t = static_cast<DecodeTask *>(arg) + index;
  fen_Result ret = FEN_OK;
  if (t->first_row >= t->end_row) return FEN_OK;
  FEN_CHECK(ret, fen_JpegDec_setStreamPosition(t->dec, t->restart_point), exit);
  for (fen_Int32 row = t->first_row; row < t->end_row; ++row)
    FEN_CHECK(ret, fen_JpegDec_readMCUScanlineAtPosition(t->dec, t->image, t->ox, t->oy, 0, row), exit);
exit:
  return ret;
}

constexpr fen_PelKernel kDecodeKernel = fen_PelKernelFor<&decodeStrip>();

// A task's own stream on the engine's input.
fen_Result openTaskStream(Engine *e, DecodeTask *t) {
  fen_Result ret = FEN_OK;
  if (e->in_kind == FEN_PRESSJET_KIND_FILE) {
    FEN_CHECK(ret, fen_construct_IStreamFile(&t->file, &e->env), exit);
    t->stream = &t->file.ops;
    FEN_CHECK(ret, fen_IStreamFile_open(&t->file, e->in_path), exit);
  } else {
    FEN_CHECK(ret, fen_construct_IStreamMemory(&t->memory, &e->env), exit);
    t->stream = &t->memory.ops;
    FEN_CHECK(ret, fen_IStreamMemory_setMemory(&t->memory, e->in_data, (const fen_Uint8 *)e->in_data + e->in_size),
              exit);
    FEN_CHECK(ret, fen_IStreamMemory_open(&t->memory, "dummy.tmp"), exit);
  }
exit:
  return ret;
}

void closeTask(Engine *e, DecodeTask *t) {
  if (t->clone.heap != NULL) fen_JpegDec_closeJpegDecClone(&t->clone);
  t->clone.heap = NULL;
  if (t->stream == NULL) return;
  if (e->in_kind == FEN_PRESSJET_KIND_FILE) {
    fen_IStreamFile_close(&t->file);
    fen_destruct_IStreamFile(&t->file);
  } else {
    fen_IStreamMemory_close(&t->memory);
    fen_destruct_IStreamMemory(&t->memory);
  }
  t->stream = NULL;
}

// How the restart points cut the frame's MCU rows into tasks: n tasks of
// k intervals each. The last task runs to the frame's end, so that the rows
// behind a file's last restart point are decoded too.
struct StripPlan {
  fen_Int32 n, k, rows_per_task, rows;
};

StripPlan planStrips(const fen_JpegDec *dec, fen_Int32 c) {
  const fen_Int32 k = c <= kMaxTasks ? 1 : (c + kMaxTasks - 1) / kMaxTasks;
  return StripPlan{(c + k - 1) / k, k, dec->restart_interval / dec->mcus_x * k, dec->mcus_y};
}

fen_Int32 firstRow(const StripPlan &p, fen_Int32 t) {
  return t * p.rows_per_task < p.rows ? t * p.rows_per_task : p.rows;
}

fen_Int32 endRow(const StripPlan &p, fen_Int32 t) { return t == p.n - 1 ? p.rows : firstRow(p, t + 1); }

// The dither generator's words at the start of task t, from the engine's
// words before the decode: seeded apart so that strips do not repeat one
// pattern. Both the strips and the one-pass decode start each task's rows
// here, so the picture does not depend on which of them ran.
void seedDither(const fen_Uint32 *base, fen_Int32 t, fen_Uint32 *words) {
  for (fen_Int32 w = 0; w < 4; ++w) words[w] = base[w] ^ (0x9E3779B9u * (fen_Uint32)t);
}

// Strips of whole MCU rows at the restart points; every task but the first
// decodes with a clone on its own stream and its own dither generator.
// *ran tells whether the strips were prepared and run.
fen_Result decodeStrips(Engine *e, const StripPlan &plan, fen_Int32 ox, fen_Int32 oy, bool *ran) {
  fen_Result ret = FEN_OK;
  fen_JpegDec *dec = &e->dec;
  const fen_Int32 n = plan.n;
  DecodeTask *tasks = NULL;
  fen_Int32 made = 0;
  FEN_CHECK_VALUE(ret, (tasks = (DecodeTask *)fen_Env_malloc(&e->env, (fen_Uint32)(sizeof(DecodeTask) * n))) != NULL,
                  FEN_ERROR_MALLOC, exit);
  memset(tasks, 0, sizeof(DecodeTask) * n);
  for (fen_Int32 t = 0; t < n; ++t) {
    DecodeTask *task = &tasks[t];
    task->image = &e->out_image;
    task->ox = ox;
    task->oy = oy;
    task->first_row = firstRow(plan, t);
    task->end_row = endRow(plan, t);
    task->restart_point = e->restart_points[t * plan.k];
    if (t == 0) {
      task->dec = dec;
      continue;
    }
    made = t + 1;
    if (task->first_row >= task->end_row) continue;  // no rows: no stream, no clone
    FEN_CHECK(ret, openTaskStream(e, task), exit);
    FEN_CHECK(ret, fen_JpegDec_makeJpegDecClone(&task->clone, dec, task->stream), exit);
    task->dec = &task->clone;
    seedDither(e->dither, t, task->dither);
    task->clone.dither_state = task->dither;
  }
  *ran = true;
  ret |= fen_Pel_execute(e->pel, &kDecodeKernel, tasks, n);
  for (fen_Int32 t = 1; t < made; ++t)
    if (tasks[t].dec == &tasks[t].clone && tasks[t].clone.damaged != 0) dec->damaged = 1;
exit:
  for (fen_Int32 t = 1; t < made; ++t) closeTask(e, &tasks[t]);
  fen_Env_free(&e->env, tasks);
  return ret;
}

// Every MCU row in one pass on the engine's decoder; with a plan, each
// task's rows start from the task's dither seed as in the strips.
fen_Result decodeRows(Engine *e, fen_Int32 ox, fen_Int32 oy, const StripPlan *plan) {
  fen_Result ret = FEN_OK;
  fen_Uint32 base[4];
  memcpy(base, e->dither, sizeof base);
  for (fen_Int32 t = 0; e->dec.mcu_y < e->dec.mcus_y;) {
    while (plan != NULL && t + 1 < plan->n && e->dec.mcu_y >= firstRow(*plan, t + 1)) seedDither(base, ++t, e->dither);
    FEN_CHECK(ret, fen_JpegDec_readMCUScanline(&e->dec, &e->out_image, ox, oy), exit);
  }
exit:
  return ret;
}

// Restart points that strips may start at: a sequential file whose restart
// intervals are whole MCU rows, with its markers in order. 0 when the file
// must be decoded in one pass. Data that end before the end marker are
// damage, not an error: the strips start at the points found before the
// end. A marker lost, damaged or made up would start the strips behind it
// at the wrong intervals: such a file takes one pass (whose restart checks
// contain the damage), at every buffer size alike.
fen_Result findRestartPoints(Engine *e) {
  fen_JpegDec *dec = &e->dec;
  fen_Env_free(&e->env, e->restart_points);
  e->restart_points = NULL;
  e->restart_count = 0;
  if (dec->sof == 0xFFC2u || dec->restart_interval <= 0 || dec->mcus_x <= 0 ||
      dec->restart_interval % dec->mcus_x != 0 || dec->scan_count != 1)
    return FEN_OK;
  const fen_Int32 n = dec->mcus_y;
  e->restart_points = (fen_Uint32 *)fen_Env_malloc(&e->env, (fen_Uint32)(sizeof(fen_Uint32) * n));
  if (e->restart_points == NULL) return FEN_ERROR_MALLOC;
  memset(e->restart_points, 0, sizeof(fen_Uint32) * n);
  fen_Int32 count = n, in_order = 0;
  const fen_Result r = fen_JpegDec_scanRestartPointInOrder(dec, e->restart_points, &count, &in_order);
  const fen_Int32 listed = r == FEN_OK || r == FEN_ERROR_IO;
  if (r == FEN_ERROR_IO || (listed && in_order == 0)) dec->damaged = 1;
  e->restart_count = listed && in_order != 0 ? count : 0;
  return r == FEN_ERROR_IO ? FEN_OK : r;
}

// Rotation, free scaling and pictures mostly out of view: the drawer
// decodes strips and resamples them into the output.
fen_Result drawThrough(Engine *e, fen_Int32 sx, fen_Int32 sy, fen_Int32 ox, fen_Int32 oy, fen_Int32 Wo, fen_Int32 Ho) {
  fen_Result ret = FEN_OK;
  fen_JpegDrawer *d = &e->drawer;
  fen_JpegDec *dec = &e->dec;
  dec->dither_strength = e->dec_param.dither;
  dec->direct = 0;
  dec->dither_state = e->dither;
  dec->sharpness = e->dec_param.sharpness;
  dec->tone = e->dec_param.saturation;
  // The rotation parameter turns clockwise; the expander's quarter turn 1
  // is the counter-clockwise one (rectangle point (x, y) to (y, H-1-x)).
  d->rotation = (4 - e->dec_param.rotation) & 3;
  d->dither_strength = e->dec_param.dither;
  d->dither_state = e->dither;
  const fen_RectInt32 out = {0, 0, e->out_image.width, e->out_image.height};
  const fen_RectInt32 frame = {0, 0, Wo, Ho};
  FEN_CHECK(ret, fen_JpegDrawer_init(d, e->format, dec->width, 0), exit);
  FEN_CHECK(ret, fen_JpegDrawer_setExpAlgo(d, e->dec_param.exp_algo), exit);
  FEN_CHECK(ret, fen_JpegDrawer_setOutputSize(d, out.right, out.bottom, &out), exit);
  FEN_CHECK(ret, fen_JpegDrawer_begin(d, out.right, out.bottom, dec, sx, sy, (fen_Int64)ox << 15, (fen_Int64)oy << 15,
                                      &frame),
            exit);
  e->state = FEN_PRESSJET_DECODING;
  while (d->progress < FEN_PRESSJET_PROGRESS_DONE) {
    FEN_CHECK(ret, fen_JpegDrawer_run(d, &e->out_image), exit);
    e->progress = d->progress;
  }
exit:
  return ret;
}

// Damaged or truncated data is no error of the call (the picture shows what
// could be decoded) but the error status says so.
fen_Result finish(Engine *e, fen_Result ret) {
  if (e->dec.damaged != 0) e->dec.error_status |= FEN_JPEG_DEC_ERROR_DAMAGED;
  e->progress = FEN_PRESSJET_PROGRESS_DONE;
  e->state = FEN_PRESSJET_DECODED;
  return ret;
}

}  // namespace

fen_Result fen_Pressjet_startDecode(fen_PressjetEngine *e) {
  fen_Result ret = FEN_OK;
  if (e->in_kind == FEN_PRESSJET_KIND_FILE) {
    ret |= fen_construct_IStreamFile(&e->in_file, &e->env);
    e->in = &e->in_file.ops;
    ret |= fen_IStreamFile_open(&e->in_file, e->in_path);
  } else {
    ret |= fen_construct_IStreamMemory(&e->in_memory, &e->env);
    e->in = &e->in_memory.ops;
    ret |= fen_IStreamMemory_setMemory(&e->in_memory, e->in_data, (const fen_Uint8 *)e->in_data + e->in_size);
    ret |= fen_IStreamMemory_open(&e->in_memory, "dummy.tmp");
  }
  ret |= fen_JpegDec_init(&e->dec, 16, 16);
  for (fen_Int32 i = 0; i < 5; ++i) e->dec.ifds[i] = &e->exif[i];
  // Only function 64 reads the EXIF data.
  if (e->function != FENNIC_PRESSJET_DECODE_EXIF) e->dec.ifds[0] = NULL;
  if (ret == FEN_OK) ret |= fen_JpegDec_header(&e->dec, e->in);
  if (ret == FEN_OK) ret |= fen_JpegDec_moveToScanHead(&e->dec);
  e->state = FEN_PRESSJET_DECODE_STARTED;
  return ret;
}

fen_Result fen_Pressjet_stopDecode(fen_PressjetEngine *e) {
  fen_Result ret = FEN_OK;
  if (e->state == FEN_PRESSJET_DECODED && !e->direct) ret |= fen_JpegDrawer_end(&e->drawer);
  ret |= fen_JpegDec_end(&e->dec);
  if (e->in_kind == FEN_PRESSJET_KIND_FILE) {
    ret |= fen_IStreamFile_close(&e->in_file);
    fen_destruct_IStreamFile(&e->in_file);
  } else if (e->in_kind == FEN_PRESSJET_KIND_MEMORY) {
    ret |= fen_IStreamMemory_close(&e->in_memory);
    fen_destruct_IStreamMemory(&e->in_memory);
  }
  fen_Env_free(&e->env, e->restart_points);
  e->restart_points = NULL;
  e->restart_count = 0;
  return ret;
}

fen_Result fen_Pressjet_processDecode(fen_PressjetEngine *e) {
  fen_Result ret = FEN_OK;
  fen_JpegDec *dec = &e->dec;
  const fen_Int32 W = dec->width, H = dec->height;
  const fen_Int32 OW = e->out_image.width, OH = e->out_image.height;
  const fen_Int32 r = e->dec_param.rotation, m = e->dec_param.fit_mode;
  FEN_CHECK_COND(ret, dec->header_read && W > 0 && H > 0 && OW > 0 && OH > 0, FEN_ERROR_STATE, done);
  {
    // Source rectangle: the target when it fits the frame, else the frame.
    fen_RectInt32 src = {0, 0, W, H};
    const fen_RectInt32 &t = e->target;
    // In 64 bits: the caller's rectangle may hold any values.
    if (t.right > 0 && t.bottom > 0 && (fen_Int64)t.right - t.left <= W && (fen_Int64)t.bottom - t.top <= H &&
        t.right > t.left && t.bottom > t.top)
      src = t;
    const fen_Int32 Wo = (r & 1) ? OH : OW, Ho = (r & 1) ? OW : OH;
    fen_Int32 sx = 0x8000, sy = 0x8000;
    if (m != 0) {
      const fen_Int64 sw = src.right - src.left, sh = src.bottom - src.top;
      const fen_Int32 ax = (fen_Int32)(((sw >> 1) + (fen_Int64)Wo * 32768) / sw);
      const fen_Int32 ay = (fen_Int32)(((sh >> 1) + (fen_Int64)Ho * 32768) / sh);
      const fen_Int32 s = ax < ay ? ax : ay;
      sx = m == 1 ? s : ax;
      sy = m == 1 ? s : ay;
    }
    const fen_Int32 ox = ((Wo >> 1) - (fen_Int32)(((((fen_Int64)src.left + src.right) * sx + 0x4000) >> 15) >> 1)) & ~1;
    const fen_Int32 oy = ((Ho >> 1) - (fen_Int32)(((((fen_Int64)src.top + src.bottom) * sy + 0x4000) >> 15) >> 1)) & ~1;
    fen_Int32 direct = r == 0;
    const fen_RectInt32 frame = {0, 0, Wo, Ho};
    fen_Int32 ratio = 0;
    fennic_Pressjet_calcDecodeAreaRatio(OW, OH, dec, sx, sy, (fen_Int64)ox << 15, (fen_Int64)oy << 15, 90 * r, &frame,
                                        &ratio);
    if (ratio <= kDirectRatio) direct = 0;
    fen_Int32 reduction = 0;
    if (m != 0) {
      const fen_Int32 s = sx < sy ? sx : sy;
      reduction = s == 0x1000 ? 3 : s == 0x2000 ? 2 : s == 0x4000 ? 1 : 0;
      if (s != 0x1000 && s != 0x2000 && s != 0x4000 && s != 0x8000) direct = 0;
      if (sx != sy) direct = 0;
    }
    e->direct = direct;
    if (!direct) {
      ret |= drawThrough(e, sx, sy, ox, oy, Wo, Ho);
      goto done;
    }
    dec->dither_strength = e->dec_param.dither;
    dec->direct = direct;
    dec->dither_state = e->dither;
    dec->sharpness = e->dec_param.sharpness;
    dec->tone = e->dec_param.saturation;
    FEN_CHECK(ret, fen_JpegDec_begin(dec, e->format, reduction, 0), done);
    e->state = FEN_PRESSJET_DECODING;
    e->mcu_budget = dec->mcus_y;
    e->direct_x = ox;
    e->direct_y = oy;
    e->progress_step = FEN_PRESSJET_PROGRESS_DONE;
    FEN_CHECK(ret, findRestartPoints(e), done);
    bool ran = false;
    fen_Result strips = FEN_OK;
    const StripPlan plan = e->restart_count > 1 ? planStrips(dec, e->restart_count) : StripPlan{0, 0, 0, 0};
    if (e->restart_count > 1) strips = decodeStrips(e, plan, ox, oy, &ran);
    // A task takes about 32 KiB (its record, a clone of some 12 KiB and, for
    // a file, a 16 KiB stream buffer), so the recommended buffer holds 16.
    // When the strips cannot be prepared, the picture is decoded in one pass
    // (the engine's decoder has read nothing yet), to the same bytes.
    ret |= ran ? strips : decodeRows(e, ox, oy, e->restart_count > 1 ? &plan : NULL);
  }
done:
  return finish(e, ret);
}
