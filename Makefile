# Every target first installs what is missing (scripts/bootstrap.sh).
BUILD      ?= build
JOBS       ?= $(shell nproc)

.PHONY: bootstrap configure build test windows demo bench fuzz package clean

bootstrap:
	@bash scripts/bootstrap.sh

# The i386 configuration (CMakePresets.json) in $(BUILD).
configure: bootstrap
	@cmake --preset i386 -B $(BUILD) > $(BUILD).configure.log || (cat $(BUILD).configure.log; false)

build: configure
	@cmake --build $(BUILD) -j $(JOBS) -- --no-print-directory

# The unit, host-view and end-to-end tests, the package and the example host
# built against it, the Windows build and its tests under Wine, then the
# sanitizer builds and a short run of every fuzzer.
test: build
	@BUILD=$(BUILD) JOBS=$(JOBS) bash scripts/test.sh

# Corvalin.dll for 32-bit Windows, cross-built with MinGW, its tests under
# Wine, and dist/corvalin-<version>-win32.zip (docs/windows.md). The Linux
# simulator is built first: the Windows host example polls it.
windows: configure
	@cmake --build $(BUILD) -j $(JOBS) --target corvalin-sim -- --no-print-directory
	@BUILD=$(BUILD) JOBS=$(JOBS) bash scripts/windows.sh

# Only what the demo runs: the poll host, the library and the simulator.
demo: configure
	@cmake --build $(BUILD) -j $(JOBS) --target corvalin-poll Corvalin corvalin-sim -- --no-print-directory
	@bash scripts/demo.sh

bench: build
	@bash scripts/bench.sh

fuzz: bootstrap
	@bash scripts/fuzz.sh full

# The Debian package, in $(BUILD).
package: build
	@cd $(BUILD) && cpack -G DEB

clean:
	rm -rf build build-* build.configure.log build-*.configure.log build-*.build.log dist
