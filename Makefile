# Entry points for people and CI. Every target first runs the idempotent setup script.
FUZZ_SECONDS ?= 60
# `make bench BENCH_ARGS=--quick` runs the end-to-end figures with fewer rounds.
BENCH_ARGS ?=
JOBS ?= $(shell nproc)
# A test that fails fails the run. On a slow machine, CTEST_RETRY may ask ctest to run a failing
# test again (the README's developer table shows how).
CTEST_RETRY ?=
FUZZERS = http_request_parser task_header model_name update_manifest completion_body

.PHONY: setup build run test test-tsan fuzz bench screenshots format tidy clean \
	package package-install-check install-user uninstall-user readme-images release release-check

setup:
	@bash scripts/setup.sh

build: setup
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS)

# Only what running needs: the packages to build the bridge, then the executable and its tray
# module (no tests, benchmarks, fuzzers or Node.js test client).
run:
	@bash scripts/setup.sh --run
	cmake --preset run >/dev/null
	cmake --build --preset run -j $(JOBS)
	exec ./build/run/bin/mevaro-bridge

test: setup
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS)
	cmake --preset asan-ubsan >/dev/null
	cmake --build --preset asan-ubsan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
	  ctest --preset asan-ubsan -j $(JOBS) $(CTEST_RETRY)
	ctest --preset default -j $(JOBS) $(CTEST_RETRY)
	bash scripts/screenshots.sh build/default/bin/mevaro-bridge build/screenshots
	$(MAKE) --no-print-directory package
	$(MAKE) --no-print-directory release-check

# A release in one step: `make release KEY=signing-key.pem VERSION=1.1.0 BUILD=2` builds the
# `release` preset pinning the key's public half into build/release-signed, makes the signed
# image build/releases/<BUILD>/MevaroCLIBridge-<BUILD>.squashfs with mevaro-bundle and prints
# its feed entry (the only output on standard output). OUT= puts the image elsewhere;
# BUNDLE_ARGS= passes further mevaro-bundle options (--url, --minimum-system-version).
release:
	@bash scripts/setup.sh --release >&2
	@JOBS=$(JOBS) bash scripts/release.sh "$(KEY)" "$(VERSION)" "$(BUILD)" "$(OUT)" $(BUNDLE_ARGS)

# `make release` end to end with a throwaway key, and the README's install steps with the image
# in a throwaway home: installed after its signature was checked, refused when altered.
release-check: setup
	JOBS=$(JOBS) bash scripts/release_check.sh

# The tray app on a display of its own: menu, AI tools submenu, settings window, Quit alert.
screenshots: build
	bash scripts/screenshots.sh build/default/bin/mevaro-bridge build/screenshots

# The .deb (optimised, FHS paths, self-update off) into build/package, checked by Debian's tools.
package: setup
	cmake --preset package >/dev/null
	cmake --build --preset package -j $(JOBS)
	cpack --preset package >/dev/null
	bash scripts/check-package.sh build/package

# The .deb installed with apt into a fresh minimal Debian 12 root and removed again (root and
# Debian's archive needed; several minutes, so not part of `package`).
package-install-check: package
	bash scripts/check-package-install.sh build/package

# The per-user form for the current user, from an optimised build: the bundle goes to
# ~/.local/lib/mevaro-bridge, the command to ~/.local/bin (see README).
USER_BUNDLE = build/release/user-bundle/Mevaro CLI Bridge.app
install-user: setup
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target mevaro_user_bundle
	"$(USER_BUNDLE)/Contents/MacOS/mevaro-bridge" --install

uninstall-user:
	@if [ -x "$$HOME/.local/bin/mevaro-bridge" ]; then "$$HOME/.local/bin/mevaro-bridge" --uninstall; \
	else "$(USER_BUNDLE)/Contents/MacOS/mevaro-bridge" --uninstall; fi

# The README's pictures, from the screenshots of the tray app.
README_IMAGES = menu ai-tools-submenu settings-window
readme-images: screenshots
	mkdir -p docs/images
	for name in $(README_IMAGES); do cp build/screenshots/$$name.png docs/images/; done

test-tsan: setup
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1 ctest --preset tsan -j $(JOBS)

fuzz: setup
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	@set -e; for f in $(FUZZERS); do \
	  mkdir -p build/fuzz/corpus/$$f; \
	  echo "fuzzing $$f for $(FUZZ_SECONDS) s"; \
	  ./build/fuzz/bin/$${f}_fuzz -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    build/fuzz/corpus/$$f fuzz/corpus/$$f; \
	done

bench: setup
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)
	@echo "== bench/bridge_bench.py (the headline figures, the running bridge end to end, the 2,000-completion soak)"
	@python3 bench/bridge_bench.py --soak 2000 $(BENCH_ARGS)
	@for b in build/release/bin/*_bench; do echo "== $$b"; $$b; done
	@echo "== bench/update_bench.sh (the self-update on real processes: downtime and rollback)"
	@bash bench/update_bench.sh $(JOBS)

format:
	git ls-files '*.cc' '*.h' | xargs clang-format -i

tidy: build
	git ls-files 'src/*.cc' | xargs clang-tidy -p build/default --quiet

clean:
	rm -rf build
