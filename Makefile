# Entry points. Every target first installs the Debian packages it needs
# (scripts/deps.sh does nothing when they are all there).
.PHONY: all tool demo test build-asan build-release bench clean

JOBS ?= $(shell nproc)

all: tool

deps:
	@scripts/deps.sh build

build/release/build.ninja: | deps
	cmake --preset release >/dev/null

tool: deps build/release/build.ninja
	cmake --build --preset release -j $(JOBS)
	@ln -sfn release/bin build/bin
	@ln -sfn release/lib build/lib

build/asan/build.ninja: | deps
	cmake --preset asan >/dev/null

build-asan: deps build/asan/build.ninja
	cmake --build --preset asan -j $(JOBS)

demo: tool
	build/bin/ratelimit-sim scenarios/demo.rls

test: build-asan
	ctest --preset asan

# Benchmarks against DPDK's meters, callgrind counts, simulator speed and
# accuracy; writes bench/RESULTS.md.
bench:
	@scripts/deps.sh build bench
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)
	bench/run.sh build/release bench/RESULTS.md

clean:
	rm -rf build
