# Entry points. Every target first installs the Debian packages it needs
# (scripts/deps.sh does nothing when they are all there).
.PHONY: all deps tool demo test deps-test deps-kernel build-asan build-tsan build-fuzz deps-fuzz stress fuzz bench clean kernel-test kernel-emulator kernel-debug-test kernel-realbench realbench verify format tidy install

# Build steps and tests at once: the processors this process may use.
JOBS ?= $(shell nproc)
# Every test timeout times this (1 to 100), for a slow or busy machine.
TIME_SCALE ?= 1
# make stress / make fuzz: how long to run (seconds; fuzz: per target)
STRESS_SECONDS ?= 600
FUZZ_SECONDS ?= 60
# how long the randomized stress test runs within make test
TEST_STRESS_SECONDS ?= 40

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

# The demo needs only the tool and the module it loads, not the tests and
# benchmarks of the whole tree.
demo: deps build/release/build.ninja
	cmake --build --preset release -j $(JOBS) --target ratelimit-sim soft_ratelimit
	@ln -sfn release/bin build/bin
	@ln -sfn release/lib build/lib
	build/bin/ratelimit-sim --quiet scenarios/demo.rls
	@echo "demo: the plots are build/demo.svg, build/demo-delay.svg and build/demo-backlog.svg"

build/tsan/build.ninja: | deps
	cmake --preset tsan >/dev/null

# Under ThreadSanitizer only the concurrency tests are built and run.
build-tsan: deps build/tsan/build.ninja
	cmake --build --preset tsan -j $(JOBS) --target stress_tests

deps-fuzz:
	@scripts/deps.sh build fuzz

build/fuzz/build.ninja: | deps-fuzz
	cmake --preset fuzz >/dev/null

build-fuzz: deps-fuzz build/fuzz/build.ninja
	cmake --build --preset fuzz -j $(JOBS) --target velmar_fuzz

# The tools the real-traffic test drives (iperf3, ping, ip, ethtool, jq)
# and clang-tidy: installed like the build's packages, so the tests run
# wherever root and network namespaces allow them.
deps-test:
	@scripts/deps.sh net lint

# The test kernels' packages (x86-64 and MIPS32): where they cannot be had,
# the kernel tests report themselves skipped, with the reason.
deps-kernel:
	@scripts/deps.sh kernel mips || echo "deps: the test kernels' packages are not to be had here; their tests will be skipped" >&2

# Every stage runs, whatever an earlier one gave; the end is one summary of
# them all (scripts/test.sh), and the status is non-zero if any failed.
test:
	@JOBS=$(JOBS) TIME_SCALE=$(TIME_SCALE) TEST_STRESS_SECONDS=$(TEST_STRESS_SECONDS) MAKE="$(MAKE)" scripts/test.sh

stress: build-tsan
	STRESS_SECONDS=$(STRESS_SECONDS) VELMAR_TIME_SCALE=$(TIME_SCALE) ctest --preset tsan -L stress -j $(JOBS) --timeout $$(( $(STRESS_SECONDS) + 900 ))

# Each fuzz target in turn; new inputs go to build/fuzz/fuzz/found/<target>.
fuzz: build-fuzz
	@for t in build/fuzz/bin/fuzz_*; do n=$$(basename $$t); d=build/fuzz/fuzz/found/$$n; mkdir -p $$d; \
	  echo "fuzz: $$n for $(FUZZ_SECONDS) s"; \
	  $$t -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 $$d fuzz/corpus/$$n || exit 1; done

# The lock protocol model-checked with spin, with the deeper bounds too
# (verify/); make test runs the standard bounds as a CTest test.
verify: deps
	verify/run.sh --deep build/verify

# Benchmarks against DPDK's meters, callgrind counts, simulator speed and
# accuracy; writes bench/RESULTS.md.
bench:
	@scripts/deps.sh build bench
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)
	bench/run.sh build/release bench/RESULTS.md

# The module built for Debian's kernels and run under QEMU (kmod/): x86-64
# and MIPS32 (Malta, two CPUs) at once, or one of them with
# make kernel-test ARCH=x86_64|mips (ARCH from the command line only).
KERNEL_ARCH = $(if $(filter command line,$(origin ARCH)),--arch $(ARCH))
KERNEL_DEPS = $(if $(filter command line,$(origin ARCH)),$(if $(filter mips,$(ARCH)),mips,kernel),kernel mips)
kernel-test:
	@scripts/deps.sh $(KERNEL_DEPS)
	@kmod/test/kernel-test.sh $(KERNEL_ARCH)

# The MIPS guest's emulator: Debian's QEMU rebuilt from its source with
# kmod/test/qemu-mips/mt.patch (the MT core's dvpe/evpe made sound), cached
# under ~/.cache/velmar; make test builds it before the tests.
kernel-emulator:
	@scripts/deps.sh mips
	@kmod/test/qemu-mips.sh >/dev/null

# The module under the kernel's own checkers (lockdep, KASAN, KCSAN,
# kmemleak, the debug objects): two x86-64 kernels built from Debian's 6.1
# source, cached under build/debug-kernel by their configuration, and every
# transcript run in each under QEMU. make test runs them once built.
kernel-debug-test:
	@scripts/deps.sh debugkernel kernel
	@kmod/test/debug-kernel.sh

# Real traffic through the module in the test kernels, beside tbf: both
# guests (or ARCH=x86_64|mips), every rate they carry, REPS runs of each
# case (default 3); writes kmod/RESULTS.md. Far too long
# for make test: an hour or more of emulation.
kernel-realbench:
	@scripts/deps.sh $(KERNEL_DEPS)
	@kmod/test/realbench.sh $(KERNEL_ARCH)

# Real traffic (root only): iperf3 and ping through the module's TAP bridge
# beside the kernel's tbf, in network namespaces it makes and removes;
# writes build/realbench/RESULTS.md.
realbench: tool
	@scripts/deps.sh net
	scripts/realnet/bench.sh build/release/bin/ratelimit-sim build/realbench/RESULTS.md

# Formats the tracked C and C++ in place with .clang-format (the kernel's
# style); scripts/format-check.sh alone lists what is not formatted.
format:
	@scripts/deps.sh lint
	scripts/format-check.sh --fix

# clang-tidy over host/, sim/ and tools/ (.clang-tidy); make test runs it too.
tidy: build-asan
	@scripts/deps.sh lint
	scripts/tidy.sh build/asan

# The tool, the module it loads, its manual page and bash completion under
# PREFIX (DESTDIR for staging): make install PREFIX=$HOME/.local
PREFIX ?= /usr/local
install: tool
	DESTDIR=$(DESTDIR) cmake --install build/release --prefix $(PREFIX)

clean:
	rm -rf build
