# make run      installs what building and running need, builds and starts the monitor with
#               its default data folder
# make test     also installs what the tests need, then every test in one ctest run, and
#               prints how long each phase took
# make bench    the same set-up, then the benchmarks; each prints its ratio against a reference
# make package  builds the Debian package $(BUILD)/zozuv_<version>_amd64.deb
# make install  installs the program, its systemd unit, menu entry and icon under $(PREFIX)
# make fuzz     runs every fuzz target for FUZZ_SECONDS (default 300) in $(BUILD)-asan
BUILD ?= build
JOBS ?= 2
PREFIX ?= /usr
# Clones of the repo share one compiler cache: paths below the clone are hashed as relative
# ones, and the build folder, which debug information names, is left out of the hash.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
CONFIGURE = cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: deps test-deps build run test bench fuzz package install clean

deps:
	@bash scripts/deps.sh run

test-deps:
	@bash scripts/deps.sh test

# The program alone: tests are built only by `make test` and `make bench`.
build: deps
	@$(CONFIGURE) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target zozuv

run: build
	./$(BUILD)/zozuv $(ARGS)

test:
	@bash scripts/test.sh $(BUILD) $(JOBS)

bench: test-deps
	@$(CONFIGURE) -DZOZUV_TESTS=ON >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)
	@cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	@for b in $(BUILD)/*_bench; do echo "== $$b"; $$b || exit 1; done

fuzz: test-deps
	@bash scripts/fuzz.sh run $(BUILD)-asan $(FUZZ_SECONDS)

package:
	@bash scripts/deps.sh package
	@$(CONFIGURE) -DZOZUV_TESTS=OFF >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target package

install: deps
	@$(CONFIGURE) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target zozuv packaging_files
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-tsan
