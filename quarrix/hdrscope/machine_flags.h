// The names of the processor-specific flag bits of the file header, each
// piece led by its own separator, in a buffer the next call overwrites.
#pragma once

#include <cstdint>

const char *machine_flags_text(std::uint32_t flags, unsigned machine);
