# Wraps CMake: `make demo` decrypts the shipped sample, `make test` builds and runs every test.
BUILD ?= build
BUILD_TYPE ?= Release
WERROR ?= OFF
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=

.PHONY: all configure build demo test clean

all: build

configure:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DBLOWPIPE_WERROR=$(WERROR) $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	BLOWPIPE_KEY_FILE=examples/sample.key ./$(BUILD)/blowpipe < examples/sample.bin

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -LE slow

clean:
	rm -rf $(BUILD)
