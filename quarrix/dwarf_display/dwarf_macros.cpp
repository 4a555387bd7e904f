// Macro records: the standard ones of .debug_macinfo and the extension
// format of .debug_macro with its header, opcode table and file names from
// the line table.
#include <cstdio>
#include <string_view>

#include "quarrix/dwarf_display/dwarf_internal.h"
#include "quarrix/elfcomm/elfcomm.h"

namespace {

// Prints macro records as text, straight from the bytes of a loaded section. dwarf_show_macinfo
// walks one flat run of records, while dwarf_show_macro loads the string and line sections first
// and then passes one cursor to show_macro_unit for unit after unit. Each unit sets its own offset
// size, line table offset and opcode table, which decide how its later records are read. The
// helpers share the cursor by reference, so each must consume exactly its own operands or the
// records after it are misread. File numbers become names through dwarf_line_file_name.
unsigned long lx(std::uint64_t value) { return static_cast<unsigned long>(value); }
int d(std::uint64_t value) { return static_cast<int>(value); }

// A macro text that has no NUL before the section end ends there.
std::string_view macro_text(dwarf_cursor &in) {
  int length = 0;
  const char *text = in.name(&length);
  return {text, static_cast<std::size_t>(length)};
}

// The precision argument of %.*s must be an int, and it bounds the print because a string_view
// need not end in a NUL.
int width(std::string_view text) { return static_cast<int>(text.size()); }

// Takes the codes from DW_FORM_block2 (3) to DW_FORM_udata (15) and DW_FORM_sec_offset (23);
// addresses (1) and references (16 to 21) are refused.
bool accepted_form(unsigned form) { return (form >= 3 && form <= 15) || form == 23; }

// The opcode table of one unit; false after the error of a form it refuses.
bool read_opcode_table(dwarf_cursor &in, const unsigned char **table) {
  unsigned count = static_cast<unsigned>(in.fixed(1));
  if (count == 0) return true;
  std::puts("  Extension opcode arguments:");
  for (unsigned i = 0; i < count; i++) {
    unsigned opcode = static_cast<unsigned>(in.fixed(1));
    // Keeps the address of the argument count, not of the opcode, so that show_described can read
    // the count and forms again for each record. A repeated opcode keeps its last description.
    table[opcode] = in.p;
    std::uint64_t arguments = in.uleb();
    if (arguments == 0) {
      std::printf("    DW_MACRO_WOX_%02x has no arguments\n", opcode);
      continue;
    }
    std::printf("    DW_MACRO_WOX_%02x arguments: ", opcode);
    for (std::uint64_t n = 0; n < arguments; n++) {
      unsigned form = static_cast<unsigned>(in.fixed(1));
      if (!accepted_form(form)) {
        error("Invalid extension opcode form %s\n", dwarf_form_name(form));
        return false;
      }
      std::printf("%s%s", dwarf_form_name(form), n + 1 < arguments ? ", " : "\n");
    }
  }
  return true;
}

// A record of an opcode the unit's table describes.
void show_described(unsigned opcode, const unsigned char *description, dwarf_cursor &in, unsigned offset_size) {
  // Two cursors move in step: this one yields the form of each argument from the unit header,
  // while in yields the values from the record.
  dwarf_cursor forms{description, in.end};
  std::uint64_t arguments = forms.uleb();
  if (arguments == 0) {
    std::printf(" DW_MACRO_WOX_%02x\n", opcode);
    return;
  }
  std::printf(" DW_MACRO_WOX_%02x -", opcode);
  dwarf_attr_context context{0, 0, offset_size, 4, nullptr, nullptr, nullptr};
  // Every argument takes at least one byte before the end, so a huge count
  // stops there.
  for (std::uint64_t n = 0; n < arguments && in.p < in.end; n++) {
    unsigned form = static_cast<unsigned>(forms.fixed(1));
    in.p = dwarf_show_attribute(0, form, in.p, in.end, context, false);
    if (n + 1 < arguments) std::printf(",");
  }
  std::printf("\n");
}

void show_start_file(dwarf_cursor &in, bool have_line_offset, std::uint64_t line_offset) {
  std::uint64_t line = in.uleb();
  std::uint64_t file = in.uleb();
  // Both numbers are already consumed here, so a missing line offset costs only the file name and
  // the unit can go on.
  if (!have_line_offset) error("DW_MACRO_WOX_start_file used, but no .debug_line offset provided.\n");
  dwarf_line_file found = have_line_offset ? dwarf_line_file_name(line_offset, file) : dwarf_line_file{};
  if (!found.found) {
    std::printf(" DW_MACRO_WOX_start_file - lineno: %d filenum: %d\n", d(line), d(file));
    return;
  }
  // The slash appears only with a directory: inc and a.h give inc/a.h, an empty directory gives
  // a.h alone.
  std::printf(" DW_MACRO_WOX_start_file - lineno: %d filenum: %d filename: %.*s%s%.*s\n", d(line), d(file),
              width(found.directory), found.directory.data(), found.directory.empty() ? "" : "/",
              width(found.name), found.name.data());
}

// One unit from its header to its terminating 0; false when the display
// must stop.
bool show_macro_unit(dwarf_section_record *section, dwarf_cursor &in) {
  const char *name = dwarf_row_name(section);
  std::uint64_t unit_offset = static_cast<std::uint64_t>(in.p - section->contents);
  unsigned version = static_cast<unsigned>(in.fixed(2));
  if (version != 4) {
    error("Only WOX extension to DWARF 4 of %s is currently supported.\n", name);
    return false;
  }
  unsigned flags = static_cast<unsigned>(in.fixed(1));
  // Flag bits 1, 2 and 4 stand for 8-byte offsets, a line table offset and an opcode table. Flags
  // of 6 mean 4-byte offsets with both extras present, in that order.
  unsigned offset_size = (flags & 1) != 0 ? 8 : 4;
  std::printf("  Offset:                      0x%lx\n", lx(unit_offset));
  std::printf("  Version:                     %d\n", d(version));
  std::printf("  Offset size:                 %d\n", d(offset_size));
  bool have_line_offset = (flags & 2) != 0;
  std::uint64_t line_offset = 0;
  if (have_line_offset) {
    line_offset = in.fixed(offset_size);
    std::printf("  Offset into .debug_line:     0x%lx\n", lx(line_offset));
  }
  // One slot for each value of an opcode byte, fresh for each unit, so no description carries over
  // to the next one.
  const unsigned char *table[256] = {};
  if ((flags & 4) != 0 && !read_opcode_table(in, table)) return false;
  std::printf("\n");
  for (;;) {
    if (in.p >= in.end) {
      error(".debug_macro section not zero terminated\n");
      return false;
    }
    unsigned opcode = *in.p++;
    if (opcode == 0) break;
    switch (opcode) {
      case 1:
      case 2: {
        std::uint64_t line = in.uleb();
        std::string_view text = macro_text(in);
        std::printf(" DW_MACRO_WOX_%s - lineno : %d macro : %.*s\n", opcode == 1 ? "define" : "undef", d(line),
                    width(text), text.data());
        break;
      }
      case 3: show_start_file(in, have_line_offset, line_offset); break;
      case 4: std::puts(" DW_MACRO_WOX_end_file"); break;
      case 5:
      case 6: {
        std::uint64_t line = in.uleb();
        std::string_view text = dwarf_fetch_indirect_string(in.fixed(offset_size));
        std::printf(" DW_MACRO_WOX_%s - lineno : %d macro : %.*s\n",
                    opcode == 5 ? "define_indirect" : "undef_indirect", d(line), width(text), text.data());
        break;
      }
      case 7: std::printf(" DW_MACRO_WOX_transparent_include - offset : 0x%lx\n", lx(in.fixed(offset_size))); break;
      case 8:
      case 9: {
        std::uint64_t line = in.uleb();
        std::uint64_t offset = in.fixed(offset_size);
        std::printf(" DW_MACRO_WOX_%s - lineno : %d macro offset : 0x%lx\n",
                    opcode == 8 ? "define_indirect_alt" : "undef_indirect_alt", d(line), lx(offset));
        break;
      }
      case 10:
        std::printf(" DW_MACRO_WOX_transparent_include_alt - offset : 0x%lx\n", lx(in.fixed(offset_size)));
        break;
      default:
        // Opcodes 1 to 10 are handled above, so a table entry for one of them doesn't change how
        // it is shown. An undescribed opcode has operands of unknown length, so the records after
        // it can't be located.
        if (table[opcode] == nullptr) {
          error(" Unknown macro opcode %02x seen\n", opcode);
          return false;
        }
        show_described(opcode, table[opcode], in, offset_size);
        break;
    }
  }
  std::printf("\n");
  return true;
}

// The n-th name of a table of NUL-terminated names that ends with an empty
// one, counting from 1; false past its end.
bool nth_name(dwarf_cursor &in, std::uint64_t n, std::string_view *name, bool file_entries) {
  for (std::uint64_t k = 1;; k++) {
    if (in.p >= in.end || *in.p == 0) return false;
    *name = macro_text(in);
    // A match returns before the three numbers of a file entry are skipped, leaving the cursor on
    // its directory index.
    if (k == n) return true;
    if (file_entries) {
      in.uleb();
      in.uleb();
      in.uleb();
    }
  }
}

}  // namespace

dwarf_line_file dwarf_line_file_name(std::uint64_t line_offset, std::uint64_t file_number) {
  const dwarf_section_record &lines = dwarf_display_table[DWARF_ROW_LINE].section;
  if (lines.contents == nullptr || line_offset >= lines.size || file_number == 0) return {};
  dwarf_cursor in{lines.contents + line_offset, lines.contents + lines.size};
  std::uint64_t length = in.fixed(4);
  unsigned offset_size = 4, length_size = 4;
  // This value marks the 64-bit format: the real length follows in 8 bytes, making the length
  // field 4 + 8 = 12 bytes.
  if (length == 0xffffffff) {
    length = in.fixed(8);
    offset_size = 8;
    length_size = 12;
  }
  if (length_size > lines.size || length > lines.size - length_size) return {};
  unsigned version = static_cast<unsigned>(in.fixed(2));
  if (version < 2 || version > 4) return {};
  in.fixed(offset_size);
  in.fixed(1);
  // Only version 4 has this byte; reading it for version 2 or 3 would shift the fields after it.
  if (version == 4) in.fixed(1);
  in.fixed(1);
  in.fixed(1);
  in.fixed(1);
  unsigned opcode_base = static_cast<unsigned>(in.fixed(1));
  // Zero would wrap in the subtraction below; a base of 13 skips 12 opcode lengths.
  if (opcode_base == 0) return {};
  in.p = dwarf_advance(in.p, opcode_base - 1, in.end);
  // Remembers where the directory names begin, since the index of the one wanted is known only
  // after the file entry is found.
  dwarf_cursor directories = in;
  std::string_view skipped;
  // No table reaches this count, so the call runs through the directories and stops on the empty
  // name, whose NUL is then stepped over.
  nth_name(in, UINT64_MAX, &skipped, false);
  in.p = dwarf_advance(in.p, 1, in.end);
  dwarf_line_file result;
  if (!nth_name(in, file_number, &result.name, true)) return {};
  std::uint64_t directory = in.uleb();
  // Index 0 is the compilation directory, which has no table entry, so the directory stays empty.
  if (directory != 0 && !nth_name(directories, directory, &result.directory, false)) return {};
  result.found = true;
  return result;
}

int dwarf_show_macinfo(dwarf_section_record *section, void *) {
  std::printf("Contents of the %s section:\n\n", dwarf_row_name(section));
  dwarf_cursor in{section->contents, section->contents + section->size};
  while (in.p < in.end) {
    unsigned type = *in.p++;
    switch (type) {
      case 1:
      case 2: {
        std::uint64_t line = in.uleb();
        std::string_view text = macro_text(in);
        std::printf(" DW_MACINFO_%s - lineno : %d macro : %.*s\n", type == 1 ? "define" : "undef", d(line),
                    width(text), text.data());
        break;
      }
      case 3: {
        std::uint64_t line = in.uleb();
        std::uint64_t file = in.uleb();
        std::printf(" DW_MACINFO_start_file - lineno: %d filenum: %d\n", d(line), d(file));
        break;
      }
      case 4: std::puts(" DW_MACINFO_end_file"); break;
      case 255: {
        std::uint64_t constant = in.uleb();
        std::string_view text = macro_text(in);
        std::printf(" DW_MACINFO_vendor_ext - constant : %d string : %.*s\n", d(constant), width(text), text.data());
        break;
      }
      // A zero that ends a unit's records lands here, and the loop goes on to the next unit.
      default: break;
    }
  }
  return 1;
}

int dwarf_show_macro(dwarf_section_record *section, void *file) {
  dwarf_host_load_section(DWARF_ROW_STR, file);
  dwarf_host_load_section(DWARF_ROW_LINE, file);
  std::printf("Contents of the %s section:\n\n", dwarf_row_name(section));
  dwarf_cursor in{section->contents, section->contents + section->size};
  // A unit header holds no length, so after a failed unit there is no way to find the next one and
  // the display ends.
  while (in.p < in.end)
    if (!show_macro_unit(section, in)) return 0;
  return 1;
}
