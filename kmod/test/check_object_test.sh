#!/bin/sh
# check_object.sh refuses objects that need a C++ runtime or the compiler's
# helper library, and (MIPS) objects with short calls, and accepts a
# freestanding one. Each case is a small C++ file compiled as the kernel
# build compiles the module (less the kernel's own flags); the MIPS cases
# run where Debian's mipsel cross g++ is installed.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
check=$here/../check_object.sh
cxx=${CXX:-g++} objdump=objdump nm=nm
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
flags="-std=gnu++20 -ffreestanding -nostdinc -nostdinc++ -fno-threadsafe-statics -fno-use-cxa-atexit -fno-unwind-tables -fno-asynchronous-unwind-tables -O2 -c"
failed=0 passed=0

# name, extra flags, expected verdict (ok/refused), source[, the reason
# the refusal must give]
expect() {
	name=$1 extra=$2 want=$3 src=$4 reason=${5:-}
	printf '%s\n' "$src" > "$dir/$name.cpp"
	$cxx $flags $extra -o "$dir/$name.o" "$dir/$name.cpp"
	if sh "$check" $objdump $nm "$dir/$name.o" 2> "$dir/$name.err"; then got=ok; else got=refused; fi
	if [ "$got" = refused ] && [ -n "$reason" ] && ! grep -q "$reason" "$dir/$name.err"; then
		got="refused for another reason"
	fi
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
expect helper_division "-fno-exceptions -fno-rtti" refused \
	'extern "C" unsigned __int128 f(unsigned __int128 a, unsigned __int128 b) { return a / b; }' \
	'helper library calls: __udivti3$'
# A KASAN or KCSAN kernel's instrumentation: the sanitizer's own
# constructor passes, a C++ one beside it does not.
kasan="-fno-exceptions -fno-rtti -fsanitize=kernel-address --param asan-globals=1"
kcsan="-fno-exceptions -fno-rtti -fsanitize=thread --param tsan-distinguish-volatile=1"
table='constinit int table[4] = { 1 }; extern "C" int f(int i) { return table[i]; }'
ctor='int h(); struct S { int v; S() : v(h()) {} }; S s;'
expect kasan_globals "$kasan" ok "$table"
expect kasan_static_constructor "$kasan" refused "$ctor $table" \
	'C++ runtime sections: .init_array'
expect kcsan_init "$kcsan" ok "$table"
expect kcsan_static_constructor "$kcsan" refused "$ctor $table" \
	'C++ runtime sections: .*init_array'

# The router's processor: 64-bit division calls libgcc on MIPS32, and a
# call without -mlong-calls is a jal the module loader cannot reach with.
if command -v mipsel-linux-gnu-g++ >/dev/null; then
	cxx=mipsel-linux-gnu-g++ objdump=mipsel-linux-gnu-objdump nm=mipsel-linux-gnu-nm
	mips="-fno-exceptions -fno-rtti -march=mips32r2 -mno-abicalls -fno-pic -G 0"
	expect mips_long_call "$mips -mlong-calls" ok \
		'extern "C" int g(int); extern "C" int f(int x) { return g(x) + 1; }'
	expect mips_short_call "$mips -mno-long-calls" refused \
		'extern "C" int g(int); extern "C" int f(int x) { return g(x) + 1; }' \
		'short calls (R_MIPS_26) to: g$'
	expect mips_udivdi3 "$mips -mlong-calls" refused \
		'extern "C" unsigned long long f(unsigned long long a, unsigned long long b) { return a / b; }' \
		'helper library calls: __udivdi3$'
	expect mips_divdi3 "$mips -mlong-calls" refused \
		'extern "C" long long f(long long a, long long b) { return a / b; }' \
		'helper library calls: __divdi3$'
else
	echo "check_object: the MIPS cases need mipsel-linux-gnu-g++ (scripts/deps.sh mips): not run"
fi

echo "check_object: $passed passed, $failed failed"
[ $failed -eq 0 ]
