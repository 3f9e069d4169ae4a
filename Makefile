# Every target first installs what is missing (scripts/bootstrap.sh).
BUILD      ?= build
JOBS       ?= $(shell nproc)
I386       := -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/i386.cmake

.PHONY: bootstrap build test demo bench fuzz clean

bootstrap:
	@bash scripts/bootstrap.sh

build: bootstrap
	@cmake -S . -B $(BUILD) $(I386) > $(BUILD).configure.log || (cat $(BUILD).configure.log; false)
	@cmake --build $(BUILD) -j $(JOBS) -- --no-print-directory

# The unit, host-view and end-to-end tests, then the sanitizer builds and a
# short run of every fuzzer.
test: build
	@BUILD=$(BUILD) JOBS=$(JOBS) bash scripts/test.sh

demo: build
	@bash scripts/demo.sh

bench: build
	@bash scripts/bench.sh

fuzz: bootstrap
	@bash scripts/fuzz.sh full

clean:
	rm -rf build build-* build.configure.log build-*.configure.log
