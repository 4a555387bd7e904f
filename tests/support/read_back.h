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

// What an archive's members are to its writer: files it wrote (a copy's
// members), whose every table is walked, or bytes it kept as they were (the
// archive tool's), of which only the symbols its map names are read.
enum class members { written, kept };

// The first fault found in BYTES read as TARGET (null: recognised among all
// targets; "binary" must be named), or "" when the file walks whole.  An
// archive's members are walked when they are recognised as objects; a thin
// archive's members are not opened.
std::string check_bytes(std::string_view bytes, const char *target,
                        members kind = members::written);

// The same for the file at PATH; a file that cannot be read is a fault.
std::string check_file(const char *path, const char *target, members kind = members::written);

}  // namespace read_back
