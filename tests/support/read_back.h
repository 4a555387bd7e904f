// A written file read back: opened with the library and walked (every
// section's contents and relocations, the symbol table, an archive's members
// and its map), and its own tables checked byte by byte (a COFF symbol and
// string table inside the file, an ELF section's contents inside it, every
// relocation naming a symbol the table holds).  A writer that reports success
// must leave a file that passes; the writers' fuzz targets and program tests
// share it.
#pragma once

#include <string>
#include <string_view>

namespace read_back {

// The first fault found in BYTES read as TARGET (null: recognised among all
// targets; "binary" must be named), or "" when the file walks whole.  An
// archive's members are walked as objects when they are recognised as
// ones; a thin archive's members are not opened.
std::string check_bytes(std::string_view bytes, const char *target);

// The same for the file at PATH; a file that cannot be read is a fault.
std::string check_file(const char *path, const char *target);

}  // namespace read_back
