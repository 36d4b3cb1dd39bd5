BUILD_DIR ?= build
JOBS ?= 2
# ccache (used when installed): paths under the checkout count relative to it.
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1

FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60

.PHONY: windows-configure
.PHONY: all deps configure build program run test tidy bench fuzz simulator demo screenshots clean format \
	install uninstall package check-install wincheck \
	windows windows-package windows-test

all: build

# Debian packages for building, running, testing, linting and packaging
# (idempotent).
deps:
	@scripts/install-deps.sh

# What each target installs (the sets of scripts/install-deps.sh): building
# takes the build set, and the targets below add what they need beyond it. It
# is all installed before the first compile; each of those targets checks
# again (at no cost once it is there), for when one make runs several.
DEPS_SETS = --build
run demo: DEPS_SETS += --run
test bench screenshots windows-test: DEPS_SETS += --run --test
tidy: DEPS_SETS += --lint
package: DEPS_SETS += --package
check-install: DEPS_SETS += --run --test --package
INSTALL_DEPS = @scripts/install-deps.sh $(DEPS_SETS)

configure:
	$(INSTALL_DEPS)
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

# Everything: the program, the tests, the fuzz replays and the benchmarks.
build: configure
	@cmake --build $(BUILD_DIR) -j$(JOBS)

# The program alone, for trying it: the tests are for make test.
program: configure
	@cmake --build $(BUILD_DIR) -j$(JOBS) --target tolvane-pindrel

run: program
	$(INSTALL_DEPS)
	$(BUILD_DIR)/tolvane-pindrel

# The program with its menu entry, icons, AppStream metadata and login entry,
# under PREFIX; DESTDIR (staging) is honoured.
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD_DIR) --prefix $(PREFIX) --strip

# Removes what the last make install put in place.
uninstall:
	@test -f $(BUILD_DIR)/install_manifest.txt || { echo "Nothing installed from $(BUILD_DIR)"; exit 1; }
	xargs -d '\n' rm -fv < $(BUILD_DIR)/install_manifest.txt

# A Debian package, $(BUILD_DIR)/tolvane-pindrel_<version>_<arch>.deb.
package: build
	$(INSTALL_DEPS)
	cd $(BUILD_DIR) && cpack -G DEB

# Installs into a staging directory and checks the entries with the desktop's
# validators; builds the package, installs it on this machine, starts the
# installed program headless, and removes it again.
check-install: build
	$(INSTALL_DEPS)
	scripts/check-install.sh $(BUILD_DIR)

test: build
	$(INSTALL_DEPS)
	scripts/test-env.sh ctest --test-dir $(BUILD_DIR) --output-on-failure --timeout 300

# The lint gate: clang-tidy with the root .clang-tidy over every source of
# src/; fails on any finding. Its compile commands are those of
# $(BUILD_DIR)/tidy/, without GCC's precompiled headers.
tidy: build
	$(INSTALL_DEPS)
	run-clang-tidy -p $(BUILD_DIR)/tidy -j $(JOBS) -quiet '$(CURDIR)/src/.*\.cpp$$' >$(BUILD_DIR)/tidy.log 2>&1 \
		|| { grep -E 'warning:|error:' $(BUILD_DIR)/tidy.log | sort -u; echo "clang-tidy found the above"; exit 1; }
	@echo "clang-tidy: no findings"

# Speed and memory figures (not part of the tests): the decoding paths, a
# burst of calls, and BENCH_RUNS runs of the desktop benchmark (ring, start-up,
# memory and idle activity, beside each kind of tray; bench_memory.py is run
# from it) of the real program on a private X server beside a bare Qt Quick
# window, with the ratios it aims at.
BENCH_RUNS ?= 3
BENCH_RINGS ?= 30
bench: build
	$(INSTALL_DEPS)
	$(BUILD_DIR)/bench/bench_decoding
	scripts/test-env.sh $(BUILD_DIR)/bench/bench_burst
	@for run in $$(seq $(BENCH_RUNS)); do \
		scripts/test-env.sh scripts/desktop-session.sh /usr/bin/python3 bench/bench_ring.py $(BUILD_DIR) $(BENCH_RINGS) || exit 1; \
	done

# Each fuzz target under clang, ASan and UBSan (the parsers) for FUZZ_SECONDS, starting
# from its seed corpus; new inputs go to $(FUZZ_DIR)/corpus, crash
# reproducers to $(FUZZ_DIR)/crashes (copy them to tests/fuzz/crashes/<target>/).
fuzz:
	@scripts/install-deps.sh --build clang-14 libclang-rt-14-dev
	@cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVANE_FUZZ=ON \
		-DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
	@cmake --build $(FUZZ_DIR) -j$(JOBS)
	@for t in event context config history config_code; do \
		mkdir -p $(FUZZ_DIR)/corpus/$$t $(FUZZ_DIR)/crashes/$$t; \
		echo "== fuzz_$$t for $(FUZZ_SECONDS) s"; \
		QT_QPA_PLATFORM=offscreen $(FUZZ_DIR)/tests/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) \
			-artifact_prefix=$(FUZZ_DIR)/crashes/$$t/ -print_final_stats=1 \
			$(FUZZ_DIR)/corpus/$$t tests/fuzz/corpus/$$t || exit 1; \
	done

# Every source a Windows build compiles, parsed by mingw-w64's g++ against the
# Qt 6 headers (syntax only: nothing here builds for Windows).
wincheck:
	@scripts/install-deps.sh --build g++-mingw-w64-x86-64-posix
	scripts/wincheck.sh $(BUILD_DIR)

# The Windows edition, cross-built with mingw-w64 against the Windows SDK
# (scripts/windows-sdk.sh finds or unpacks it): $(WINDOWS_DIR)/tolvane-pindrel/
# holds the exe with every DLL, Qt plugin and QML module it loads.
WINDOWS_DIR ?= build-windows
# Wine's recommended libraries are named: Schannel's TLS is GnuTLS, the
# programs draw with its fonts and X extensions. osslsigncode (and openssl,
# for the signing test's certificate) sign the packages when a certificate
# is given.
WINDOWS_DEPS = g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 nsis zip \
	fonts-wine fonts-liberation libgnutls30 libgl1 libgl1-mesa-dri libosmesa6 libvulkan1 libdbus-1-3 \
	libkrb5-3 libgssapi-krb5-2 libxcomposite1 libxcursor1 libxfixes3 libxi6 libxinerama1 libxrandr2 \
	libxrender1 libxxf86vm1 osslsigncode openssl
windows-configure:
	@scripts/install-deps.sh $(DEPS_SETS) $(WINDOWS_DEPS)
	@sdk=$$(scripts/windows-sdk.sh path) && \
	cmake -S . -B $(WINDOWS_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release \
		-DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/windows-mingw.cmake -DTOLVANE_WINDOWS_SDK="$$sdk" >/dev/null

windows: windows-configure
	@cmake --build $(WINDOWS_DIR) -j$(JOBS) --target tolvane-pindrel
	@scripts/windows-deploy.sh "$$(scripts/windows-sdk.sh path)" $(WINDOWS_DIR)/tolvane-pindrel $(WINDOWS_DIR)/tolvane-pindrel.exe

# The portable zip and the per-user installer (NSIS), in $(WINDOWS_DIR);
# signed when TOLVANE_SIGN_PKCS12 names a certificate (scripts/windows-sign.sh).
windows-package: windows
	scripts/windows-package.sh $(WINDOWS_DIR)

# The tests built for Windows, run under Wine on a private X server in a
# fresh Wine prefix, then a smoke of the installer.
windows-test: windows-package
	@scripts/install-deps.sh $(DEPS_SETS) $(WINDOWS_DEPS)
	@cmake --build $(WINDOWS_DIR) -j$(JOBS)
	TOLVANE_WINDOWS_SDK="$$(scripts/windows-sdk.sh path)" scripts/test-env.sh scripts/desktop-session.sh scripts/windows-test.sh $(WINDOWS_DIR)

# The program against the simulator in a throw-away profile.
demo: program
	$(INSTALL_DEPS)
	scripts/demo.sh $(BUILD_DIR)

# The screens rendered offscreen, light and dark, each also in high contrast
# (*-hc-*.png), to build/screenshots/.
screenshots: build
	$(INSTALL_DEPS)
	rm -rf $(BUILD_DIR)/screenshots
	scripts/test-env.sh $(BUILD_DIR)/tests/ui/ui_screenshots $(BUILD_DIR)/screenshots

# A local Tolvane server that rings a sample caller 3 seconds after the first
# client connects, then every 20 seconds.
simulator:
	@scripts/install-deps.sh --run
	/usr/bin/python3 tools/tolvane_simulator.py --port 8765 --api-key demo-key --demo

format:
	@scripts/install-deps.sh --lint
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD_DIR) $(FUZZ_DIR)
