# The two commands of the README: `make demo` and `make check`.
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps build check check-asan check-tsan test demo format clean

all: build

deps:
	./scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# The include structure first (layers point down, no desktop headers above platform/), then
# every test under a private X server with a window manager and a D-Bus session, then the
# unit and integration layers again under AddressSanitizer and UBSan. A GUI or end-to-end
# test that fails is run once more before it fails the check: those drive real windows and
# a real browser engine on a shared machine, and one intermittent miss must not hide the
# rest. A failure on the second run is a failure; both runs are printed.
check: build
	./scripts/check-layers.sh
	./scripts/with-display.sh ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) \
	  -L 'unit|integration'
	./scripts/with-display.sh ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) \
	  -L 'gui|e2e' --repeat until-pass:2
	$(MAKE) check-asan

check-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DLUMAT_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 ./scripts/with-display.sh \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) -L 'unit|integration'
	$(MAKE) check-tsan

# The login state is written by two refresh threads at once: that race runs under
# ThreadSanitizer too.
check-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DLUMAT_TSAN=ON
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target account_integration_tests
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --test-dir $(TSAN_BUILD) --output-on-failure -R 'LoginStateTest\.Racing'

demo: build
	./scripts/demo.sh $(BUILD)

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD)
