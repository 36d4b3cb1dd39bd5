BUILD_DIR ?= build
JOBS ?= 2

.PHONY: all deps build run test clean format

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

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD_DIR)
