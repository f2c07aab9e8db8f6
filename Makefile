# Thin driver: install what is missing, configure, build with all cores, test or demo.
BUILD_DIR := build
JOBS      := $(shell nproc)

.PHONY: all deps configure build check demo bench clean

all: build

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

check: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

demo: build
	scripts/sandbox scripts/demo $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)
