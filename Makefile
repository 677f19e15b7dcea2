# The newcomer's front door: `make run` and `make test` install what is
# missing, build, and start the program or run every test.
BUILD      ?= build
BUILD_SAN  ?= build-san
BUILD_FUZZ ?= build-libfuzzer
FUZZ_SECONDS ?= 60
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all deps build build-san run test test-plain test-san bench fuzz clean

all: build

deps:
	@bash tools/install-deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)

$(BUILD_SAN)/build.ninja:
	cmake -S . -B $(BUILD_SAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUARVEL_SANITIZE=ON -DQUARVEL_BENCH=OFF $(CMAKE_ARGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

build-san: deps $(BUILD_SAN)/build.ninja
	cmake --build $(BUILD_SAN) -j $(JOBS)

run: build
	@bash tools/run.sh $(BUILD)/quarvel

test-plain: build
	bash tools/run-tests.sh $(BUILD)

test-san: build-san
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  bash tools/run-tests.sh $(BUILD_SAN)

test: test-plain test-san

bench: build
	@bash tools/run-bench.sh $(BUILD)

# Every fuzz target for FUZZ_SECONDS each (CI replays the corpora instead).
fuzz: deps
	@bash fuzz/run.sh $(BUILD_FUZZ) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(BUILD_SAN)
