// The common deshake step: the locked path split into shift and roll for the
// per-axis filters, and the correction rebuilt from what they follow.
#include "fen_check.h"
#include "ravurezu2/fen_ravurezu2_internal.h"

using namespace fen_ravurezu2;

namespace {

struct Followed {
  double tx, ty, roll;
};

// Asks the three filters how much of the camera motion to follow; with
// p_out NULL they are only fed. A missing callback follows nothing.
fen_Result doDeshake(fen_Ravurezu2_Common *self, fen_Ravurezu2_FilterFunc func_tx, void *p_filter_tx,
                     fen_Ravurezu2_FilterFunc func_ty, void *p_filter_ty, fen_Ravurezu2_FilterFunc func_roll,
                     void *p_filter_roll, Followed *p_out) {
  FEN_REQUIRE(self->buffer_mvec.size > 0, FEN_ERROR_STATE);
  fen_Result ret = FEN_OK;
  const fen_Ravurezu2_Common_FrameData *newest = dataAt(self, 0);
  const fen_Ravurezu2_Common_FrameData *d = dataAt(self, -self->delay_num);
  const double tx = shiftX(self->mvec0), ty = shiftY(self->mvec0);
  Followed f = {0.0, 0.0, 0.0};
  double *p_tx = p_out != nullptr ? &f.tx : nullptr;
  double *p_ty = p_out != nullptr ? &f.ty : nullptr;
  double *p_roll = p_out != nullptr ? &f.roll : nullptr;
  if (func_tx != nullptr) {
    FEN_CHECK(ret, func_tx(p_filter_tx, p_tx, newest->d_tx, tx - d->center_x, self->is_tx_global_pos_set,
                           -d->global_pos.tx),
              L_EXIT);
  }
  if (func_ty != nullptr) {
    FEN_CHECK(ret, func_ty(p_filter_ty, p_ty, newest->d_ty, ty - d->center_y, self->is_ty_global_pos_set,
                           -d->global_pos.ty),
              L_EXIT);
  }
  if (func_roll != nullptr) {
    FEN_CHECK(ret, func_roll(p_filter_roll, p_roll, newest->d_roll, self->roll, self->is_roll_global_pos_set,
                             -d->global_pos.roll),
              L_EXIT);
  }
  if (p_out != nullptr) *p_out = f;
L_EXIT:
  return ret;
}

// mvec = mvec0 followed by the undoing of what the filters follow, as a pure
// rotation.
void correctMvec(fen_Ravurezu2_Common *self, const Followed &f) {
  fen_Mvec8Real rot, trans;
  fen_Ravurezu2_Util_Mvec8Real_setRoll(&rot, -f.roll);
  fen_Mvec8Real_setIdentity(&trans);
  trans.m[2] = -f.tx;
  trans.m[5] = -f.ty;
  makeItRotation(self, &trans, &trans);
  fen_Mvec8Real_mult(&rot, &trans, &rot);
  fen_Mvec8Real_mult(&self->mvec, &self->mvec0, &rot);
  makeItRotation(self, &self->mvec, &self->mvec);
  self->roll_left = self->roll - f.roll;
}

fen_Result deshake(fen_Ravurezu2_Common *self, fen_Ravurezu2_FilterFunc func_tx, void *p_filter_tx,
                   fen_Ravurezu2_FilterFunc func_ty, void *p_filter_ty, fen_Ravurezu2_FilterFunc func_roll,
                   void *p_filter_roll) {
  fen_Result ret = FEN_OK;
  Followed f;
  FEN_CHECK(ret, doDeshake(self, func_tx, p_filter_tx, func_ty, p_filter_ty, func_roll, p_filter_roll, &f), L_EXIT);
  correctMvec(self, f);
L_EXIT:
  return ret;
}

}  // namespace

namespace fen_ravurezu2 {

void makeItRotation(const fen_Ravurezu2_Common *c, fen_Mvec8Real *p_dst, const fen_Mvec8Real *p_src) {
  double roll = 0.0, yaw = 0.0, pitch = 0.0;
  fen_Ravurezu2_Util_Mvec8Real_calcRoll(p_src, &roll, c->is_portrait, c->f_len);
  fen_Ravurezu2_Util_Mvec8Real_calcYawPitchFromTrans(&yaw, &pitch, shiftX(*p_src), shiftY(*p_src), c->f_len,
                                                     c->is_portrait);
  fen_Ravurezu2_Util_Mvec8Real_setYawPitchRoll(p_dst, yaw, pitch, roll, c->f_len, c->is_portrait);
}

}  // namespace fen_ravurezu2

extern "C" {

fen_Result fen_Ravurezu2_Common_deshake(fen_Ravurezu2_Common *self, fen_Ravurezu2_FilterFunc func_tx,
                                        void *p_filter_tx, fen_Ravurezu2_FilterFunc func_ty, void *p_filter_ty,
                                        fen_Ravurezu2_FilterFunc func_roll, void *p_filter_roll) {
  return deshake(self, func_tx, p_filter_tx, func_ty, p_filter_ty, func_roll, p_filter_roll);
}

fen_Result fen_Ravurezu2_Common_deshakePreprocess(fen_Ravurezu2_Common *self, fen_Ravurezu2_FilterFunc func_tx,
                                                  void *p_filter_tx, fen_Ravurezu2_FilterFunc func_ty,
                                                  void *p_filter_ty, fen_Ravurezu2_FilterFunc func_roll,
                                                  void *p_filter_roll) {
  return doDeshake(self, func_tx, p_filter_tx, func_ty, p_filter_ty, func_roll, p_filter_roll, nullptr);
}

fen_Result fen_Ravurezu2_Common_deshakeWithPreprocess(fen_Ravurezu2_Common *self, fen_Ravurezu2_FilterFunc func_tx,
                                                      void *p_filter_tx, fen_Ravurezu2_FilterFunc func_ty,
                                                      void *p_filter_ty, fen_Ravurezu2_FilterFunc func_roll,
                                                      void *p_filter_roll) {
  return deshake(self, func_tx, p_filter_tx, func_ty, p_filter_ty, func_roll, p_filter_roll);
}

}  // extern "C"
