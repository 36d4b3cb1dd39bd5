BUILD_DIR ?= build
JOBS ?= 2

.PHONY: all deps build run test bench simulator demo screenshots clean format

all: build

# Debian packages for building, running and testing (idempotent).
deps:
	@scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD_DIR) -j$(JOBS)

run: build
	$(BUILD_DIR)/tolvane-pindrel

test: build
	scripts/test-env.sh ctest --test-dir $(BUILD_DIR) --output-on-failure --timeout 300

# Speed figures of the decoding paths (not part of the tests).
bench: build
	$(BUILD_DIR)/bench/bench_decoding
	scripts/test-env.sh $(BUILD_DIR)/bench/bench_burst

# The program against the simulator in a throw-away profile.
demo: build
	scripts/demo.sh

# The screens rendered offscreen, light and dark, to build/screenshots/.
screenshots: build
	rm -rf $(BUILD_DIR)/screenshots
	scripts/test-env.sh $(BUILD_DIR)/tests/ui/ui_screenshots $(BUILD_DIR)/screenshots

# A local Tolvane server that rings a sample caller every 20 seconds.
simulator: deps
	/usr/bin/python3 tools/tolvane_simulator.py --port 8765 --api-key demo-key --demo

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD_DIR)
