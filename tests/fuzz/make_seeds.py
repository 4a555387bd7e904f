#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets named on the command line (all
of those below when none is), each into tests/fuzz/NAME/, from small sources
built with clang, ld.lld and lld-link in a scratch folder, or byte by byte.
Every compile maps the scratch folder to "." so that no seed holds a path of
the machine that made it.  Run from the top of the tree."""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "zob_dwarf"))
from make_fuzz_seeds import sections  # noqa: E402  the ELF32 section reader

OUT = "tests/fuzz"
WORK = None  # the scratch folder of this run
# This project's own programs, for seeds that are their outputs.
BIN = os.path.abspath(os.environ.get("ZOB_BIN", "build/bin"))


def run(*command):
    subprocess.check_call(list(command), cwd=WORK)


def cc(target, source_name, text, output, *flags):
    with open(os.path.join(WORK, source_name), "w") as f:
        f.write(text)
    run("clang", "--target=" + target, "-c", "-fdebug-prefix-map=%s=." % WORK,
        "-ffile-prefix-map=%s=." % WORK, *flags, "-o", output, source_name)
    return read(output)


def read(name):
    with open(os.path.join(WORK, name), "rb") as f:
        return f.read()


def seed(target, name, data):
    folder = os.path.join(OUT, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def flagged_pair(flags, first, second):
    """The layout of split_flagged_pair: a flag byte, the first part's
    32-bit length, the first part, then the second."""
    return bytes([flags]) + struct.pack("<I", len(first)) + first + second


CODE = r'''
static inline __attribute__((always_inline)) int sq(int x) { return x * x; }
int g = 4;
int f(int v) { return sq(v) + g; }
#line 40 "other.c"
int h(void) { g = f(g); return g; }
'''


# ---------------------------------------------------------------------------
# New targets

def debug_link_fuzz():
    debug = cc("i686-linux", "s.c", CODE, "s.o", "-O1", "-gdwarf-4")
    image_debug = None
    run("ld.lld", "-m", "elf_i386", "-e", "h", "-o", "s.elf", "s.o")
    image_debug = read("s.elf")

    def linked(name, value, alt_name=None, debug_info=False):
        parts = [".section .wox_debuglink,\"\",@progbits", ".asciz \"%s\"" % name,
                 ".balign 4", ".long 0x%08x" % value]
        if alt_name is not None:
            parts += [".section .wox_debugaltlink,\"\",@progbits", ".asciz \"%s\"" % alt_name,
                      ".balign 4", ".long 0x1234"]
        link = "\n".join(parts) + "\n"
        cc("i686-linux", "s.c", CODE, "plain.o", "-O1")
        with open(os.path.join(WORK, "link.s"), "w") as f:
            f.write(link)
        run("clang", "--target=i686-linux", "-c", "-o", "link.o", "link.s")
        run("ld.lld", "-m", "elf_i386", "-r", "-o", "main.o", "plain.o", "link.o")
        return read("main.o")

    crc = zlib.crc32(debug) & 0xffffffff
    seed("debug_link_fuzz", "beside", flagged_pair(0, linked("d.debug", crc), debug))
    seed("debug_link_fuzz", "in_debug_folder", flagged_pair(1, linked("d.debug", crc), debug))
    seed("debug_link_fuzz", "crc_corrected", flagged_pair(2, linked("d.debug", 0), debug))
    seed("debug_link_fuzz", "alternate", flagged_pair(2, linked("d.debug", 0, "alt.debug"), debug))
    # An image whose separate debug file is the linked image with its DWARF.
    run("ld.lld", "-m", "elf_i386", "-e", "h", "--strip-debug", "-o", "bare.elf", "s.o")
    with open(os.path.join(WORK, "link.s"), "w") as f:
        f.write(".section .wox_debuglink,\"\",@progbits\n.asciz \"s.debug\"\n.balign 4\n.long 0\n")
    run("clang", "--target=i686-linux", "-c", "-o", "link.o", "link.s")
    cc("i686-linux", "s.c", CODE, "plain.o", "-O1")
    run("ld.lld", "-m", "elf_i386", "-e", "h", "-o", "main.elf", "plain.o", "link.o")
    seed("debug_link_fuzz", "image", flagged_pair(2, read("main.elf"), image_debug))


def strip_list_files_fuzz():
    lists = [
        (0, b"main\n# a comment\n  spaced_name  \nbad name rubbish\r\nlast", b"old new\nfoo bar # c\n"),
        (8, b"f*\n?x\n[ab]c\n!neg\n", b"a b\r\nc\td\n#only a comment\n"),
        (3, b"one\0two\nthree", b"x y z\n"),
        (5, b"", b"single\n"),
        (6, b"w\n", b"p q\np r\n"),
    ]
    for i, (flags, names, pairs) in enumerate(lists):
        seed("strip_list_files_fuzz", "lists%d" % i, flagged_pair(flags, names, pairs))


def impforge_base_file_fuzz():
    source = r'''
__declspec(dllexport) int exported_data = 3;
__declspec(dllexport) int __stdcall exported_call(int a, int b) { return a + b; }
__declspec(dllexport) int plain(void) { return exported_data; }
int global_only(void) { return 1; }
static int hidden(void) { return 2; }
int use(void) { return hidden(); }
'''
    obj = cc("i686-w64-mingw32", "e.c", source, "e.obj", "-O1")
    obj64 = cc("x86_64-w64-mingw32", "e.c", source, "e64.obj", "-O1")
    base = b"".join(struct.pack("<Q", a) for a in (0x401010, 0x401004, 0x402000, 0x401004, 0))
    seed("impforge_base_file_fuzz", "drectve", flagged_pair(0, base, obj))
    seed("impforge_base_file_fuzz", "all_symbols", flagged_pair(3, base, obj))
    seed("impforge_base_file_fuzz", "x86_64", flagged_pair(4 | 8, base[:24], obj64))
    seed("impforge_base_file_fuzz", "archive", flagged_pair(1, base + b"\x01\x02", archive(
        [("e.obj", obj), ("f.obj", obj64)])))


def archive(members):
    """A plain archive of the members, byte by byte."""
    out = b"!<arch>\n"
    for name, data in members:
        header = "%-16s%-12d%-6d%-6d%-8o%-10d`\n" % (name + "/", 0, 0, 0, 0o644, len(data))
        out += header.encode() + data
        if len(data) % 2:
            out += b"\n"
    return out


def runweigh_symspec_fuzz():
    texts = [
        b"\x04main\n\x05mid\n\x02main/leaf\n",
        b"\x01lib/b.c\n\x00b.c:twin\n\x03main.c:4/b.c\n",
        b"\x06:\n\x07/\n\x08c.constprop.c:8\n\x0910\n\x0aunder\n\x0bnone.c:x\n",
        b"\x0a5\n\x02/leaf\n\x03mid/\n\x04main.c:\n",
    ]
    for i, text in enumerate(texts):
        seed("runweigh_symspec_fuzz", "specs%d" % i, text)


def response_file_fuzz():
    cases = [
        b"-a @r0 -z\0-b @r1\0-c \"quoted word\" 'single \\' quote'\0",
        b"@r0\0@r0\0",  # a file naming itself reaches the cap
        b"@r0 @missing @r1 @\0\0   \t\n\0",
        b"x @r1\0\0@r2 @r2\0@r3\0last\\ word\0",
    ]
    for i, case in enumerate(cases):
        seed("response_file_fuzz", "files%d" % i, case)


DWARF1 = r'''
	.text
	.globl f
f:	.fill 16, 1, 0x90
g:	.fill 16, 1, 0x90
.Lend:
	.section .debug,"",@progbits
.Lcu:	.long .Lcu_end - .Lcu
	.short 0x0011
	.short 0x0012
	.long .Lsibling - .Lcu
	.short 0x0038
	.asciz "d1.c"
	.short 0x0111
	.long f
	.short 0x0121
	.long .Lend
	.short 0x0106
	.long .Lline - .Lline_start
	.short 0x0025
	.short 0x0205
	.short 0x0016
	.long 0
	.short 0x0023
	.short 2
	.byte 1, 2
	.short 0x0024
	.long 1
	.byte 7
	.short 0x0027
	.quad 8
	.short 0x0040
.Lcu_end:
.Lf:	.long .Lf_end - .Lf
	.short 0x0006
	.short 0x0012
	.long .Lg - .Lcu
	.short 0x0038
	.asciz "f"
	.short 0x0111
	.long f
	.short 0x0121
	.long g
.Lf_end:
.Lg:	.long .Lg_end - .Lg
	.short 0x0014
	.short 0x0012
	.long .Lpad - .Lcu
	.short 0x0038
	.asciz "g"
	.short 0x0111
	.long g
	.short 0x0121
	.long .Lend
.Lg_end:
.Lpad:	.long 4
.Lsibling:
	.long .Lcu2_end - .Lsibling
	.short 0x0011
	.short 0x0038
	.asciz "noline.c"
	.short 0x0111
	.long .Lend
	.short 0x0121
	.long .Lend + 4
.Lcu2_end:
	.section .line,"",@progbits
.Lline_start:
.Lline:	.long .Lline_end - .Lline
	.long f
	.long 3
	.short 0
	.long 0
	.long 4
	.short 0xffff
	.long 8
	.long 9
	.short 0
	.long 16
	.long 10
	.short 0
	.long 24
.Lline_end:
'''


def dwarf1_lines_fuzz():
    for name, text in (("object", DWARF1),):
        with open(os.path.join(WORK, "d1.s"), "w") as f:
            f.write(text)
        run("clang", "--target=i686-linux", "-c", "-o", "d1.o", "d1.s")
        seed("dwarf1_lines_fuzz", name, read("d1.o"))
        run("ld.lld", "-m", "elf_i386", "-e", "f", "-o", "d1.elf", "d1.o")
        seed("dwarf1_lines_fuzz", "image", read("d1.elf"))
    # A unit whose sibling follows its own entry: no children.
    direct = DWARF1.replace(".long .Lsibling - .Lcu\n", ".long .Lcu_end - .Lcu\n", 1)
    with open(os.path.join(WORK, "d1.s"), "w") as f:
        f.write(direct)
    run("clang", "--target=i686-linux", "-c", "-o", "d1.o", "d1.s")
    seed("dwarf1_lines_fuzz", "no_children", read("d1.o"))


def ostrel_listing_fuzz():
    source = r'''
extern int ext(int);
int counter = 5;
static int local_bss;
const char text[] = "listing";
int f(int x) { local_bss += x; return ext(x) + counter; }
int main(void) { return f(1); }
'''
    obj = cc("i686-linux", "l.c", source, "l.o", "-O1")
    cc("i686-linux", "l.c", source, "pic.o", "-O1", "-fPIC")
    run("ld.lld", "-m", "elf_i386", "-shared", "--hash-style=both", "-o", "l.so", "pic.o")
    pe_source = source.replace("extern int ext(int);", "int ext(int x) { return x; }")
    coff = cc("i686-w64-mingw32", "l.c", pe_source.replace("main", "start"), "l.obj", "-O1")
    run("lld-link", "/machine:x86", "/entry:start", "/subsystem:console", "/out:l.exe", "l.obj")
    # Prefix: options, target (0 ELF, 1 COFF object, 2 PE image, 3 any), range.
    seed("ostrel_listing_fuzz", "elf_object", bytes([0x00, 0, 0x21]) + obj)
    seed("ostrel_listing_fuzz", "elf_shared", bytes([0x47, 0, 0x00]) + read("l.so"))
    seed("ostrel_listing_fuzz", "coff_object", bytes([0x2b, 1, 0x00]) + coff)
    seed("ostrel_listing_fuzz", "pe_image", bytes([0x31, 2, 0x52]) + read("l.exe"))


# ---------------------------------------------------------------------------
# Targets that started without seeds

def backtrace_dwarf_fuzz():
    # Sections in the harness's order: info, line, abbrev, ranges, str.
    names = [".debug_info", ".debug_line", ".debug_abbrev", ".debug_ranges", ".debug_str"]
    for version in (2, 3, 4):
        cc("i686-linux", "s.c", CODE, "s.o", "-O1", "-gdwarf-%d" % version)
        run("ld.lld", "-m", "elf_i386", "-e", "h", "-o", "s.elf", "s.o")
        found = sections(os.path.join(WORK, "s.elf"))
        parts = [found.get(n, (0, b""))[1] for n in names]
        header = b"".join(struct.pack("<H", len(p)) for p in parts)
        seed("backtrace_dwarf_fuzz", "dwarf%d" % version, header + b"".join(parts))


def backtrace_elf_fuzz():
    for target, emulation, name in (("i686-linux", "elf_i386", "i386"),
                                    ("x86_64-linux", "elf_x86_64", "x86_64")):
        cc(target, "s.c", CODE, "s.o", "-O1", "-gdwarf-4")
        run("ld.lld", "-m", emulation, "-e", "h", "-o", "s.elf", "s.o")
        seed("backtrace_elf_fuzz", name + "_dwarf4", read("s.elf"))
    run("ld.lld", "-m", "elf_x86_64", "-e", "h", "--strip-debug", "-o", "bare.elf", "s.o")
    seed("backtrace_elf_fuzz", "x86_64_symbols_only", read("bare.elf"))


def fuzz_argv_split():
    texts = [b"plain words  and\ttabs\n", b"\"double quoted\" 'single quoted' mixed\"q\"", 
             b"back\\ slash \\\"escaped\\\" 'a\\'b' \"c\\\"d\"", b"", b"   ", b"'unclosed \"open"]
    for i, text in enumerate(texts):
        seed("fuzz_argv_split", "text%d" % i, text)


def fuzz_zob_memory_io():
    def ops(*triples):
        return b"".join(bytes([op, arg >> 8, arg & 0xff]) for op, arg in triples)
    seed("fuzz_zob_memory_io", "write_seek_read",
         ops((0, 40), (1, 0), (3, 20), (2, 0xfff0), (3, 200), (0, 63), (1, 4000), (3, 10)))
    seed("fuzz_zob_memory_io", "directions",
         ops((0, 30), (4, 0), (3, 30), (4, 0), (0, 12), (2, 0x8000), (1, 4999), (0, 5)))
    seed("fuzz_zob_memory_io", "leb128", b"\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x01\x7f\xff\x00" +
         ops((0, 16), (3, 16)))


class Gmon:
    def __init__(self, address_size=4):
        self.b = b""
        self.a = address_size

    def u(self, v, n):
        self.b += v.to_bytes(n, "little")
        return self

    def tagged(self, version=1):
        self.b += b"gmon" + struct.pack("<I", version) + bytes(12)
        return self

    def histogram(self, low, high, bins, samples):
        self.u(0, 1).u(low, self.a).u(high, self.a).u(bins, 4).u(100, 4)
        self.b += b"seconds".ljust(15, b"\0") + b"s"
        for i in range(bins):
            self.u(samples.get(i, 0), 2)
        return self

    def arc(self, frm, to, count):
        return self.u(1, 1).u(frm, self.a).u(to, self.a).u(count, 4)

    def blocks(self, pairs):
        self.u(2, 1).u(len(pairs), 4)
        for a, c in pairs:
            self.u(a, self.a).u(c, self.a)
        return self


def runweigh_data_fuzz():
    # The first byte: format (bits 0-1), 8-byte addresses (bit 2), lines (bit 4).
    g = Gmon().tagged().histogram(0x1000, 0x1040, 32, {8: 5, 24: 10})
    g.arc(0x1000, 0x1010, 1).arc(0x1010, 0x1030, 2).arc(0x1005, 0x1030, 1)
    seed("runweigh_data_fuzz", "tagged", bytes([1]) + g.b)
    g = Gmon().tagged().blocks([(0x1000, 3), (0x1010, 7), (0x1030, 1)])
    seed("runweigh_data_fuzz", "blocks", bytes([0x11]) + g.b)
    g = Gmon(8).tagged().histogram(0x1000, 0x1040, 16, {2: 1}).arc(0x1000, 0x1020, 4)
    seed("runweigh_data_fuzz", "tagged64", bytes([0x05]) + g.b)
    # The old layout: low, high, size of the histogram part, bins, then arcs.
    bins = 16
    old = struct.pack("<III", 0x1000, 0x1040, 12 + 2 * bins) + b"".join(
        struct.pack("<H", (i * 3) % 5) for i in range(bins))
    old += struct.pack("<III", 0x1000, 0x1010, 2) + struct.pack("<III", 0x1010, 0x1030, 9)
    seed("runweigh_data_fuzz", "old_layout", bytes([2]) + old)
    versioned = struct.pack("<III", 0x1000, 0x1040, 32 + 2 * bins) + struct.pack(
        "<II", 333945, 100) + bytes(12) + bytes(2 * bins) + struct.pack("<III", 0x1000, 0x1030, 1)
    seed("runweigh_data_fuzz", "versioned_old_layout", bytes([3 | 0x20]) + versioned)


def size_listing_fuzz():
    # The first byte: sysv style (bit 0), radix (bits 1-2), totals (bit 3).
    obj = cc("i686-linux", "s.c", CODE, "s.o", "-O1")
    coff = cc("i686-w64-mingw32", "s.c", CODE, "s.obj", "-O1")
    run("ld.lld", "-m", "elf_i386", "-e", "h", "-o", "s.elf", "s.o")
    seed("size_listing_fuzz", "elf_object", bytes([0]) + obj)
    seed("size_listing_fuzz", "elf_image", bytes([1 | 4]) + read("s.elf"))
    seed("size_listing_fuzz", "coff_object", bytes([1 | 2]) + coff)
    seed("size_listing_fuzz", "archive", bytes([8]) + archive([("s.o", obj), ("s.obj", coff)]))


def strings_scanner_fuzz():
    # Minimum length, flags and radix, read chunk, split; then the bytes.
    text = b"\x01\x02hello world\x00\x7f\x80tab\there\x00ab\x00longer string of text\n"
    wide = "wide text".encode("utf-16-le") + b"\0\0" + "big end".encode("utf-16-be")
    wider = "quad".encode("utf-32-le") + b"\0\0\0\0" + "QUAD".encode("utf-32-be")
    seed("strings_scanner_fuzz", "ascii", bytes([3, 0x90, 7, 20]) + text)
    seed("strings_scanner_fuzz", "utf16", bytes([4, 0x40, 1, 3]) + wide)
    seed("strings_scanner_fuzz", "utf32", bytes([2, 0x20, 13, 255]) + wider + text)


def zob_elf_i386_reloc_fuzz():
    # Mode, text length and bytes, symbol count and symbols (info index,
    # value, size, other, section), then relocations (where, offset, type,
    # symbol).
    def spec(mode, text, symbols, relocs):
        out = bytes([mode, len(text)]) + text + bytes([len(symbols)])
        for sym in symbols:
            out += bytes(sym)
        for rel in relocs:
            out += bytes(rel)
        return out
    code = bytes(range(0x90, 0x90 + 32))
    symbols = [(0, 0, 4, 0, 1), (1, 4, 4, 0, 1), (2, 8, 4, 0, 2), (3, 0, 4, 0, 3), (4, 0, 0, 0, 0)]
    static = [(0, 0, 1, 1), (0, 4, 2, 2), (0, 8, 4, 3), (1, 12, 9, 4), (0, 16, 10, 0), (0, 20, 43, 5)]
    tls = [(0, 0, 15, 4), (0, 4, 16, 4), (0, 8, 17, 4), (1, 12, 18, 4), (0, 16, 19, 2),
           (0, 20, 37, 4), (1, 24, 39, 4), (0, 28, 14, 4)]
    seed("zob_elf_i386_reloc_fuzz", "static", spec(0x00, code, symbols, static))
    seed("zob_elf_i386_reloc_fuzz", "shared", spec(0x0d, code, symbols, static + tls))
    seed("zob_elf_i386_reloc_fuzz", "placed_symbolic", spec(0x16, code, symbols, tls))
    seed("zob_elf_i386_reloc_fuzz", "relocatable", spec(0x40, code[:16], symbols[:3], static))


def zob_elf_segment_plan_fuzz():
    # Setup (2 bytes); sections of name, flags (2), width, lma, vma step,
    # size and alignment; then the relro start and end and the stack size.
    ALLOC, LOAD, READONLY, CODE_, CONTENTS, TLS = 0x1, 0x2, 0x8, 0x10, 0x100, 0x400

    def section(name, flags, lma, step, size, align):
        return bytes([name]) + struct.pack("<H", flags) + bytes([0]) + struct.pack(
            "<I", lma) + bytes([step]) + size.to_bytes(3, "little") + bytes([align])
    text = section(0, ALLOC | LOAD | READONLY | CODE_ | CONTENTS, 0x401000, 0, 0x40, 4)
    data = section(1, ALLOC | LOAD | CONTENTS, 0x402000, 0, 0x20, 2)
    bss = section(2, ALLOC, 0x402020, 0, 0x100, 4)
    tdata = section(4, ALLOC | LOAD | CONTENTS | TLS, 0x403000, 0, 8, 2)
    tbss = section(3, ALLOC | TLS, 0x403008, 0, 8, 2)
    interp = section(5, ALLOC | LOAD | READONLY | CONTENTS, 0x400154, 0, 0x13, 0)
    dynamic = section(6, ALLOC | LOAD | CONTENTS, 0x404000, 0, 0x80, 2)
    note = section(7, ALLOC | LOAD | READONLY | CONTENTS, 0x400168, 0, 0x20, 2)
    tail = struct.pack("<III", 0x402000, 0x402020, 0x10000)
    seed("zob_elf_segment_plan_fuzz", "static", struct.pack("<H", 0x0041) + text + data + bss + tail)
    seed("zob_elf_segment_plan_fuzz", "dynamic_tls",
         struct.pack("<H", 0x0763) + interp + note + text + data + tdata + tbss + dynamic + tail)
    seed("zob_elf_segment_plan_fuzz", "relro_hooks",
         struct.pack("<H", 0x1a7d) + text + dynamic + data + bss + tail)


def stabs_pair():
    """A unit's .stab entries (12 bytes each) and their strings."""
    strings = b"\0"
    entries = []

    def text(t):
        nonlocal strings
        at = len(strings)
        strings += t + b"\0"
        return at

    def stab(strx, kind, desc, value):
        entries.append(struct.pack("<IBBHI", strx, kind, 0, desc, value))
    N_SO, N_FUN, N_SLINE, N_SOL, N_LSYM, N_PSYM, N_LBRAC, N_RBRAC = (
        0x64, 0x24, 0x44, 0x84, 0x80, 0xa0, 0xc0, 0xe0)
    stab(text(b"src/"), N_SO, 0, 0)
    stab(text(b"unit.c"), N_SO, 0, 0)
    stab(text(b"int:t1=r1;-2147483648;2147483647;"), N_LSYM, 0, 0)
    stab(text(b"f:F1"), N_FUN, 3, 0)
    stab(text(b"x:p1"), N_PSYM, 0, 8)
    stab(0, N_SLINE, 3, 0)
    stab(0, N_LBRAC, 0, 2)
    stab(0, N_SLINE, 4, 4)
    stab(text(b"inc.h"), N_SOL, 0, 8)
    stab(0, N_SLINE, 9, 8)
    stab(0, N_RBRAC, 0, 12)
    stab(0, N_FUN, 0, 16)
    stab(text(b"g:f1"), N_FUN, 12, 16)
    stab(0, N_SLINE, 12, 0)
    stab(0, N_FUN, 0, 8)
    stab(0, N_SO, 0, 24)
    return b"".join(entries), strings


def zob_stabs_lookup_fuzz():
    stabs, strings = stabs_pair()
    # The first byte times four is the length of ".stab".
    seed("zob_stabs_lookup_fuzz", "unit", bytes([len(stabs) // 4]) + stabs + strings)
    seed("zob_stabs_lookup_fuzz", "cut_strings", bytes([len(stabs) // 4]) + stabs + strings[:9])


def zob_merge_stabs_fuzz():
    # The first byte: entry size, alignment, strings (bit 4), stabs (bit 7);
    # the pieces are split at '|'.
    seed("zob_merge_stabs_fuzz", "strings", bytes([0x11]) + b"abc\0def\0abc\0|def\0xyz\0\0")
    seed("zob_merge_stabs_fuzz", "words", bytes([0x02 | 0x04]) + b"\1\0\0\0\2\0\0\0\1\0\0\0|\2\0\0\0\3\0\0\0")
    stabs, strings = stabs_pair()
    assert b"|" not in stabs + strings
    seed("zob_merge_stabs_fuzz", "stabs", bytes([0x80]) + stabs + b"|" + strings)


# ---------------------------------------------------------------------------
# The paths users run most

def asm(target, name, text, output):
    with open(os.path.join(WORK, name), "w") as f:
        f.write(text)
    run("clang", "--target=" + target, "-c", "-o", output, name)
    return read(output)


def elf32_section_header(data, wanted):
    """The file position of the section header named wanted."""
    shoff, = struct.unpack_from("<I", data, 0x20)
    shnum, shstrndx = struct.unpack_from("<HH", data, 0x30)
    names, = struct.unpack_from("<I", data, shoff + shstrndx * 40 + 16)
    for i in range(shnum):
        at = shoff + i * 40
        name, = struct.unpack_from("<I", data, at)
        if data[names + name:data.index(b"\0", names + name)] == wanted:
            return at
    raise KeyError(wanted)


def too_big_to_write(obj):
    """The object with .text's alignment so large that no output can hold it."""
    data = bytearray(obj)
    struct.pack_into("<I", data, elf32_section_header(data, b".text") + 32, 0xe2000010)
    return bytes(data)


def far_section(obj):
    """The object with .data's alignment at 2^31: a copy lays .data out 2 GiB in."""
    data = bytearray(obj)
    struct.pack_into("<I", data, elf32_section_header(data, b".data") + 32, 0x80000000)
    return bytes(data)


COPY_SOURCE = r"""
int counter;
static int helper(void) { return 2; }
int (*fp)(void) = helper;
int next(void) { return ++counter + helper(); }
int main(void) { return next(); }
"""


def strip_elf_output_fuzz():
    # The first byte: strip level (bits 0-2), -R (bit 3), rename (bit 4), the
    # section they name (bits 5-7: .text .data .bss .debug_info .debug_line
    # .comment .rel.text .symtab).
    obj = cc("i686-linux", "c.c", COPY_SOURCE, "c.o", "-O1", "-gdwarf-4", "-fno-addrsig")
    run("ld.lld", "-m", "elf_i386", "-e", "main", "-o", "c.elf", "c.o")
    seed("strip_elf_output_fuzz", "object_plain", bytes([0x00]) + obj)
    seed("strip_elf_output_fuzz", "object_debug_removed", bytes([0x01 | 0x08 | (3 << 5)]) + obj)
    seed("strip_elf_output_fuzz", "object_unneeded_renamed", bytes([0x02 | 0x10 | (1 << 5)]) + obj)
    seed("strip_elf_output_fuzz", "object_keep_debug", bytes([0x04]) + obj)
    seed("strip_elf_output_fuzz", "image_all", bytes([0x03 | 0x08 | (5 << 5)]) + read("c.elf"))
    seed("strip_elf_output_fuzz", "image_locals", bytes([0x06 | 0x10]) + read("c.elf"))
    seed("strip_elf_output_fuzz", "write_fails", bytes([0x00]) + too_big_to_write(obj))


def strip_archive_copy_fuzz():
    obj = cc("i686-linux", "c.c", COPY_SOURCE, "c.o", "-O1", "-gdwarf-4", "-fno-addrsig")
    coff = cc("i686-w64-mingw32", "c.c", COPY_SOURCE, "c.obj", "-O1", "-fno-addrsig")
    bad = too_big_to_write(obj)
    text = b"not an object\n"
    seed("strip_archive_copy_fuzz", "mixed", bytes([0x01]) + archive(
        [("c.o", obj), ("c.obj", coff), ("notes.txt", text)]))
    seed("strip_archive_copy_fuzz", "bad_member", bytes([0x00]) + archive(
        [("c.o", obj), ("bad.o", bad), ("c.obj", coff)]))
    seed("strip_archive_copy_fuzz", "strip_all", bytes([0x03 | 0x08 | (1 << 5)]) + archive(
        [("c.obj", coff), ("c.o", obj)]))
    # A long member name goes through the name table.
    names = b"a_member_name_too_long_for_the_header.o/\n"
    longer = b"!<arch>\n" + ("%-16s%-12d%-6d%-6d%-8o%-10d`\n" % (
        "//", 0, 0, 0, 0, len(names))).encode() + names
    longer += archive([("/0", obj)])[8:].replace(b"/0/ ", b"/0  ", 1)
    seed("strip_archive_copy_fuzz", "long_name", bytes([0x02]) + longer)
    # A member whose copy is 2 GiB long, mostly a hole, before a broken header.
    far = archive([("far.o", far_section(obj)), ("c.o", obj)])
    second = 8 + 60 + len(far_section(obj)) + len(obj) % 2
    far = far[:second + 58] + b"x" + far[second + 59:]
    seed("strip_archive_copy_fuzz", "far_section", bytes([0x00]) + far)
    # fatal_member_find, far_offset_find and write_out_spill_find, kept beside
    # these, are inputs the fuzzer found: a member whose copy ends the program
    # with a fatal message part-way, one whose copy puts a table 2 GiB in, and
    # one whose copy outgrows memory only as its object is written out.


def impforge_identify_fuzz():
    # The first byte: bit 0 asks for the strict form.
    source = "__declspec(dllexport) int f(void) { return 1; }\n__declspec(dllexport) int d = 2;\n"
    cc("i686-windows-msvc", "x.c", source, "x.obj", "-O1")
    run("lld-link", "/machine:x86", "/dll", "/noentry", "/out:x.dll", "/implib:x.lib", "x.obj")
    seed("impforge_identify_fuzz", "short_members", bytes([0]) + read("x.lib"))
    seed("impforge_identify_fuzz", "short_members_strict", bytes([1]) + read("x.lib"))
    own = asm("i686-w64-mingw32", "h.s", ".section .idata$7\n.asciz \"own.dll\"\n", "h.obj")
    other = asm("i686-w64-mingw32", "o.s", ".section .idata$7\n.asciz \"two.dll\"\n", "o.obj")
    stub = asm("i686-w64-mingw32", "s.s", ".text\n.globl _f\n_f: jmp *__imp__f\n"
               ".section .idata$5\n__imp__f: .long 0\n", "s.obj")
    seed("impforge_identify_fuzz", "long_members", bytes([0]) + archive(
        [("h.obj", own), ("s.obj", stub)]))
    seed("impforge_identify_fuzz", "two_dlls_strict", bytes([1]) + archive(
        [("h.obj", own), ("o.obj", other), ("x.obj", read("x.obj"))]))


def pinpos_fuzz():
    # A flagged pair: flags (bit 0 -f, 1 -i, 2 -p, 3 -s, 4 -a, 5 -C, 6-7
    # the -j section: none, or the first, second or third), the address texts
    # one per line, then the file.
    lines = b"0x401000\n401004\n0x401010\n0x40101f\nzz\n0xffffffff\n"
    for version in (4, 5):
        cc("i686-linux", "s.c", CODE, "s.o", "-O1", "-gdwarf-%d" % version)
        run("ld.lld", "-m", "elf_i386", "-e", "h", "-Ttext=0x401000", "-o", "s.elf", "s.o")
        seed("pinpos_fuzz", "dwarf%d_image" % version, flagged_pair(0x03, lines, read("s.elf")))
    seed("pinpos_fuzz", "object_section", flagged_pair(0x1f | 0x40, b"0\n4\n0x10\n-1\n", read("s.o")))
    cc("i686-w64-mingw32", "s.c", CODE.replace("#line 40 \"other.c\"\n", ""), "s.obj", "-O1", "-g")
    run("lld-link", "/machine:x86", "/entry:h", "/subsystem:console", "/debug:dwarf",
        "/out:s.exe", "s.obj")
    seed("pinpos_fuzz", "pe_image", flagged_pair(0x25, lines, read("s.exe")))
    stabs, strings = stabs_pair()
    stab_asm = ".text\n.globl f\nf: .fill 32, 1, 0x90\n.section .stab,\"\",@progbits\n.byte %s\n" \
               ".section .stabstr,\"\",@progbits\n.byte %s\n" % (
                   ", ".join(str(b) for b in stabs), ", ".join(str(b) for b in strings))
    seed("pinpos_fuzz", "stabs_object", flagged_pair(0x41, b"0\n4\n8\n0x10\n",
                                                     asm("i686-linux", "st.s", stab_asm, "st.o")))


def runweigh_image_symbols_fuzz():
    # The first byte: bit 0 line symbols, bit 1 -a, bit 2 functions only,
    # bit 3 the symbol debugging output.
    source = CODE + "static int helper(int x) { return x - 1; }\nint k(int y) { return helper(y); }\n"
    cc("i686-linux", "s.c", source, "s.o", "-O0", "-gdwarf-4")
    run("ld.lld", "-m", "elf_i386", "-e", "h", "-o", "s.elf", "s.o")
    seed("runweigh_image_symbols_fuzz", "elf_functions", bytes([0x00]) + read("s.elf"))
    seed("runweigh_image_symbols_fuzz", "elf_lines", bytes([0x09]) + read("s.elf"))
    cc("i686-linux", "lib.c", "int shared_call(int x) { return x * 3; }\n", "lib.o", "-O1", "-fPIC")
    run("ld.lld", "-m", "elf_i386", "-shared", "-soname", "lib.so", "-o", "lib.so", "lib.o")
    cc("i686-linux", "m.c", "int shared_call(int);\nint main(void) { return shared_call(2); }\n",
       "m.o", "-O1")
    run("ld.lld", "-m", "elf_i386", "-e", "main", "-o", "m.elf", "m.o", "lib.so")
    seed("runweigh_image_symbols_fuzz", "elf_plt", bytes([0x04]) + read("m.elf"))
    cc("i686-w64-mingw32", "s.c", source.replace("#line 40 \"other.c\"\n", ""), "s.obj", "-O0")
    run("lld-link", "/machine:x86", "/entry:h", "/subsystem:console", "/debug:symtab",
        "/out:s.exe", "s.obj")
    seed("runweigh_image_symbols_fuzz", "pe_image", bytes([0x02]) + read("s.exe"))


def ostrel_archive_headers_fuzz():
    # The first byte: bit 0 reads as pe-i386 (else any target), bit 1 -w.
    obj = cc("i686-linux", "s.c", CODE, "s.o", "-O1")
    coff = cc("i686-w64-mingw32", "s.c", CODE, "s.obj", "-O1")
    plain = archive([("s.o", obj), ("s.obj", coff), ("notes.txt", b"text\n")])
    seed("ostrel_archive_headers_fuzz", "mixed", bytes([0x00]) + plain)
    seed("ostrel_archive_headers_fuzz", "coff_wide", bytes([0x03]) + archive([("s.obj", coff)]))
    seed("ostrel_archive_headers_fuzz", "nested", bytes([0x02]) + archive(
        [("inner.a", archive([("s.o", obj)])), ("s.obj", coff)]))
    # A name table and a member named by its offset in it.
    names = b"a_member_name_longer_than_sixteen.o/\n"
    table = ("%-16s%-12d%-6d%-6d%-8o%-10d`\n" % ("//", 0, 0, 0, 0, len(names))).encode() + names
    member = ("%-16s%-12d%-6d%-6d%-8o%-10d`\n" % ("/0", 1234567890, 1000, 1000, 0o100644,
                                                  len(obj))).encode() + obj
    seed("ostrel_archive_headers_fuzz", "long_names", bytes([0x00]) + b"!<arch>\n" + table + member)
    # A thin archive names its members' files instead of holding them.
    thin = b"!<thin>\n" + ("%-16s%-12d%-6d%-6d%-8o%-10d`\n" % ("s.o/", 0, 0, 0, 0o644,
                                                              len(obj))).encode()
    seed("ostrel_archive_headers_fuzz", "thin", bytes([0x00]) + thin)


def own(program, *arguments):
    """Runs one of this project's programs in the scratch folder."""
    run(os.path.join(BIN, program), *arguments)


ARCHIVE_SOURCES = [("a.c", "int a_value = 1;\nint a(void) { return a_value; }\n"),
                   ("b.c", "extern int a(void);\nint b(void) { return a() + 1; }\n"),
                   ("c.c", "int common_c;\nstatic int hidden(void) { return 3; }\n"
                           "int c(void) { return hidden(); }\n")]


def tool_archive(target, name, flags, *members):
    """An archive the archive tool itself makes of objects built for target,
    deterministic, so that it holds no date or owner of the machine."""
    objects = []
    for source, text in ARCHIVE_SOURCES:
        if source[0] in members:
            obj = source.replace(".c", ".o")
            cc(target, source, text, obj, "-O1")
            objects.append(obj)
    path = os.path.join(WORK, name)
    if os.path.exists(path):
        os.remove(path)
    own("packle", flags, name, *objects)
    return read(name)


def symmark_index_fuzz():
    # The first byte: bit 0 asks for -D.
    elf = tool_archive("i686-linux", "elf.a", "rcD", "a", "b", "c")
    coff = tool_archive("i686-w64-mingw32", "coff.a", "rcD", "a", "b")
    seed("symmark_index_fuzz", "elf", bytes([1]) + elf)
    seed("symmark_index_fuzz", "coff", bytes([0]) + coff)
    seed("symmark_index_fuzz", "no_map", bytes([1]) + tool_archive("i686-linux", "bare.a", "rcSD",
                                                                   "a", "c"))
    seed("symmark_index_fuzz", "thin", bytes([1]) + tool_archive("i686-linux", "thin.a", "rcTD",
                                                                 "a", "b"))


def packle_operations_fuzz():
    # Bytes 0 and 1 pick the operation and its modifiers (operations_fuzz.cpp),
    # then the flag byte, the archive and the bytes of the files a.o and b.o.
    elf = tool_archive("i686-linux", "elf.a", "rcD", "a", "b", "c")
    coff = tool_archive("i686-w64-mingw32", "coff.a", "rcD", "a", "b")
    member = cc("i686-linux", "a.c", ARCHIVE_SOURCES[0][1], "new.o", "-O1")
    rows = [("list", 0x08, 0x00), ("print_a", 0x01, 0x01), ("extract", 0x0a, 0x03),
            ("delete_b", 0x03, 0x06), ("move_a_after_b", 0x24, 0x05), ("replace", 0x0d, 0x07),
            ("quick", 0x06, 0x13), ("newer_only", 0x07, 0x01), ("counted_delete", 0x13, 0x01)]
    for name, first, second in rows:
        seed("packle_operations_fuzz", name, bytes([first, second]) + flagged_pair(1, elf, member))
    seed("packle_operations_fuzz", "coff_replace", bytes([0x05, 0x03]) + flagged_pair(0, coff, member))
    seed("packle_operations_fuzz", "coff_extract", bytes([0x02, 0x00]) + flagged_pair(0, coff, b""))


def tranbeck_conversion_fuzz():
    # Byte 0: the options (copy_file_fuzz.h); byte 1 bits 0-2 the input
    # (srec ihex tekhex binary pe-i386), bit 4 a COFF output.
    cc("i686-linux", "c.c", COPY_SOURCE, "c.o", "-O1", "-fno-addrsig")
    run("ld.lld", "-m", "elf_i386", "-e", "main", "-o", "c.elf", "c.o")
    for index, (name, target) in enumerate([("srec", "srec"), ("ihex", "ihex"), ("tekhex", "tekhex")]):
        own("tranbeck", "-O", target, "-R", ".comment", "c.elf", "c." + name)
        seed("tranbeck_conversion_fuzz", name + "_to_elf", bytes([0, index]) + read("c." + name))
        seed("tranbeck_conversion_fuzz", name + "_to_coff", bytes([0, index | 0x10]) + read("c." + name))
    own("tranbeck", "-O", "binary", "-j", ".text", "c.elf", "c.bin")
    seed("tranbeck_conversion_fuzz", "binary_to_elf", bytes([0, 3]) + read("c.bin"))
    coff = cc("i686-w64-mingw32", "c.c", COPY_SOURCE, "c.obj", "-O1", "-fno-addrsig", "-g")
    seed("tranbeck_conversion_fuzz", "coff_to_elf", bytes([0, 4]) + coff)
    seed("tranbeck_conversion_fuzz", "coff_to_elf_stripped", bytes([0x01, 4]) + coff)


TARGETS = [debug_link_fuzz, strip_list_files_fuzz, impforge_base_file_fuzz, runweigh_symspec_fuzz,
           response_file_fuzz, dwarf1_lines_fuzz, ostrel_listing_fuzz,
           backtrace_dwarf_fuzz, backtrace_elf_fuzz, fuzz_argv_split, fuzz_zob_memory_io,
           runweigh_data_fuzz, size_listing_fuzz, strings_scanner_fuzz, zob_elf_i386_reloc_fuzz,
           zob_elf_segment_plan_fuzz, zob_merge_stabs_fuzz, zob_stabs_lookup_fuzz,
           strip_elf_output_fuzz, strip_archive_copy_fuzz, impforge_identify_fuzz, pinpos_fuzz,
           runweigh_image_symbols_fuzz, ostrel_archive_headers_fuzz, symmark_index_fuzz,
           packle_operations_fuzz, tranbeck_conversion_fuzz]


def main(names):
    global WORK
    chosen = [t for t in TARGETS if not names or t.__name__ in names]
    with tempfile.TemporaryDirectory() as tmp:
        WORK = tmp
        for target in chosen:
            target()


if __name__ == "__main__":
    main(sys.argv[1:])
