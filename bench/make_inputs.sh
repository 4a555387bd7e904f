#!/usr/bin/env bash
# Makes the large inputs the benchmarks read, under bench/out/:
#   big.elf  static i386 ELF executable (DWARF 4)
#   big.so   i386 ELF shared object of the same code
#   big.dll  i386 PE DLL with DWARF debugging sections and every function exported
# plus the objects they were linked from (out/elf/*.o, out/pe/*.obj).
# UNITS and FUNCS (functions per unit) set the size; JOBS the parallelism.
set -euo pipefail
cd "$(dirname "$0")"
units=${UNITS:-20}
funcs=${FUNCS:-1500}
jobs=${JOBS:-4}
out=out
rm -rf "$out"
mkdir -p "$out/src" "$out/elf" "$out/pe"

start=$(date +%s)
seq 0 $((units - 1)) | xargs -P "$jobs" -I{} python3 gen_source.py {} "$funcs" "$out/src/unit{}.c"

# The entry point runs every unit.
cat > "$out/src/entry.c" <<'C'
typedef unsigned int u32;
C
for u in $(seq 0 $((units - 1))); do
  echo "u32 f_${u}_0(u32 x, const char *s);" >> "$out/src/entry.c"
done
{
  echo "u32 bench_run(void) { u32 h = 0;"
  for u in $(seq 0 $((units - 1))); do echo "  h += f_${u}_0(h, \"entry\");"; done
  echo "  return h; }"
  echo "#ifdef ELF_ENTRY"
  echo "void _start(void) { bench_run(); for (;;) { } }"
  echo "#endif"
} >> "$out/src/entry.c"
# The last unit's calls into the next unit go to unit 0 instead.
sed -i "s/\bf_${units}_\([0-9]*\)/f_0_\1/g" "$out/src/unit$((units - 1)).c"

# -O0: optimising would make this several times slower for no gain here.
common="-O0 -gdwarf-4 -ffreestanding -fno-builtin -fno-stack-protector -w"
for src in "$out"/src/*.c; do
  base=$(basename "$src" .c)
  extra=""
  [ "$base" = entry ] && extra="-DELF_ENTRY"
  # The ELF link benchmark links these: its i386 back end has no R_386_GOT32X.
  echo "clang --target=i686-linux -fPIC -Wa,-mrelax-relocations=no $common $extra -c -o $out/elf/$base.o $src"
  echo "clang --target=i686-w64-mingw32 $common '-DEXPORT=__declspec(dllexport)' -c -o $out/pe/$base.obj $src"
done > "$out/compile.cmds"
xargs -P "$jobs" -d '\n' -n 1 sh -c < "$out/compile.cmds"

ld.lld -m elf_i386 -static -e _start -o "$out/big.elf" "$out"/elf/*.o
ld.lld -m elf_i386 -shared -o "$out/big.so" "$out"/elf/*.o
lld-link -lldmingw /machine:x86 /dll /noentry /nodefaultlib /debug:dwarf /out:"$out/big.dll" "$out"/pe/*.obj

echo "made in $(( $(date +%s) - start )) s:"
ls -l "$out"/big.*
