# Wraps the CMake build. `make run` and `make test` install what is missing,
# build (Release) and run.
BUILD_DIR ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 60
# The command-line fuzzer's own time, after the core's.
FUZZ_CLI_SECONDS ?= $(FUZZ_SECONDS)
SOURCES = $(wildcard src/*.cpp src/*/*.cpp src/*/*.hpp src/*/*/*.hpp tests/*/*.cpp tests/*/*.hpp fuzz/*.cpp)

.PHONY: all deps deps-dev configure build run test install clean \
        test-sanitize fuzz lint format format-check bench deb

all: build

deps:
	@scripts/install-deps

deps-dev:
	@scripts/install-deps dev

configure: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@$(BUILD_DIR)/renumber-footnotes examples/essay.txt

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

install: build
	cmake --install $(BUILD_DIR) $(if $(PREFIX),--prefix $(PREFIX))

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer,
# built with clang and warnings as errors.
test-sanitize: deps-dev
	cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	    -DRENUMBER_SANITIZE=ON -DRENUMBER_WERROR=ON
	cmake --build build-sanitize -j $(JOBS)
	ctest --test-dir build-sanitize --output-on-failure -j $(JOBS)

# libFuzzer: the core's target for FUZZ_SECONDS, then the command line's for
# FUZZ_CLI_SECONDS, then the language server's message reader for
# FUZZ_SECONDS; a finding is written to fuzz/findings/ and fails the target.
# New inputs go to build-fuzz/corpus*, the seeds stay.
fuzz: deps-dev
	cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	    -DRENUMBER_FUZZ=ON -DBUILD_TESTING=OFF -DRENUMBER_WERROR=ON
	cmake --build build-fuzz -j $(JOBS) --target renumber_fuzz renumber_cli_fuzz lsp_reader_fuzz
	mkdir -p build-fuzz/corpus build-fuzz/corpus-cli build-fuzz/lsp-corpus fuzz/findings
	build-fuzz/renumber_fuzz -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 -dict=fuzz/renumber.dict \
	    -artifact_prefix=fuzz/findings/ build-fuzz/corpus fuzz/corpus
	build-fuzz/renumber_cli_fuzz -max_total_time=$(FUZZ_CLI_SECONDS) -print_final_stats=1 -dict=fuzz/renumber.dict \
	    -artifact_prefix=fuzz/findings/ build-fuzz/corpus-cli fuzz/corpus-cli fuzz/corpus
	build-fuzz/lsp_reader_fuzz -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -artifact_prefix=fuzz/findings/ build-fuzz/lsp-corpus fuzz/lsp-corpus

lint: deps-dev
	cmake -S . -B build-lint -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
	run-clang-tidy -quiet -p build-lint -j $(JOBS) '/(src|tests)/.*\.cpp$$' 2>/dev/null

format: deps-dev
	clang-format -i $(SOURCES)

format-check: deps-dev
	clang-format --dry-run --Werror $(SOURCES)

bench:
	@scripts/install-deps bench
	bench/run

# The Debian package, linked against the shared Boost.Regex as a distribution
# would, and a check of what is inside.
deb:
	@scripts/install-deps deb
	cmake -S . -B build-deb -DCMAKE_BUILD_TYPE=Release -DRENUMBER_STATIC_BOOST=OFF -DBUILD_TESTING=OFF
	cmake --build build-deb -j $(JOBS)
	rm -f build-deb/*.deb
	cd build-deb && cpack -G DEB
	scripts/check-deb build-deb/renumber-footnotes_*.deb

clean:
	rm -rf $(BUILD_DIR) build-sanitize build-fuzz build-lint build-bench build-deb
