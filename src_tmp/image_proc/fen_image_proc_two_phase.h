// Two-phase band execution of the ring filters: every task first keeps the
// rows it shares with its neighbours, a join, then every task filters its
// rows. Internal (templates only): two library builds share the sources.
#pragma once

#include "image_proc/fen_image_proc_internal.h"

namespace fen_ip {

// Forks Prep then Band once per worker band of H rows (n tasks), joining
// after each phase; place(rec, k, span) fills the task's fields. Returns the
// OR of every fork and join; the second phase is not started after a failure.
template <class Rec, fen_Result (*Prep)(const Rec &), fen_Result (*Band)(const Rec &), class Place>
fen_Result forkTwoPhases(const fen_ImageProc *self, fen_Int32 H, fen_Int32 n, Rec rec, Place place) {
  fen_Result ret = FEN_OK;
  const Bands bands(Rule::kWorker, H, n);
  for (int phase = 0; phase < 2 && !FEN_IS_ERROR(ret); ++phase) {
    for (fen_Int32 k = 0; k < n; ++k) {
      place(rec, k, bands.at(k));
      const fen_Result r = phase == 0 ? forkOne(self, taskOf<Rec, Prep>, &rec, (fen_Int32)sizeof rec, &ret)
                                      : forkOne(self, taskOf<Rec, Band>, &rec, (fen_Int32)sizeof rec, &ret);
      ret |= r;
      if (FEN_IS_ERROR(r)) break;
    }
    ret |= fen_ParallelExecutor_join(self->p_executor);
  }
  return ret;
}

}  // namespace fen_ip
