// Reading ELF64 files: the section table, the function symbols and the
// debugging sections, for the executable and the objects loaded with it.
#include <algorithm>
#include <cstring>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include "backtrace/wendel.h"

namespace {

// Turns an open ELF64 file into symbol tables and debug-section pointers that later address
// lookups use. wendel_elf_init starts with the main file and, for the running program, goes on to
// the loaded objects, handing those it can open to wendel_elf_add. That function checks the
// header, reads the section table, has read_symbols append a sorted table to the list in
// state->syminfo_data, and passes the debugging sections to wendel_dwarf_add. symbol_lookup later
// searches that list. Offsets and sizes taken from the file go through inside_file before they are
// mapped.
constexpr uint32_t section_symtab = 2;
constexpr uint32_t section_dynsym = 11;
constexpr std::size_t header_size = 64;
constexpr std::size_t section_header_size = 64;
constexpr std::size_t symbol_size = 24;

const char *const debug_section_names[DEBUG_SECTION_COUNT] = {".debug_info", ".debug_line", ".debug_abbrev",
                                                               ".debug_ranges", ".debug_str"};

struct elf_reader {
  bool big_endian;
  uint64_t file_size;
};

// Builds the value from its most significant byte down, so the result does not depend on the
// host's byte order and the input needs no alignment. For the little-endian bytes 34 12 and width
// 2, bytes[1] is taken first, giving 0x12 and then 0x1234.
uint64_t read_number(const elf_reader &elf, const unsigned char *bytes, int width) {
  uint64_t value = 0;
  for (int i = 0; i < width; ++i) {
    int at = elf.big_endian ? i : width - 1 - i;
    value = (value << 8) | bytes[at];
  }
  return value;
}

// Compares the size with what remains after the offset instead of adding the two, because a sum of
// 64-bit numbers from the file could wrap. In a file of 100 bytes, offset 90 accepts size 10 but
// not 11.
bool inside_file(const elf_reader &elf, uint64_t offset, uint64_t size) {
  return offset <= elf.file_size && size <= elf.file_size - offset;
}

struct section_info {
  uint32_t name, type, link;
  uint64_t offset, size;
};

section_info read_section(const elf_reader &elf, const unsigned char *header) {
  return {static_cast<uint32_t>(read_number(elf, header, 4)), static_cast<uint32_t>(read_number(elf, header + 4, 4)),
          static_cast<uint32_t>(read_number(elf, header + 0x28, 4)), read_number(elf, header + 0x18, 8),
          read_number(elf, header + 0x20, 8)};
}

// Installed as the file-and-line lookup when a file has no debugging sections, so initialisation
// still succeeds and the lack is reported on lookup.
int no_debug_info(wendel_state *, uintptr_t, wendel_full_callback, wendel_error_callback error, void *data) {
  error(data, "no debug info in ELF executable", -1);
  return 0;
}

void no_symbol_table(wendel_state *, uintptr_t, wendel_symbol_callback, wendel_error_callback error, void *data) {
  error(data, "no symbol table in ELF executable", -1);
}

void symbol_lookup(wendel_state *state, uintptr_t pc, wendel_symbol_callback callback, wendel_error_callback,
                   void *data) {
  auto table = static_cast<wendel_symbols *>(state->syminfo_data);
  for (; table != nullptr; table = table->next) {
    const wendel_symbol *end = table->entries + table->count;
    // Finds the first entry that starts above pc; the candidates are the entries before it. This
    // needs the table sorted by address, which read_symbols ensures.
    const wendel_symbol *at = std::upper_bound(static_cast<const wendel_symbol *>(table->entries), end, pc, [](uintptr_t value, const wendel_symbol &s) {
      return value < s.address;
    });
    while (at != static_cast<const wendel_symbol *>(table->entries)) {
      --at;
      // The entry starts at or below pc, so the subtraction cannot wrap. A symbol at 0x1000 of
      // size 0x40 covers 0x1000 to 0x103F; pc 0x1040 gives 0x40 and misses.
      if (pc - at->address < at->size) {
        callback(data, pc, at->name, at->address);
        return;
      }
      // Only a zero-size entry starting exactly at pc is stepped over, since a sized symbol may
      // share its address. Otherwise the search moves on to the next table.
      if (at->size != 0 || at->address != pc) break;
    }
  }
  // The callback also runs when nothing matched, with a null name and address 0, so callers must
  // expect a null name.
  callback(data, pc, nullptr, 0);
}

// Adds the table at the tail of the list. Its next pointer must already be null and its entries
// complete, as other threads may search it as soon as it is linked.
void append_symbols(wendel_state *state, wendel_symbols *table) {
  auto link = reinterpret_cast<wendel_symbols **>(&state->syminfo_data);
  if (!state->threaded) {
    while (*link != nullptr) link = &(*link)->next;
    *link = table;
    return;
  }
  for (;;) {
    wendel_symbols *expected = nullptr;
    // Succeeds only while the link is still null. If another thread got there first, expected
    // receives that thread's table, and the loop retries at its next pointer.
    if (__atomic_compare_exchange_n(link, &expected, table, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) return;
    link = &expected->next;
  }
}

// Reads the function symbols; false (after a report) drops the table.
bool read_symbols(wendel_state *state, int descriptor, const elf_reader &elf, const section_info &symtab,
                  const section_info &strtab, uintptr_t base, wendel_error_callback error, void *data) {
  if (!inside_file(elf, symtab.offset, symtab.size) || !inside_file(elf, strtab.offset, strtab.size)) {
    error(data, "ELF symbol table out of range", 0);
    return false;
  }
  // A table too small for one symbol, or without strings, is not an error; no table is added. This
  // also keeps zero lengths away from wendel_get_view.
  if (symtab.size < symbol_size || strtab.size == 0) return true;
  wendel_view symbols_view{}, strings_view{};
  if (!wendel_get_view(state, descriptor, symtab.offset, symtab.size, error, data, &symbols_view)) return false;
  if (!wendel_get_view(state, descriptor, strtab.offset, strtab.size, error, data, &strings_view)) {
    wendel_release_view(state, &symbols_view, error, data);
    return false;
  }
  auto bytes = static_cast<const unsigned char *>(symbols_view.data);
  auto strings = static_cast<const char *>(strings_view.data);
  std::size_t total = symtab.size / symbol_size, functions = 0;
  // The low four bits of byte 4 hold the symbol type, and 2 marks a function. Counting first gives
  // the exact array size, so the loop below must apply the same test.
  for (std::size_t i = 0; i < total; ++i) functions += (bytes[i * symbol_size + 4] & 0xF) == 2;
  auto entries = static_cast<wendel_symbol *>(
      wendel_alloc(state, (functions == 0 ? 1 : functions) * sizeof(wendel_symbol), error, data));
  if (entries == nullptr) return false;
  std::size_t count = 0;
  for (std::size_t i = 0; i < total; ++i) {
    const unsigned char *symbol = bytes + i * symbol_size;
    if ((symbol[4] & 0xF) != 2) continue;
    uint64_t name = read_number(elf, symbol, 4);
    // The name must end inside the string table.
    if (name >= strtab.size || std::memchr(strings + name, '\0', strtab.size - name) == nullptr) {
      error(data, "symbol string index out of range", 0);
      wendel_free(state, entries, functions * sizeof(wendel_symbol), error, data);
      wendel_release_view(state, &symbols_view, error, data);
      wendel_release_view(state, &strings_view, error, data);
      return false;
    }
    // The file's address is shifted by the load base, so entries compare directly with run-time pc
    // values. The name still points into the mapped string table.
    entries[count++] = {strings + name, read_number(elf, symbol + 8, 8) + base, read_number(elf, symbol + 16, 8)};
  }
  // Only the symbol view can go now. The string view stays mapped on success, because the entries'
  // names point into it.
  wendel_release_view(state, &symbols_view, error, data);
  std::stable_sort(entries, entries + count,
                   [](const wendel_symbol &a, const wendel_symbol &b) { return a.address < b.address; });
  auto table = static_cast<wendel_symbols *>(wendel_alloc(state, sizeof(wendel_symbols), error, data));
  if (table == nullptr) return false;
  *table = {nullptr, entries, count};
  append_symbols(state, table);
  return true;
}

struct loaded_object {
  const char *name;
  uintptr_t base;
};

struct loaded_list {
  uintptr_t main_base;
  loaded_object objects[64];
  int count;
};

int note_loaded_object(struct dl_phdr_info *info, std::size_t, void *argument) {
  auto list = static_cast<loaded_list *>(argument);
  if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') {
    // The main program is listed with an empty name. Its load address is kept apart, since its
    // file is opened separately by the caller.
    if (list->main_base == 0) list->main_base = info->dlpi_addr;
  } else if (info->dlpi_addr != 0 && list->count < 64) {
    // Objects with a load address of zero, and those beyond the 64th, are left out without a
    // report.
    list->objects[list->count++] = {info->dlpi_name, info->dlpi_addr};
  }
  // Zero tells dl_iterate_phdr to carry on with the next object.
  return 0;
}

}  // namespace

// Returns 1 when DWARF data was added, -1 when the file is usable but has no debugging sections,
// and 0 after a failure. It takes over the descriptor and closes it on every path, so callers must
// not close it again.
int wendel_elf_add(wendel_state *state, int descriptor, uintptr_t base, wendel_error_callback error, void *data,
                   wendel_fileline_fn *fileline) {
  struct stat status;
  unsigned char header[header_size];
  elf_reader elf{false, 0};
  wendel_view sections_view{}, names_view{}, debug_view{};
  // Shared failure exit. The views start zeroed and wendel_release_view ignores an empty one, so
  // this works at any stage until the descriptor is closed. A null message means the error was
  // already reported.
  auto fail = [&](const char *message) {
    if (message != nullptr) error(data, message, 0);
    wendel_release_view(state, &sections_view, error, data);
    wendel_release_view(state, &names_view, error, data);
    wendel_release_view(state, &debug_view, error, data);
    wendel_close(descriptor, error, data);
    return 0;
  };
  if (fstat(descriptor, &status) != 0) return fail("executable file cannot be examined");
  elf.file_size = static_cast<uint64_t>(status.st_size);
  if (pread(descriptor, header, header_size, 0) != static_cast<ssize_t>(header_size) ||
      std::memcmp(header, "\x7F" "ELF", 4) != 0) {
    return fail("executable file is not ELF");
  }
  // These header fields are single bytes, so they can be checked before the byte order is known.
  // Only then may read_number be used.
  if (header[6] != 1) return fail("executable file is unrecognized ELF version");
  if (header[4] != 2) return fail("executable file is unexpected ELF class");
  if (header[5] != 1 && header[5] != 2) return fail("executable file has unknown endianness");
  elf.big_endian = header[5] == 2;
  uint64_t table_offset = read_number(elf, header + 0x28, 8);
  uint64_t count = read_number(elf, header + 0x3C, 2);
  uint64_t names_index = read_number(elf, header + 0x3E, 2);
  if (table_offset == 0) {
    wendel_close(descriptor, error, data);
    *fileline = no_debug_info;
    return -1;
  }
  if (!inside_file(elf, table_offset, section_header_size)) return fail("ELF section table out of range");
  // Values too large for the 16-bit header fields are kept in section header 0: the count in its
  // size field and the names index in its link field.
  if (count == 0 || names_index == 0xFFFF) {
    unsigned char first[section_header_size];
    if (pread(descriptor, first, section_header_size, static_cast<off_t>(table_offset)) !=
        static_cast<ssize_t>(section_header_size)) {
      return fail("ELF section table out of range");
    }
    section_info zero = read_section(elf, first);
    if (count == 0) count = zero.size;
    if (names_index == 0xFFFF) names_index = zero.link;
    // Lowers an index that lies past the table. With count 0xFF10, index 0x10005 becomes 0xFF05,
    // which the check below then accepts.
    if (names_index >= count && names_index >= 0x10000) names_index -= 0x100;
  }
  // The count is bounded by division first, so that count * section_header_size cannot wrap in the
  // range check.
  if (count == 0 || count > elf.file_size / section_header_size ||
      !inside_file(elf, table_offset, count * section_header_size)) {
    return fail("ELF section table out of range");
  }
  if (names_index >= count) return fail("ELF section names index out of range");
  if (!wendel_get_view(state, descriptor, table_offset, count * section_header_size, error, data, &sections_view)) {
    return fail(nullptr);
  }
  auto headers = static_cast<const unsigned char *>(sections_view.data);
  section_info names = read_section(elf, headers + names_index * section_header_size);
  if (!inside_file(elf, names.offset, names.size)) return fail("ELF section names out of range");
  if (names.size != 0 && !wendel_get_view(state, descriptor, names.offset, names.size, error, data, &names_view)) {
    return fail(nullptr);
  }
  auto name_text = static_cast<const char *>(names_view.data);
  int symtab = -1, dynsym = -1;
  section_info debug[DEBUG_SECTION_COUNT] = {};
  // Entry 0 is the reserved null section, so the scan starts at 1.
  for (uint64_t i = 1; i < count; ++i) {
    section_info section = read_section(elf, headers + i * section_header_size);
    if (section.type == section_symtab && symtab < 0) symtab = static_cast<int>(i);
    if (section.type == section_dynsym && dynsym < 0) dynsym = static_cast<int>(i);
    // With an empty names section every index fails here, so the null name_text is never read.
    if (section.name >= names.size) return fail("ELF section name out of range");
    const char *name = name_text + section.name;
    std::size_t room = names.size - section.name;
    for (int d = 0; d < DEBUG_SECTION_COUNT; ++d) {
      std::size_t length = std::strlen(debug_section_names[d]);
      // Comparing length + 1 bytes includes the terminator, so ".debug_info" does not match a
      // longer name that begins with it. The room test keeps the comparison inside the names
      // section. If a name occurs twice, the later section wins.
      if (room > length && std::memcmp(name, debug_section_names[d], length + 1) == 0) debug[d] = section;
    }
  }
  // The full symbol table is preferred; the dynamic one serves when that is absent, as in a
  // stripped file.
  int chosen = symtab >= 0 ? symtab : dynsym;
  if (chosen >= 0) {
    section_info table = read_section(elf, headers + chosen * section_header_size);
    if (table.link >= count) return fail("ELF symbol table strtab link out of range");
    section_info strings = read_section(elf, headers + table.link * section_header_size);
    // The result is ignored on purpose of control flow: a bad symbol table has been reported, and
    // the debugging sections are still read.
    read_symbols(state, descriptor, elf, table, strings, base, error, data);
  }
  wendel_release_view(state, &sections_view, error, data);
  wendel_release_view(state, &names_view, error, data);

  // One view spans all the debugging sections. With .debug_info at 0x3000 (size 0x500) and
  // .debug_str at 0x4000 (size 0x200), low is 0x3000 and high 0x4200, so 0x1200 bytes are mapped
  // and .debug_str starts 0x1000 into them.
  uint64_t low = UINT64_MAX, high = 0;
  for (const section_info &section : debug) {
    if (section.size == 0) continue;
    if (!inside_file(elf, section.offset, section.size)) return fail("ELF debug section out of range");
    low = std::min(low, section.offset);
    high = std::max(high, section.offset + section.size);
  }
  // low is unchanged only if no non-empty debugging section was found.
  if (low == UINT64_MAX) {
    wendel_close(descriptor, error, data);
    *fileline = no_debug_info;
    return -1;
  }
  if (!wendel_get_view(state, descriptor, low, high - low, error, data, &debug_view)) return fail(nullptr);
  wendel_close(descriptor, error, data);
  descriptor = -1;
  wendel_sections sections{};
  for (int d = 0; d < DEBUG_SECTION_COUNT; ++d) {
    if (debug[d].size == 0) continue;
    sections.data[d] = static_cast<const unsigned char *>(debug_view.data) + (debug[d].offset - low);
    sections.size[d] = debug[d].size;
  }
  if (!wendel_dwarf_add(state, base, &sections, elf.big_endian, error, data, fileline)) {
    wendel_release_view(state, &debug_view, error, data);
    return 0;
  }
  // The debug view stays mapped, because the section pointers handed to wendel_dwarf_add lead into
  // it.
  return 1;
}

bool wendel_elf_init(wendel_state *state, int descriptor, bool running_program, wendel_error_callback error,
                     void *data, wendel_fileline_fn *fileline) {
  loaded_list loaded{};
  // For a file that is not the running program the list stays empty and the base is 0, so its
  // addresses are used as they stand in the file.
  if (running_program) dl_iterate_phdr(note_loaded_object, &loaded);
  wendel_fileline_fn own = nullptr;
  if (wendel_elf_add(state, descriptor, running_program ? loaded.main_base : 0, error, data, &own) == 0) {
    return false;
  }
  bool shared_dwarf = false;
  for (int i = 0; i < loaded.count; ++i) {
    bool missing = false;
    int shared = wendel_open(loaded.objects[i].name, error, data, &missing);
    // A missing file raises no report, as wendel_open only sets the flag. An object that cannot be
    // opened is passed over.
    if (shared < 0) continue;
    wendel_fileline_fn found = nullptr;
    // Failures in a loaded object are not fatal here, unlike one in the main file above.
    if (wendel_elf_add(state, shared, loaded.objects[i].base, error, data, &found) == 1) shared_dwarf = true;
  }
  if (state->syminfo == nullptr) state->syminfo = state->syminfo_data != nullptr ? symbol_lookup : no_symbol_table;
  // Every file's DWARF records share one list, so one lookup serves them all.
  *fileline = shared_dwarf ? wendel_dwarf_fileline : own;
  return true;
}
