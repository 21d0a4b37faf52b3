// The held workers of a descent: every index of every run runs exactly
// once, on a member slot of the team, with the results ORed; refusals; and
// the helpers all gone once the team stops (the pool then runs other work).
#include <unistd.h>

#include <atomic>
#include <memory>
#include <vector>

#include "concurrent/fen_pel.h"
#include "fen_heap2.h"
#include "fen_virore_grid_team.h"
#include "virore_test_util.h"

namespace {

using virore_test::EnvFixture;

struct Team : EnvFixture {
  void SetUp() override {
    EnvFixture::SetUp();
    pel = std::make_unique<fen_Pel>();
    ASSERT_EQ(virore_test::startPool(pel.get(), &env, 4), FEN_OK);
  }
  void TearDown() override {
    fen_destruct_Pel(pel.get());
    EnvFixture::TearDown();
  }
  std::unique_ptr<fen_Pel> pel;
};

struct Counts {
  std::vector<std::atomic<int>> runs;
  std::vector<std::atomic<int>> member_runs;
  fen_Int32 fail_at = -1;
  explicit Counts(int n) : runs(n), member_runs(FEN_PEL_MAX_WORKERS) {}
};

fen_Result countIndex(void *arg, fen_Int32 index, fen_Int32 member) {
  Counts *c = static_cast<Counts *>(arg);
  c->runs[index].fetch_add(1);
  if (member >= 0 && member < FEN_PEL_MAX_WORKERS) c->member_runs[member].fetch_add(1);
  return index == c->fail_at ? FEN_ERROR_STATE : FEN_OK;
}

TEST_F(Team, EveryIndexOfEveryRunRunsOnceOnAMemberSlot) {
  fen_VIRoreTeam *team = nullptr;
  const uint32_t before = fen_Heap2_getUsedSize(&env.heap);
  ASSERT_EQ(fen_VIRoreTeam_start(&team, &env, pel.get()), FEN_OK);
  ASSERT_NE(team, nullptr);
  EXPECT_EQ(fen_VIRoreTeam_getMembers(team), 4);
  // Many short runs of varying sizes back to back, as a descent makes them.
  for (int round = 0; round < 600; ++round) {
    const int n = (round * 37) % 97;
    Counts c(n + 1);
    ASSERT_EQ(fen_VIRoreTeam_run(team, countIndex, &c, n), FEN_OK) << round;
    for (int i = 0; i < n; ++i) ASSERT_EQ(c.runs[i].load(), 1) << round << " " << i;
    ASSERT_EQ(c.runs[n].load(), 0);
    for (int m = 4; m < FEN_PEL_MAX_WORKERS; ++m) ASSERT_EQ(c.member_runs[m].load(), 0) << m;
  }
  // A failing index: every other index still runs, the result is the OR.
  Counts c(50);
  c.fail_at = 17;
  EXPECT_EQ(fen_VIRoreTeam_run(team, countIndex, &c, 50), FEN_ERROR_STATE);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(c.runs[i].load(), 1) << i;
  // Refusals run nothing.
  EXPECT_EQ(fen_VIRoreTeam_run(team, nullptr, &c, 5), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_VIRoreTeam_run(team, countIndex, &c, -1), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_VIRoreTeam_run(team, countIndex, &c, FEN_VIRORE_TEAM_MAX_COUNT + 1), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_VIRoreTeam_run(nullptr, countIndex, &c, 5), FEN_ERROR_PARAM);
  EXPECT_EQ(c.runs[0].load(), 1);
  EXPECT_EQ(fen_VIRoreTeam_stop(&team), FEN_OK);
  EXPECT_EQ(team, nullptr);
  EXPECT_EQ(fen_Heap2_getUsedSize(&env.heap), before);
  EXPECT_EQ(fen_VIRoreTeam_stop(&team), FEN_OK);
  EXPECT_EQ(fen_VIRoreTeam_stop(nullptr), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_VIRoreTeam_getMembers(nullptr), 0);
}

// The helpers do take part: the caller's first index waits until helpers
// have run three others, which only they can do meanwhile.
struct Rendezvous {
  std::atomic<int> others{0};
  std::atomic<bool> gave_up{false};
};

fen_Result waitForOthers(void *arg, fen_Int32 index, fen_Int32 member) {
  Rendezvous *r = static_cast<Rendezvous *>(arg);
  if (member != 0) {
    r->others.fetch_add(1);
    return FEN_OK;
  }
  // Bounded: a team whose helpers never come fails the test, not the run.
  for (int spin = 0; spin < 20000 && r->others.load() < 3; ++spin) usleep(100);
  if (r->others.load() < 3) r->gave_up = true;
  return FEN_OK;
}

TEST_F(Team, HelpersTakeIndicesBesideTheCaller) {
  fen_VIRoreTeam *team = nullptr;
  ASSERT_EQ(fen_VIRoreTeam_start(&team, &env, pel.get()), FEN_OK);
  Rendezvous r;
  ASSERT_EQ(fen_VIRoreTeam_run(team, waitForOthers, &r, 64), FEN_OK);
  EXPECT_FALSE(r.gave_up.load());
  EXPECT_GE(r.others.load(), 3);
  EXPECT_EQ(fen_VIRoreTeam_stop(&team), FEN_OK);
  // The pool is free again for ordinary work.
  static const fen_PelKernel kNothing = {
      [](const fen_PelContext *, void *, fen_Int32 *next, fen_Int32 end, fen_Uint32, fen_Int32 *) {
        while (__atomic_fetch_add(next, 1, __ATOMIC_ACQ_REL) < end) {
        }
        return (fen_Result)FEN_OK;
      },
      {.each = nullptr},
      FEN_PEL_MODE_EACH};
  EXPECT_EQ(fen_Pel_execute(pel.get(), &kNothing, nullptr, 100), FEN_OK);
}

// A helper that keeps its index past the pool's time limit: the run says
// so, the team stops (no helper runs once the run returns) and refuses
// further runs; its stop then only frees it.
struct Straggler {
  std::atomic<int> running{0};
  std::atomic<bool> held{false};
};

fen_Result holdOneIndex(void *arg, fen_Int32, fen_Int32 member) {
  Straggler *s = static_cast<Straggler *>(arg);
  if (member == 0 || s->held.exchange(true)) return FEN_OK;
  s->running = 1;
  usleep(600 * 1000);
  s->running = 0;
  return FEN_OK;
}

TEST_F(Team, AStragglerPastThePoolsLimitStopsTheTeam) {
  auto quick = std::make_unique<fen_Pel>();
  ASSERT_EQ(fen_construct_Pel(quick.get(), &env), FEN_OK);
  quick->params.num_cores = 3;
  quick->params.timeout_msec = 150;
  ASSERT_EQ(fen_Pel_init(quick.get()), FEN_OK);
  fen_VIRoreTeam *team = nullptr;
  ASSERT_EQ(fen_VIRoreTeam_start(&team, &env, quick.get()), FEN_OK);
  Straggler s;
  // Enough indices that a helper takes one before the caller has them all.
  fen_Result r = FEN_OK;
  for (int round = 0; round < 200 && !s.held; ++round) r = fen_VIRoreTeam_run(team, holdOneIndex, &s, 4096);
  ASSERT_TRUE(s.held.load());
  EXPECT_EQ(r, FEN_ERROR_TIMEOUT);
  EXPECT_EQ(s.running.load(), 0);
  EXPECT_EQ(fen_VIRoreTeam_getMembers(team), 0);
  Counts c(4);
  EXPECT_EQ(fen_VIRoreTeam_run(team, countIndex, &c, 4), FEN_ERROR_STATE);
  EXPECT_EQ(c.runs[0].load(), 0);
  EXPECT_EQ(fen_VIRoreTeam_stop(&team), FEN_OK);
  EXPECT_EQ(team, nullptr);
  fen_destruct_Pel(quick.get());
}

TEST_F(Team, RefusesPoolsItCannotHold) {
  fen_VIRoreTeam *team = reinterpret_cast<fen_VIRoreTeam *>(1);
  EXPECT_EQ(fen_VIRoreTeam_start(&team, &env, nullptr), FEN_ERROR_PARAM);
  EXPECT_EQ(team, nullptr);
  auto one = std::make_unique<fen_Pel>();
  ASSERT_EQ(virore_test::startPool(one.get(), &env, 1), FEN_OK);
  EXPECT_EQ(fen_VIRoreTeam_start(&team, &env, one.get()), FEN_ERROR_PARAM);
  EXPECT_EQ(team, nullptr);
  fen_destruct_Pel(one.get());
  EXPECT_EQ(fen_VIRoreTeam_start(nullptr, &env, pel.get()), FEN_ERROR_PARAM);
}

}  // namespace
