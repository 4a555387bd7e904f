// Fuzz target: any bytes, split into the contents of a .stab and a
// .stabstr section of a small i386 ELF object made in memory, through the
// reading driver, the stabs reader and both printers.
#include <string>

#include "tests/debug_info/debug_read_fuzz.h"
#include "tests/debug_info/stabs_elf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  // The first byte picks how many 12-byte entries the .stab section takes.
  size_t entries = static_cast<size_t>(data[0]) * 12;
  std::string_view rest(reinterpret_cast<const char *>(data) + 1, size - 1);
  if (entries > rest.size()) entries = rest.size() - rest.size() % 12;
  std::string file = stabs_elf::elf_with_stabs(rest.substr(0, entries), rest.substr(entries));
  fuzz_read_and_print(file, "elf32-i386");
  return 0;
}
