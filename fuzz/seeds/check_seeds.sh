#!/usr/bin/env bash
# check_seeds.sh FUZZ_DIR: the seeds fen_fuzz_seeds writes belong to fuzzers
# of FUZZ_DIR, every folder holds some, every fuzzer reads its own without a
# finding, and the JPEG decoder's seeds reach its entropy decoder (a
# coverage of at least 1000 edges before any mutation).
set -euo pipefail
fuzz=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$fuzz/fen_fuzz_seeds" "$out/seeds" > /dev/null
status=0
for d in "$out"/seeds/*; do
  name=$(basename "$d")
  if [ ! -x "$fuzz/$name" ]; then
    echo "seeds for $name, which is no fuzzer of $fuzz"
    status=1
    continue
  fi
  if [ -z "$(ls -A "$d")" ]; then
    echo "no seeds for $name"
    status=1
    continue
  fi
  if ! (cd "$out" && EGL_PLATFORM=surfaceless "$fuzz/$name" -runs=0 -rss_limit_mb=4096 -artifact_prefix="$out/$name-" "$d") \
      > "$out/$name.log" 2>&1; then
    echo "$name stops on its seeds:"
    tail -20 "$out/$name.log"
    status=1
  fi
done
cov=$(sed -nE 's/.*INITED cov: ([0-9]+).*/\1/p' "$out/fuzz_jpeg_dec.log")
echo "fuzz_jpeg_dec: cov ${cov:-none} on its seeds"
[ "${cov:-0}" -ge 1000 ] || status=1
exit $status
