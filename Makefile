# Front door: `make check` installs what is missing, lints, checks formatting, runs clang-tidy, and builds
# and tests every configuration (with -j, side by side); `make demo` runs the tool on a copy of the sample
# hosts file; `make package` builds the Debian package and the Windows installer.
PRESETS ?= native native-asan native-tsan clang windows fuzz
JOBS ?= $(shell nproc)
# What the native build of the tool needs (`make demo`), and what every configuration needs on top.
DEMO_PACKAGES := cmake ninja-build g++ googletest libgtest-dev libbenchmark-dev
APT_PACKAGES := $(DEMO_PACKAGES) clang libclang-rt-dev clang-format clang-tidy g++-mingw-w64-x86-64-posix \
                binutils-mingw-w64-x86-64 wine64 dnsmasq-base util-linux iproute2 e2fsprogs attr
SOURCES = $(shell git ls-files '*.h' '*.cpp')

# Seconds each fuzz target runs under `make fuzz`; `make check` runs them for the short time of the preset.
FUZZ_SECONDS ?= 300

.PHONY: check deps lint format format-check tidy demo fuzz check-differential $(addprefix check-,$(PRESETS))

# Without -j the steps run in the order listed. Under -j whatever needs an installed package waits for deps,
# then they all run side by side; lint needs no package.
# With both the native and the Windows build, the two are also run side by side (check-differential).
DIFFERENTIAL := $(if $(filter native,$(PRESETS)),$(if $(filter windows,$(PRESETS)),check-differential))
check: deps lint format-check tidy $(addprefix check-,$(PRESETS)) $(DIFFERENTIAL) check-package
	@echo "make check: every configuration built and passed"

format-check tidy $(addprefix check-,$(PRESETS)): deps

# Installs the listed packages that are missing; without root it names them and fails.
deps:
	@missing=""; for p in $(sort $(APT_PACKAGES)); do \
	    dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	[ -z "$$missing" ] && exit 0; \
	if [ "$$(id -u)" -ne 0 ]; then \
	    echo "make deps: installing packages needs root; missing:$$missing" >&2; \
	    exit 1; \
	fi; \
	echo "installing:$$missing"; \
	apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing </dev/null

$(addprefix check-,$(PRESETS)): check-%:
	cmake --preset $*
	cmake --build --preset $* -j $(JOBS)
	ctest --preset $* -j $(JOBS)

# The native program and the Windows one under Wine on the same generated hosts files, once both builds
# passed their own tests (the Windows tests made the Wine prefix).
check-differential: check-native check-windows
	tests/e2e/differential.sh build/native/tool/wayfindermark build/windows/wine-run.sh \
	    build/windows/tool/wayfindermark.exe build/windows/wineprefix

# Every fuzz target for FUZZ_SECONDS, side by side. The preset's own configure (as in `make check`) sets the
# short time back.
fuzz: deps
	cmake --preset fuzz -DNX_FUZZ_SECONDS=$(FUZZ_SECONDS)
	cmake --build --preset fuzz -j $(JOBS)
	ctest --preset fuzz -j $(JOBS)

lint:
	sh cmake/lint.sh

# clang-tidy (.clang-tidy) over the native sources of the library, the tool, the tests and the benchmarks,
# file by file side by side. It reads the compile commands of a clang configure of its own (build/tidy), so
# it can run beside check-clang.
tidy:
	cmake --preset clang -B build/tidy
	run-clang-tidy -quiet -j $(JOBS) -p build/tidy '$(CURDIR)/(core|tool|tests|bench)/'

format:
	clang-format -i $(SOURCES)

format-check:
	clang-format --dry-run --Werror $(SOURCES)

# The native tool on a copy of the sample hosts file: what it reports, and the file afterwards.
demo:
	@$(MAKE) --no-print-directory deps APT_PACKAGES="$(DEMO_PACKAGES)"
	cmake --preset native
	cmake --build --preset native --target wayfindermark -j $(JOBS)
	mkdir -p build/demo
	cp examples/hosts build/demo/hosts
	@echo "--- build/native/tool/wayfindermark -f build/demo/hosts"
	@build/native/tool/wayfindermark -f build/demo/hosts; echo "--- exit status $$?"
	@echo "--- build/demo/hosts now:"
	@cat build/demo/hosts

# Each speed and memory figure of the release builds against its floor (bench/floors.sh, about three
# minutes; the lookup row needs root). The script also takes TOOL=, WINDOWS_PROGRAM=, WINE_RUNNER=, RUNS=,
# SMALL_RUNS=, LOOKUP_RUNS= and LOOKUPS=0 (leave the lookup row out) from the command line.
.PHONY: bench-floors
bench-floors:
	cmake --preset release
	cmake --build --preset release -j $(JOBS) --target wayfindermark
	cmake --preset windows-release
	cmake --build --preset windows-release -j $(JOBS) --target wayfindermark
	bench/floors.sh

# --- Packages. What building them needs (no test framework, no Wine), and what checking them needs on top.
PACKAGE_PACKAGES := cmake ninja-build g++ g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 dpkg-dev \
                    file wixl
PACKAGE_CHECK_PACKAGES := lintian mandoc man-db systemd msitools wine64 python3 strace util-linux init-system-helpers
APT_PACKAGES += $(PACKAGE_PACKAGES) $(PACKAGE_CHECK_PACKAGES)
# The package builds are configured with the test frameworks out of reach, which proves they need none.
# Without tests nothing looks for them, so CMake would call the two variables unused.
WITHOUT_TEST_FRAMEWORKS := -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
                           --no-warn-unused-cli

.PHONY: package package-build check-package

# build/release/wayfindermark_<version>_<arch>.deb and build/windows-release/wayfindermark-<version>-x64.msi.
package:
	@$(MAKE) --no-print-directory deps APT_PACKAGES="$(PACKAGE_PACKAGES)"
	@$(MAKE) --no-print-directory package-build

package-build:
	cmake --preset release $(WITHOUT_TEST_FRAMEWORKS)
	cmake --build --preset release -j $(JOBS) --target package
	cmake --preset windows-release $(WITHOUT_TEST_FRAMEWORKS)
	cmake --build --preset windows-release -j $(JOBS) --target windows-package

# Both packages built, then lintian, the scratch-root installation, the unit, hooks, manual page and task
# checks, and the installer under Wine (packaging/tests/run.sh).
check-package: deps
	@$(MAKE) --no-print-directory package-build
	sh packaging/tests/run.sh build/release build/windows-release
