# Every target first installs what is missing (scripts/bootstrap.sh).
BUILD      ?= build
JOBS       ?= $(shell nproc)
I386       := -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/i386.cmake

.PHONY: bootstrap build test demo bench fuzz clean

bootstrap:
	@bash scripts/bootstrap.sh

build: bootstrap
	cmake -S . -B $(BUILD) $(I386) > $(BUILD).configure.log || (cat $(BUILD).configure.log; false)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf build build-* build.configure.log build-*.configure.log
