# The two set-up commands; the build itself is CMake's.
BUILD ?= build
OUT ?= out
# Where `make install` puts the programs, manual pages and Python module.
PREFIX ?= /usr/local
# The fuzz harnesses: clang with libFuzzer and the sanitizers, in a tree of
# their own; seconds per harness for `make fuzz` and `make fuzz-smoke`.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 600
FUZZ_SMOKE_SECONDS ?= 60
# The test suite once more under AddressSanitizer and UndefinedBehaviorSanitizer,
# in a tree of its own; any finding fails it. The Python module is left out:
# the interpreter it loads into is not instrumented.
SANITIZE_BUILD ?= build-sanitize

.PHONY: all build program run install test clean fuzz-build fuzz fuzz-smoke sanitize lint

all: build

build:
	scripts/install-deps.sh test
	@# The browser the report page is checked in is wanted, not needed:
	@# without it that test says what it leaves out.
	@scripts/install-deps.sh report-check || \
	  echo "The report page's browser check is left out: it needs the packages named above."
	@# So is MPI: without it the distributed program and its tests are left out.
	@scripts/install-deps.sh mpi || \
	  echo "The distributed program vanso-mpi and its tests are left out: they need the packages named above."
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON
	cmake --build $(BUILD) -j 2

# The programs and the module alone, with only what they need.
program:
	scripts/install-deps.sh build
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
	cmake --build $(BUILD) -j 2 --target vanso vanso-compare vanso_python

install: program
	cmake --install $(BUILD) --prefix $(PREFIX)

run: program
	mkdir -p $(OUT)
	$(BUILD)/vanso -i examples/karate.txt -on2c $(OUT)/karate.n2c -oc2n $(OUT)/karate.c2n -orecord $(OUT)/karate.json
	@echo "Communities written to $(OUT)/karate.n2c (node to communities) and $(OUT)/karate.c2n (community to nodes)."
	@echo "The run's record written to $(OUT)/karate.json."
	@# The report page needs packages of its own: installed when it can be, else left out.
	@if scripts/install-deps.sh report; then \
	  $(BUILD)/vanso-report $(OUT)/karate.json -truth examples/karate.truth; \
	else \
	  echo "The report page ($(OUT)/karate.html) is left out: vanso-report needs the packages named above."; \
	fi

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j 2

sanitize:
	scripts/install-deps.sh test
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANSO_SANITIZE=ON \
	  -DVANSO_BENCHMARKS=OFF -DVANSO_PYTHON=OFF
	cmake --build $(SANITIZE_BUILD) -j 2
	ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j 2

lint:
	scripts/lint.sh

fuzz-build:
	scripts/install-deps.sh fuzz
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANSO_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j 2

fuzz: fuzz-build
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

fuzz-smoke: fuzz-build
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SMOKE_SECONDS)

clean:
	rm -rf $(BUILD) $(OUT) $(SANITIZE_BUILD)
