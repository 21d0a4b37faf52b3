// The project against its peer in one table: a benchmark program lists which
// of its runs compare (path, size, workers, the project's run, the peer's run)
// and ends with FEN_BENCH_MAIN(). After Google Benchmark's own output it
// prints one row per listed pair whose runs took place: the real time per
// iteration of each (the median when repeated) and the ratio project / peer
// (below 1: the project is faster). With FEN_BENCH_TABLE naming a file the
// rows are also appended to it, tab-separated, for scripts/bench to gather
// every program's rows into one table.
//
// Run names are Google Benchmark's, e.g. "BM_Fen_Resize/4/1280/720/real_time".
// A pair without a peer (an empty name, or a build without the peer library)
// still reports the project's time.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace fen_bench {

struct Pair {
  std::string path, size;
  int workers;
  std::string project, peer;
};

inline std::vector<Pair> &pairs() {
  static std::vector<Pair> list;
  return list;
}

// Adds pairs to the program's table; returns a value for a namespace-scope
// constant so that lists sit beside their benchmarks.
inline int compare(std::initializer_list<Pair> list) {
  pairs().insert(pairs().end(), list);
  return 0;
}

// Google Benchmark's console output, keeping each run's time in microseconds
// (the median aggregate replaces the repetitions).
class TableReporter : public benchmark::ConsoleReporter {
 public:
  TableReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &r : runs) {
      if (r.error_occurred) continue;
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (r.run_type == Run::RT_Aggregate && !median) continue;
      const std::string name = r.run_name.str();
      if (!median && medians_.count(name)) continue;
      (median ? medians_ : times_)[name] = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit) * 1e6;
    }
  }
  // The time of a run, or a negative value when it did not take place.
  double micros(const std::string &name) const {
    if (auto m = medians_.find(name); m != medians_.end()) return m->second;
    auto t = times_.find(name);
    return t == times_.end() ? -1.0 : t->second;
  }

 private:
  std::map<std::string, double> medians_, times_;
};

// Microseconds with three decimals below 10 (calls of a few
// nanoseconds), one above.
inline void micros(char *text, size_t size, double us) { std::snprintf(text, size, us < 10 ? "%.3f" : "%.1f", us); }

inline void printTable(const TableReporter &reporter) {
  struct Line {
    const Pair *pair;
    std::string mine, peer, ratio;
  };
  std::vector<Line> lines;
  int path_width = 4, size_width = 4;
  for (const Pair &p : pairs()) {
    const double mine = reporter.micros(p.project);
    if (mine < 0) continue;
    const double peer = p.peer.empty() ? -1.0 : reporter.micros(p.peer);
    char mine_text[32], peer_text[32] = "-", ratio_text[32] = "-";
    micros(mine_text, sizeof mine_text, mine);
    if (peer > 0) {
      micros(peer_text, sizeof peer_text, peer);
      std::snprintf(ratio_text, sizeof ratio_text, "%.2f", mine / peer);
    }
    lines.push_back({&p, mine_text, peer_text, ratio_text});
    path_width = std::max(path_width, int(p.path.size()));
    size_width = std::max(size_width, int(p.size.size()));
  }
  if (lines.empty()) return;
  FILE *gather = nullptr;
  if (const char *file = std::getenv("FEN_BENCH_TABLE"); file != nullptr && *file != 0) gather = std::fopen(file, "a");
  std::printf("\n%-*s  %-*s  %7s  %12s  %12s  %6s\n", path_width, "path", size_width, "size", "workers", "project us",
              "peer us", "ratio");
  for (const Line &l : lines) {
    const Pair &p = *l.pair;
    std::printf("%-*s  %-*s  %7d  %12s  %12s  %6s\n", path_width, p.path.c_str(), size_width, p.size.c_str(),
                p.workers, l.mine.c_str(), l.peer.c_str(), l.ratio.c_str());
    if (gather)
      std::fprintf(gather, "%s\t%s\t%d\t%s\t%s\t%s\n", p.path.c_str(), p.size.c_str(), p.workers, l.mine.c_str(),
                   l.peer.c_str(), l.ratio.c_str());
  }
  if (gather) std::fclose(gather);
}

inline int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  printTable(reporter);
  return 0;
}

}  // namespace fen_bench

#define FEN_BENCH_MAIN() \
  int main(int argc, char **argv) { return fen_bench::main(argc, argv); }
