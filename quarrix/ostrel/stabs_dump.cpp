// -G: the raw entries of the stab sections, with their strings.
#include <cstdlib>
#include <cstring>

#include "quarrix/ostrel/ostrel.h"
#include "quarrix/tools/tool_helpers.h"
#include "zob/zob_symbols.h"

namespace {

// String offset (4 octets), type (1), other (1), description (2) and value (4), as
// print_stab_entries reads them.
constexpr uint64_t stab_entry_size = 12;

struct stab_section_pair {
  const char *stab_name;
  const char *string_name;
  uint32_t string_offset;  // where the next matching section's strings start
};

struct loaded_section {
  uint8_t *contents = nullptr;
  uint64_t size = 0;
};

// The pair being dumped: its string section, loaded once.
struct stabs_state {
  loaded_section strings;
  // Set before the load is tried, so a failed load is not repeated, nor its message, for each
  // further matching section.
  bool strings_tried = false;
};
stabs_state stabs;

// Matches the stab name itself, or it followed by '.' and a digit.
bool stab_name_matches(const char *section_name, const char *stab_name) {
  size_t length = std::strlen(stab_name);
  if (std::strncmp(section_name, stab_name, length) != 0) return false;
  // For ".stab", the name ".stab.1" leaves ".1" and matches, while ".stabstr" leaves "str" and
  // does not.
  const char *rest = section_name + length;
  return *rest == '\0' || (rest[0] == '.' && rest[1] >= '0' && rest[1] <= '9');
}

void print_stab_string(uint64_t position) {
  // A corrupt or foreign offset prints a star instead of reading outside the loaded strings.
  if (position >= stabs.strings.size) {
    std::printf(" *");
    return;
  }
  const char *text = reinterpret_cast<const char *>(stabs.strings.contents + position);
  // A string without a NUL ends at the section's end.
  size_t length = strnlen(text, static_cast<size_t>(stabs.strings.size - position));
  std::printf(" %.*s", static_cast<int>(length), text);
}

void print_stab_entries(zob *file, const zob_section *section, const loaded_section &stab,
                        stab_section_pair *pair) {
  std::printf("Contents of %s section:\n\n", section->name);
  std::printf("Symnum n_type n_othr n_desc n_value  n_strx String\n");
  uint64_t base = 0;
  // Continues where the previous matching section's strings ended.
  uint64_t next_base = pair->string_offset;
  // Starts at -1 so that a leading header entry gets -1 and the first real symbol gets 0.
  int number = -1;
  // An incomplete entry at the end is ignored: 30 octets give entries at 0 and 12, and the last 6
  // are skipped.
  for (uint64_t at = 0; stab.size - at >= stab_entry_size && at < stab.size; at += stab_entry_size, number++) {
    const uint8_t *entry = stab.contents + at;
    uint32_t string_offset = static_cast<uint32_t>(file->target->header_get32(entry));
    unsigned type = entry[4];
    unsigned other = entry[5];
    unsigned description = static_cast<unsigned>(file->target->header_get16(entry + 6));
    uint64_t value = file->target->header_get32(entry + 8);
    std::printf("\n%-6d ", number);
    const char *type_name = type == 0 ? "HdrSym" : zob_stab_code_name(type);
    if (type_name != nullptr)
      std::printf("%-6s", type_name);
    else
      std::printf("%-6d", type);
    std::printf(" %-6d %-6d ", other, description);
    zob_print_address(file, stdout, value);
    std::printf(" %-6lu", static_cast<unsigned long>(string_offset));
    if (type == 0) {
      // A type 0 entry opens a new unit, and its value is the size of that unit's strings. If the
      // first header says 40, the second unit's base is 40, and its string offset 5 is looked up
      // at 45.
      base = next_base;
      next_base += value;
    } else {
      print_stab_string(base + string_offset);
    }
  }
  std::printf("\n\n");
  pair->string_offset = static_cast<uint32_t>(next_base);
}

}  // namespace

// Returns a malloc'd buffer that the caller frees, or null after a message. The size is stored
// only on success.
uint8_t *read_stabs_section(zob *file, const char *name, uint64_t *size) {
  zob_section *section = zob_section_by_name(file, name);
  if (section == nullptr) {
    std::printf("No %s section present\n\n", name);
    return nullptr;
  }
  // A stab section is stored in the file, so it is no larger than the file.
  bool possible = section->size <= zob_file_size(file);
  // Checking the size first keeps a corrupt header from causing a huge allocation. An empty
  // section still gets one octet, so a null pointer means failure.
  auto *contents = possible ? static_cast<uint8_t *>(std::malloc(section->size != 0 ? section->size : 1)) : nullptr;
  if (contents == nullptr || !zob_section_get_contents(file, section, contents, 0, section->size)) {
    std::free(contents);
    tool_nonfatal("reading %s section of %s failed: %s", name, zob_get_archive_filename(file),
                  zob_error_message(possible ? zob_get_error() : zob_err_truncated));
    // The run goes on to other sections, but its exit status records the failure. A section that
    // is simply absent does not set it.
    ostrel.exit_status = 1;
    return nullptr;
  }
  *size = section->size;
  return contents;
}

void print_stabs_section(zob *file, zob_section *section, void *data) {
  auto *pair = static_cast<stab_section_pair *>(data);
  if (!stab_name_matches(section->name, pair->stab_name)) return;
  // The strings are loaded at the first matching stab section, so a file without one does not get
  // a message about missing strings.
  if (!stabs.strings_tried) {
    stabs.strings_tried = true;
    stabs.strings.contents = read_stabs_section(file, pair->string_name, &stabs.strings.size);
  }
  if (stabs.strings.contents == nullptr) return;
  loaded_section stab;
  stab.contents = read_stabs_section(file, section->name, &stab.size);
  if (stab.contents == nullptr) return;
  print_stab_entries(file, section, stab, pair);
  std::free(stab.contents);
}

// One pair serves all matching sections, which is how the string offset carries over from one to
// the next. The shared state is freed and reset at the end, so the next call loads its own
// strings.
void dump_stabs_pair(zob *file, const char *stab_name, const char *string_name) {
  stab_section_pair pair{stab_name, string_name, 0};
  zob_map_over_sections(file, print_stabs_section, &pair);
  std::free(stabs.strings.contents);
  stabs = stabs_state{};
}
