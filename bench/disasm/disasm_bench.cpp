// Disassembly speed: generates a large i386 program, builds it with clang
// and ld.lld, and decodes its .text into a buffer in both syntaxes,
// reporting instructions and bytes per second.
//
//   disasm_bench [functions]     (default 2000)
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "disasm/dis_info.h"

namespace {

// Generates C source, compiles and links it for i386 in a temporary folder, loads the linked file
// into memory and finds its .text section. The decoder then walks those bytes five times for each
// syntax, sending its output through append_text into a text_buffer. Each call returns the
// instruction's length, which moves the address on to the next one. Building and loading happen
// before the clock starts, so the rates cover only decoding and text formatting.
struct text_buffer {
  std::string text;
};

// The decoder's print callback: stream is the text_buffer given to dis_info_init, and pieces are
// added to the end, so one instruction may arrive in several calls.
int append_text(void *stream, const char *format, ...) {
  char piece[256];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(piece, sizeof piece, format, args);
  va_end(args);
  static_cast<text_buffer *>(stream)->text += piece;
  return n;
}

bool run(const std::string &command) {
  int status = system(command.c_str());
  // A shell that could not be started, was killed by a signal or returned a non-zero status counts
  // as failure.
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string generated_source(int functions) {
  std::ostringstream s;
  s << "#include <stddef.h>\n";
  // The constants vary with i so that the functions do not all compile to the same code.
  // Multipliers run from 3 to 15, shifts from 1 to 5 and divisors from 2 to 8, so none of the
  // divisors is zero. Mixing int and double brings in floating-point instructions too.
  for (int i = 0; i < functions; i++) {
    s << "int f" << i << "(int *a, int n, double x) {\n"
      << "  int s = " << i << ";\n"
      << "  for (int j = 0; j < n; j++) {\n"
      << "    switch ((a[j] + " << i << ") & 7) {\n"
      << "      case 0: s += a[j] * " << (i % 13 + 3) << "; break;\n"
      << "      case 1: s ^= a[j] >> " << (i % 5 + 1) << "; break;\n"
      << "      case 2: s -= a[j] / " << (i % 7 + 2) << "; break;\n"
      << "      case 3: s = (int)(s * x + a[j]); break;\n"
      << "      case 4: s += (a[j] < s) ? 1 : -1; break;\n"
      << "      default: s = s * 31 + a[j];\n"
      << "    }\n"
      << "    x = x * 1.0001 + (double)s / " << (i + 1) << ".0;\n"
      << "  }\n"
      << "  return s + (int)x;\n"
      << "}\n";
  }
  s << "int main(void) { int a[4] = {1, 2, 3, 4}; int t = 0;\n";
  // Calling every 97th function keeps main small: 2000 functions give 21 calls. The rest have
  // external linkage, so they are still compiled.
  for (int i = 0; i < functions; i += 97) s << "  t += f" << i << "(a, 4, 1.5);\n";
  s << "  return t & 1; }\n";
  // No C runtime is linked, so the program supplies its own entry point. It loops at the end
  // because an entry point has no caller to return to.
  s << "void _start(void) { main(); for (;;) {} }\n";
  return s.str();
}

// Each byte goes through uint8_t so that values from 0x80 up do not sign-extend into the higher
// bytes. The caller must ensure that at + 3 is inside the string.
uint32_t le32(const std::string &b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

uint16_t le16(const std::string &b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

// The .text of a 32-bit little-endian ELF file: its bytes and address.
bool find_text(const std::string &elf, std::string *text, uint64_t *address) {
  if (elf.size() < 52 || elf.compare(0, 4, "\x7f" "ELF") != 0 || elf[4] != 1 || elf[5] != 1) return false;
  uint32_t shoff = le32(elf, 32);
  uint16_t shentsize = le16(elf, 46), shnum = le16(elf, 48), shstrndx = le16(elf, 50);
  // The table size is multiplied in 64 bits so it cannot wrap, and shoff is compared before it is
  // subtracted. With shstrndx below shnum, every header read below is then in range.
  if (shentsize < 40 || shstrndx >= shnum || shoff > elf.size() ||
      static_cast<uint64_t>(shnum) * shentsize > elf.size() - shoff)
    return false;
  auto header = [&](unsigned i) { return shoff + static_cast<size_t>(i) * shentsize; };
  uint32_t strings = le32(elf, header(shstrndx) + 16);
  uint32_t strings_size = le32(elf, header(shstrndx) + 20);
  if (strings > elf.size() || strings_size > elf.size() - strings) return false;
  for (unsigned i = 0; i < shnum; i++) {
    uint32_t name = le32(elf, header(i));
    // Comparing six characters includes the terminating NUL, so a name such as .text.hot does not
    // match.
    if (name >= strings_size || elf.compare(strings + name, 6, std::string(".text\0", 6)) != 0) continue;
    uint32_t addr = le32(elf, header(i) + 12), offset = le32(elf, header(i) + 16), size = le32(elf, header(i) + 20);
    if (offset > elf.size() || size > elf.size() - offset) return false;
    *text = elf.substr(offset, size);
    *address = addr;
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char **argv) {
  int functions = argc > 1 ? atoi(argv[1]) : 2000;
  // Text that is not a number also arrives here as 0. At least one function is needed because main
  // in the generated source calls f0.
  if (functions < 1) functions = 1;
  char dir_template[] = "/tmp/disasm_benchXXXXXX";
  if (mkdtemp(dir_template) == nullptr) {
    perror("mkdtemp");
    return 1;
  }
  std::string dir = dir_template;
  // The temporary stream closes at the end of the statement, so the source is complete before
  // clang reads it.
  std::ofstream(dir + "/big.c") << generated_source(functions);
  if (!run("clang --target=i386-linux -O1 -fno-pic -ffreestanding -c " + dir + "/big.c -o " + dir +
           "/big.o") ||
      !run("ld.lld -m elf_i386 -static -o " + dir + "/big " + dir + "/big.o")) {
    fprintf(stderr, "disasm_bench: building the test program failed\n");
    return 1;
  }
  std::ifstream in(dir + "/big", std::ios::binary);
  std::string elf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The linked file is already in memory, so the folder can go before decoding starts.
  run("rm -rf " + dir);
  std::string text;
  uint64_t address = 0;
  if (!find_text(elf, &text, &address)) {
    fprintf(stderr, "disasm_bench: no .text in the test program\n");
    return 1;
  }

  // The low bit of mach selects the printed label: 4 gives att and 5 gives intel.
  for (uint64_t mach : {uint64_t{4}, uint64_t{5}}) {
    text_buffer out;
    // Room is reserved up front to limit reallocation inside the timed loop.
    out.text.reserve(text.size() * 8);
    dis_info info;
    dis_info_init(&info, &out, append_text);
    info.arch = 9;
    info.mach = mach;
    // The decoder reads straight from the string's storage, so text must stay unchanged while info
    // is in use.
    info.buffer = reinterpret_cast<const uint8_t *>(text.data());
    info.buffer_length = static_cast<uint32_t>(text.size());
    info.buffer_address = address;
    uint64_t instructions = 0;
    auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < 5; round++) {
      out.text.clear();
      uint64_t pc = address;
      // pc is an address in the program, not an index, so the end is the section address plus its
      // size.
      while (pc < address + text.size()) {
        int n = x86_print_insn(pc, &info);
        // A result below 1 would leave pc where it is and loop forever, so the pass ends there.
        if (n < 1) break;
        out.text += '\n';
        pc += static_cast<uint64_t>(n);
        instructions++;
      }
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The factor 5.0 matches the five passes: 1,000,000 bytes in 0.5 s print as 10 MB/s.
    printf("%s: %zu bytes of .text, %.0f instructions/s, %.1f MB/s (%.3f s for 5 passes)\n",
           mach & 1 ? "intel" : "att  ", text.size(), instructions / seconds, 5.0 * text.size() / seconds / 1e6,
           seconds);
  }
  return 0;
}
