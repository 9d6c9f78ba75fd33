# The two commands of the README: `make demo` and `make test`.
JOBS ?= $(shell nproc)
WX_WARNINGS_AS_ERRORS ?= OFF
PREFIX ?= /usr/local
.PHONY: all deps build test demo build-asan test-asan bench install clean

all: build

deps:
	@scripts/ensure-deps.sh

build: deps
	cmake --preset default -DWX_WARNINGS_AS_ERRORS=$(WX_WARNINGS_AS_ERRORS)
	cmake --build --preset default -j $(JOBS)

test: build
	ctest --preset default -j $(JOBS)

demo: build
	scripts/demo.sh build

build-asan: deps
	cmake --preset asan -DWX_WARNINGS_AS_ERRORS=$(WX_WARNINGS_AS_ERRORS)
	cmake --build --preset asan -j $(JOBS)

# The suites that host no JVM, under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: build-asan
	ctest --preset asan -j $(JOBS)

bench: build
	scripts/bench.sh build

# The product in PREFIX (bin/, lib/, share/, include/wendax/, lib/cmake/Wendax/, lib/pkgconfig/).
install: build
	cmake --install build --prefix $(PREFIX)

clean:
	rm -rf build build-asan
