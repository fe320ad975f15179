# make test   installs missing packages, builds, runs the tests, then runs
#             them again built with AddressSanitizer and UBSan, runs the fuzz
#             targets (replay and FUZZ_SECONDS of fuzzing each) and the
#             thread tests built with ThreadSanitizer
# make demo   runs the file search on the sample corpus
# make bench  runs the benchmarks and the side-by-side comparisons
# make package builds the Debian package (build-package/vynsearch_*.deb)

JOBS    ?= $(shell nproc)
BUILD   ?= build
ASAN    ?= build-asan
FUZZ    ?= build-fuzz
TSAN    ?= build-tsan
PACKAGE_BUILD ?= build-package
FUZZ_SECONDS ?= 30
CMAKE   ?= cmake
CTEST   ?= ctest
GEN_OPTS = -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps build test test-plain test-asan test-fuzz test-tsan demo bench package clean

all: build

deps:
	@scripts/deps.sh

$(BUILD)/CMakeCache.txt:
	$(CMAKE) -S . -B $(BUILD) $(GEN_OPTS)

build: deps $(BUILD)/CMakeCache.txt
	$(CMAKE) --build $(BUILD) -j $(JOBS)

test: deps test-plain test-asan test-fuzz test-tsan

test-plain: build
	QT_QPA_PLATFORM=offscreen $(CTEST) --test-dir $(BUILD) --output-on-failure -j $(JOBS) </dev/null

test-asan: deps
	$(CMAKE) -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DVYN_SANITIZE=address,undefined
	$(CMAKE) --build $(ASAN) -j $(JOBS)
	QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  $(CTEST) --test-dir $(ASAN) --output-on-failure -j $(JOBS) </dev/null

test-fuzz: deps
	$(CMAKE) -S . -B $(FUZZ) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
	  -DVYN_BUILD_FUZZ=ON -DVYN_BUILD_TESTS=OFF -DVYN_BUILD_CLI=OFF -DVYN_BUILDER=OFF
	$(CMAKE) --build $(FUZZ) -j $(JOBS)
	scripts/fuzz.sh $(FUZZ) $(FUZZ_SECONDS)

# Only the tests labelled "thread" are built and run here.
test-tsan: deps
	$(CMAKE) -S . -B $(TSAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVYN_SANITIZE=thread \
	  -DVYN_BUILDER=OFF -DVYN_BUILD_CLI=OFF
	$(CMAKE) --build $(TSAN) -j $(JOBS) --target thread_tests
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  $(CTEST) --test-dir $(TSAN) -L thread --output-on-failure -j $(JOBS) </dev/null

DEMO_TEMPLATE = report* AND (memo OR letter) AND NOT old
demo: build
	@echo "\$$ vynsearch find samples -g '*.txt' -t '$(DEMO_TEMPLATE)'"
	@$(BUILD)/cli/vynsearch find samples -g '*.txt' -t '$(DEMO_TEMPLATE)'
	@echo "\$$ vynsearch grep -n -z --documents '$(DEMO_TEMPLATE)' samples/documents"
	@$(BUILD)/cli/vynsearch grep -n -z --documents '$(DEMO_TEMPLATE)' samples/documents

bench: deps
	@scripts/deps.sh --bench
	$(CMAKE) -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVYN_BUILD_BENCH=ON -DVYN_BUILD_TESTS=OFF
	$(CMAKE) --build build-bench -j $(JOBS)
	@for b in build-bench/bench/bench_*; do [ -x "$$b" ] && "$$b" || exit 1; done
	bench/compare_find.sh build-bench/cli/vynsearch
	bench/match_memory.sh build-bench/cli/vynsearch
	bench/compare_index.sh build-bench/cli/vynsearch
	bench/compare_server.sh build-bench/cli/vynsearch

# A release build of its own, without the tests; CPack installs it under /usr.
package: deps
	$(CMAKE) -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=Release -DVYN_BUILD_TESTS=OFF -DVYN_BUILDER=ON
	$(CMAKE) --build $(PACKAGE_BUILD) -j $(JOBS)
	cd $(PACKAGE_BUILD) && cpack -G DEB
	@ls $(PACKAGE_BUILD)/*.deb

clean:
	rm -rf $(BUILD) $(ASAN) $(FUZZ) $(TSAN) $(PACKAGE_BUILD) build-bench
