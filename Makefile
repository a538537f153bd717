# The two commands of the README: `make demo` and `make check`.
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps build package check check-asan check-tsan fuzz test demo format clean

all: build

deps:
	./scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# The client's Debian package and the same package with a raised version (its update), in
# $(BUILD)/packages; see packaging/README.md.
package: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	./packaging/build-packages.sh $(BUILD)

# The include structure first (layers point down, no desktop headers above platform/), then
# every test under a private X server with a window manager and a D-Bus session, then the
# unit and integration layers again under AddressSanitizer and UBSan. A GUI or end-to-end
# test that fails is run once more before it fails the check: those drive real windows and
# a real browser engine on a shared machine, and one intermittent miss must not hide the
# rest. A failure on the second run is a failure; both runs are printed. The packages are
# built before the tests, as the install test (run as root only) installs them.
check: build
	./scripts/check-layers.sh
	./packaging/build-packages.sh $(BUILD)
	./scripts/with-display.sh ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) \
	  -L 'unit|integration'
	./scripts/with-display.sh ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) \
	  -L 'gui|e2e' --repeat until-pass:2
	$(MAKE) check-asan

check-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DLUMAT_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp ./scripts/with-display.sh \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) -L 'unit|integration'
	$(MAKE) check-tsan

# The login state is written by two refresh threads at once: that race runs under
# ThreadSanitizer too.
check-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DLUMAT_TSAN=ON
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target account_integration_tests
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --test-dir $(TSAN_BUILD) --output-on-failure -R 'LoginStateTest\.Racing'

# The libFuzzer harnesses of fuzz/, in a clang build of their own with ASan and UBSan: each
# runs FUZZ_SECONDS seconds over its seeds and the inputs earlier runs kept, and a crash or a
# broken check fails the target. Not part of `make check`. Warnings of the tree are errors
# in the gcc builds; clang's own extra warnings do not stop this one.
fuzz:
	./scripts/install-deps.sh --fuzz
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DLUMAT_FUZZ=ON -DLUMAT_TESTS=OFF -DLUMAT_WERROR=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	./fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

demo: build
	./scripts/demo.sh $(BUILD)

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
