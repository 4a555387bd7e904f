// Every test of the layer runs with TMPDIR on a folder of its own, set
// before the layer first asks for the temporary directory (it asks once).
#pragma once

#include <string>
#include <vector>

namespace pex_test {

// The folder TMPDIR names, with a final '/'.
const std::string &temp_folder();

// Regular files directly in temp_folder().
int temp_file_count();

// Descriptors this process holds open.
int open_descriptor_count();

// A null-terminated vector over the texts, valid while words lives.
std::vector<char *> vector_of(std::vector<std::string> &words);

// Everything left on a stream.
std::string read_all(std::FILE *stream);

}  // namespace pex_test
