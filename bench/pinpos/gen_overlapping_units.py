#!/usr/bin/env python3
"""Inputs of the overlapping-unit lookup benchmark.

  gen_overlapping_units.py assembly UNITS OUT
      writes an i386 assembly file of UNITS small functions f_K, each in a
      compilation unit of its own whose range runs from its function to the
      end of the next one (so every address is in two units), after a
      first unit that covers all of .text; each unit has a line program
      of its own, with a row for each of its functions.
  gen_overlapping_units.py addresses UNITS COUNT OUT [SEED]
      writes COUNT random addresses inside those functions, in hexadecimal,
      one a line (the program is linked with .text at 0x401000 and the
      functions 16 bytes apart)."""
import random
import sys

TEXT = 0x401000
SIZE = 16


def write_assembly(units, out):
    lines = ["\t.text", "\t.globl _start", "_start:"]
    for k in range(units):
        lines += ["\t.p2align 4", "f_%d:" % k] + ["\tnop"] * 15 + ["\tret"]
    lines += ["\t.p2align 4", "text_end:"]
    # abbrev 1: unit (name, stmt_list, low, high as an offset), children;
    # abbrev 2: subprogram (name, low, high as an offset).
    lines += ["\t.section .debug_abbrev,\"\",@progbits",
              "\t.byte 1, 0x11, 1, 0x03, 0x08, 0x10, 0x17, 0x11, 0x01, 0x12, 0x06, 0, 0",
              "\t.byte 2, 0x2e, 0, 0x03, 0x08, 0x11, 0x01, 0x12, 0x06, 0, 0",
              "\t.byte 0",
              "\t.section .debug_info,\"\",@progbits"]

    line_programs = ["\t.section .debug_line,\"\",@progbits", ".Llines:"]

    def line_program(label, low, first_line, rows):
        # Version 2: a header of one file, then a row every 16 bytes.
        line_programs.extend([
            ".Lline_%s:" % label,
            "\t.long .Lline_end_%s - .Lline_version_%s" % (label, label),
            ".Lline_version_%s:" % label,
            "\t.short 2\n\t.long .Lline_program_%s - .Lline_header_%s" % (label, label),
            ".Lline_header_%s:" % label,
            "\t.byte 1, 1, -5, 14, 13, 0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1",
            '\t.byte 0\n\t.asciz "a.c"\n\t.byte 0, 0, 0, 0',
            ".Lline_program_%s:" % label,
            "\t.byte 0, 5, 2\n\t.long %s" % low,
            "\t.byte 3\n\t.sleb128 %d" % (first_line - 1)])
        for _ in range(rows):
            line_programs.append("\t.byte 1, 2, %d, 3, 1" % SIZE)
        line_programs.extend(["\t.byte 0, 1, 1", ".Lline_end_%s:" % label])

    def unit(label, name, low, high, functions):
        line_program(label, low, functions[0] + 1 if functions else 1, max(1, len(functions)))
        lines.append("\t.long .Lend_%s - .Lstart_%s" % (label, label))
        lines.append(".Lstart_%s:" % label)
        lines.append("\t.short 4\n\t.long 0\n\t.byte 4")
        lines.append('\t.byte 1\n\t.asciz "%s"\n\t.long .Lline_%s - .Llines\n'
                     '\t.long %s\n\t.long %s - %s' % (name, label, low, high, low))
        for f in functions:
            lines.append('\t.byte 2\n\t.asciz "f_%d"\n\t.long f_%d\n\t.long %d' % (f, f, SIZE))
        lines.append("\t.byte 0")
        lines.append(".Lend_%s:" % label)

    unit("all", "all.c", "_start", "text_end", [])
    for k in range(units):
        high = "f_%d" % (k + 2) if k + 2 < units else "text_end"
        unit("u%d" % k, "u%d.c" % k, "f_%d" % k, high, [k] + ([k + 1] if k + 1 < units else []))
    with open(out, "w") as f:
        f.write("\n".join(lines + line_programs) + "\n")


def write_addresses(units, count, out, seed):
    rng = random.Random(seed)
    with open(out, "w") as f:
        for _ in range(count):
            f.write("%x\n" % (TEXT + rng.randrange(units * SIZE)))


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "assembly":
        write_assembly(int(sys.argv[2]), sys.argv[3])
    elif len(sys.argv) in (5, 6) and sys.argv[1] == "addresses":
        seed = int(sys.argv[5]) if len(sys.argv) == 6 else 1
        write_addresses(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], seed)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
