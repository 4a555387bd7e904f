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

OUT = "tests/fuzz"
WORK = None  # the scratch folder of this run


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


TARGETS = [debug_link_fuzz, strip_list_files_fuzz, impforge_base_file_fuzz, runweigh_symspec_fuzz,
           response_file_fuzz, dwarf1_lines_fuzz, ostrel_listing_fuzz]


def main(names):
    global WORK
    chosen = [t for t in TARGETS if not names or t.__name__ in names]
    with tempfile.TemporaryDirectory() as tmp:
        WORK = tmp
        for target in chosen:
            target()


if __name__ == "__main__":
    main(sys.argv[1:])
