# make demo | make test [SAN=1] | make whole [SAN=1] (after make test) | make test-plain | make bench | make format | make docs (the README's pictures, after make demo)
# make examples: every example of the README and of docs/ run after a fresh demo
# make fuzz [FUZZ_SECONDS=s]: every fuzz driver under libFuzzer (clang, build-fuzz/), s seconds each
SAN ?= 0
JOBS ?= $(shell nproc)
# Tests run two to a core: many wait on a child program, a sync or a server.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))
GEN := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

ifeq ($(SAN),1)
BUILD ?= build-san
CMAKE_FLAGS += -DOX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
export LSAN_OPTIONS := suppressions=$(CURDIR)/cmake/lsan.supp
# This compiler's leak checker crashes reading dynamic thread-local blocks at
# exit; thread-locals are destroyed before the check, so none are roots then.
# Ten frames of an allocation's stack name its place and halve what every
# allocation costs against the default thirty. A quarantine of 64 MB, not
# 256, still holds everything most runs free; the runs that write 100,000
# rows then reuse freed memory sooner instead of touching a fresh page for
# each block, which is most of their time on a busy machine.
export ASAN_OPTIONS := intercept_tls_get_addr=0:malloc_context_size=10:quarantine_size_mb=64
else
BUILD ?= build
endif

.PHONY: all deps configure build programs test whole test-plain demo docs examples bench fuzz format clean

all: build

deps:
	@bash scripts/install-deps

configure: deps
	@if [ ! -f $(BUILD)/CMakeCache.txt ]; then cmake -S . -B $(BUILD) $(GEN) $(CMAKE_FLAGS); fi

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The servers and hosts without the tests: all that the demo and the examples run.
programs: configure
	cmake --build $(BUILD) -j $(JOBS) --target ox_programs

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(TEST_JOBS) --timeout 600

# After make test: each test program once more as one whole process.
whole:
	python3 scripts/run-whole-binaries $(BUILD) -j $(TEST_JOBS)

# Only the cases labelled "plain", whose checks hold only without the sanitizers.
test-plain: programs
	cmake --build $(BUILD) -j $(JOBS) --target ox_plain_tests
	ctest --test-dir $(BUILD) -L plain --output-on-failure -j $(TEST_JOBS) --timeout 600

demo: programs
	@bash scripts/demo $(BUILD)

docs: demo
	@bash scripts/docs-pictures $(BUILD)

examples: programs
	@bash scripts/check-examples $(BUILD)

bench: deps
	@if [ ! -f build-release/CMakeCache.txt ]; then \
	  cmake -S . -B build-release $(GEN) -DCMAKE_BUILD_TYPE=Release -DOX_BUILD_BENCH=ON -DOX_BUILD_TESTS=OFF; fi
	cmake --build build-release -j $(JOBS)
	@bash scripts/bench build-release

FUZZ_SECONDS ?= 10
fuzz:
	@bash scripts/install-deps fuzz
	@bash scripts/fuzz build-fuzz $(FUZZ_SECONDS) $(JOBS)

format:
	@git ls-files '*.h' '*.cpp' | xargs clang-format-14 -i

clean:
	rm -rf build build-san build-release build-fuzz
