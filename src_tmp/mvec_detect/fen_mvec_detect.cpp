// The block-matching detector: pyramids, feature lists, the coarse
// translation search and the per-level weighted fits.
#include "mvec_detect/fen_mvec_detect.h"

#include "core/fen_bits.h"
#include "core/fen_check.h"
#include "mvec_detect/fen_mvec_detect_image.h"
#include "mvec_detect/fen_mvec_detect_kernels.h"

namespace {

typedef fen_MvecDetect Self;

const fen_Int32 kNoSpread = 0xFFFF;
const fen_Int32 kDiffLimit = 0x40000000;
const fen_Int32 kDofRolling = 7;

// ---- model and solver tables ---------------------------------------------

template <typename M, M *(*kCreate)(fen_Env *)>
void *createOf(fen_Env *env) { return kCreate(env); }
template <typename M, typename R, R (*kDestroy)(fen_Env *, M *)>
fen_Result destroyOf(fen_Env *env, void *p) {
  kDestroy(env, (M *)p);
  return FEN_OK;
}
template <typename M, fen_Result (*kCopy)(M *, const M *)>
fen_Result copyOf(void *d, const void *s) { return kCopy((M *)d, (const M *)s); }
template <typename M, fen_Result (*kF)(M *)>
fen_Result unaryOf(void *p) { return kF((M *)p); }
template <typename M, fen_Result (*kF)(M *, fen_Int32, fen_Int32)>
fen_Result pairOf(void *p, fen_Int32 a, fen_Int32 b) { return kF((M *)p, a, b); }
template <typename M, fen_Result (*kF)(const M *, fen_Int32 *, fen_Int32 *, fen_Int32, fen_Int32)>
fen_Result transOf(const void *p, fen_Int32 *px, fen_Int32 *py, fen_Int32 x, fen_Int32 y) {
  return kF((const M *)p, px, py, x, y);
}
template <typename L, void (*kF)(L *)>
void lsmInitOf(void *p) { kF((L *)p); }
template <typename L, void (*kF)(L *, fen_Int32, fen_Int32, fen_Int32, fen_Int32, fen_Int32)>
void lsmAddOf(void *p, fen_Int32 x, fen_Int32 y, fen_Int32 w, fen_Int32 x1, fen_Int32 y1) { kF((L *)p, x, y, w, x1, y1); }
template <typename L, typename M, void (*kF)(L *, M *)>
void lsmSolveOf(void *p, void *out) { kF((L *)p, (M *)out); }

struct Model {
  fen_Int32 dof;
  void (*init)(void *);
  void (*add)(void *, fen_Int32, fen_Int32, fen_Int32, fen_Int32, fen_Int32);
  void (*solve)(void *, void *);
  void (*solveLowerDOF)(void *, void *);
  bool rolling;
};

#define FEN_MVD_LSM6(L, name)                                                                            \
  lsmInitOf<L, fen_##name##_init>, lsmAddOf<L, fen_##name##_add>,                                        \
      lsmSolveOf<L, fen_Mvec6F32, fen_##name##_solve>, lsmSolveOf<L, fen_Mvec6F32, fen_##name##_solveLowerDOF>

const Model kModels[] = {
    {0, FEN_MVD_LSM6(fen_Lsm0, Lsm0), false},   {2, FEN_MVD_LSM6(fen_Lsm2, Lsm2), false},
    {3, FEN_MVD_LSM6(fen_Lsm3R, Lsm3R), false}, {-3, FEN_MVD_LSM6(fen_Lsm3S, Lsm3S), false},
    {4, FEN_MVD_LSM6(fen_Lsm4, Lsm4), false},   {6, FEN_MVD_LSM6(fen_Lsm6, Lsm6), false},
    {kDofRolling, lsmInitOf<fen_LsmRolling, fen_LsmRolling_init>, lsmAddOf<fen_LsmRolling, fen_LsmRolling_add>,
     lsmSolveOf<fen_LsmRolling, fen_MvecRolling, fen_LsmRolling_solve>,
     lsmSolveOf<fen_LsmRolling, fen_MvecRolling, fen_LsmRolling_solveLowerDOF>, true},
};
#undef FEN_MVD_LSM6

const Model *findModel(fen_Int32 dof) {
  for (const Model &m : kModels)
    if (m.dof == dof) return &m;
  return nullptr;
}

// The motion operations of model type M.
template <typename M, typename R, M *(*kCreate)(fen_Env *), R (*kDestroy)(fen_Env *, M *),
          fen_Result (*kCopy)(M *, const M *), fen_Result (*kIdentity)(M *),
          fen_Result (*kShift)(M *, fen_Int32, fen_Int32),
          fen_Result (*kTrans)(const M *, fen_Int32 *, fen_Int32 *, fen_Int32, fen_Int32),
          fen_Result (*kOrigin)(M *, fen_Int32, fen_Int32), fen_Result (*kScale)(M *, fen_Int32, fen_Int32)>
void selectMvecOps(Self *self) {
  self->mvec_create = createOf<M, kCreate>;
  self->mvec_destroy = destroyOf<M, R, kDestroy>;
  self->mvec_copy = copyOf<M, kCopy>;
  self->mvec_setIdentity = unaryOf<M, kIdentity>;
  self->mvec_shift = pairOf<M, kShift>;
  self->mvec_trans = transOf<M, kTrans>;
  self->mvec_changeOrigin = pairOf<M, kOrigin>;
  self->mvec_scale = pairOf<M, kScale>;
}

void selectOps(Self *self, const Model *m) {
  self->lsm_init = m->init;
  self->lsm_add = m->add;
  self->lsm_solve = m->solve;
  self->lsm_solveLowerDOF = m->solveLowerDOF;
  if (m->rolling) {
    selectMvecOps<fen_MvecRolling, fen_Result, fen_create_MvecRolling, fen_destroy_MvecRolling, fen_MvecRolling_copy,
                  fen_MvecRolling_setIdentity, fen_MvecRolling_shift, fen_MvecRolling_trans,
                  fen_MvecRolling_changeOrigin, fen_MvecRolling_scale>(self);
  } else {
    selectMvecOps<fen_Mvec6F32, fen_Int32, fen_create_Mvec6F32, fen_destroy_Mvec6F32, fen_Mvec6F32_copy,
                  fen_Mvec6F32_setIdentity, fen_Mvec6F32_shift, fen_Mvec6F32_trans, fen_Mvec6F32_changeOrigin,
                  fen_Mvec6F32_scale>(self);
  }
}

bool isRolling(const Self *self) { return self->dof == kDofRolling; }
bool begun(const Self *self) { return self->p_img_bas != nullptr; }
bool hasPixels(const fen_Image *p) { return fen_mvd::isUint8(p) && p->width > 0 && p->height > 0; }

// ---- block kernels ---------------------------------------------------------

bool blockSupported(fen_Int32 bs) { return bs == 4 || bs == 5 || bs == 7 || bs == 15; }

// Sum / (bs * bs) in the fixed-point form of each supported size.
fen_Int32 perPixel(fen_Int64 sum, fen_Int32 bs) {
  switch (bs) {
    case 4: return (fen_Int32)((sum + 8) >> 4);
    case 5: return (fen_Int32)((sum * 2621) >> 16);
    case 7: return (fen_Int32)((sum * 1337) >> 16);
    case 15: return (fen_Int32)((sum * 291) >> 16);
    default: return 0;
  }
}

// Mean of the block of (x, y): bs x bs from (x - bs / 2, y - bs / 2).
fen_Int32 blockMean(const fen_Image *p, fen_Int32 x, fen_Int32 y, fen_Int32 bs) {
  if (!blockSupported(bs)) return 0;
  const fen_Int32 b = bs / 2;
  fen_Int32 sum = 0;
  for (fen_Int32 r = 0; r < bs; r++) {
    const fen_Uint8 *row = fen_mvd::row8(p, y - b + r) + x - b;
    for (fen_Int32 c = 0; c < bs; c++) sum += row[c];
  }
  return perPixel(sum, bs);
}

// Sum |A - B + g| with g = mean(B block) - mean_a; 15 x 15 stops with
// kDiffLimit once a row leaves the sum above limit.
fen_Int32 blockDiff(const fen_Image *pa, fen_Int32 xa, fen_Int32 ya, fen_Int32 mean_a, const fen_Image *pb,
                    fen_Int32 xb, fen_Int32 yb, fen_Int32 bs, fen_Int32 limit) {
  if (!blockSupported(bs)) return 0;
  const fen_Int32 b = bs / 2, g = blockMean(pb, xb, yb, bs) - mean_a;
  fen_Int32 sum = 0;
  for (fen_Int32 r = 0; r < bs; r++) {
    const fen_Uint8 *ra = fen_mvd::row8(pa, ya - b + r) + xa - b, *rb = fen_mvd::row8(pb, yb - b + r) + xb - b;
    for (fen_Int32 c = 0; c < bs; c++) {
      const fen_Int32 d = ra[c] - rb[c] + g;
      sum += d < 0 ? -d : d;
    }
    if (bs == 15 && sum > limit) return kDiffLimit;
  }
  return sum;
}

fen_Int32 absI(fen_Int32 v) { return v < 0 ? -v : v; }

// Moves (*px, *py) to the best input block within radius r of it (kept when
// the window leaves the base level of wl x hl); the per-pixel difference.
fen_Int32 localSearch(const Self *self, const fen_Image *pa, const fen_FeatPnt *p, const fen_Image *pin,
                      fen_Int32 wl, fen_Int32 hl, fen_Int32 r, fen_Int32 *px, fen_Int32 *py) {
  const fen_Int32 bs = self->block_size, b = bs / 2, mx = *px, my = *py;
  fen_Int32 best = kDiffLimit, bx = mx, by = my;
  if (mx - r >= b && mx + r < wl - b && my - r >= b && my + r < hl - b) {
    const fen_Int32 ye = my + r < pin->height - b - 1 ? my + r : pin->height - b - 1;
    const fen_Int32 xe = mx + r < pin->width - b - 1 ? mx + r : pin->width - b - 1;
    for (fen_Int32 y = my - r; y <= ye; y++)
      for (fen_Int32 x = mx - r; x <= xe; x++) {
        const fen_Int32 d = blockDiff(pa, p->x, p->y, p->mean, pin, x, y, bs, best);
        const fen_Int32 dist = absI(x - mx) + absI(y - my), best_dist = absI(bx - mx) + absI(by - my);
        if (d < best || (d == best && dist < best_dist)) best = d, bx = x, by = y;
      }
  }
  *px = bx;
  *py = by;
  return perPixel(best, bs);
}

// ---- pyramids and lists ------------------------------------------------------

fen_Image *pyramid(Self *self, fen_Int32 which) {
  return which == 0 ? self->p_img_cur : which == 1 ? self->p_img_bas : which == 2 ? self->p_img_sub : nullptr;
}

bool levelZeroReady(const Self *self, const fen_Image *p) {
  return hasPixels(p) && p->width == self->width && p->height == self->height;
}

// Feature spread of the level-0 points: the pair average of
// (s_i s_j ((d^2 q) >> 10)) >> 15, q = 0x2000000 / (w h).
fen_Int32 featSpread(const fen_FeatPntList *list, fen_Int32 w, fen_Int32 h) {
  const fen_Int64 n = list->num;
  if (n < 2) return 0;
  const fen_Int64 q = 0x2000000 / ((fen_Int64)w * h);
  fen_Int64 sum = 0;
  for (fen_Int64 i = 0; i < n; i++)
    for (fen_Int64 j = i + 1; j < n; j++) {
      const fen_FeatPnt &a = list->p_feat_pnt[i], &b = list->p_feat_pnt[j];
      const fen_Int64 dx = a.x - b.x, dy = a.y - b.y, d2 = dx * dx + dy * dy;
      sum += ((fen_Int64)a.strength * b.strength * ((d2 * q) >> 10)) >> 15;
    }
  return (fen_Int32)(sum / (n * (n - 1) / 2));
}

// ---- motion helpers --------------------------------------------------------

// The translation of the running estimate in whole pixels.
void translation(const Self *self, fen_Int32 *ptx, fen_Int32 *pty) {
  if (isRolling(self)) {
    const fen_MvecRolling *m = (const fen_MvecRolling *)self->p_mvec_tmp;
    *ptx = (fen_Int32)fen_DoubleToInt32(m->c);
    *pty = (fen_Int32)fen_DoubleToInt32(m->f);
  } else {
    const fen_Mvec6F32 *m = (const fen_Mvec6F32 *)self->p_mvec_tmp;
    *ptx = m->tx >> 15;
    *pty = m->ty >> 15;
  }
}

fen_Int32 ratioQ15(fen_Int32 num, fen_Int32 den) { return (fen_Int32)(((fen_Int64)num << 15) / den); }

// p_mvec = the running estimate in frame coordinates.
void toFrame(Self *self) {
  const fen_RectInt32 &r = self->rect;
  self->mvec_copy(self->p_mvec, self->p_mvec_tmp);
  self->mvec_scale(self->p_mvec, ratioQ15(r.right - r.left, self->width), ratioQ15(r.bottom - r.top, self->height));
  self->mvec_changeOrigin(self->p_mvec, -r.left, -r.top);
  if (!isRolling(self)) fen_Mvec6F32_copy(&self->mvec6, (const fen_Mvec6F32 *)self->p_mvec);
}

// Frame-coordinate motion m brought to level (wl, hl): scale by (wl / cw,
// hl / ch) after moving the origin to the rectangle's corner.
void toLevel(const Self *self, void *m, fen_Int32 wl, fen_Int32 hl) {
  const fen_RectInt32 &r = self->rect;
  self->mvec_scale(m, ratioQ15(wl, r.right - r.left), ratioQ15(hl, r.bottom - r.top));
}

// ---- per-level matching ------------------------------------------------------

// Exhaustive translation search of the whole level around the estimate.
void globalSearch(Self *self, const fen_Image *pb, const fen_Image *pi, fen_Int32 r) {
  const fen_Int32 w = pb->width, h = pb->height;
  fen_Int32 tx, ty, k = 0;
  translation(self, &tx, &ty);
  while ((fen_Int64)2896 << k < (fen_Int64)w * h) k++;
  fen_Int64 best_s = (fen_Int64)256 * w * h, best_n = (fen_Int64)w * h;
  fen_Int32 best_dx = tx, best_dy = ty;
  for (fen_Int32 dy = ty - r; dy <= ty + r; dy++)
    for (fen_Int32 dx = tx - r; dx <= tx + r; dx++) {
      const fen_Int32 x0 = dx < 0 ? -dx : 0, x1 = dx > 0 ? w - dx : w;
      const fen_Int32 y0 = dy < 0 ? -dy : 0, y1 = dy > 0 ? h - dy : h;
      fen_Int64 s = 0, n = 0;
      for (fen_Int32 y = y0; y < y1; y++) {
        const fen_Uint8 *rb = fen_mvd::row8(pb, y), *ri = fen_mvd::row8(pi, y + dy) + dx;
        for (fen_Int32 x = x0; x < x1; x++) s += absI(rb[x] - ri[x]);
        if (x1 > x0) n += x1 - x0;
      }
      if ((n >> k) * (best_s >> k) > (s >> k) * (best_n >> k)) best_s = s, best_n = n, best_dx = dx, best_dy = dy;
    }
  self->mvec_setIdentity(self->p_mvec_tmp);
  self->mvec_shift(self->p_mvec_tmp, best_dx, best_dy);
}

// Summed block differences of all points over the (2r + 1)^2 offsets.
fen_Result matchMap(Self *self, fen_Int32 level, fen_Int32 r) {
  const fen_Image *pb = &self->p_img_bas[level], *pi = &self->p_img_cur[level];
  const fen_Int32 side = 2 * r + 1, b = self->block_size / 2, wl = pb->width, hl = pb->height;
  fen_Uint32 *map = (fen_Uint32 *)fen_malloc(self->p_env, (fen_Uint32)((fen_Uint64)side * side * sizeof(fen_Uint32)));
  if (map == nullptr) return FEN_ERROR_MALLOC;
  for (fen_Int32 i = 0; i < side * side; i++) map[i] = 0;
  fen_FeatPntList *list = &self->p_fpl_bas[level];
  for (fen_Int32 i = 0; i < list->num; i++) {
    fen_FeatPnt *p = &list->p_feat_pnt[i];
    fen_Int32 mx, my;
    self->mvec_trans(self->p_mvec_tmp, &mx, &my, p->x, p->y);
    p->weight = p->strength < 128 ? p->strength / 4 : 32;
    if (mx - r < b || mx + r >= wl - b || my - r < b || my + r >= hl - b) {
      p->weight = 0;
      continue;
    }
    for (fen_Int32 dy = -r; dy <= r; dy++)
      for (fen_Int32 dx = -r; dx <= r; dx++)
        map[(dy + r) * side + dx + r] +=
            (fen_Uint32)blockDiff(pb, p->x, p->y, p->mean, pi, mx + dx, my + dy, self->block_size, kDiffLimit);
  }
  fen_Int32 best = 0;
  for (fen_Int32 i = 1; i < side * side; i++) {
    const fen_Int32 d = absI(i % side - r) + absI(i / side - r), db = absI(best % side - r) + absI(best / side - r);
    if (map[i] < map[best] || (map[i] == map[best] && d < db)) best = i;
  }
  self->mvec_shift(self->p_mvec_tmp, best % side - r, best / side - r);
  return fen_free(self->p_env, map);
}

// One pass of adding pairs. first: match and weigh; else reweigh by the
// residual against the fit. The count of added pairs.
fen_Int32 addPairs(Self *self, fen_FeatPntList *list, const fen_Image *pa, const fen_Image *pin, const void *p_sub,
                   fen_Int32 wl, fen_Int32 hl, fen_Int32 r, bool first) {
  fen_Int32 added = 0;
  for (fen_Int32 i = 0; i < list->num; i++) {
    fen_FeatPnt *p = &list->p_feat_pnt[i];
    fen_Int32 x = p->x, y = p->y;
    if (p_sub != nullptr) self->mvec_trans(p_sub, &x, &y, p->x, p->y);
    if (first) {
      fen_Int32 mx, my;
      self->mvec_trans(self->p_mvec_tmp, &mx, &my, x, y);
      const fen_Int32 e = localSearch(self, pa, p, pin, wl, hl, r, &mx, &my);
      const fen_Int64 w = 4 * (fen_Int64)p->strength / ((fen_Int64)e + 4);
      const fen_Int32 c = (fen_Int32)(w < 32 ? w : 32);
      p->match_x = mx;
      p->match_y = my;
      p->weight = p_sub == nullptr ? c >> 1 : c << 1;
    } else {
      fen_Int32 px, py;
      self->mvec_trans(self->p_mvec_tmp, &px, &py, x, y);
      const fen_Int64 dx = px - p->match_x, dy = py - p->match_y;
      const fen_Int64 v = (256 - 64 * (dx * dx + dy * dy)) * p->weight;
      p->weight = v > 255 ? (fen_Int32)(v >> 8) : 0;
    }
    if (p->weight != 0) {
      self->lsm_add(&self->lsm, x, y, p->weight, p->match_x, p->match_y);
      added++;
    }
  }
  return added;
}

fen_Result fitLevel(Self *self, fen_Int32 level, fen_Int32 r, const void *p_s) {
  fen_Result ret = FEN_OK;
  const fen_Image *pb = &self->p_img_bas[level], *pi = &self->p_img_cur[level];
  const fen_Int32 wl = pb->width, hl = pb->height;
  void *p_w = self->mvec_create(self->p_env);
  FEN_CHECK_COND(ret, p_w != nullptr, FEN_ERROR_MALLOC, L_EXIT);
  self->mvec_copy(p_w, self->p_mvec_tmp);
  for (int pass = 0; pass < 2; pass++) {
    self->lsm_init(&self->lsm);
    fen_Int32 added = addPairs(self, &self->p_fpl_bas[level], pb, pi, nullptr, wl, hl, r, pass == 0);
    if (p_s != nullptr)
      added += addPairs(self, &self->p_fpl_sub[level], &self->p_img_sub[level], pi, p_s, wl, hl, r, pass == 0);
    if (added > self->min_feat_pnts_num) {
      self->lsm_solve(&self->lsm, self->p_mvec_tmp);
    } else if (pass == 1) {
      self->mvec_copy(self->p_mvec_tmp, p_w);
    }
  }
L_EXIT:
  if (p_w != nullptr) self->mvec_destroy(self->p_env, p_w);
  return ret;
}

}  // namespace

fen_Result fen_construct_MvecDetect(fen_MvecDetect *self, fen_Env *env) {
  if (self == nullptr) return FEN_ERROR_PARAM;
  *self = fen_MvecDetect{};
  self->feat_window_size = 4;
  self->block_size = 15;
  self->dof = 6;
  self->min_feat_pnts_num = 4;
  self->norm_activated = 1;
  self->div_activated = 1;
  self->feat_scale = 0x8000;
  self->min_shrink_ratio = 2;
  self->feat_sum = kNoSpread;
  self->p_env = env;
  return FEN_OK;
}

fen_Int32 fen_MvecDetect_setInputImageParam(fen_MvecDetect *self, fen_Int32 max_size, fen_Int32 w, fen_Int32 h) {
  if (self == nullptr || max_size < 1 || w < 1 || h < 1 || self->min_shrink_ratio < 1) return 0;
  const fen_Int32 m = w > h ? w : h, r0 = m / max_size > 1 ? m / max_size : 1;
  const fen_Int32 r = r0 > self->min_shrink_ratio ? r0 : self->min_shrink_ratio;
  const fen_Int32 g = m / r < max_size ? m / r : max_size;
  self->width = (fen_Int32)((fen_Int64)w * g / m);
  self->height = (fen_Int32)((fen_Int64)h * g / m);
  self->rect.left = (w - self->width * r) >> 1;
  self->rect.top = (h - self->height * r) >> 1;
  self->rect.right = self->rect.left + self->width * r;
  self->rect.bottom = self->rect.top + self->height * r;
  return r;
}

fen_Result fen_MvecDetect_setResoParam(fen_MvecDetect *self, fen_Int32 min_size, fen_Int32 feat_pnts_num,
                                       fen_Int32 min_feat_pnts_num, fen_Int32 search_size,
                                       fen_Int32 search_percentage) {
  if (self == nullptr || self->width <= 0 || self->height <= 0 || feat_pnts_num < 0 || min_feat_pnts_num < 0 ||
      search_size < 0 || search_percentage < 0)
    return 0xFFFFFFFFu;
  fen_Int32 g = self->width < self->height ? self->width : self->height, n = 1;
  fen_Int32 wc = self->width, hc = self->height;
  while (g > min_size && n < FEN_MVECDETECT_MAX_RESO) {
    g = (g - 2) >> 1;
    wc = (wc - 2) >> 1;
    hc = (hc - 2) >> 1;
    n++;
  }
  self->reso_num = n;
  for (fen_Int32 i = 0; i < FEN_MVECDETECT_MAX_RESO; i++) self->a_feat_pnts_num[i] = self->a_search_size[i] = 0;
  for (fen_Int32 i = 0; i < n; i++) {
    const fen_Int32 half = i == 0 ? feat_pnts_num : self->a_feat_pnts_num[i - 1] >> 1;
    self->a_feat_pnts_num[i] = i == 0 ? feat_pnts_num : half > min_feat_pnts_num ? half : min_feat_pnts_num;
    self->a_search_size[i] = search_size;
  }
  self->a_feat_pnts_num[n - 1] = 0;
  const fen_Int64 area = wc > 0 && hc > 0 ? (fen_Int64)wc * hc : 0;
  self->a_search_size[n - 1] =
      (fen_Int32)((fen_Int64)search_percentage * fen_isqrt(area > 0x7FFFFFFF ? 0x7FFFFFFF : (fen_Int32)area) / 100);
  return FEN_OK;
}

fen_Result fen_MvecDetect_begin(fen_MvecDetect *self) {
  if (self == nullptr) return FEN_ERROR_PARAM;
  if (begun(self) || self->width < 1 || self->height < 1 || self->reso_num < 1 ||
      self->reso_num > FEN_MVECDETECT_MAX_RESO)
    return FEN_ERROR_STATE;
  const Model *m = findModel(self->dof);
  if (m == nullptr || !blockSupported(self->block_size) || self->feat_window_size != 4) return FEN_ERROR_UNSUPPORTED;
  selectOps(self, m);
  const fen_Int32 n = self->reso_num;
  const fen_Uint32 img_bytes = (fen_Uint32)(n * sizeof(fen_Image)), fpl_bytes = (fen_Uint32)(n * sizeof(fen_FeatPntList));
  self->p_mvec = self->mvec_create(self->p_env);
  self->p_mvec_tmp = self->mvec_create(self->p_env);
  self->p_img_bas = (fen_Image *)fen_malloc(self->p_env, img_bytes);
  self->p_img_sub = (fen_Image *)fen_malloc(self->p_env, img_bytes);
  self->p_img_cur = (fen_Image *)fen_malloc(self->p_env, img_bytes);
  self->p_fpl_bas = (fen_FeatPntList *)fen_malloc(self->p_env, fpl_bytes);
  self->p_fpl_sub = (fen_FeatPntList *)fen_malloc(self->p_env, fpl_bytes);
  if (self->p_mvec == nullptr || self->p_mvec_tmp == nullptr || self->p_img_bas == nullptr ||
      self->p_img_sub == nullptr || self->p_img_cur == nullptr || self->p_fpl_bas == nullptr ||
      self->p_fpl_sub == nullptr) {
    fen_MvecDetect_end(self);
    return FEN_ERROR_MALLOC;
  }
  self->mvec_setIdentity(self->p_mvec);
  self->mvec_setIdentity(self->p_mvec_tmp);
  fen_Result ret = FEN_OK;
  for (fen_Int32 i = 0; i < n; i++) {
    ret |= fen_construct_Image(&self->p_img_bas[i], self->p_env);
    ret |= fen_construct_Image(&self->p_img_sub[i], self->p_env);
    ret |= fen_construct_Image(&self->p_img_cur[i], self->p_env);
  }
  for (fen_Int32 i = 0; i < n; i++) {
    // The list records must be cleared before an early failure can reach end.
    self->p_fpl_bas[i] = fen_FeatPntList{};
    self->p_fpl_sub[i] = fen_FeatPntList{};
  }
  for (fen_Int32 i = 0; i < n; i++) {
    ret |= fen_construct_FeatPntList(&self->p_fpl_bas[i], 2 * self->a_feat_pnts_num[i], self->p_env);
    ret |= fen_construct_FeatPntList(&self->p_fpl_sub[i], 2 * self->a_feat_pnts_num[i], self->p_env);
  }
  if (FEN_IS_ERROR(ret)) fen_MvecDetect_end(self);
  return ret;
}

fen_Result fen_MvecDetect_end(fen_MvecDetect *self) {
  if (self == nullptr) return FEN_ERROR_PARAM;
  fen_Env *env = self->p_env;
  if (self->p_mvec != nullptr) self->mvec_destroy(env, self->p_mvec);
  if (self->p_mvec_tmp != nullptr) self->mvec_destroy(env, self->p_mvec_tmp);
  self->p_mvec = self->p_mvec_tmp = nullptr;
  fen_Image *imgs[] = {self->p_img_bas, self->p_img_sub, self->p_img_cur};
  fen_FeatPntList *lists[] = {self->p_fpl_bas, self->p_fpl_sub};
  const bool all = imgs[0] && imgs[1] && imgs[2] && lists[0] && lists[1];  // begin filled them all
  for (fen_Image *p : imgs) {
    if (all)
      for (fen_Int32 i = 0; i < self->reso_num; i++) fen_destruct_Image(&p[i]);
    if (p != nullptr) fen_free(env, p);
  }
  for (fen_FeatPntList *p : lists) {
    if (all)
      for (fen_Int32 i = 0; i < self->reso_num; i++)
        if (p[i].p_feat_pnt != nullptr) fen_destruct_FeatPntList(&p[i]);
    if (p != nullptr) fen_free(env, p);
  }
  self->p_img_bas = self->p_img_sub = self->p_img_cur = nullptr;
  self->p_fpl_bas = self->p_fpl_sub = nullptr;
  return FEN_OK;
}

fen_Result fen_MvecDetect_createMultiResoImages(fen_MvecDetect *self, fen_Int32 which) {
  if (self == nullptr || which < 0 || which > 2) return FEN_ERROR_PARAM;
  if (!begun(self)) return FEN_ERROR_STATE;
  fen_Image *p = pyramid(self, which);
  if (!levelZeroReady(self, &p[0])) return FEN_ERROR_STATE;
  fen_Result ret = FEN_OK;
  if (self->norm_activated) FEN_CHECK(ret, fen_ImageUint8_normForMvecDetect( &p[0], &p[0] ), L_EXIT);
  for (fen_Int32 i = 1; i < self->reso_num; i++)
    FEN_CHECK(ret, fen_ImageUint8_shrink2ForMvecDetect( &p[i], &p[i - 1] ), L_EXIT);
  for (fen_Int32 i = 0; i < self->reso_num; i++)
    if (self->a_feat_pnts_num[i] == 0) FEN_CHECK(ret, fen_ImageUint8_calcLocalY( &p[i], &p[i] ), L_EXIT);
L_EXIT:
  return ret;
}

fen_Result fen_MvecDetect_createFeatPntList(fen_MvecDetect *self, fen_Int32 which) {
  if (self == nullptr || (which != 1 && which != 2)) return FEN_ERROR_PARAM;
  if (!begun(self)) return FEN_ERROR_STATE;
  fen_Image *imgs = pyramid(self, which);
  fen_FeatPntList *lists = which == 1 ? self->p_fpl_bas : self->p_fpl_sub;
  const fen_Int32 scale = self->feat_scale > 0x8000 ? self->feat_scale : 0x8000;
  fen_Result ret = FEN_OK;
  for (fen_Int32 l = 0; l < self->reso_num; l++) {
    if (self->a_feat_pnts_num[l] == 0) continue;
    FEN_CHECK(ret, fen_calcFeatPntList( &lists[l], &imgs[l], self->a_feat_pnts_num[l], self->block_size, self->div_activated, scale, self->feat_window_size ), L_EXIT);
    for (fen_Int32 i = 0; i < lists[l].num; i++) {
      fen_FeatPnt *p = &lists[l].p_feat_pnt[i];
      p->mean = blockMean(&imgs[l], p->x, p->y, self->block_size);
    }
  }
  if (which == 1) self->feat_sum = featSpread(&lists[0], imgs[0].width, imgs[0].height);
L_EXIT:
  return ret;
}

fen_Result fen_MvecDetect_setBaseImage(fen_MvecDetect *self) {
  if (self == nullptr) return FEN_ERROR_PARAM;
  if (!begun(self) || self->p_img_cur[0].format == FEN_IMAGE_FORMAT_NONE) return FEN_ERROR_STATE;
  fen_Image *t = self->p_img_bas;
  self->p_img_bas = self->p_img_cur;
  self->p_img_cur = t;
  return fen_MvecDetect_createFeatPntList(self, 1);
}

fen_Result fen_MvecDetect_detectMvec(fen_MvecDetect *self, const void *p_init, const void *p_sub) {
  if (self == nullptr) return FEN_ERROR_PARAM;
  if (!begun(self) || !levelZeroReady(self, &self->p_img_cur[0])) return FEN_ERROR_STATE;
  fen_Result ret = fen_MvecDetect_createMultiResoImages(self, 0);
  if (p_sub != nullptr) {
    ret |= fen_MvecDetect_createMultiResoImages(self, 2);
    if (!FEN_IS_ERROR(ret)) ret |= fen_MvecDetect_createFeatPntList(self, 2);
  }
  if (ret != FEN_OK) return ret;
  if (self->p_img_bas[0].format == FEN_IMAGE_FORMAT_NONE) {
    fen_Image *t = self->p_img_bas;
    self->p_img_bas = self->p_img_cur;
    self->p_img_cur = t;
    ret = fen_MvecDetect_createFeatPntList(self, 1);
    self->mvec_setIdentity(self->p_mvec);
    fen_Mvec6F32_setIdentity(&self->mvec6);
    return ret;
  }
  for (fen_Int32 l = self->reso_num - 1; l >= 0; l--)
    FEN_CHECK(ret, fen_MvecDetect_detectMvecAtEachResolution( self, l, l == self->reso_num - 1 ? p_init : nullptr, p_sub ), L_EXIT);
  toFrame(self);
L_EXIT:
  return ret;
}

fen_Result fen_MvecDetect_detectMvecAtEachResolution(fen_MvecDetect *self, fen_Int32 level, const void *p_init,
                                                     const void *p_sub) {
  if (self == nullptr || level < 0 || level >= self->reso_num) return FEN_ERROR_PARAM;
  if (!begun(self)) return FEN_ERROR_STATE;
  const fen_Image *pb = &self->p_img_bas[level], *pi = &self->p_img_cur[level];
  if (!hasPixels(pb) || !hasPixels(pi) || pb->width != pi->width || pb->height != pi->height) return FEN_ERROR_STATE;
  if (p_sub != nullptr && (self->p_img_sub[level].width != pb->width || self->p_img_sub[level].height != pb->height))
    return FEN_ERROR_STATE;
  const fen_RectInt32 &rc = self->rect;
  const fen_Int32 wl = pb->width, hl = pb->height, r = self->a_search_size[level];
  const bool no_points = self->a_feat_pnts_num[level] == 0;
  fen_Result ret = FEN_OK;
  void *p_s = nullptr;
  if (level == self->reso_num - 1) {
    self->mvec_setIdentity(self->p_mvec);
    self->mvec_setIdentity(self->p_mvec_tmp);
  }
  if (p_sub != nullptr) {
    p_s = self->mvec_create(self->p_env);
    FEN_CHECK_COND(ret, p_s != nullptr, FEN_ERROR_MALLOC, L_EXIT);
    self->mvec_copy(p_s, p_sub);
    self->mvec_changeOrigin(p_s, rc.left, rc.top);
    toLevel(self, p_s, wl, hl);
  }
  if (p_init != nullptr) {
    if (no_points || self->feat_sum < self->feat_sum_thresh) {
      const fen_Int32 cx = (rc.left + rc.right) >> 1, cy = (rc.top + rc.bottom) >> 1;
      fen_Int32 x, y;
      self->mvec_trans(p_init, &x, &y, cx, cy);
      self->mvec_setIdentity(self->p_mvec_tmp);
      self->mvec_shift(self->p_mvec_tmp, x - cx, y - cy);
    } else {
      self->mvec_copy(self->p_mvec_tmp, p_init);
      self->mvec_changeOrigin(self->p_mvec_tmp, rc.left, rc.top);
    }
    toLevel(self, self->p_mvec_tmp, wl, hl);
    self->mvec_scale(self->p_mvec_tmp, 0x4000, 0x4000);
  }
  self->mvec_scale(self->p_mvec_tmp, 0x10000, 0x10000);
  if (no_points) {
    globalSearch(self, pb, pi, r);
  } else if (self->feat_sum < self->feat_sum_thresh) {
    FEN_CHECK(ret, matchMap( self, level, r ), L_EXIT);
  } else {
    FEN_CHECK(ret, fitLevel( self, level, r, p_s ), L_EXIT);
  }
L_EXIT:
  if (p_s != nullptr) self->mvec_destroy(self->p_env, p_s);
  return ret;
}

fen_Result fen_MvecDetect_outputMvec(fen_MvecDetect *self) {
  if (self == nullptr) return FEN_ERROR_PARAM;
  if (!begun(self)) return FEN_ERROR_STATE;
  toFrame(self);
  return FEN_OK;
}

fen_Int32 fen_MvecDetect_calcFeatSum(fen_MvecDetect *self) {
  if (self == nullptr || !begun(self)) return kNoSpread;
  const fen_Image *b = &self->p_img_bas[0], *c = &self->p_img_cur[0];
  if (!hasPixels(b) || !hasPixels(c) || b->width != c->width || b->height != c->height) return kNoSpread;
  return self->feat_sum;
}

fen_Int32 fen_MvecDetect_calcFeatRelSum(fen_MvecDetect *self) {
  if (self == nullptr || !begun(self) || !hasPixels(&self->p_img_cur[0])) return kNoSpread;
  const fen_FeatPntList *list = &self->p_fpl_bas[0];
  fen_Int32 sum = 0;
  for (fen_Int32 i = 0; i < list->num; i++) sum += list->p_feat_pnt[i].weight;
  return sum;
}

fen_Int32 fen_MvecDetect_calcDiff(fen_MvecDetect *self, const fen_RectInt32 *p_rect) {
  if (self == nullptr || p_rect == nullptr || !begun(self) || isRolling(self)) return 0;
  const fen_Image *pb = &self->p_img_bas[0], *pi = &self->p_img_cur[0];
  if (!hasPixels(pb) || !hasPixels(pi)) return 0;
  const fen_Mvec6F32 *m = (const fen_Mvec6F32 *)self->p_mvec_tmp;
  fen_Int32 best = 0;
  for (fen_Int32 y = p_rect->top; y < p_rect->bottom; y += 4)
    for (fen_Int32 x = p_rect->left; x < p_rect->right; x += 4) {
      const fen_Int64 X = (fen_Int64)m->tx + (fen_Int64)x * m->a + (fen_Int64)y * m->b;
      const fen_Int64 Y = (fen_Int64)m->ty + (fen_Int64)x * m->c + (fen_Int64)y * m->d;
      const fen_Int64 px = (X + 0x4000) >> 15, py = (Y + 0x4000) >> 15;
      if (x < 2 || y < 2 || x > pb->width - 3 || y > pb->height - 3 || X < 0xC000 || Y < 0xC000 ||
          px >= pi->width - 2 || py >= pi->height - 2)
        continue;  // g = 0
      fen_Int32 g = 0;
      for (fen_Int32 q = 0; q < 4; q++) {
        const fen_Int32 ox = (q & 1) * 2 - 2, oy = (q >> 1) * 2 - 2;
        fen_Int32 d = 0;
        for (fen_Int32 j = 0; j < 2; j++)
          for (fen_Int32 i = 0; i < 2; i++)
            d += fen_mvd::row8(pb, y + oy + j)[x + ox + i] - fen_mvd::row8(pi, (fen_Int32)py + oy + j)[px + ox + i];
        g += absI(d);
      }
      g >>= 4;
      if (g > best) best = g;
    }
  return (fen_Int32)(((fen_Int64)best * (self->feat_scale >> 7)) >> 8);
}

fen_Int32 fen_MvecDetect_calcHighFreq(fen_MvecDetect *self) {
  if (self == nullptr || !begun(self)) return 0;
  const fen_Image *p = &self->p_img_bas[0];
  if (!hasPixels(p) || p->width < 3 || p->height < 3) return 0;
  const fen_Int32 w = p->width, h = p->height;
  const fen_Int64 area = ((fen_Int64)(w - 1) * (h - 1)) >> 7;
  const fen_Int32 s = fen_isqrt(area > 0x7FFFFFFF ? 0x7FFFFFFF : (fen_Int32)area), d = s > 1 ? s : 1;
  fen_Int64 acc[4] = {0, 0, 0, 0};
  for (fen_Int32 y = 1; y + 2 < h; y += d)
    for (fen_Int32 x = 1; x + 2 < w; x += d) {
      fen_Int32 v[3][3], all = 0;
      for (fen_Int32 j = 0; j < 3; j++)
        for (fen_Int32 i = 0; i < 3; i++) all += v[j][i] = fen_mvd::row8(p, y + j)[x + i];
      const fen_Int32 main_diag = v[0][0] + v[1][1] + v[2][2], anti_diag = v[0][2] + v[1][1] + v[2][0];
      const fen_Int32 left = v[0][0] + v[1][0] + v[2][0], mid = v[0][1] + v[1][1] + v[2][1];
      const fen_Int32 right = v[0][2] + v[1][2] + v[2][2];
      const fen_Int32 top = v[0][0] + v[0][1] + v[0][2], cen = v[1][0] + v[1][1] + v[1][2];
      const fen_Int32 bot = v[2][0] + v[2][1] + v[2][2];
      const fen_Int32 sd[4] = {(all - main_diag) - 2 * main_diag, (all - anti_diag) - 2 * anti_diag,
                               left + right - 2 * mid, top + bot - 2 * cen};
      for (fen_Int32 k = 0; k < 4; k++) acc[k] += absI(sd[k]) + 1;
    }
  fen_Int64 mx = acc[0], mn = acc[0];
  for (fen_Int64 a : acc) mx = a > mx ? a : mx, mn = a < mn ? a : mn;
  return (fen_Int32)(256 * mx / (mn + 1));
}

fen_Result fen_MvecDetect_calcYDiff(fen_MvecDetect *self, fen_Int32 *p_out) {
  if (self == nullptr || p_out == nullptr) return FEN_ERROR_PARAM;
  p_out[0] = p_out[1] = p_out[2] = 0;
  if (!begun(self)) return FEN_ERROR_STATE;
  const fen_Image *pb = &self->p_img_bas[0], *pi = &self->p_img_cur[0];
  if (!hasPixels(pb) || !hasPixels(pi) || pb->width != pi->width || pb->height != pi->height) return FEN_ERROR_STATE;
  if (isRolling(self)) return FEN_ERROR_UNSUPPORTED;
  const fen_Mvec6F32 *m = (const fen_Mvec6F32 *)self->p_mvec_tmp;
  const fen_Int32 w = pb->width, h = pb->height, tw = w / 2, th = h / 2;
  fen_Result ret = FEN_OK;
  fen_Image tmp;
  fen_construct_Image(&tmp, self->p_env);
  fen_Int64 sum = 0, peak = 0;
  FEN_CHECK(ret, fen_Image_init( &tmp, tw, th, nullptr, FEN_IMAGE_FORMAT_UINT8 ), L_EXIT);
  for (fen_Int32 y = 0; y < th; y++)
    for (fen_Int32 x = 0; x < tw; x++) fen_mvd::row8(&tmp, y)[x] = 0;
  for (fen_Int32 y = 0; y < h - 1; y += 2)
    for (fen_Int32 x = 0; x < w - 1; x += 2) {
      const fen_Int64 X = ((fen_Int64)m->tx + (fen_Int64)x * m->a + (fen_Int64)y * m->b + 16386) >> 15;
      const fen_Int64 Y = ((fen_Int64)m->ty + (fen_Int64)x * m->c + (fen_Int64)y * m->d + 16386) >> 15;
      fen_Int32 v = 0;
      if (X >= 0 && Y >= 0 && X < w - 1 && Y < h - 1)
        for (fen_Int32 j = 0; j < 2; j++)
          for (fen_Int32 i = 0; i < 2; i++)
            v += absI(fen_mvd::row8(pb, y + j)[x + i] - fen_mvd::row8(pi, (fen_Int32)Y + j)[X + i]);
      fen_mvd::row8(&tmp, y / 2)[x / 2] = (fen_Uint8)(v >> 3);
      sum += v >> 3;
    }
  for (fen_Int32 by = 0; by + 6 <= th; by += 6)
    for (fen_Int32 bx = 0; bx + 6 <= tw; bx += 6) {
      fen_Int64 s = 0;
      for (fen_Int32 j = 0; j < 6; j++)
        for (fen_Int32 i = 0; i < 6; i++) s += fen_mvd::row8(&tmp, by + j)[bx + i];
      peak = s > peak ? s : peak;
    }
  if (tw > 0 && th > 0) p_out[0] = (fen_Int32)((sum / tw) * 256 / th);
  p_out[1] = (fen_Int32)(peak * 256 / 36);
L_EXIT:
  fen_destruct_Image(&tmp);
  return ret;
}
