# Thin wrapper over the CMake presets.
#
#   make        build the plugin (and show it working in the stand-in host)
#   make test   build and run every test
#   make package  the release tarball and the Debian package, with SHA256SUMS, in $(BUILD)/release
#   make deb    the Debian package alone; make test-deb-install installs it in a fresh Debian 12
#   make release  the published release, built in Debian 11 (as root), in $(BUILD)/dist;
#               make sign KEY=FILE signs its SHA256SUMS; make test-bullseye runs it in a
#               fresh Debian 11; make test-bookworm-main builds in a Debian 12 of the main
#               archive alone
#   make bench  time the ban query and the list load, with a table of ratios
#   make bench-ansible  the Ansible role against copy with validate, 30 fake servers
#   make fuzz   fuzz the loader, the ban hook, plughost's queries, the plugin-file check
#               and the checker, FUZZ_TIME s each
#   make lint   clang-format, clang-tidy and cppcheck over our sources, ansible-lint over
#               the Ansible example
#   make coverage  line and branch coverage of the plugin, plughost and the checker
#
# BUILD sets where the build trees go (default: build/).

BUILD ?= build
JOBS  ?= $(shell nproc 2>/dev/null || echo 2)

# Each run leaves its results in its tree's junit.xml, which the last line of
# `make test` reads for what was skipped.
CTEST = ctest --output-on-failure --no-tests=error -j $(JOBS) --output-junit junit.xml --test-dir

# Each part of the test suite adds its step here; `make test` runs them all,
# in this order.
TEST_STEPS :=

.PHONY: all setup setup-test plugin test clean

all: plugin demo

# ---- Set-up ------------------------------------------------------------------

# `make` and `make package` install only what building needs; every test
# step adds the test, sanitizer, fuzzing, coverage and analysis tools.
setup:
	@sh scripts/setup.sh build

setup-test:
	@sh scripts/setup.sh test

# ---- Plugin ------------------------------------------------------------------

PLUGHOST = $(BUILD)/release/plughost/plughost
PLUGIN_SO = $(BUILD)/release/plugins/kestrawl/kestrawl.so

plugin: setup
	cmake --preset release -B $(BUILD)/release
	cmake --build $(BUILD)/release -j $(JOBS)
	@echo "Built $(PLUGIN_SO)"

# The plugin in the stand-in host, on the example list and queries.
.PHONY: demo
demo: plugin
	@echo "Kestrawl in the stand-in host, with examples/guidblocklist.txt:"
	$(PLUGHOST) --root examples $(PLUGIN_SO) < examples/queries.txt

# The release tarball: kestrawl.so, the README, the examples, plughost and the
# checker and their manual pages, with SHA256SUMS (scripts/package.sh).  Its dates, and any the
# compilers write, are the commit's (scripts/source_date_epoch.sh).
ifndef SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH := $(shell sh scripts/source_date_epoch.sh)
endif
export SOURCE_DATE_EPOCH

# `make package` also builds the Debian package, kestrawl_VERSION_i386.deb
# (scripts/deb.sh), and writes SHA256SUMS of the two beside them.
.PHONY: package deb
package: plugin
	cmake --build $(BUILD)/release --target release_checksums

deb: plugin
	cmake --build $(BUILD)/release --target deb

# The Debian package: lintian's verdict, its files, its dependencies and the
# release its programs name (tests/deb/check_package.sh).
TEST_STEPS += test-deb
.PHONY: test-deb
test-deb: setup-test package
	sh tests/deb/check_package.sh $(BUILD)/release

# The tarball's programs, read from their ELF: built with the plugin's
# hardening (tests/release/check_hardening.sh).
TEST_STEPS += test-hardening
.PHONY: test-hardening
test-hardening: package
	sh tests/release/check_hardening.sh $(BUILD)/release

# The release as it is published: built in Debian 11, the oldest system it
# supports (scripts/oldest_release.sh), into $(BUILD)/dist with its record
# of the toolchain.  As root, with the registry the first time.
DIST = $(BUILD)/dist
.PHONY: release sign
release: setup-test
	JOBS=$(JOBS) bash scripts/oldest_release.sh $(DIST)

# A detached signature over $(DIST)/SHA256SUMS, with the releaser's own
# signify key: make sign KEY=~/keys/kestrawl.sec (scripts/sign.sh).
sign:
	@[ -n "$(KEY)" ] || { echo "sign: name your secret key: make sign KEY=FILE" >&2; exit 2; }
	sh scripts/sign.sh "$(KEY)" $(DIST)

# The published tarball's programs ask for no C library newer than the
# README names (tests/release/check_floor.sh), and are hardened; its package
# passes the same checks as make package's; and a second build gives the same
# SHA256SUMS, which names the tarball, the package and the .buildinfo.
TEST_STEPS += test-release
.PHONY: test-release
test-release: setup-test release
	sh tests/release/check_floor.sh $(DIST)
	sh tests/release/check_hardening.sh $(DIST)
	sh tests/deb/check_package.sh $(DIST)
	JOBS=$(JOBS) bash scripts/oldest_release.sh $(BUILD)/dist-again
	@diff $(DIST)/SHA256SUMS $(BUILD)/dist-again/SHA256SUMS || \
	    { echo "test-release: a second make release gave other bytes (- first, + second)" >&2; exit 1; }

# A signature made with a throwaway key verifies as the README says, and a
# changed byte fails it (tests/release/sign_test.sh).
TEST_STEPS += test-sign
.PHONY: test-sign
test-sign: setup-test
	sh tests/release/sign_test.sh

# The published tarball in a fresh Debian 11: the README's check and try-it
# steps, the checker and --version (tests/release/bullseye_try_test.sh).  As
# root, with the registry, so it is not part of `make test`.
.PHONY: test-bullseye
test-bullseye: setup-test release
	bash tests/release/bullseye_try_test.sh $(DIST)

# The package installed by apt into a fresh Debian 12, run, and removed
# (tests/deb/install_test.sh).  As root, with the Debian package registry, so
# it is not part of `make test`.
.PHONY: test-deb-install
test-deb-install: setup-test package
	bash tests/deb/install_test.sh $(BUILD)/release

# The release built by `make package` in a fresh Debian 12 whose apt knows
# the main archive alone, as one installed from a point release is
# (tests/release/bookworm_main_build.sh).  As root, with the registry.
.PHONY: test-bookworm-main
test-bookworm-main: setup-test
	bash tests/release/bookworm_main_build.sh

# Two release builds from copies of the tree in different folders must give
# the same programs, tarball and Debian package, byte for byte.
TEST_STEPS += test-repro
.PHONY: test-repro
test-repro: setup
	sh scripts/reproducible.sh $(BUILD)/repro $(JOBS)

# ---- Unit and integration tests ----------------------------------------------

TEST_STEPS += test-unit
.PHONY: test-unit
test-unit: setup-test
	cmake --preset ci -B $(BUILD)/ci
	cmake --build $(BUILD)/ci -j $(JOBS)
	$(CTEST) $(BUILD)/ci

# ---- Second compiler ---------------------------------------------------------

# The plugin as clang builds it for release, held to the same binary contract
# and the same in-process suite (the tests labelled "plugin").
TEST_STEPS += test-clang
.PHONY: test-clang
test-clang: setup-test
	cmake --preset clang-release -B $(BUILD)/clang-release
	cmake --build $(BUILD)/clang-release -j $(JOBS) --target contract_tests plugin_tests
	$(CTEST) $(BUILD)/clang-release -L plugin

# ---- Benchmarks --------------------------------------------------------------

# The ban query and the list load against plain libc versions of the same jobs
# (peers) and the least work the jobs allow (limits), in the Release tree that
# CI tests.  `make bench` times them and prints a table of ratios; the test
# step runs each case once to show that it works.
BENCH_BIN  = $(BUILD)/ci/bench/kestrawl_bench
BENCH_ARGS ?= --benchmark_repetitions=5 --benchmark_display_aggregates_only=true \
              --benchmark_enable_random_interleaving=true

.PHONY: bench bench-build bench-smoke
bench-build: setup-test
	cmake --preset ci -B $(BUILD)/ci
	cmake --build $(BUILD)/ci -j $(JOBS) --target kestrawl kestrawl_bench

bench: bench-build
	$(BENCH_BIN) $(BENCH_ARGS)

TEST_STEPS += bench-smoke
bench-smoke: bench-build
	$(BENCH_BIN) --smoke

# The Ansible role against copy with validate, on 30 fake servers (as root).
.PHONY: bench-ansible
bench-ansible: setup-test
	cmake --preset ci -B $(BUILD)/ci
	cmake --build $(BUILD)/ci -j $(JOBS) --target kestrawl-check
	python3 bench/ansible/ansible_bench.py $(BUILD)/ci/tools/kestrawl-check/kestrawl-check

# ---- Sanitizers --------------------------------------------------------------

# The whole suite again, with AddressSanitizer and UndefinedBehaviorSanitizer in
# the plugin and in every test program.  The options are in the environment so
# that programs the tests start run under them too; leaks are checked on i386.
SANITIZER_ENV = \
    ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

TEST_STEPS += test-asan
.PHONY: test-asan
test-asan: setup-test
	cmake --preset asan -B $(BUILD)/asan
	cmake --build $(BUILD)/asan -j $(JOBS)
	@nm -D $(BUILD)/asan/plugins/kestrawl/kestrawl.so | grep -q ' U __asan_report_store' || \
	    { echo "test-asan: kestrawl.so is not instrumented" >&2; exit 1; }
	$(SANITIZER_ENV) $(CTEST) $(BUILD)/asan

# ---- Fuzzing -----------------------------------------------------------------

# libFuzzer targets over the loader, the ban hook, plughost's queries, the
# plugin-file check and the checker (fuzz/).  The test step replays the
# committed corpus and fuzzes each target for 30 s; `make fuzz` fuzzes each
# for FUZZ_TIME seconds, keeping what it finds in $(BUILD)/fuzz/corpus.
FUZZ_TIME ?= 600

.PHONY: fuzz fuzz-build test-fuzz
fuzz-build: setup-test
	cmake --preset fuzz -B $(BUILD)/fuzz
	cmake --build $(BUILD)/fuzz -j $(JOBS)
	@nm -D $(BUILD)/fuzz/plugins/kestrawl/kestrawl.so | grep -q ' U __sanitizer_cov_8bit_counters_init' || \
	    { echo "fuzz: kestrawl.so has no coverage instrumentation" >&2; exit 1; }

TEST_STEPS += test-fuzz
test-fuzz: fuzz-build
	sh fuzz/run.sh $(BUILD)/fuzz 30

fuzz: fuzz-build
	sh fuzz/run.sh $(BUILD)/fuzz $(FUZZ_TIME) $(BUILD)/fuzz/corpus

# ---- Static analysis and style -----------------------------------------------

# clang-format, clang-tidy (.clang-tidy) and cppcheck (.cppcheck-suppressions)
# over every C++ file of ours, with the compile commands of the ci and fuzz trees,
# and ansible-lint over examples/ansible.
TEST_STEPS += lint
.PHONY: lint
lint: setup-test
	cmake --preset ci -B $(BUILD)/ci > /dev/null
	cmake --preset fuzz -B $(BUILD)/fuzz > /dev/null
	sh scripts/lint.sh $(BUILD)/ci $(BUILD)/fuzz

# ---- valgrind ----------------------------------------------------------------

# The stand-in host under memcheck, on the example session and on malformed
# lists and queries: no memory error, no leak in the host.
TEST_STEPS += test-valgrind
.PHONY: test-valgrind
test-valgrind: test-unit
	sh scripts/valgrind.sh $(BUILD)/ci

# ---- Coverage ----------------------------------------------------------------

# The whole suite in a gcov-instrumented Debug tree, then line and branch
# coverage of the plugin, plughost and the checker (scripts/coverage.sh).  The
# plugin must stand at 100%, less the branches listed in
# scripts/coverage-exclusions.txt with their reasons.
TEST_STEPS += coverage
.PHONY: coverage
coverage: setup-test
	cmake --preset coverage -B $(BUILD)/coverage
	cmake --build $(BUILD)/coverage -j $(JOBS)
	find $(BUILD)/coverage -name '*.gcda' -delete
	$(CTEST) $(BUILD)/coverage
	sh scripts/coverage.sh $(BUILD)/coverage

# ---- Everything --------------------------------------------------------------

# The set-up first, so that a user who is not root sees the one command that
# installs all of it.  The last line names each test skipped, and why: only
# what the machine lacks (root, setpriv, useradd) may skip one.
SKIPPED_TREES = $(BUILD)/ci $(BUILD)/clang-release $(BUILD)/asan $(BUILD)/coverage

test: setup-test $(TEST_STEPS)
	@python3 scripts/skipped.py $(SKIPPED_TREES)

clean:
	rm -rf $(BUILD)
