# Sourced by the scripts: the compiler cache's settings, how the two test
# builds are configured, and the stage timer of scripts/test.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)

# One compiler cache for every clone of the tree, whatever its folder: paths
# inside the clone are hashed relative to it and the working directory is not
# hashed, so a fresh clone elsewhere hits what the builds of a work tree
# left. Set here, not in a user's ccache.conf (which CCACHE_DIR bypasses).
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
export CCACHE_BASEDIR=$root
export CCACHE_NOHASHDIR=true
# A miss compiles once: the compiler's own dependency list names the headers,
# where the default mode would run the preprocessor first (8 to 20% of an
# empty-cache build).
export CCACHE_DEPEND=true
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-40G}

# fen_configure host|aarch64 [cmake arguments...]
# build/host: clang with AddressSanitizer and UndefinedBehaviorSanitizer; it
# carries the tests and the libFuzzer targets (one build serves both).
# build/aarch64: clang for aarch64-linux-gnu, Release; tests run under qemu-aarch64.
fen_configure() {
  local which=$1
  shift
  case $which in
    host)
      cmake -S "$root" -B "$root/build/host" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DFEN_SANITIZE=ON -DFEN_BUILD_FUZZ=ON "$@" ;;
    aarch64)
      cmake -S "$root" -B "$root/build/aarch64" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-aarch64.cmake" "$@" ;;
    *) echo "fen_configure: host or aarch64" >&2; return 2 ;;
  esac
}

# fen_fuzz_share BUDGET BUILD_DIR: seconds per fuzzer when BUDGET fuzzer-seconds
# are shared by every fuzz_* program of BUILD_DIR/fuzz (at least 5 each), so
# the fuzzing stage keeps its length as fuzzers are added.
fen_fuzz_share() {
  local n
  n=$(find "$2/fuzz" -maxdepth 1 -type f -executable -name 'fuzz_*' | wc -l)
  ((n)) || n=1
  echo $((($1 / n) > 5 ? $1 / n : 5))
}

# fen_run_fuzzers SECONDS BUILD_DIR
# Runs every fuzz_* program of BUILD_DIR/fuzz for SECONDS, as many at a time
# as there are cores; prints the log's tail of each that finds a failure.
# Each starts from its corpus (BUILD_DIR/corpus/NAME, which keeps what it
# finds from run to run) and from the seeds that fen_fuzz_seeds writes
# afresh to BUILD_DIR/seeds/NAME for a fuzzer of a structured input.
# FEN_FUZZ_SEEDS=0 runs them without the seeds.
fen_run_fuzzers() {
  local seconds=$1 dir=$2 f name status=0
  local -a fuzzers seeds
  mapfile -t fuzzers < <(find "$dir/fuzz" -maxdepth 1 -type f -executable -name 'fuzz_*' | sort)
  rm -f "$dir"/fuzz/*.failed
  rm -rf "$dir/seeds"
  if [ "${FEN_FUZZ_SEEDS:-1}" != 0 ]; then
    "$dir/fuzz/fen_fuzz_seeds" "$dir/seeds" || return 1
  fi
  for f in "${fuzzers[@]}"; do
    while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
    name=$(basename "$f")
    echo "-- $name for ${seconds}s"
    mkdir -p "$dir/corpus/$name"
    seeds=()
    [ -d "$dir/seeds/$name" ] && seeds=("$dir/seeds/$name")
    ("$f" -max_total_time="$seconds" -rss_limit_mb=4096 -print_final_stats=0 \
      -artifact_prefix="$dir/fuzz/$name-" "$dir/corpus/$name" "${seeds[@]}" \
      > "$dir/fuzz/$name.log" 2>&1 || touch "$dir/fuzz/$name.failed") &
  done
  wait
  for f in "${fuzzers[@]}"; do
    name=$(basename "$f")
    if [ -e "$dir/fuzz/$name.failed" ]; then
      echo "$name found a failure:"
      tail -40 "$dir/fuzz/$name.log"
      status=1
    fi
  done
  echo "fuzzers run: ${#fuzzers[@]}"
  ((${#fuzzers[@]})) || status=1
  return $status
}

# Stage timer: `fen_stage NAME command...` runs the command, prints its wall
# and CPU time (user + system of every process it started) and keeps them for
# fen_stage_summary. Returns the command's status.
fen_stage_names=()
fen_stage_wall=()
fen_stage_cpu=()
fen_clock_ticks=$(getconf CLK_TCK)
fen_started=$EPOCHREALTIME

# CPU ticks of the finished children of this shell.
_fen_child_ticks() {
  local s
  read -r -a s < "/proc/$$/stat"
  echo $((s[15] + s[16]))
}

fen_stage() {
  local name=$1 rc=0 t0 c0 wall cpu
  shift
  echo "== $name"
  t0=$EPOCHREALTIME
  c0=$(_fen_child_ticks)
  "$@" || rc=$?
  wall=$(awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", (b - a) / 60 }')
  cpu=$(awk -v c="$(($(_fen_child_ticks) - c0))" -v t="$fen_clock_ticks" 'BEGIN { printf "%.1f", c / t / 60 }')
  fen_stage_names+=("$name")
  fen_stage_wall+=("$wall")
  fen_stage_cpu+=("$cpu")
  echo "-- $name: $wall min wall, $cpu min CPU"
  return $rc
}

fen_stage_summary() {
  local i
  echo "== time per stage (minutes; CPU is user + system of all processes)"
  printf '%-30s %7s %7s\n' stage wall CPU
  for i in "${!fen_stage_names[@]}"; do
    printf '%-30s %7s %7s\n' "${fen_stage_names[$i]}" "${fen_stage_wall[$i]}" "${fen_stage_cpu[$i]}"
  done
  awk -v a="$fen_started" -v b="$EPOCHREALTIME" -v c="$(_fen_child_ticks)" -v t="$fen_clock_ticks" \
    'BEGIN { printf "%-30s %7.1f %7.1f\n", "total", (b - a) / 60, c / t / 60 }'
}
