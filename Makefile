# Entry points. Every target first installs the Debian packages it needs
# (scripts/deps.sh does nothing when they are all there).
.PHONY: all tool demo test build-asan build-release clean kernel-test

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

# The module built for Debian's kernel and run under QEMU (kmod/).
kernel-test:
	@kmod/test/kernel-test.sh

clean:
	rm -rf build
