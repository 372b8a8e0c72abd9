# Two ways in: `make run` and `make test`. Each installs what is missing
# (Debian packages: `make run` only what building and running need, `make
# test` what the tests need too), configures, builds, and then runs or tests.

BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
DESTDIR ?=

# The end-to-end harness (tests/e2e/harness), for the scripts outside that
# folder that drive the program with it: the package test, the screenshot,
# the soak and the measurements. The end-to-end tests themselves run in
# tests/e2e and find it there.
HARNESS_PATH = PYTHONPATH=$(CURDIR)/tests/e2e

.PHONY: deps deps-test deps-fuzz deps-bench deps-deb deps-test-deb deps-windows deps-test-windows configure build build-tests run test install uninstall \
	deb test-deb test-debian13 screenshot sanitize fuzz soak bench windows test-windows clean

deps:
	./scripts/install-deps.sh run
deps-test:
	./scripts/install-deps.sh test
deps-fuzz:
	./scripts/install-deps.sh fuzz
deps-bench:
	./scripts/install-deps.sh bench
deps-deb:
	./scripts/install-deps.sh deb
deps-test-deb:
	./scripts/install-deps.sh test-deb
deps-windows:
	./scripts/install-deps.sh windows
deps-test-windows:
	./scripts/install-deps.sh test-windows

# Keeps whether the tests are built as it was: on once `make test` has run.
configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j$(JOBS)

build-tests: deps-test
	cmake -S . -B $(BUILD) -DAMTONE_TESTS=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j$(JOBS)

run: configure
	cmake --build $(BUILD) -j$(JOBS) --target amtone
	./$(BUILD)/amtone

# PipeWire's ALSA plugin for the PipeWire tests, unpacked from Debian's
# package into the build tree when it is not there yet; see
# scripts/pipewire-alsa.sh.
test: build-tests
	./scripts/pipewire-alsa.sh $(BUILD)/pipewire-alsa
	cd $(BUILD) && ctest --output-on-failure

# The program and its manual page under PREFIX, staged under DESTDIR if it
# is given. CMake lists what it installed, without DESTDIR, in
# $(BUILD)/install_manifest.txt: `make uninstall`, given the same DESTDIR,
# removes exactly that.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

uninstall:
	@test -f $(BUILD)/install_manifest.txt || { echo "Nothing installed from $(BUILD)."; exit 1; }
	@while IFS= read -r file || [ -n "$$file" ]; do \
		echo "Removing $(DESTDIR)$$file"; rm -f -- "$(DESTDIR)$$file"; \
	done < $(BUILD)/install_manifest.txt
	rm -f $(BUILD)/install_manifest.txt

# amtone_<version>_amd64.deb in $(BUILD)-deb, from a build of the program
# alone with the flags Debian builds its own packages with, hardening and
# all; its dependencies are computed from what it links.
deb_flags = $$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get $(1))
deb: deps-deb
	cmake -S . -B $(BUILD)-deb -DAMTONE_TESTS=OFF \
		-DCMAKE_CXX_FLAGS="$(call deb_flags,CPPFLAGS) $(call deb_flags,CXXFLAGS)" \
		-DCMAKE_EXE_LINKER_FLAGS="$(call deb_flags,LDFLAGS)" $(CMAKE_FLAGS)
	cmake --build $(BUILD)-deb -j$(JOBS)
	cd $(BUILD)-deb && cpack
	@ls $(BUILD)-deb/amtone_*_amd64.deb

# Checks the package and installs it as a user would, runs the installed
# program and removes it again; also `make install` and `make uninstall`
# into a staging folder. It installs packages on this machine: it needs root
# (or sudo), and will not install over an amtone that is installed already.
test-deb: deb deps-test-deb
	$(HARNESS_PATH) AMTONE_BIN=/usr/bin/amtone AMTONE_DEB_BUILD=$(CURDIR)/$(BUILD)-deb \
		/usr/bin/python3 -m unittest -v tests/package/test_package.py

# This commit on a fresh minbase Debian 13 (trixie): `make run` (built, and
# ended at the first menu by the end of its input), `make test`, `make deb`
# and `make test-deb`, each as a new user would run it, in a root that
# debootstrap makes once and keeps in build-trixie/base; every run starts
# from that root untouched. Needs root; skips without it. See
# scripts/debian-root.sh; DEBIAN13_TARGETS runs others (`bench`, say).
DEBIAN13_TARGETS ?= run test deb test-deb
test-debian13:
	./scripts/debian-root.sh trixie build-trixie -- $(DEBIAN13_TARGETS)

# The picture of the window in the README, made again from the program.
screenshot: build-tests
	$(HARNESS_PATH) AMTONE_BIN=$(CURDIR)/$(BUILD)/amtone AMTONE_FLIP_PROBE=$(CURDIR)/$(BUILD)/tests/libflip_probe.so \
		AMTONE_XWIN_TOOL=$(CURDIR)/$(BUILD)/tests/xwin_tool /usr/bin/python3 scripts/screenshot.py doc/window.png

# The unit and end-to-end tests again, built with AddressSanitizer and
# UndefinedBehaviorSanitizer, then with ThreadSanitizer.
SANITIZER_ENV = ASAN_OPTIONS=detect_stack_use_after_return=1 \
	UBSAN_OPTIONS=print_stacktrace=1 \
	TSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizers/tsan.supp:second_deadlock_stack=1

sanitize: deps-test
	cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=Debug -DAMTONE_TESTS=ON -DAMTONE_SANITIZE=address,undefined,float-cast-overflow
	cmake --build $(BUILD)-asan -j$(JOBS)
	./scripts/pipewire-alsa.sh $(BUILD)-asan/pipewire-alsa
	cd $(BUILD)-asan && $(SANITIZER_ENV) ctest --output-on-failure
	cmake -S . -B $(BUILD)-tsan -DCMAKE_BUILD_TYPE=Debug -DAMTONE_TESTS=ON -DAMTONE_SANITIZE=thread
	cmake --build $(BUILD)-tsan -j$(JOBS)
	./scripts/pipewire-alsa.sh $(BUILD)-tsan/pipewire-alsa
	cd $(BUILD)-tsan && $(SANITIZER_ENV) ctest --output-on-failure

# The key path under libFuzzer, with AddressSanitizer and
# UndefinedBehaviorSanitizer, from the corpus in tests/fuzz/corpus.
FUZZ_SECONDS ?= 600
fuzz: deps-fuzz
	cmake -S . -B $(BUILD)-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DAMTONE_TESTS=OFF -DAMTONE_FUZZ=ON -DAMTONE_SANITIZE=fuzzer-no-link,address,undefined
	cmake --build $(BUILD)-fuzz -j$(JOBS)
	mkdir -p $(BUILD)-fuzz/corpus
	$(BUILD)-fuzz/tests/fuzz/key_path_fuzzer -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
		$(BUILD)-fuzz/corpus tests/fuzz/corpus

# The program for a long while with a key every 10 ms; see tests/soak.
SOAK_SECONDS ?= 600
soak: build-tests
	$(HARNESS_PATH) AMTONE_BIN=$(CURDIR)/$(BUILD)/amtone AMTONE_FLIP_PROBE=$(CURDIR)/$(BUILD)/tests/libflip_probe.so \
		/usr/bin/python3 tests/soak/soak.py --seconds $(SOAK_SECONDS)

# The benchmarks; the whole program's cost while it plays (COST_SECONDS
# with its window under Xvfb, under weston and without one, then with a key
# every 100 ms under Xvfb;
# with COST_BASELINE=path/to/another/amtone that build runs in turns with
# this one and each share is also given as a ratio to its own), see
# bench/program_cost.py; then key-to-ear latency on each path a desktop
# plays through, on private PulseAudio and PipeWire servers (LATENCY_KEYS
# keys, then a soak of LATENCY_SOAK_SECONDS, with LATENCY_LOAD busy
# processes beside it), see bench/latency.py; then
# the dropouts of a loud tone, amtone's and aplay's, through private
# PulseAudio and PipeWire servers, DROPOUT_SECONDS a case, quiet and with
# DROPOUT_LOAD busy processes beside it, see bench/dropouts.py.
COST_SECONDS ?= 30
COST_BASELINE ?=
LATENCY_KEYS ?= 50
LATENCY_SOAK_SECONDS ?= 60
LATENCY_LOAD ?= 1
DROPOUT_SECONDS ?= 20
DROPOUT_LOAD ?= 1
cost_programs = $(if $(COST_BASELINE),--program baseline:$(COST_BASELINE)) --program amtone:$(CURDIR)/$(BUILD)-bench/amtone
bench: deps-bench
	cmake -S . -B $(BUILD)-bench -DCMAKE_BUILD_TYPE=Release -DAMTONE_BENCH=ON -DAMTONE_TESTS=OFF
	cmake --build $(BUILD)-bench -j$(JOBS)
	./$(BUILD)-bench/bench/amtone_bench
	$(HARNESS_PATH) AMTONE_SDL_VIDEO_PROBE=$(CURDIR)/$(BUILD)-bench/bench/sdl_video_probe \
		/usr/bin/python3 bench/program_cost.py --seconds $(COST_SECONDS) $(cost_programs)
	$(HARNESS_PATH) /usr/bin/python3 bench/program_cost.py --video x11 --key-every 0.1 --seconds $(COST_SECONDS) $(cost_programs)
	./scripts/pipewire-alsa.sh $(BUILD)-bench/pipewire-alsa
	$(HARNESS_PATH) AMTONE_BIN=$(CURDIR)/$(BUILD)-bench/amtone AMTONE_PIPEWIRE_ALSA=$(CURDIR)/$(BUILD)-bench/pipewire-alsa \
		/usr/bin/python3 bench/latency.py --keys $(LATENCY_KEYS) --soak-seconds $(LATENCY_SOAK_SECONDS) --load $(LATENCY_LOAD)
	$(HARNESS_PATH) AMTONE_BIN=$(CURDIR)/$(BUILD)-bench/amtone AMTONE_PIPEWIRE_ALSA=$(CURDIR)/$(BUILD)-bench/pipewire-alsa \
		/usr/bin/python3 bench/dropouts.py --seconds $(DROPOUT_SECONDS) --load $(DROPOUT_LOAD)

# amtone for Windows, cross-built with mingw-w64 for 64-bit (x86_64) and
# 32-bit (i686) Windows, each packed as build-windows/amtone-windows-ARCH.zip.
# PortAudio and SDL are built for it from Debian's source packages, once.
WINDOWS_ARCHS ?= x86_64 i686
windows: deps-windows
	for arch in $(WINDOWS_ARCHS); do ./scripts/windows/build.sh $$arch --zip || exit 1; done

# Each Windows build's tests under Wine, one suite run for each architecture
# in its own prefix, with a Linux build's test tools beside them. Every
# architecture is tested even when one fails; Wine's server is ended after
# each, however its tests went.
test-windows: build-tests deps-test-windows
	status=0; for arch in $(WINDOWS_ARCHS); do \
		prefix=$(CURDIR)/build-windows/$$arch/wine; \
		./scripts/windows/build.sh $$arch --tests $(BUILD) --zip && \
		./scripts/windows/wine-prefix.sh $$prefix && \
		(cd build-windows/$$arch && ctest --output-on-failure) || status=1; \
		WINEPREFIX=$$prefix /usr/lib/wine/wineserver64 -k 2>/dev/null; \
	done; exit $$status

clean:
	rm -rf $(BUILD) $(BUILD)-* build-trixie
