#!/usr/bin/env bash
# check_seeds.sh FUZZ_DIR: the seeds fen_fuzz_seeds writes belong to fuzzers
# of FUZZ_DIR, every folder holds some, every fuzzer reads its own without a
# finding, and each fuzzer's seeds reach at least its floor below before any
# mutation, so that a writer that drifts from its reader fails here instead
# of sending its fuzzer back to an empty start.
set -euo pipefail
fuzz=$1

# The least coverage (libFuzzer's cov) of each seeded fuzzer's seeds: about
# 10 % under what they reached when the line was written, and never less
# than half-way up from what a one-byte input reaches (printed beside it).
# The zoom interface's noise seeds reach less than a one-byte input before
# any mutation (they gain over minutes of it), so their line holds them to
# their own figure only: noise has no writer to drift from its reader.
# A fuzzer that gets seeds gets a line.
floors='
fuzz_dnn_box                  798
fuzz_dnn_core_json            860
fuzz_dnn_core_texts           510
fuzz_dnn_graph_params         428
fuzz_dnn_model_files         1629
fuzz_dnn_tensor_ops           378
fuzz_dnn_tools                517
fuzz_factory_diagd_packets    288
fuzz_image_proc2_ops          199
fuzz_image_proc_ops           489
fuzz_jpeg_dec                1367
fuzz_jpeg_exif                284
fuzz_motion_modules          1198
fuzz_node_requests            977
fuzz_pressjet_encode         1636
fuzz_pressjet_engine         2269
fuzz_pressjet_exif           2806
fuzz_rectiline_interface     1161
fuzz_ril_codecs              1179
fuzz_zoomlane_interface      1628
'
declare -A floor
while read -r name value; do
  [ -n "$name" ] && floor[$name]=$value
done <<< "$floors"

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
mkdir "$out/none"
"$fuzz/fen_fuzz_seeds" "$out/seeds"
status=0

# cov FUZZER LOG INPUTS: runs the fuzzer once over the inputs of a folder (an
# empty one: over a one-byte input) and prints the coverage it reports.
cov() {
  (cd "$out" && EGL_PLATFORM=surfaceless "$fuzz/$1" -runs=0 -rss_limit_mb=4096 -artifact_prefix="$out/$1-" "$3") \
    > "$2" 2>&1 || return 1
  sed -nE 's/.*INITED cov: ([0-9]+).*/\1/p' "$2"
}

printf '%-28s %6s %6s %9s\n' fuzzer seeds floor "one byte"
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
  if ! seeds=$(cov "$name" "$out/$name.log" "$d"); then
    echo "$name stops on its seeds:"
    tail -20 "$out/$name.log"
    status=1
    continue
  fi
  if ! one=$(cov "$name" "$out/$name.none.log" "$out/none"); then
    echo "$name stops on a one-byte input:"
    tail -20 "$out/$name.none.log"
    status=1
  fi
  printf '%-28s %6s %6s %9s\n' "$name" "${seeds:-none}" "${floor[$name]:-none}" "$one"
  if [ -z "${floor[$name]:-}" ]; then
    echo "$name has seeds but no floor"
    status=1
  elif [ "${seeds:-0}" -lt "${floor[$name]}" ]; then
    echo "$name: its seeds reach cov ${seeds:-none}, under its floor of ${floor[$name]}"
    status=1
  fi
  unset "floor[$name]"
done
for name in "${!floor[@]}"; do
  echo "a floor for $name, which gets no seeds"
  status=1
done
exit $status
