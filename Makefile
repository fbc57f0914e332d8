# Two commands do all set-up on a fresh Debian 12 machine: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
ARGS ?=
CMAKE_FLAGS ?=

.PHONY: all deps configure build run test test-unit bench tsan clean

all: build

deps:
	@scripts/install-deps

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

configure: deps $(BUILD)/CMakeCache.txt

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/tablora_predictor $(ARGS)

# Every test; GUI tests under an Xvfb that the script starts when there is no display.
test: build
	scripts/run-tests $(BUILD)

test-unit: build
	cd $(BUILD) && ctest -L unit --output-on-failure -j $(JOBS)

bench: build
	@for b in $(BUILD)/bench/bench_*; do echo "== $$b"; $$b; done

# A ThreadSanitizer build in its own folder.
tsan: deps
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTABLORA_SANITIZE=thread
	cmake --build build-tsan -j $(JOBS)

clean:
	rm -rf $(BUILD)
