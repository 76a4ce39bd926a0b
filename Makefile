# The two set-up commands; the build itself is CMake's.
BUILD ?= build
OUT ?= out

.PHONY: all build run test clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j 2

run: build
	mkdir -p $(OUT)
	$(BUILD)/vanso -i examples/karate.txt -on2c $(OUT)/karate.n2c -oc2n $(OUT)/karate.c2n
	@echo "Communities written to $(OUT)/karate.n2c (node to communities) and $(OUT)/karate.c2n (community to nodes)."

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j 2

clean:
	rm -rf $(BUILD) $(OUT)
