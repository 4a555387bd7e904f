// Symbol specifications of any text, resolved against a fixed table of
// functions and line symbols from three source files, then every selection
// and arc query the reports make.  The input is lines: the first byte of a
// line picks the table, the rest names the symbols; bit 0 of the first
// line's byte also turns on the trace of their parsing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "profiler/runweigh.h"

namespace {

struct row {
  uint64_t address;
  uint64_t end;
  const char *name;
  int file;  // index into the files, -1 for none
  int line;
};

// main and its two line symbols, then functions from two other files, one
// of them twice (a static of the same name), and one without a file.
constexpr row rows[] = {
    {0x1000, 0x100f, "main", 0, 3},     {0x1004, 0x1007, "main", 0, 4},
    {0x1008, 0x100f, "main", 0, 5},     {0x1010, 0x101f, "mid", 1, 10},
    {0x1020, 0x102f, "leaf", 1, 20},    {0x1030, 0x103f, "twin", 1, 30},
    {0x1040, 0x104f, "twin", 2, 7},     {0x1050, 0x105f, "_under", 2, 8},
    {0x1060, 0x106f, "nofile", -1, 0},
};
constexpr int row_count = sizeof rows / sizeof rows[0];
const char *const file_names[] = {"main.c", "lib/b.c", "c.constprop.c"};

profile_symbol records[row_count];
source_file *files[3];

void make_table() {
  for (const char *name : file_names) (void)find_source_by_path(name);
  for (int i = 0; i < 3; i++) files[i] = find_source_by_path(file_names[i]);
  for (int i = 0; i < row_count; i++) {
    symbol_init(&records[i]);
    records[i].address = rows[i].address;
    records[i].end_address = rows[i].end;
    records[i].name = rows[i].name;
    records[i].file = rows[i].file >= 0 ? files[rows[i].file] : nullptr;
    records[i].line = rows[i].line;
    records[i].flags = SYMF_FUNCTION;
  }
  symtab = profile_symbol_table{row_count, records, records + row_count};
}

void release_specs() {
  for (symbol_spec *spec = symbol_specs; spec != nullptr;) {
    symbol_spec *next = spec->next;
    std::free(spec->text);
    std::free(spec);
    spec = next;
  }
  symbol_specs = nullptr;
  for (profile_symbol_table &table : syms) {
    std::free(table.base);
    table = profile_symbol_table{};
  }
  std::free(arc_target_table.base);
  arc_target_table = profile_symbol_table{};
  arcs_release();
  for (profile_symbol &r : records) r.parents = r.children = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = false;
  if (!ready) {
    ready = true;
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
    make_table();
  }
  if (size == 0) return 0;
  rw.debug_level = (data[0] & 1) != 0 ? DBG_SPECS : 0;
  std::string_view text(reinterpret_cast<const char *>(data), size);
  for (int count = 0; !text.empty() && count < 64; count++) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty()) continue;
    int table = static_cast<unsigned char>(line[0]) % SPEC_TABLE_COUNT;
    add_symbol_spec(std::string(line.substr(1)).c_str(), table);
  }
  sym_id_parse();
  for (int kind = INCL_GRAPH; kind < SPEC_TABLE_COUNT; kind += 2)
    for (const row &r : rows) {
      (void)symbol_selected(kind, r.address);
      (void)symbol_selected(kind, r.end + 1);
    }
  for (profile_symbol &parent : records)
    for (profile_symbol &child : records) {
      (void)arc_spec_present(&syms[INCL_ARCS], &parent, &child);
      (void)arc_spec_present(&syms[EXCL_ARCS], &parent, &child);
    }
  release_specs();
  return 0;
}
