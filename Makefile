# Thin wrapper over the CMake presets.
#
#   make        build the plugin (and show it working in the stand-in host)
#   make test   build and run every test
#
# BUILD sets where the build trees go (default: build/).

BUILD ?= build
JOBS  ?= $(shell nproc 2>/dev/null || echo 2)

CTEST = ctest --output-on-failure --no-tests=error -j $(JOBS) --test-dir

# Each part of the test suite adds its step here; `make test` runs them all,
# in this order.
TEST_STEPS :=

.PHONY: all setup plugin test clean

all: plugin

# ---- Set-up ------------------------------------------------------------------

setup:
	@sh scripts/setup.sh

# ---- Plugin ------------------------------------------------------------------

plugin: setup
	cmake --preset release -B $(BUILD)/release
	cmake --build $(BUILD)/release -j $(JOBS)
	@echo "Built $(BUILD)/release/plugins/kestrawl/kestrawl.so"

# ---- Unit and integration tests ----------------------------------------------

TEST_STEPS += test-unit
.PHONY: test-unit
test-unit: setup
	cmake --preset ci -B $(BUILD)/ci
	cmake --build $(BUILD)/ci -j $(JOBS)
	$(CTEST) $(BUILD)/ci

# ---- Everything --------------------------------------------------------------

test: $(TEST_STEPS)

clean:
	rm -rf $(BUILD)
