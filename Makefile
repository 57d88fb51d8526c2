# The front door: everything is built by CMake into $(BUILD).
BUILD ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)
MAKEFLAGS += --no-print-directory

PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all programs setup test test-kernel demo install bench stress fuzz clean FORCE

# Parallel by default; under make -jN the jobserver shares out the jobs.
PARALLEL = case " $$MAKEFLAGS" in *-j*) ;; *) echo -j $(JOBS) ;; esac

all: setup $(BUILD)/CMakeCache.txt
	+@cmake --build $(BUILD) $$($(PARALLEL))

# The two programs alone.
programs: setup $(BUILD)/CMakeCache.txt
	+@cmake --build $(BUILD) --target server client $$($(PARALLEL))

setup:
	@sh .ci/setup

# The flags the tree was configured with. When they change, the tree is
# configured afresh, so that what is built reflects the flags of this make.
$(BUILD)/flags: FORCE
	@mkdir -p $(BUILD)
	@echo '$(CMAKE_FLAGS)' | cmp -s - $@ || { rm -rf $(BUILD)/CMakeCache.txt $(BUILD)/CMakeFiles; echo '$(CMAKE_FLAGS)' > $@; }

$(BUILD)/CMakeCache.txt: $(BUILD)/flags | setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

test: all
	@jobs=$$(printf '%s\n' $$MAKEFLAGS | sed -n 's/^-j\([0-9][0-9]*\)$$/\1/p'); \
	ctest --test-dir $(BUILD) --output-on-failure -j $${jobs:-$(JOBS)}

# The suite on Debian's own Linux 6.1 under qemu, a few minutes.
test-kernel: all
	@sh .ci/test-kernel $(BUILD)

# Starts a server, sends it one text with the client, shows what it printed, stops it.
DEMO_TEXT := Hello from the client: grüße, 世界, ✓
demo: programs
	@out=$$(mktemp); ./$(BUILD)/server > $$out & server=$$!; trap 'kill $$server 2>/dev/null; rm -f $$out' EXIT; \
	for i in $$(seq 100); do pid=$$(sed -n 's/^PID: //p' $$out); [ -n "$$pid" ] && break; sleep 0.05; done; \
	[ "$$pid" = "$$server" ] || { echo "demo: the server printed no PID line"; exit 1; }; \
	echo "server: PID: $$pid"; \
	echo "client: ./$(BUILD)/client $$pid '$(DEMO_TEXT)'"; \
	./$(BUILD)/client $$pid '$(DEMO_TEXT)'; \
	for i in $$(seq 100); do [ $$(wc -l < $$out) -ge 2 ] && break; sleep 0.05; done; \
	line=$$(sed -n 2p $$out); echo "server printed: $$line"; \
	[ "$$line" = '$(DEMO_TEXT)' ] || { echo "demo: the text did not arrive intact"; exit 1; }

# The programs and their manual pages, under $(DESTDIR)$(PREFIX).
install: programs
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# Measured on an optimised build of its own.
RELEASE = $(MAKE) BUILD=build/release CMAKE_FLAGS="-DCMAKE_BUILD_TYPE=Release" all >/dev/null

bench:
	@$(RELEASE)
	./build/release/benchmark

stress:
	@$(RELEASE)
	./build/release/stress

# Each fuzz target for FUZZ_SECONDS, from the corpus kept in the repository.
FUZZ_SECONDS ?= 30
fuzz:
	@sh .ci/setup fuzz
	@$(MAKE) BUILD=build/fuzz CMAKE_FLAGS="-DCMAKE_CXX_COMPILER=clang++ -DZKX_FUZZ=ON" all >/dev/null
	@for t in format number; do \
		mkdir -p build/fuzz/corpus/$$t; \
		echo "fuzz: $$t for $(FUZZ_SECONDS) s"; \
		./build/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
			-artifact_prefix=build/fuzz/$$t- build/fuzz/corpus/$$t tests/fuzz/corpus/$$t \
			2>build/fuzz/$$t.log || { tail -40 build/fuzz/$$t.log; exit 1; }; \
		grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|INFO: Done|#[0-9]+.*DONE)' build/fuzz/$$t.log; \
	done

clean:
	rm -rf $(BUILD)
