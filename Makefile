# The front door: everything is built by CMake into $(BUILD).
BUILD ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)
MAKEFLAGS += --no-print-directory

.PHONY: all test demo bench stress fuzz clean

all: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

test: all
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Starts a server, sends it one text with the client, shows what it printed, stops it.
DEMO_TEXT := Hello from the client: grüße, 世界, ✓
demo: all
	@out=$$(mktemp); trap 'kill $$pid 2>/dev/null; rm -f $$out' EXIT; \
	./$(BUILD)/server > $$out & \
	for i in $$(seq 100); do pid=$$(sed -n 's/^PID: //p' $$out); [ -n "$$pid" ] && break; sleep 0.05; done; \
	[ -n "$$pid" ] || { echo "demo: the server printed no PID line"; exit 1; }; \
	echo "server: PID: $$pid"; \
	echo "client: ./$(BUILD)/client $$pid '$(DEMO_TEXT)'"; \
	./$(BUILD)/client $$pid '$(DEMO_TEXT)'; \
	for i in $$(seq 100); do [ $$(wc -l < $$out) -ge 2 ] && break; sleep 0.05; done; \
	line=$$(sed -n 2p $$out); echo "server printed: $$line"; \
	[ "$$line" = '$(DEMO_TEXT)' ] || { echo "demo: the text did not arrive intact"; exit 1; }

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
