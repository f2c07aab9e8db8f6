# Thin driver: install what is missing, configure, build with all cores, test or demo.
BUILD_DIR := build
JOBS      := $(shell nproc)

.PHONY: all deps configure build check check-kernel demo bench clean check-sanitize fuzz

all: build

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

check: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The kernel modules loaded and driven in Debian's kernel under QEMU (also part of check).
check-kernel: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) -L kernel

demo: build
	scripts/sandbox scripts/demo $(BUILD_DIR)

# Every benchmark once, in README's order (those on the bus or fixed paths in the sandbox).
bench: build
	scripts/bench $(BUILD_DIR)

# Sanitizer build and run of every test, in a build directory of its own:
# SANITIZE=address (AddressSanitizer and UndefinedBehaviorSanitizer, the default) or
# SANITIZE=thread. Every process's report lands in the build directory's sanitizer-logs/;
# any report fails the run.
SANITIZE      ?= address
SANITIZE_DIR  := build-sanitize-$(SANITIZE)
SANITIZE_LOGS  = $(abspath $(SANITIZE_DIR))/sanitizer-logs

check-sanitize: deps
	cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORIN_SANITIZE=$(SANITIZE)
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	rm -rf $(SANITIZE_LOGS) && mkdir -p $(SANITIZE_LOGS)
	cd $(SANITIZE_DIR) && \
	  ASAN_OPTIONS=log_path=$(SANITIZE_LOGS)/asan:detect_leaks=1:allocator_may_return_null=1:strict_string_checks=1:detect_stack_use_after_return=1 \
	  UBSAN_OPTIONS=log_path=$(SANITIZE_LOGS)/ubsan:print_stacktrace=1:halt_on_error=1 \
	  TSAN_OPTIONS=log_path=$(SANITIZE_LOGS)/tsan:halt_on_error=1:second_deadlock_stack=1 \
	  ctest --output-on-failure -j $(JOBS); rc=$$?; \
	  if [ -n "$$(ls -A $(SANITIZE_LOGS))" ]; then \
	    echo "check-sanitize: sanitizer reports in $(SANITIZE_LOGS):"; head -n 60 $(SANITIZE_LOGS)/*; exit 1; \
	  fi; exit $$rc

# libFuzzer build (clang, address+undefined) of every registered fuzzer, each run for
# FUZZ_SECONDS; findings land in build-fuzz/fuzz-findings/.
FUZZ_DIR     := build-fuzz
FUZZ_SECONDS ?= 60

fuzz: deps
	cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DQUORIN_SANITIZE=address -DQUORIN_FUZZ=ON
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzzers
	scripts/fuzz $(FUZZ_DIR) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD_DIR) build-sanitize-address build-sanitize-thread $(FUZZ_DIR)
