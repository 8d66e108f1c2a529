# Wraps CMake and its presets (CMakePresets.json): `make demo` builds the programs alone and
# decrypts the shipped sample, `make test` builds and runs every test. Each build tree is configured from its preset and placed
# by $(BUILD); ctest is run on that tree directly, since a test preset would run the preset's own
# tree whatever --test-dir says.
BUILD ?= build
WERROR ?= OFF
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=
# CMAKE_ARGS reaches cmake through the environment, never pasted into a shell line, so that a
# value with blanks, quotes, < or > stays one argument, as in
# CMAKE_ARGS='-DBLOWPIPE_PACKAGE_MAINTAINER=Name <address>': the arguments are split only where
# blanks come before a '-'.
export CMAKE_ARGS
# cmake with the arguments that follow it, then those of CMAKE_ARGS.
CMAKE = printf '%s\n' "$$CMAKE_ARGS" | sed -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$$//' \
  -e 's/[[:space:]]\{1,\}-/\n-/g' | grep -v '^$$' | xargs -d '\n' cmake
# Empty for the release preset's Release; e.g. BUILD_TYPE=RelWithDebInfo.
BUILD_TYPE ?=
# `make install PREFIX=...` (and DESTDIR=... for a staged install).
PREFIX ?= /usr/local

# Sanitizer and fuzz builds use clang: libFuzzer comes with it.
SANITIZE_CXX ?= clang++
FUZZ_CXX ?= clang++
FUZZ_SECONDS ?= 60
# Benchmarks: repetitions per figure (the median is kept), Google Benchmark's minimum time per
# repetition in seconds, rounds of the filter cases, where the input files go, and whether the
# results are recorded in bench/results/<kind>/ (BENCH_RECORD_NAME: a name other than the CPU
# kind).
BENCH_REPETITIONS ?= 5
BENCH_MIN_TIME ?= 0.1
BENCH_FILTER_RUNS ?= 5
BENCH_FILTER ?= .
BENCH_TMPDIR ?= $(BUILD)-bench/tmp
BENCH_RECORD ?= 0
BENCH_RECORD_NAME ?=
# Every sanitizer report ends the process that made it, so no test can pass over one. The options
# are the sanitize test preset's environment (CMakePresets.json), read from there.
SANITIZE_ENV := $(shell sed -n 's/^ *"\([A-Z]*SAN_OPTIONS\)": "\([^"]*\)",\{0,1\}$$/\1=\2/p' \
	CMakePresets.json | sed 's|$${sourceDir}|$(CURDIR)|')
ifneq ($(words $(SANITIZE_ENV)),2)
  $(error the sanitize test preset's ASAN_OPTIONS and UBSAN_OPTIONS were not found in CMakePresets.json)
endif

CTEST = ctest --output-on-failure

# The makes that CMake runs say nothing of the directories they enter and leave.
MAKEFLAGS += --no-print-directory

.PHONY: all help configure build build-tests demo test test-slow debug test-sanitize fuzz bench \
  bench-build bench-check install uninstall package clean

all: build

help:
	@echo 'make [TARGET] [VARIABLE=value]...'
	@echo '  build (the default)  the programs, the library and the manual pages in $(BUILD)'
	@echo '  demo                 build, then decrypt the shipped sample'
	@echo '  test                 build everything and run the tests (but the slow ones)'
	@echo '  test-slow            the tests of inputs past 2 GiB, one at a time'
	@echo '  debug                the tests in a debug build ($(BUILD)-debug)'
	@echo '  test-sanitize        the tests under ASan and UBSan with clang ($(BUILD)-sanitize)'
	@echo '  fuzz                 every fuzz target for FUZZ_SECONDS ($(BUILD)-fuzz)'
	@echo '  bench, bench-check   the benchmarks, or only their check against the peers'
	@echo '  install              build, then install under PREFIX (and DESTDIR)'
	@echo '  uninstall            remove what the last install from $(BUILD) put in place'
	@echo '  package              the Debian packages in $(BUILD)-package/package/'
	@echo '  clean                remove every build tree'
	@echo 'Variables: BUILD=$(BUILD) PREFIX=$(PREFIX) JOBS=$(JOBS) WERROR=$(WERROR)'
	@echo '  BUILD_TYPE=RelWithDebInfo, CMAKE_ARGS='"'"'-DOPTION=value...'"'"', DESTDIR=staging folder'

configure:
	$(CMAKE) --preset release -B $(BUILD) -DBLOWPIPE_WERROR=$(WERROR) \
	  $(if $(BUILD_TYPE),-DCMAKE_BUILD_TYPE=$(BUILD_TYPE))

# The programs, the library and the manual pages: no test.
build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Everything, the test binaries included (ctest finds a binary's tests once it is built).
build-tests: configure
	cmake --build $(BUILD) -j $(JOBS) --target blowpipe_tests

demo: build
	BLOWPIPE_KEY_FILE=examples/sample.key $(BUILD)/blowpipe < examples/sample.bin

test: build-tests
	$(CTEST) --test-dir $(BUILD) -j $(JOBS) -LE slow

# Input past 2^31 bytes through the programs and the library's length-safe forms, one test at a
# time: each holds gigabytes.
test-slow: build-tests
	$(CTEST) --test-dir $(BUILD) -L slow

# The suite in a debug build of its own.
debug:
	$(CMAKE) --preset debug -B $(BUILD)-debug -DBLOWPIPE_WERROR=$(WERROR)
	cmake --build $(BUILD)-debug -j $(JOBS) --target blowpipe_tests
	$(CTEST) --test-dir $(BUILD)-debug -j $(JOBS) -LE slow

# The whole suite again, built with AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize:
	$(CMAKE) --preset sanitize -B $(BUILD)-sanitize -DCMAKE_CXX_COMPILER=$(SANITIZE_CXX) \
	  -DBLOWPIPE_WERROR=$(WERROR)
	cmake --build $(BUILD)-sanitize -j $(JOBS) --target blowpipe_tests
	$(SANITIZE_ENV) $(CTEST) --test-dir $(BUILD)-sanitize -j $(JOBS) -LE slow

# Runs every fuzz target for FUZZ_SECONDS. The corpus grows under the build tree, seeded from
# fuzz/seeds/<target> and fuzz/regressions/<target>; a finding is written to artifacts/. A
# target's own libFuzzer flags, such as the longest input, are the lines of
# fuzz/<target>.options that are not comments.
fuzz:
	$(CMAKE) --preset fuzz -B $(BUILD)-fuzz -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) \
	  -DBLOWPIPE_WERROR=$(WERROR)
	cmake --build $(BUILD)-fuzz -j $(JOBS)
	@set -e; for binary in $(BUILD)-fuzz/fuzz/fuzz_*; do \
	  target=$${binary##*/fuzz_}; \
	  options=$$(grep -v '^#' fuzz/$$target.options 2>/dev/null || true); \
	  mkdir -p $(BUILD)-fuzz/corpus/$$target $(BUILD)-fuzz/artifacts; \
	  echo "== $$target: $(FUZZ_SECONDS) s $$options"; \
	  $(SANITIZE_ENV) $$binary -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 $$options \
	    -artifact_prefix=$(BUILD)-fuzz/artifacts/$$target- $(BUILD)-fuzz/corpus/$$target \
	    fuzz/seeds/$$target $$(ls -d fuzz/regressions/$$target 2>/dev/null); \
	done

# Benchmarks build in their own tree (the bench preset), always optimised, and run one after
# another on an otherwise quiet machine: the library operations beside every peer found, then the
# filter end to end. Results, the summary and the plot go to $(BUILD)-bench/results; BENCH_RECORD=1
# also copies the summary and the plot into bench/results/<kind>/ and redraws
# bench/results/throughput.svg.
# BENCH_FILTER narrows the library benchmarks to those whose name matches (e.g. 'DecryptCFB8/');
# BENCH_TMPDIR holds the input files meanwhile.
bench: bench-build
	BENCH_REPETITIONS=$(BENCH_REPETITIONS) BENCH_MIN_TIME=$(BENCH_MIN_TIME) \
	  BENCH_FILTER_RUNS=$(BENCH_FILTER_RUNS) BENCH_FILTER='$(BENCH_FILTER)' \
	  BENCH_TMPDIR=$(BENCH_TMPDIR) BENCH_RECORD=$(BENCH_RECORD) BENCH_RECORD_NAME='$(BENCH_RECORD_NAME)' \
	  bench/run.sh $(BUILD)-bench

bench-build:
	$(CMAKE) --preset bench -B $(BUILD)-bench -DBLOWPIPE_WERROR=$(WERROR)
	cmake --build $(BUILD)-bench -j $(JOBS) --target bench_library bench_filter bench_findkey

# The benchmarks build, and every peer found gives blowpipe's output at every compared length;
# nothing is timed (seconds, for CI).
bench-check: bench-build
	$(BUILD)-bench/bench/bench_library --bench_tmpdir=$(BENCH_TMPDIR) --benchmark_list_tests > /dev/null

# The programs, the library, its headers, CMake package and pkg-config file, and the manual
# pages under PREFIX (bin/, lib/, include/blowpipe/, share/man/).
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# Removes the files that the last `make install` from $(BUILD) listed in its manifest, under
# the same DESTDIR (the manifest holds the paths under PREFIX as they were then), and the
# project's own folders that are left empty.
uninstall:
	@test -f $(BUILD)/install_manifest.txt || \
	  { echo "make uninstall: no $(BUILD)/install_manifest.txt: nothing was installed from $(BUILD)" >&2; exit 1; }
	DESTDIR="$(DESTDIR)" awk '{ print ENVIRON["DESTDIR"] $$0 }' $(BUILD)/install_manifest.txt | \
	  xargs -r -d '\n' rm -f --
	DESTDIR="$(DESTDIR)" awk '{ sub("/[^/]*$$", ""); print ENVIRON["DESTDIR"] $$0 }' \
	  $(BUILD)/install_manifest.txt | grep '/blowpipe$$' | sort -ru | \
	  while read -r folder; do [ ! -d "$$folder" ] || rmdir --ignore-fail-on-non-empty -- "$$folder"; done
	rm -f $(BUILD)/install_manifest.txt

# The Debian packages (blowpipe, libblowpipe-dev, blowpipe-dbgsym) in $(BUILD)-package/package/,
# from a tree of their own: optimised as Release, with debug information for the dbgsym package,
# and every optional dependency required, so that no package quietly lacks one.
package:
	$(CMAKE) --preset package -B $(BUILD)-package -DBLOWPIPE_WERROR=$(WERROR)
	cmake --build $(BUILD)-package -j $(JOBS)
	cpack --config $(BUILD)-package/CPackConfig.cmake -B $(BUILD)-package/package

# Every build tree the rules above make.
clean:
	rm -rf $(BUILD) $(BUILD)-debug $(BUILD)-sanitize $(BUILD)-fuzz $(BUILD)-bench $(BUILD)-package
