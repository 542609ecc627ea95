# The two commands a new machine needs are `make run` and `make test`; both install
# what is missing first.
BUILD_DIR  ?= build
FUZZ_DIR   ?= build-fuzz
# The unit tests built under AddressSanitizer with UndefinedBehaviorSanitizer, and under
# ThreadSanitizer; scripts/test.sh runs them.
ASAN_DIR   ?= build-asan
TSAN_DIR   ?= build-tsan
JOBS       ?= $(shell nproc)
FUZZ_SECONDS ?= 20
# `make install` puts the program, its icons and its desktop entry under PREFIX (the
# user's own ~/.local by default: no root needed, and desktops look there).
PREFIX     ?= $(HOME)/.local

.PHONY: setup configure build build-sanitizers build-fuzz run test test-cpp test-fuzz bench fuzz clean install uninstall

setup:
	@scripts/setup.sh

# The unit-test programs in batches (KITHWARD_UNITY_TESTS in tests/CMakeLists.txt), as the
# sanitizer trees build them. UNITY_TESTS=OFF builds them file by file, for a tree rebuilt
# after each edit of a test.
UNITY_TESTS ?= ON
configure: setup
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKITHWARD_UNITY_TESTS=$(UNITY_TESTS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# The unit-test programs and what they link (no program, page or window module), optimised
# lightly (-O1), which keeps the reports' stacks whole and the build short: the core's and
# the application's (commands, dispatch, state, platform, the bridge and the window's
# parts), under AddressSanitizer and under ThreadSanitizer. The two trees build at once:
# each ends in a chain of links, which the other's compiles fill.
#
# Unity builds (eight files compiled as one) about halve their compile time: most of each
# test file's time goes to the headers and templates its batch shares. A few files stay
# alone (see SKIP_UNITY_BUILD_INCLUSION in the CMake files); two file-local names alike in
# one batch fail this build (and the release tree's test programs), not a tree built file
# by file.
SANITIZER_FLAGS = -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -g1 -DNDEBUG" \
  -DKITHWARD_TEST_FEED_PROGRAM=OFF -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=8
# A batch's compile takes up to 2.3 GB under a sanitizer (twice a single file's): the two
# trees together run as many at once as there are cores. The AddressSanitizer tree has half
# as much again to compile (a clean clone's ninja logs: 3,585 s of compile jobs against
# 2,323 s; with four each, it ended 300 s after the other), so it runs five of each eight.
ASAN_JOBS ?= $(shell expr 5 \* $(JOBS) / 8 \| 1)
TSAN_JOBS ?= $(shell expr $(JOBS) - $(ASAN_JOBS) \| 1)
build-sanitizers: setup
	@cmake -S . -B $(ASAN_DIR) $(SANITIZER_FLAGS) -DKITHWARD_SANITIZER=address >/dev/null
	@cmake -S . -B $(TSAN_DIR) $(SANITIZER_FLAGS) -DKITHWARD_SANITIZER=thread >/dev/null
	@cmake --build $(ASAN_DIR) -j $(ASAN_JOBS) --target core_tests app_tests & asan=$$!; \
	  cmake --build $(TSAN_DIR) -j $(TSAN_JOBS) --target core_tests app_tests; tsan=$$?; \
	  wait $$asan && exit $$tsan

# The fuzz targets (clang and libFuzzer) in their own tree, as scripts/fuzz.sh builds them
# before it runs them.
FUZZ_JOBS ?= $(JOBS)
build-fuzz: setup
	@FUZZ_DIR=$(FUZZ_DIR) FUZZ_JOBS=$(FUZZ_JOBS) scripts/fuzz.sh --build-only

run: build
	@$(BUILD_DIR)/kithward $(ARGS)

# scripts/test.sh builds first (TEST_BUILD): the release build and the sanitizer builds go
# at once (the page's build and the links leave cores idle that the other trees' compiles
# fill); the fuzz targets' tree follows the release tree, on half the cores, beside the
# sanitizer trees' end (which takes longest), then the page's lint and unit tests. The
# build's phases lead the suites' list of times at the end.
test: setup
	@mkdir -p $(BUILD_DIR) && rm -f $(BUILD_DIR)/phase-times
	@PHASE_TIMES=$(BUILD_DIR)/phase-times BUILD_DIR=$(BUILD_DIR) ASAN_DIR=$(ASAN_DIR) \
	  TSAN_DIR=$(TSAN_DIR) FUZZ_DIR=$(FUZZ_DIR) \
	  TEST_BUILD="$(MAKE) --no-print-directory FUZZ_JOBS=$(shell expr \( $(JOBS) + 1 \) / 2)" \
	  scripts/test.sh

bench: build
	@scripts/bench.sh

# Longer fuzzing than the smoke that `make test` runs, and the long reliability campaigns
# (KILLS kills of the real program, 1000 by default).
fuzz: build
	@FUZZ_SECONDS=$(or $(SECONDS),600) RELIABILITY_KILLS=$(or $(KILLS),1000) BUILD_DIR=$(BUILD_DIR) scripts/fuzz.sh

# The program and its desktop module go together into lib/kithward/ (the program looks
# for the module beside its own file); bin/kithward links to the program.
install: build
	install -Dm755 $(BUILD_DIR)/kithward $(DESTDIR)$(PREFIX)/lib/kithward/kithward
	install -Dm644 $(BUILD_DIR)/kithward_desktop.so $(DESTDIR)$(PREFIX)/lib/kithward/kithward_desktop.so
	mkdir -p $(DESTDIR)$(PREFIX)/bin
	ln -sfn ../lib/kithward/kithward $(DESTDIR)$(PREFIX)/bin/kithward
	install -Dm644 assets/icons/32x32.png $(DESTDIR)$(PREFIX)/share/icons/hicolor/32x32/apps/kithward.png
	install -Dm644 assets/icons/128x128.png $(DESTDIR)$(PREFIX)/share/icons/hicolor/128x128/apps/kithward.png
	install -Dm644 assets/icons/128x128@2x.png $(DESTDIR)$(PREFIX)/share/icons/hicolor/256x256/apps/kithward.png
	install -Dm644 assets/icons/512x512.png $(DESTDIR)$(PREFIX)/share/icons/hicolor/512x512/apps/kithward.png
	install -Dm644 assets/icons/kithward.svg $(DESTDIR)$(PREFIX)/share/icons/hicolor/scalable/apps/kithward.svg
	mkdir -p $(DESTDIR)$(PREFIX)/share/applications
	sed 's|@BINDIR@|$(PREFIX)/bin|' assets/kithward.desktop > $(DESTDIR)$(PREFIX)/share/applications/kithward.desktop
	@# Refreshes the desktop's caches where their tools exist; desktops also rescan alone.
	@! command -v update-desktop-database >/dev/null || update-desktop-database -q $(DESTDIR)$(PREFIX)/share/applications
	@! command -v gtk-update-icon-cache >/dev/null || gtk-update-icon-cache -q -t $(DESTDIR)$(PREFIX)/share/icons/hicolor

uninstall:
	rm -f $(DESTDIR)$(PREFIX)/bin/kithward $(DESTDIR)$(PREFIX)/share/applications/kithward.desktop
	rm -f $(DESTDIR)$(PREFIX)/lib/kithward/kithward $(DESTDIR)$(PREFIX)/lib/kithward/kithward_desktop.so
	rmdir $(DESTDIR)$(PREFIX)/lib/kithward 2>/dev/null || true
	rm -f $(foreach size,32x32 128x128 256x256 512x512,$(DESTDIR)$(PREFIX)/share/icons/hicolor/$(size)/apps/kithward.png)
	rm -f $(DESTDIR)$(PREFIX)/share/icons/hicolor/scalable/apps/kithward.svg

clean:
	rm -rf $(BUILD_DIR) $(FUZZ_DIR) $(ASAN_DIR) $(TSAN_DIR)
