# The two commands of the README: `make demo` and `make test`.
JOBS ?= $(shell nproc)
.PHONY: all deps build test demo build-asan test-asan bench clean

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

clean:
	rm -rf build build-asan
