# Convenience targets; each works on a fresh Debian machine.
JOBS ?= $(shell nproc)

.PHONY: deps build test example clean
deps:
	tools/install-deps

build: deps
	cmake -S . -B build
	cmake --build build -j $(JOBS)

test: build
	ctest --test-dir build --output-on-failure -j $(JOBS)

example: build
	tools/run-example

clean:
	rm -rf build build-san build-clang run
