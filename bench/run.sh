#!/usr/bin/env bash
# Runs every benchmark in one go and writes the results under BUILD_DIR/results:
#   library.json         Google Benchmark's own record of every repetition
#   library.md           blowpipe against every peer, per operation and size, with the targets
#   library-no-sha-extensions.md   SHA-1 again with OpenSSL kept off the SHA extensions
#   filter.md, filter.tsv          the filter end to end, and one process per small input
#                                  beside cat (summary, every run)
#   findkey.md           blowpipe-findkey's cost per process, beside file and cat
#   performance.md       all of it under one heading: machine, date, load, command
#   throughput.svg       the plot (when gnuplot is installed)
# With BENCH_RECORD=1 performance.md and throughput.svg are also copied to bench/results/<kind>/,
# one record per CPU kind, and bench/results/throughput.svg, every kind's record in one plot, is
# redrawn (bench/plot_records.sh). A record's sections written by hand (the kernel designs
# tried, notes) stand at its end, after the line $hand_marker (below): a new record keeps
# everything from that line on, after its own figures. The kind is the CPU's vendor and the
# Blowfish decryption kernel the library picks on it, as blowpipe-findkey --version names it, up
# to an underscore ("intel-avx512vbmi", "amd-bmi1" for bmi1_pairs as for bmi1: one machine kind,
# whether or not its cache takes the pair table); BENCH_RECORD_NAME gives another (letters,
# digits, '.', '_' and '-').
#
# Usage: bench/run.sh BUILD_DIR   (make bench calls it; the variables below come from there)
set -euo pipefail

build=${1:?usage: bench/run.sh BUILD_DIR}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
results="$build/results"
temp_dir=${BENCH_TMPDIR:-$build/tmp}
repetitions=${BENCH_REPETITIONS:-5}
min_time=${BENCH_MIN_TIME:-0.1}
filter_runs=${BENCH_FILTER_RUNS:-5}
process_rounds=${BENCH_PROCESS_ROUNDS:-200}
benchmark_filter=${BENCH_FILTER:-.}
record=${BENCH_RECORD:-0}
record_name=${BENCH_RECORD_NAME:-}
hand_marker='<!-- Written by hand from here on: bench/run.sh keeps it when it records anew. -->'

# The kernel each algorithm runs here, as every program of the build reports it: the lines after
# the version line of --version.
kernels=$("$build/blowpipe-findkey" --version | tail -n +2)
blowfish_kernel=$(sed -n 's/^Blowfish CFB-8\/CBC decryption: *\([^ ;]*\).*/\1/p' <<< "$kernels")
vendor=$(sed -n 's/^vendor_id[[:space:]]*: *//p' /proc/cpuinfo 2>/dev/null | head -n 1)
case $vendor in
  GenuineIntel) vendor_name=intel ;;
  AuthenticAMD) vendor_name=amd ;;
  *) vendor_name=$(tr -cs 'A-Za-z0-9' '-' <<< "${vendor:-unknown}" | tr 'A-Z' 'a-z' | sed 's/-*$//') ;;
esac
if [ "$record" = 1 ]; then
  kernel_family=${blowfish_kernel%%_*}
  record_name=${record_name:-$vendor_name-${kernel_family:-unknown}}
  # The name becomes a directory under bench/results/: nothing that could leave it.
  if ! [[ $record_name =~ ^[A-Za-z0-9][A-Za-z0-9._-]*$ ]]; then
    echo "bench/run.sh: BENCH_RECORD_NAME '$record_name': use letters, digits, '.', '_' and '-'" >&2
    exit 2
  fi
fi

mkdir -p "$results" "$temp_dir"
# The programs remove their files themselves; this catches what an interrupted run leaves, and
# the directory too when nothing else is in it.
trap 'rm -rf "$temp_dir"/filter-?????? "$temp_dir"/sha1-input-*.bin "$temp_dir"/findkey-*.bin; rmdir "$temp_dir" 2> /dev/null || true' EXIT
# The plot reads every .dat file here: none may be left from an earlier, wider run.
rm -f "$results"/*.dat "$results"/library-no-sha-extensions*
started=$(date +%s)
machine=$(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -n 1)
cpu_family=$(sed -n 's/^cpu family[[:space:]]*: *//p' /proc/cpuinfo 2>/dev/null | head -n 1)
cpu_model=$(sed -n 's/^model[[:space:]]*: *//p' /proc/cpuinfo 2>/dev/null | head -n 1)
# The machine's cores, and those this run may use where it is pinned to fewer (taskset).
cores="$(nproc --all) cores"
if [ "$(nproc)" != "$(nproc --all)" ]; then cores+=", the run pinned to $(nproc)"; fi
load_before=$(cut -d ' ' -f 1-3 /proc/loadavg)
# The commit measured, "-dirty" when the tree had changes beside it, so that a record says which
# code it holds.
code=$(git -C "$source_dir" describe --always --dirty 2>/dev/null || echo "not a git checkout")
echo "== machine: ${machine:-unknown}, $cores; load average $load_before"
echo "== kernels: $(paste -sd ';' <<< "$kernels" | sed 's/;/; /g')"

library_options=(
  --bench_tmpdir="$temp_dir"
  --benchmark_repetitions="$repetitions"
  --benchmark_min_time="$min_time"
  --benchmark_enable_random_interleaving=true
  --benchmark_filter="$benchmark_filter"
)

echo "== library operations, blowpipe beside its peers"
"$build/bench/bench_library" "${library_options[@]}" \
  --bench_out="$results/library" \
  --benchmark_out="$results/library.json" --benchmark_out_format=json

# On a CPU with SHA extensions OpenSSL uses them; its SHA-1 without them is the peer for a
# CPU that lacks them, beside blowpipe's kernels that need none (blowpipe-bmi2,
# blowpipe-portable). OPENSSL_ia32cap masks them out (bit 29 of CPUID leaf 7's EBX).
if grep -qw sha_ni /proc/cpuinfo && [ -e "$results/library-Sha1.dat" ]; then
  echo "== SHA-1 again, OpenSSL kept off the SHA extensions"
  OPENSSL_ia32cap=":~0x20000000" "$build/bench/bench_library" "${library_options[@]}" \
    --benchmark_filter='^Sha1/(blowpipe[^/]*|OpenSSL)/' --bench_out="$results/library-no-sha-extensions"
  rm -f "$results"/library-no-sha-extensions-*
fi

echo "== the filter end to end, and one process per small input beside cat"
"$build/bench/bench_filter" --tmpdir="$temp_dir" --runs="$filter_runs" \
  --process_rounds="$process_rounds" --out="$results/filter"

echo "== blowpipe-findkey per process"
"$build/bench/bench_findkey" --tmpdir="$temp_dir" --out="$results/findkey"

load_after=$(cut -d ' ' -f 1-3 /proc/loadavg)
finished=$(date +%s)
command="make bench BENCH_REPETITIONS=$repetitions BENCH_MIN_TIME=$min_time BENCH_FILTER_RUNS=$filter_runs"
if [ "$process_rounds" != 200 ]; then command+=" BENCH_PROCESS_ROUNDS=$process_rounds"; fi
if [ "$benchmark_filter" != . ]; then command+=" BENCH_FILTER='$benchmark_filter'"; fi

{
  echo "## Measurements"
  echo
  echo "- Machine: ${machine:-unknown} (${vendor:-unknown vendor}, family ${cpu_family:-?} model ${cpu_model:-?}), $cores ($(uname -sr))"
  echo "- Kernels the library picks (\`blowpipe-findkey --version\`): $(paste -sd ';' <<< "$kernels" | sed 's/;/; /g')"
  echo "- Date: $(date -u +%Y-%m-%d), the run took $(( (finished - started) / 60 )) min $(( (finished - started) % 60 )) s"
  echo "- Load average: $load_before before, $load_after after"
  echo "- Command: \`$command\`"
  echo "- Compiler: $(c++ --version | head -n 1)"
  echo "- Code: $code"
  echo
  echo "### Library operations at the sizes the targets name"
  echo
  echo "Median of $repetitions repetitions; in brackets blowpipe's speed as a multiple of the peer's."
  echo
  cat "$results/library-headline.md"
  echo
  if [ -e "$results/library-no-sha-extensions.md" ]; then
    echo "### SHA-1 with OpenSSL kept off the SHA extensions (\`OPENSSL_ia32cap=:~0x20000000\`)"
    echo
    sed -n '/^#### Sha1$/,/^#### How/p' "$results/library-no-sha-extensions.md" | sed '/^#### How/d; s/^#### /##### /'
  fi
  echo "### The filter end to end"
  echo
  cat "$results/filter.md"
  echo
  echo "### blowpipe-findkey per process"
  echo
  echo "Medians; one 4 KiB input per process on standard input, the four programs interleaved round by round."
  echo
  cat "$results/findkey.md"
  echo
  echo "### Every operation and size"
  echo
  sed 's/^#### /##### /' "$results/library.md"
} > "$results/performance.md"

if command -v gnuplot > /dev/null; then
  gnuplot -e "results='$results'; output='$results/throughput.svg'" "$source_dir/bench/throughput.gp"
  echo "== plot: $results/throughput.svg"
else
  echo "== plot skipped: gnuplot is not installed (Debian package gnuplot-nox)"
fi

if [ "$record" = 1 ]; then
  record_dir="$source_dir/bench/results/$record_name"
  mkdir -p "$record_dir"
  kept=""
  if [ -e "$record_dir/performance.md" ]; then
    kept=$(awk -v marker="$hand_marker" '$0 == marker { keep = 1 } keep' "$record_dir/performance.md")
  fi
  cp "$results/performance.md" "$record_dir/performance.md"
  if [ -n "$kept" ]; then
    printf '\n%s\n' "$kept" >> "$record_dir/performance.md"
    echo "== kept the sections written by hand at the end of the old record"
  fi
  # A plot left from an earlier record of this kind would not match the new figures.
  rm -f "$record_dir/throughput.svg"
  if [ -e "$results/throughput.svg" ]; then
    cp "$results/throughput.svg" "$record_dir/throughput.svg"
  fi
  echo "== recorded in bench/results/$record_name/"
  "$source_dir/bench/plot_records.sh" "$source_dir/bench/results"
fi
echo "== results: $results/performance.md ($(( (finished - started) / 60 )) min $(( (finished - started) % 60 )) s)"
