# The two commands of the README: `make demo` and `make test`.
JOBS ?= $(shell nproc)
.PHONY: all deps build test demo build-asan test-asan bench fuzz build-tsan test-tsan clean

all: build

deps:
	@scripts/ensure-deps.sh

build: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

test: build
	ctest --preset default -j $(JOBS)

demo: build
	scripts/demo.sh build

build-asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)

# The suites that host no JVM, and the runtime's JUnit suites, under AddressSanitizer and
# UndefinedBehaviorSanitizer.
test-asan: build-asan
	ctest --preset asan -j $(JOBS)

bench: build
	scripts/bench.sh build

# The concurrency tests (registry threads and processes, activation with unloading, apartments,
# APCs, the global interface table) under ThreadSanitizer.
build-tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)

test-tsan: build-tsan
	ctest --preset tsan -j $(JOBS)

# The libFuzzer targets of fuzz/ (clang), each run for FUZZ_SECONDS; the corpus replay itself
# is part of `make test` and `make test-asan`.
FUZZ_SECONDS ?= 60
fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	scripts/fuzz.sh $(FUZZ_SECONDS)

clean:
	rm -rf build build-asan build-fuzz build-tsan
