# Front door: `make run` and `make test` (see README.md).
JOBS ?= $(shell nproc)
RELEASE_DIR := build/release
TEST_DIR := build/asan
# Benchmark programs built without the journal, only to measure its cost.
NOJOURNAL_DIR := build/release-nojournal
STORAGE_BENCH := bench_container bench_edb bench_mti bench_update

.PHONY: run test deps release release-config viewer asan bench bench-nojournal screenshots demo

deps:
	@scripts/install-deps

release-config: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release

release: release-config
	cmake --build $(RELEASE_DIR) -j $(JOBS)

# Only what the viewer needs to start on the sample issue (and gltool, which
# builds the issue and the demo generations).
viewer: release-config
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target gamelore sample_issue gltool

asan: deps
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGL_SANITIZE=ON
	cmake --build $(TEST_DIR) -j $(JOBS)

run: viewer
	@scripts/run-main $(RELEASE_DIR)

test: asan
	cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS)

bench-nojournal: deps
	cmake -S . -B $(NOJOURNAL_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DGL_JOURNAL=OFF \
	  -DGL_BUILD_TESTS=OFF -DGL_BUILD_GUI=OFF
	cmake --build $(NOJOURNAL_DIR) -j $(JOBS) --target $(STORAGE_BENCH)

# Every benchmark program, then the storage ones again without the journal,
# and the journal's cost per workload (scripts/run-benchmarks).
bench: release bench-nojournal
	@scripts/run-benchmarks $(RELEASE_DIR) $(NOJOURNAL_DIR)

# Every window and page of the viewer as PNG files under build/screenshots.
screenshots: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DGL_BUILD_GUI=ON
	cmake --build $(RELEASE_DIR) -j 3 --target gamelore_screenshots sample_issue
	GL_SOURCE_DIR=$(CURDIR) QT_QPA_PLATFORM=offscreen $(RELEASE_DIR)/tests/app/gamelore_screenshots build/screenshots $(RELEASE_DIR)/issue
demo: viewer
	@scripts/run-demo $(RELEASE_DIR)
