// Inputs and views shared by the ELF copy tests: small programs built with
// the test tools, copies made by the copy driver, and the headers of a file.
#pragma once

#include <string>
#include <vector>

#include "tests/zob_elf/elf_fixtures.h"

namespace copytest {

extern const char exit42_source[];

struct copy_result {
  std::string path;
  testsupport::run_result run;
};

// Copies `input` with the copy driver and its options into dir/name.
copy_result copy_file(const testsupport::scratch_dir &dir, const std::string &input,
                      const std::string &name, const std::vector<std::string> &options = {});

// The exit status of a program, made executable first.
int run_status(const std::string &program);

std::vector<zob_elf_program_header> program_headers_of(const std::string &path);

using elftest::named_header;
using elftest::section_headers_of;
const zob_elf_section_header *find_header(const std::vector<named_header> &headers,
                                          const std::string &name);

uint32_t count_type(const std::vector<zob_elf_program_header> &headers, uint64_t type);

// The raw program-header table of a 32-bit ELF file.
std::string program_header_bytes(const std::string &bytes);

}  // namespace copytest
