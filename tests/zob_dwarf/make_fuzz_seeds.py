#!/usr/bin/env python3
"""Writes the seed inputs of zob_dwarf_sections_fuzz: the DWARF sections of a
small linked program, one seed per DWARF version, in the harness's layout
(four 2-byte section sizes, a flag byte, the 4-byte code address, then the
abbreviation, information, line, string and range sections)."""
import os
import struct
import subprocess
import sys
import tempfile

SOURCE = r'''
static inline __attribute__((always_inline)) int sq(int x) { return x * x; }
int g = 4;
int f(int v) { return sq(v) + g; }
#line 40 "other.c"
void _start(void) { g = f(g); }
'''
NAMES = [".debug_abbrev", ".debug_info", ".debug_line", ".debug_str", ".debug_ranges"]


def sections(path):
    data = open(path, "rb").read()
    shoff, = struct.unpack_from("<I", data, 0x20)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x2e)
    headers = [struct.unpack_from("<IIIIIIIIII", data, shoff + i * shentsize) for i in range(shnum)]
    strtab = headers[shstrndx]
    result = {}
    for h in headers:
        start = strtab[4] + h[0]
        name = data[start:data.index(b"\0", start)].decode()
        result[name] = (h[3], data[h[4]:h[4] + h[5]])
    return result


def main(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "s.c")
        open(src, "w").write(SOURCE)
        for version in (2, 3, 4):
            obj = os.path.join(tmp, "s.o")
            exe = os.path.join(tmp, "s")
            subprocess.check_call(["clang", "--target=i686-linux", "-c", "-O0",
                                   "-gdwarf-%d" % version, "-fdebug-prefix-map=%s=." % tmp,
                                   "-ffile-prefix-map=%s=." % tmp, "-o", obj, src], cwd=tmp)
            subprocess.check_call(["ld.lld", "-m", "elf_i386", "-o", exe, obj])
            found = sections(exe)
            parts = [found.get(n, (0, b""))[1] for n in NAMES]
            header = b"".join(struct.pack("<H", len(p)) for p in parts[:4])
            header += bytes([2]) + struct.pack("<I", found[".text"][0])
            with open(os.path.join(out_dir, "dwarf%d" % version), "wb") as seed:
                seed.write(header + b"".join(parts))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "tests/fuzz/zob_dwarf_sections_fuzz")
