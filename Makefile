# The project's commands; see README.md.
JOBS    ?= $(shell nproc)
DEBUG   ?= build/debug
RELEASE ?= build/release

.PHONY: test bench build deps print clean

deps:
	@scripts/install-deps.sh

# Line tables are all a sanitizer report needs (function, file and line); full
# debug info doubled the build's time and size.
build: deps
	cmake -S . -B $(DEBUG) -DCMAKE_BUILD_TYPE=Debug -DKESH_SANITIZE=ON -DKESH_BUILD_BENCH=OFF \
		-DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1
	cmake --build $(DEBUG) -j $(JOBS)

# Tests skipped for want of the corpus or a reference tool are listed by CTest;
# what each one missed is printed after the run, then where the time went
# (the five slowest labels and tests).
test: build
	cd $(DEBUG) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS); status=$$?; \
		grep -h -o -E '(corpus|reference (tool|file)) not found: [^ ]*( \([^)]*\))?' Testing/Temporary/LastTest.log \
		| sort | uniq -c | sed 's/^ *\([0-9]*\) /missing for \1 test(s): /'; \
		/usr/bin/python3 $(CURDIR)/tests/ci/time_summary.py . 5; exit $$status

bench: deps
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DKESH_BUILD_TESTS=OFF
	cmake --build $(RELEASE) -j $(JOBS)
	@set -e; for b in $(RELEASE)/benchmarks/*; do [ -x "$$b" ] || continue; echo "== $$b"; "$$b"; done

# make print [XPS=package.xps] [TICKET=cmyk|mono|rgb|ticket.xml] [PRINT_OUT=dir]: prints
# the project's sample (or XPS) on the test printer with the Release products
# and writes the job and a PNG preview of each page under PRINT_OUT. The
# packages, the build, the job and the previews are one timed run: the summary's
# total is the time from here (date +%s.%N) to the end.
XPS     ?= $(RELEASE)/tools/sample/sample.xps
TICKET  ?= cmyk
PRINT_OUT ?= build/print

print:
	@start=$$(date +%s.%N) && scripts/install-deps.sh && \
		/usr/bin/python3 tools/print/kesh_print.py --since $$start --make-build --jobs $(JOBS) \
		--build $(RELEASE) --xps "$(XPS)" --ticket "$(TICKET)" --out "$(PRINT_OUT)"

clean:
	rm -rf build
