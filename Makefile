# make run   installs what is missing, builds and starts the monitor with its default data folder
# make test  the same set-up, then every test in one ctest run
# make bench builds and runs the benchmarks; each prints its ratio against a reference
# make fuzz  runs every fuzz target for FUZZ_SECONDS (default 300) in $(BUILD)-asan
BUILD ?= build
JOBS ?= 2
# Clones of the repo share one compiler cache.
export CCACHE_BASEDIR := $(CURDIR)

.PHONY: deps build run test bench fuzz clean

deps:
	@bash scripts/deps.sh

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/zozuv $(ARGS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	@cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	@for b in $(BUILD)/*_bench; do echo "== $$b"; $$b || exit 1; done

fuzz: deps
	@bash scripts/fuzz.sh run $(BUILD)-asan $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-tsan
