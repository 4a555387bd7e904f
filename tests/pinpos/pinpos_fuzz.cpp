// Fuzz target: pinpos as the program runs it, on a file of any bytes and a
// list of address texts (hex with or without "0x", or offsets into a section
// named with -j), through the DWARF, COFF and stabs lookups.  The input is a
// flagged pair (fuzz_input.h): the flags, the address texts one per line,
// then the file.  Flag bits: 0 -f, 1 -i, 2 -p, 3 -s, 4 -a, 5 -C, 6-7 the -j
// section (none, or the file's first, second or third).  A fatal message
// ends only this input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "quarrix/pinpos/pinpos.h"
#include "quarrix/tools/tool_helpers.h"
#include "tests/support/fuzz_input.h"
#include "utility/file_names.h"

namespace {

// Thrown by the exit hook, so that the frames unwind as they go.
struct input_ended {};

[[noreturn]] void leave_input() { throw input_ended{}; }

int64_t filled(zob *z, int64_t size, bool dynamic) {
  std::vector<zob_symbol *> table(static_cast<size_t>(size) / sizeof(zob_symbol *) + 1);
  return dynamic ? z->target->fill_dynamic_symbol_table(z, table.data())
                 : z->target->fill_symbol_table(z, table.data());
}

// Whether the symbol tables the program reads can be read, in its order.
bool symbols_readable(zob *z) {
  if ((z->flags & HAS_SYMS) == 0) return true;
  bool dynamic = false;
  int64_t size = z->target->symbol_table_size(z);
  if (size == 0) {
    dynamic = true;
    size = z->target->dynamic_symbol_table_size(z);
  }
  if (size < 0) return false;
  int64_t count = filled(z, size, dynamic);
  if (count < 0) return false;
  if (count != 0 || dynamic) return true;
  size = z->target->dynamic_symbol_table_size(z);
  return size <= 0 || filled(z, size, true) >= 0;
}

// What the program refuses with a fatal message, it leaves open to its exit;
// the harness gives it only files it recognises as objects whose symbols
// read, and a -j name that the file has: the name of section N, or null.
bool runnable(std::string_view bytes, unsigned n, std::string *section) {
  zob *z = fuzz_input::open_bytes(nullptr, &bytes);
  if (z == nullptr) return false;
  bool ok = !zob_recognize(z, zob_format_archive) && zob_recognize(z, zob_format_object) &&
            symbols_readable(z);
  if (ok && n != 0) {
    zob_section *s = z->sections;
    for (unsigned i = 1; s != nullptr && i < n; i++) s = s->next;
    ok = s != nullptr;
    if (ok) *section = s->name;
  }
  zob_close(z);
  return ok;
}

constexpr size_t max_addresses = 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool started = fuzz_input::started_as(&tool_program_name, "pinpos");
  if (!started) return 0;
  // The ELF reader's link-order warning goes past the message hook.
  fuzz_input::quiet_stderr quiet_messages;
  uint8_t flags;
  std::string_view texts, file;
  if (!fuzz_input::split_flagged_pair(data, size, &flags, &texts, &file)) return 0;
  std::string section;
  unsigned section_number = flags >> 6;
  if (!runnable(file, section_number, &section)) return 0;
  const char *path = fuzz_input::write_scratch_file("image", file);
  if (path == nullptr) return 0;

  std::vector<std::string> words;
  while (!texts.empty() && words.size() < max_addresses) {
    size_t end = texts.find('\n');
    words.emplace_back(texts.substr(0, end));
    texts = end == std::string_view::npos ? std::string_view() : texts.substr(end + 1);
  }
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  pinpos = pinpos_state{};
  pinpos.functions = (flags & 0x01) != 0;
  pinpos.inlines = (flags & 0x02) != 0;
  pinpos.pretty_print = (flags & 0x04) != 0;
  pinpos.basenames = (flags & 0x08) != 0;
  pinpos.addresses = (flags & 0x10) != 0;
  pinpos.demangle = (flags & 0x20) != 0;
  pinpos.next_address = argv.data();
  pinpos.addresses_left = static_cast<int>(words.size());

  fuzz_input::quiet_stderr quiet;
  // The file is closed at the end of its job; a fatal message cuts it short.
  fuzz_input::kept_blocks blocks;
  exit_cleanup_hook = leave_input;
  try {
    pinpos_process_file(path, section_number != 0 ? section.c_str() : nullptr, nullptr);
    blocks.forget();
  } catch (const input_ended &) {
    std::free(pinpos.symbols);
    pinpos.symbols = nullptr;
    fuzz_input::after_fatal_message(&blocks);
  }
  exit_cleanup_hook = nullptr;
  std::free(pinpos.symbols);
  pinpos.symbols = nullptr;
  return 0;
}
