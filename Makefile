# Wraps CMake: `make demo` decrypts the shipped sample, `make test` builds and runs every test.
BUILD ?= build
BUILD_TYPE ?= Release
WERROR ?= OFF
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=

.PHONY: all configure build demo test bench clean

all: build

configure:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DBLOWPIPE_WERROR=$(WERROR) $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	BLOWPIPE_KEY_FILE=examples/sample.key ./$(BUILD)/blowpipe < examples/sample.bin

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -LE slow

# Benchmarks build in their own tree, always optimised.
bench:
	cmake -S . -B $(BUILD)-bench -DCMAKE_BUILD_TYPE=Release -DBLOWPIPE_BENCH=ON -DBLOWPIPE_TESTS=OFF
	cmake --build $(BUILD)-bench -j $(JOBS) --target bench_cipher
	./$(BUILD)-bench/bench/bench_cipher --benchmark_min_time=0.5

clean:
	rm -rf $(BUILD)
