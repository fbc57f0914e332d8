# `make run` and `make test` do all set-up on a fresh Debian 12 machine; ./run and ./test do
# the same where make is not installed yet.
BUILD ?= build
JOBS ?= $(shell nproc)
ARGS ?=
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
export JOBS CMAKE_FLAGS

.PHONY: all deps build program run demo test test-unit bench install tsan asan clean

all: build

deps:
	@scripts/install-deps

# Everything: the program, the demo services, the tests and the benchmarks.
build: deps
	scripts/build $(BUILD)

program: deps
	scripts/build $(BUILD) tablora_predictor

run: program
	$(BUILD)/tablora_predictor $(ARGS)

# The window against the demo services (a generated day, no account needed).
demo: deps
	scripts/build $(BUILD) tablora_predictor tablora_demo
	$(BUILD)/tablora_demo -- $(ARGS)

# Every test; GUI tests under a private Xvfb that the script starts.
test: build
	scripts/run-tests $(BUILD)

test-unit: build
	cd $(BUILD) && ctest -L unit --output-on-failure -j $(JOBS)

# Long (minutes): every benchmark in turn. One alone: build/bench/bench_<name>.
bench: build
	@for b in $(BUILD)/bench/bench_*; do echo "== $$b"; $$b; done

# Puts tablora_predictor into $(PREFIX)/bin (on PATH), its desktop entry and icon under
# $(PREFIX)/share. Built for release (no debug information) in its own folder.
RELEASE_BUILD ?= build-release
install: deps
	BUILD_TYPE=Release scripts/build $(RELEASE_BUILD) tablora_predictor
	cmake --install $(RELEASE_BUILD) --prefix $(PREFIX) --component program --strip

# Sanitizer builds in their own folders, then every test under them (the suppression files
# in tests/sanitizer/ hold third-party frames only).
tsan: deps
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTABLORA_SANITIZE=thread
	cmake --build build-tsan -j $(JOBS)
	scripts/run-tests build-tsan

asan: deps
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTABLORA_SANITIZE=address
	cmake --build build-asan -j $(JOBS)
	scripts/run-tests build-asan

clean:
	rm -rf $(BUILD)
