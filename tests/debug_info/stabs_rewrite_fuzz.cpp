// Fuzz target: any bytes as the .stab and .stabstr of a small i386 ELF
// object, read into a model, written as stabs again and the written pair
// read back: no input may end the program.
#include <cstdlib>
#include <string>
#include <vector>

#include "quarrix/stabs_writer/stabs_writer.h"
#include "tests/debug_info/debug_read_fuzz.h"
#include "tests/debug_info/stabs_elf.h"

namespace {

// The model of the object's stabs, or null; `rewrite` writes it again and
// reads the result.
void read_object(std::string_view bytes, bool rewrite) {
  zob *z = fuzz_input::open_bytes("elf32-i386", &bytes);
  if (z == nullptr) return;
  if (zob_recognize(z, zob_format_object)) {
    std::vector<zob_symbol *> symbols = fuzz_symbols(z);
    long count = static_cast<long>(symbols.size()) - 1;
    debug_info_handle *info = debug_read_file_info(z, symbols.data(), count, true);
    uint8_t *entries = nullptr, *strings = nullptr;
    uint64_t entry_size = 0, string_size = 0;
    if (info != nullptr && rewrite &&
        write_stabs_in_sections_debugging_info(z, info, &entries, &entry_size, &strings,
                                               &string_size, "out.o")) {
      std::string again = stabs_elf::elf_with_stabs(
          std::string_view(reinterpret_cast<char *>(entries), entry_size),
          std::string_view(reinterpret_cast<char *>(strings), string_size));
      free(entries);
      free(strings);
      read_object(again, false);
    }
  }
  zob_close(z);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  zob_set_error_handler(fuzz_input::quiet);
  fuzz_input::quiet_stderr quiet;
  // The first byte picks how many 12-byte entries the .stab section takes.
  size_t entries = static_cast<size_t>(data[0]) * 12;
  std::string_view rest(reinterpret_cast<const char *>(data) + 1, size - 1);
  if (entries > rest.size()) entries = rest.size() - rest.size() % 12;
  read_object(stabs_elf::elf_with_stabs(rest.substr(0, entries), rest.substr(entries)), true);
  debug_model_release_all();
  return 0;
}
