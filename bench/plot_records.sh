#!/usr/bin/env bash
# Redraws bench/results/throughput.svg from every record under bench/results/<kind>/: each
# record's performance.md gives its throughput.tsv (bench/record_data.awk), and the plot shows
# every kind's together (bench/records.gp). bench/run.sh calls it whenever it writes a record;
# run it by hand after a record is edited or removed.
#
# Usage: bench/plot_records.sh [RESULTS_DIR]   (default: bench/results of this tree)
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
results=${1:-$source_dir/bench/results}

files=()
kinds=()
for record in "$results"/*/performance.md; do
  [ -e "$record" ] || continue
  directory=$(dirname "$record")
  awk -f "$source_dir/bench/record_data.awk" "$record" > "$directory/throughput.tsv"
  if [ ! -s "$directory/throughput.tsv" ]; then
    echo "plot_records.sh: $record has no table of every operation and size" >&2
    exit 1
  fi
  files+=("$directory/throughput.tsv")
  kinds+=("$(basename "$directory")")
done
if [ ${#files[@]} = 0 ]; then
  echo "plot_records.sh: no record under $results" >&2
  exit 1
fi
if ! command -v gnuplot > /dev/null; then
  echo "== combined plot skipped: gnuplot is not installed (Debian package gnuplot-nox)"
  exit 0
fi
# gnuplot splits its lists on blanks, and a kind is a directory name chosen by BENCH_RECORD_NAME.
for path in "${files[@]}"; do
  case $path in *[[:space:]\'\"]*)
    echo "plot_records.sh: $path: a path with blanks or quotes cannot be handed to gnuplot" >&2
    exit 1 ;;
  esac
done
gnuplot -e "files='${files[*]}'; kinds='${kinds[*]}'; output='$results/throughput.svg'" \
  "$source_dir/bench/records.gp"
echo "== combined plot of ${kinds[*]}: $results/throughput.svg"
