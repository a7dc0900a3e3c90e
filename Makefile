# The two commands of the README, and the builds CI runs.
#   make demo   build the programs and pack a sample board under demo/
#   make test   build everything and run all tests
#   make windows       cross-build drovane.exe, drovane-check.exe,
#                      drovane-mkboard.exe and drovane-restore.exe into
#                      build-windows/ (MinGW-w64),
#                      with the tests and GoogleTest from its sources
#   make test-windows  run all those tests under wine, and the Windows
#                      programs against the Linux build
#   make windows-zip   drovane-VERSION-win64.zip in build-windows/: the three
#                      .exe files, the manual and README-Windows.txt, its
#                      programs then run under wine from a cmd.exe batch file
#   make deb           the Debian source and binary packages in deb/, built
#                      with dpkg-buildpackage in a clean copy of the tree,
#                      then linted, installed and removed
#                      (packaging/make-deb.sh)
#   make tarball       the portable tarball drovane-VERSION-linux-ARCH.tar.gz
#                      in build/, its programs linked statically
# Each starts with tools/setup-deps.sh, which checks the Debian packages the
# command needs and installs the missing ones with apt-get when run as
# root, or else stops at once with the apt-get line to run. The demo needs
# nothing the tests need: it is built without them, in its own directory.
BUILD ?= build
DEMO_BUILD ?= build-demo
ASAN_BUILD ?= build-asan
WINDOWS_BUILD ?= build-windows
DEB_OUT ?= deb
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
SETUP_DEPS = sh tools/setup-deps.sh

# Looked up when a recipe runs, after the set-up step may have installed
# ninja; a build directory keeps the generator it was made with.
GENERATOR = $(shell command -v ninja >/dev/null 2>&1 && echo Ninja || echo "Unix Makefiles")
configure = cmake -S . -B $(1) $(if $(wildcard $(1)/CMakeCache.txt),,-G "$(GENERATOR)") $(2) $(CMAKE_FLAGS)

.PHONY: all build test asan demo windows test-windows windows-zip deb tarball clean deps-build deps-test deps-windows \
  deps-deb

all: build

# What the programs need (cmake, ninja, g++, groff), and the tests besides.
deps-build:
	$(SETUP_DEPS) build

deps-test:
	$(SETUP_DEPS) test

deps-windows:
	$(SETUP_DEPS) windows

deps-deb:
	$(SETUP_DEPS) deb

build: deps-test
	$(call configure,$(BUILD),-DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	sh tools/run-ctest.sh $(BUILD) $(JOBS)

asan: deps-test
	$(call configure,$(ASAN_BUILD),-DCMAKE_BUILD_TYPE=Debug -DDROVANE_SANITIZE=ON -DBUILD_TESTING=ON)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	sh tools/run-ctest.sh $(ASAN_BUILD) $(JOBS)

demo: deps-build
	$(call configure,$(DEMO_BUILD),-DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF)
	cmake --build $(DEMO_BUILD) -j $(JOBS)
	sh tools/demo.sh $(DEMO_BUILD)

# Always Ninja: the toolchain file's build is new on every machine.
windows: deps-windows
	cmake -S . -B $(WINDOWS_BUILD) $(if $(wildcard $(WINDOWS_BUILD)/CMakeCache.txt),,-G Ninja) \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON $(CMAKE_FLAGS)
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)

test-windows: windows deps-test
	$(call configure,$(BUILD),-DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DDROVANE_WINDOWS_BUILD=$(abspath $(WINDOWS_BUILD)))
	cmake --build $(BUILD) -j $(JOBS)
	sh tools/test-windows.sh $(BUILD) $(WINDOWS_BUILD) $(JOBS)

# The zip is what cpack makes in the Windows build (cmake/windows-zip.cmake).
windows-zip: windows
	cd $(WINDOWS_BUILD) && cpack -G ZIP
	sh packaging/check-windows-zip.sh $(WINDOWS_BUILD)/drovane-*-win64.zip

deb: deps-deb
	sh packaging/make-deb.sh $(DEB_OUT) $(JOBS)

tarball: build
	cd $(BUILD) && cpack -G TGZ

clean:
	rm -rf $(BUILD) $(DEMO_BUILD) $(ASAN_BUILD) $(WINDOWS_BUILD) $(DEB_OUT)
