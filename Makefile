# The two commands a new machine needs are `make run` and `make test`; both install
# what is missing first.
BUILD_DIR  ?= build
FUZZ_DIR   ?= build-fuzz
JOBS       ?= $(shell nproc)
FUZZ_SECONDS ?= 20

.PHONY: setup configure build run test test-cpp test-fuzz bench fuzz clean

setup:
	@scripts/setup.sh

configure: setup
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@$(BUILD_DIR)/kithward $(ARGS)

test: build
	@scripts/test.sh

bench: build
	@scripts/bench.sh

# Longer fuzzing than the smoke that `make test` runs.
fuzz: setup
	@FUZZ_SECONDS=$(or $(SECONDS),600) scripts/fuzz.sh

clean:
	rm -rf $(BUILD_DIR) $(FUZZ_DIR)
