#!/bin/sh
# check_object.sh refuses objects that need a C++ runtime and accepts a
# freestanding one. Each case is a small C++ file compiled as the kernel
# build compiles the module (less the kernel's own flags).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
check=$here/../check_object.sh
cxx=${CXX:-g++}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
flags="-std=gnu++20 -ffreestanding -nostdinc -nostdinc++ -fno-threadsafe-statics -fno-use-cxa-atexit -fno-unwind-tables -fno-asynchronous-unwind-tables -O2 -c"
failed=0 passed=0

# name, extra flags, expected verdict (ok/refused), source
expect() {
	name=$1 extra=$2 want=$3 src=$4
	printf '%s\n' "$src" > "$dir/$name.cpp"
	$cxx $flags $extra -o "$dir/$name.o" "$dir/$name.cpp"
	if sh "$check" objdump nm "$dir/$name.o" 2> "$dir/$name.err"; then got=ok; else got=refused; fi
	if [ "$got" = "$want" ]; then
		echo "check_object: $name: $got"
		passed=$((passed + 1))
	else
		echo "check_object: $name: $got, expected $want" >&2
		cat "$dir/$name.err" >&2
		failed=$((failed + 1))
	fi
}

expect plain "-fno-exceptions -fno-rtti" ok \
	'extern "C" int f(int x) { return x * 2; } constinit int g = 3;'
expect static_constructor "-fno-exceptions -fno-rtti" refused \
	'int h(); struct S { int v; S() : v(h()) {} }; S s;'
expect eh_frame "-fno-exceptions -fno-rtti -fasynchronous-unwind-tables" refused \
	'extern "C" int f(int x) { return x + 1; }'
expect exceptions "-frtti" refused \
	'int g(); int f() { try { return g(); } catch (...) { return 0; } }'
expect operator_new "-fno-exceptions -fno-rtti" refused \
	'typedef __SIZE_TYPE__ size_t; void *operator new(size_t); int *f() { return new int(1); }'
expect virtuals "-fno-exceptions -fno-rtti" refused \
	'struct B { virtual int f(); }; int B::f() { return 1; }'

expect static_destructor "-fno-exceptions -fno-rtti" refused \
	'struct D { ~D(); }; D d;'

echo "check_object: $passed passed, $failed failed"
[ $failed -eq 0 ]
