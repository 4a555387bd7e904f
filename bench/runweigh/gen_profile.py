#!/usr/bin/env python3
"""Inputs of the runweigh growth benchmark.

  gen_profile.py sources FOLDER FUNCS [PER_UNIT]
      writes FOLDER/unit_K.c, PER_UNIT (default 50) small functions each,
      FUNCS in all; every fifth function is static (and called by the
      next one).
  gen_profile.py profile IMAGE ARCS OUT [SEED]
      writes the profile data file OUT for the i386 ELF IMAGE: one
      histogram over all of .text (a bin per 2 bytes, 0 to 3 samples each)
      and ARCS call arcs between random functions (mostly to nearby ones,
      so cycles form) with random counts.
  gen_profile.py addresses IMAGE COUNT OUT [SEED]
      writes COUNT random addresses inside the .text of IMAGE to OUT, one
      per line in hexadecimal, for the address translator.

The functions are read from the image's own symbol table, so no other tool
is needed between the link and the profile."""
import random
import struct
import sys


def write_sources(folder, funcs, per_unit):
    for unit in range((funcs + per_unit - 1) // per_unit):
        lines = ["volatile unsigned sink_%d;" % unit]
        for i in range(unit * per_unit, min(funcs, (unit + 1) * per_unit)):
            storage = "static " if i % 5 == 3 else ""
            # The static one is called by the function after it, so that the
            # compiler keeps it.
            call = "  y += f_%d(y);\n" % (i - 1) if i % 5 == 4 else ""
            lines.append("%sunsigned f_%d(unsigned x)\n{\n"
                         "  unsigned y = x * %du + %du;\n"
                         "  if (y & 1)\n    y ^= x >> %d;\n%s"
                         "  sink_%d += y;\n  return y + %du;\n}"
                         % (storage, i, 2 * i + 1, i * 7, i % 13 + 1, call, unit, i % 101))
        with open("%s/unit_%d.c" % (folder, unit), "w") as out:
            out.write("\n".join(lines) + "\n")


def elf_functions(image):
    """(.text start, .text end, sorted function start addresses)."""
    data = open(image, "rb").read()
    if data[:4] != b"\x7fELF" or data[4] != 1 or data[5] != 1:
        sys.exit("%s: not a little-endian 32-bit ELF file" % image)
    shoff, = struct.unpack_from("<I", data, 32)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 46)
    sections = [struct.unpack_from("<IIIIIIIIII", data, shoff + i * shentsize)
                for i in range(shnum)]
    names = sections[shstrndx]

    def name_of(section):
        at = names[4] + section[0]
        return data[at:data.index(b"\0", at)].decode()

    text = next(s for s in sections if name_of(s) == ".text")
    symtab = next(s for s in sections if s[1] == 2)
    strings = sections[symtab[6]]
    starts = set()
    for at in range(symtab[4], symtab[4] + symtab[5], 16):
        name, value, size, info, other, index = struct.unpack_from("<IIIBBH", data, at)
        if info & 0xf == 2 and text[3] <= value < text[3] + text[5]:
            starts.add(value)
    return text[3], text[3] + text[5], sorted(starts)


def write_profile(image, arcs, out_name, seed):
    low, high, starts = elf_functions(image)
    high += (high - low) % 2
    bins = (high - low) // 2
    rng = random.Random(seed)
    n = len(starts)
    out = bytearray(b"gmon" + struct.pack("<I", 1) + bytes(12))
    out += b"\0" + struct.pack("<IIII", low, high, bins, 100) + b"seconds".ljust(15, b"\0") + b"s"
    out += struct.pack("<%dH" % bins, *[rng.randrange(0, 4) for _ in range(bins)])
    for _ in range(arcs):
        a = rng.randrange(n)
        b = (a + rng.randrange(1, 50)) % n if rng.random() < 0.9 else rng.randrange(n)
        out += b"\1" + struct.pack("<III", starts[a] + 1, starts[b], rng.randrange(1, 1000))
    with open(out_name, "wb") as f:
        f.write(out)


def write_addresses(image, count, out_name, seed):
    low, high, _ = elf_functions(image)
    rng = random.Random(seed)
    with open(out_name, "w") as out:
        for _ in range(count):
            out.write("%x\n" % rng.randrange(low, high))


if __name__ == "__main__":
    if len(sys.argv) >= 4 and sys.argv[1] == "sources":
        write_sources(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]) if len(sys.argv) > 4 else 50)
    elif len(sys.argv) >= 5 and sys.argv[1] == "profile":
        write_profile(sys.argv[2], int(sys.argv[3]), sys.argv[4],
                      int(sys.argv[5]) if len(sys.argv) > 5 else 7)
    elif len(sys.argv) >= 5 and sys.argv[1] == "addresses":
        write_addresses(sys.argv[2], int(sys.argv[3]), sys.argv[4],
                        int(sys.argv[5]) if len(sys.argv) > 5 else 7)
    else:
        sys.exit(__doc__)
