# SPDX-License-Identifier: GPL-3.0-or-later
# Front for the two everyday commands: `make run` and `make test`.
BUILD      ?= build
BUILD_ASAN ?= build-asan
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=
# Our own builds treat warnings as errors; a packager's build does not.
WERROR     ?= -DVT640_WERROR=ON

.PHONY: deps build build-release run run-hw screenshot report-example test test-sanitize test-tsan bench fuzz package clean format format-check

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) -G Ninja $(WERROR) $(CMAKE_ARGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# The tool against a virtual module on COM1 (without a display: a screenshot of auto-read).
run: build
	@scripts/run-tool $(BUILD)

# The tool alone, on the machine's real serial ports.
run-hw: build
	@scripts/run-tool $(BUILD) --hw

# The real window under a virtual display, as build/vt640-tool.png.
screenshot: build
	@scripts/screenshot $(BUILD)

# A calibration and a verification of a virtual module, as build/vt640-report-example.pdf (and
# its record, and the calibration's, beside it).
report-example: build
	@scripts/report-example $(BUILD)

test: build format-check
	@scripts/run-tests $(BUILD)

# The tree is kept in its .clang-format; the check fails on any difference.
SOURCES = $(shell git ls-files '*.cpp' '*.h' 2>/dev/null)
format-check: deps
	@clang-format --dry-run --Werror $(SOURCES)

format: deps
	@clang-format -i $(SOURCES)

# A Release build (-O3) compiles warning-free too; CI builds it once besides the default.
build-release: deps
	@cmake -S . -B $(BUILD)-release -G Ninja -DCMAKE_BUILD_TYPE=Release $(WERROR) -DVT640_BUILD_BENCH=OFF $(CMAKE_ARGS) >/dev/null
	@cmake --build $(BUILD)-release -j $(JOBS)

# The same tests with AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: deps
	@cmake -S . -B $(BUILD_ASAN) -G Ninja -DVT640_SANITIZE=address,undefined -DVT640_BUILD_BENCH=OFF $(WERROR) $(CMAKE_ARGS) >/dev/null
	@cmake --build $(BUILD_ASAN) -j $(JOBS)
	@scripts/run-tests $(BUILD_ASAN)

# The serial tests with ThreadSanitizer (the readers and the UI thread hand requests over there).
test-tsan: deps
	@cmake -S . -B $(BUILD)-tsan -G Ninja -DVT640_SANITIZE=thread -DVT640_BUILD_BENCH=OFF $(WERROR) $(CMAKE_ARGS) >/dev/null
	@cmake --build $(BUILD)-tsan -j $(JOBS) --target test_serial
	@scripts/run-tests $(BUILD)-tsan -L serial

bench: build
	@scripts/run-bench $(BUILD)

# The Debian package (debhelper, from a clean copy of the tree), in $(BUILD):
# apt install ./$(BUILD)/vt640-tool_*.deb
package: deps
	@scripts/build-package $(BUILD) $(JOBS)

fuzz:
	@scripts/install-deps clang libclang-rt-14-dev
	@cmake -S fuzz -B $(BUILD)-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	@cmake --build $(BUILD)-fuzz -j $(JOBS)
	@scripts/run-fuzz $(BUILD)-fuzz

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD)-fuzz $(BUILD)-tsan $(BUILD)-release
