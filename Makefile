# Tessarin: every goal first installs what it needs (scripts/ensure-deps.sh), then drives CMake.
#
#   make / make build   the Windows program and tools (build/win) and the native core (build/native)
#   make test           native unit tests, then the window and end-to-end tests under Wine
#   make demo           opens the tool on the demo test LAN (on $DISPLAY, or headless with a screenshot)
#   make dist           the release zip and the Linux command line's .deb in build/dist
#   make deb            the Linux command line's .deb alone, in build/deb
#   make fuzz           each fuzz target for FUZZ_SECONDS (default 300)
#   make bench          the benchmarks, each beside its bare anchor, and one summary table

BUILD_DIR  := build
WIN_DIR    := $(BUILD_DIR)/win
NATIVE_DIR := $(BUILD_DIR)/native
DEB_DIR    := $(BUILD_DIR)/deb
DIST_DIR   := $(BUILD_DIR)/dist
VERSION    := 4.1.46.5
JOBS       ?= $(shell nproc)

FUZZ_SECONDS ?= 300

.PHONY: all build test demo dist deb fuzz bench clean

all: build

# The two builds, each with the targets given (all of them when none is).
define win_build
cmake -S . -B $(WIN_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release
cmake --build $(WIN_DIR) -j $(JOBS) $(addprefix --target ,$(1))
endef
define native_build
cmake -S . -B $(NATIVE_DIR) -DCMAKE_BUILD_TYPE=Debug
cmake --build $(NATIVE_DIR) -j $(JOBS) $(addprefix --target ,$(1))
endef

build:
	scripts/ensure-deps.sh build
	$(call win_build)
	$(call native_build)

test: build
	scripts/ensure-deps.sh test
	ctest --test-dir $(NATIVE_DIR) --output-on-failure -j 2
	tests/fuzz/build.sh --run 10
	# The Linux package as make dist makes it, checked by Debian's own checker: an error or a
	# warning fails the tests.
	$(MAKE) deb
	lintian --allow-root --fail-on error,warning $(DEB_DIR)/$(DEB_FILE)
	# Wine now and then fails to start a program at all, silently and before its main; a
	# failing Wine test runs once more, and the log keeps the first failure. Two run at once only
	# where one of them is the wait for devices that never come back (tests/e2e).
	tests/lan/sandbox -- ctest --test-dir $(WIN_DIR) --output-on-failure --repeat until-pass:2 -j 2

# The demo builds only what it runs: the window with its library and skin, the window reader
# that waits for it and clicks Search, and the simulator that plays the LAN's devices. No test
# program: a fresh two-core machine builds this in a fraction of the whole.
demo:
	scripts/ensure-deps.sh demo
	$(call win_build,Tessarin wininspect)
	$(call native_build,devsim)
	TESSARIN_DEMO_HEADLESS=$(if $(DISPLAY),0,1) tests/lan/testlan --lan tests/lan/demo.lan --keep-display -- scripts/demo.sh $(WIN_DIR)

DEB_FILE := tessarin-cli_$(VERSION)_amd64.deb

# The binaries go into the zip stripped; their symbols stay beside the build in
# $(DIST_DIR)/symbols, and each binary names its symbol file (a debug link), so a crash report
# from the field can be read against them.
DIST_BINARIES := Tessarin.exe tessarin-cli.exe DVSNETClient.dll

# Native Release targets without sanitizers (the native build is Debug with them) in $(DEB_DIR).
define release_build
cmake -S . -B $(DEB_DIR) -DCMAKE_BUILD_TYPE=Release -DTESSARIN_SANITIZE=OFF \
      -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON
cmake --build $(DEB_DIR) -j $(JOBS) --target $(1)
endef
OBJCOPY       := x86_64-w64-mingw32-objcopy

# The Linux command line's package comes from a build of its own: Release, no sanitizers (the
# native build is Debug with them), and only what the package holds built for it. Its binary is
# stripped there, its symbols kept in $(DEB_DIR)/package/tessarin-cli.debug.
deb:
	scripts/ensure-deps.sh build
	$(call release_build,tessarin_cli_package)
	cd $(DEB_DIR) && cpack -G DEB

dist: build deb
	rm -rf $(DIST_DIR) && mkdir -p $(DIST_DIR)/Tessarin $(DIST_DIR)/symbols
	for binary in $(DIST_BINARIES); do \
	    $(OBJCOPY) --only-keep-debug $(WIN_DIR)/$$binary $(DIST_DIR)/symbols/$$binary.debug && \
	    $(OBJCOPY) --strip-all --add-gnu-debuglink=$(DIST_DIR)/symbols/$$binary.debug \
	        $(WIN_DIR)/$$binary $(DIST_DIR)/Tessarin/$$binary || exit 1; \
	done
	cp -r $(WIN_DIR)/Skin $(DIST_DIR)/Tessarin/
	# The README for Windows users, with the command line's exit codes as its help gives them,
	# in Windows line ends.
	{ cat res/README.txt && $(NATIVE_DIR)/tessarin-cli --help | sed -n '/^Exit codes:/,/^$$/p'; } | \
	    sed 's/$$/\r/' > $(DIST_DIR)/Tessarin/README.txt
	cd $(DIST_DIR) && zip -qr -X Tessarin-$(VERSION).zip Tessarin
	@echo "release: $(DIST_DIR)/Tessarin-$(VERSION).zip"
	cp $(DEB_DIR)/$(DEB_FILE) $(DIST_DIR)/
	cp $(DEB_DIR)/package/tessarin-cli.debug $(DIST_DIR)/symbols/
	@echo "package: $(DIST_DIR)/$(DEB_FILE)"

fuzz:
	scripts/ensure-deps.sh fuzz
	tests/fuzz/build.sh --run $(FUZZ_SECONDS)

# The command line is measured as it ships: the Release build the .deb is made from, with the
# native anchor and the simulator built beside it.
bench: build
	scripts/ensure-deps.sh test
	$(call release_build,tessarin-cli udp_receive_loop devsim)
	bench/cli_search.py
	bench/onvif_scale.py
	bench/discovery_scale.py
	bench/upgrade_throughput.py
	bench/startup.py
	bench/startup.py --dpi 144
	@echo
	bench/summary.py

clean:
	rm -rf $(BUILD_DIR)
