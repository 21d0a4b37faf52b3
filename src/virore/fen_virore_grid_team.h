// fen_VIRoreTeam: the pool's workers held for a run of many short parallel
// loops (the evaluations of one descent), so that each loop costs a barrier
// instead of a pool execute.
//
// fen_VIRoreTeam_start enqueues one long-lived helper task per pool worker;
// each helper takes a member slot 1 .. members - 1 as it arrives (a helper
// that finds every slot taken leaves at once). fen_VIRoreTeam_run publishes a
// loop over count indices; the caller (member 0) and every helper present
// claim indices one at a time and call fn(arg, index, member), so which
// member runs which index depends on timing; the caller returns once every
// index has run. Helpers that have no loop poll briefly, then sleep on a
// futex; a helper idle for longer than kIdleLimit leaves the team, which
// only means fewer members claim indices. Functions of a team are called
// from one thread, the one that started it.
#pragma once

#include "concurrent/fen_pel.h"

FEN_EXTERN_C_BEGIN

typedef fen_Result (*fen_VIRoreTeamFn)(void *arg, fen_Int32 index, fen_Int32 member);

typedef struct fen_VIRoreTeam fen_VIRoreTeam;

// Largest index count of one run (the claim word holds count and next index).
#define FEN_VIRORE_TEAM_MAX_COUNT 0xFFFFF

// Allocates a team from env's arena and enqueues its helpers on pel, for
// members = fen_Pel_getNumberOfWorkers(pel) slots. *team is the team, or NULL
// on failure. FEN_OK; FEN_ERROR_PARAM for NULL arguments or a pool of fewer
// than 2 workers; FEN_ERROR_MALLOC; the enqueue's result (nothing left
// allocated or enqueued).
FEN_API fen_Result fen_VIRoreTeam_start(fen_VIRoreTeam **team, fen_Env *env, fen_Pel *pel);
// Member slots of the team (the caller's included); 0 for NULL and for a
// team that stopped after a timeout.
FEN_API fen_Int32 fen_VIRoreTeam_getMembers(const fen_VIRoreTeam *team);
// Runs fn for the indices 0 .. count - 1 and returns the OR of its results.
// FEN_ERROR_PARAM for NULL team or fn, or count outside 0 .. MAX_COUNT
// (nothing runs); FEN_ERROR_STATE once the team has stopped; FEN_ERROR_TIMEOUT
// when a claimed index has not finished within the pool's timeout: the team
// is then stopped (every helper has left when the call returns).
FEN_API fen_Result fen_VIRoreTeam_run(fen_VIRoreTeam *team, fen_VIRoreTeamFn fn, void *arg, fen_Int32 count);
// Tells the helpers to leave, waits for the helper tasks (the pool's wait,
// with its time limit), releases their event and frees the team; *team
// becomes NULL. FEN_OK for a NULL *team; FEN_ERROR_PARAM for NULL; the
// wait's result.
FEN_API fen_Result fen_VIRoreTeam_stop(fen_VIRoreTeam **team);

FEN_EXTERN_C_END
