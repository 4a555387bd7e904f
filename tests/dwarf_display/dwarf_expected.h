// Texts the displays print for inputs built with dwarf_bytes.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace dwarf_expected {

// The heading and unit header of dwarf_bytes::macro_unit_start().
inline const char macro_unit_start[] =
    "Contents of the .debug_macro section:\n\n"
    "  Offset:                      0x0\n"
    "  Version:                     4\n"
    "  Offset size:                 4\n"
    "  Offset into .debug_line:     0x0\n"
    "  Extension opcode arguments:\n"
    "    DW_MACRO_WOX_e0 arguments: DW_FORM_data1, DW_FORM_data1\n"
    "\n";

// A package unit's contributions with only an abbreviation part.
inline std::string contributions(std::uint32_t abbrev_offset, std::uint32_t abbrev_size) {
  char text[256];
  std::snprintf(text, sizeof text,
                "   Section contributions:\n"
                "    .debug_abbrev.dwo:       0x%x  0x%x\n"
                "    .debug_line.dwo:         0x0  0x0\n"
                "    .debug_loc.dwo:          0x0  0x0\n"
                "    .debug_str_offsets.dwo:  0x0  0x0\n",
                abbrev_offset, abbrev_size);
  return text;
}

}  // namespace dwarf_expected
