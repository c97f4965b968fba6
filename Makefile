# Thin wrapper over the CMake presets.
#
#   make        build the plugin (and show it working in the stand-in host)
#   make test   build and run every test
#
# BUILD sets where the build trees go (default: build/).

BUILD ?= build
JOBS  ?= $(shell nproc 2>/dev/null || echo 2)

CTEST = ctest --output-on-failure --no-tests=error -j $(JOBS) --test-dir

.PHONY: all setup plugin test test-unit clean

# ---- Build -------------------------------------------------------------------

all: plugin

setup:
	@sh scripts/setup.sh

plugin: setup
	cmake --preset release -B $(BUILD)/release
	cmake --build $(BUILD)/release -j $(JOBS)
	@echo "Built $(BUILD)/release/plugins/kestrawl/kestrawl.so"

# ---- Tests -------------------------------------------------------------------

test: test-unit

test-unit: setup
	cmake --preset ci -B $(BUILD)/ci
	cmake --build $(BUILD)/ci -j $(JOBS)
	$(CTEST) $(BUILD)/ci

clean:
	rm -rf $(BUILD)
