// Whether an input section's ELF flags meet a script's INPUT_SECTION_FLAGS.
#include <cstring>

#include "zob/elf/elf_link_services.h"
#include "zob/link/section_flag_info.h"
#include "zob/zob_link.h"

namespace {

// Checks a section's sh_flags against the flag names of a script. The first check of an info turns
// its name list into required and forbidden masks, which later checks reuse for other sections.
// Names are looked up by the output's backend if it has a hook, else in the table here.
struct flag_name {
  const char *name;
  uint32_t value;
};

constexpr flag_name zob_elf_section_flag_names[] = {
    {"SHF_WRITE", 0x1},        {"SHF_ALLOC", 0x2},
    {"SHF_EXECINSTR", 0x4},    {"SHF_MERGE", 0x10},
    {"SHF_STRINGS", 0x20},     {"SHF_INFO_LINK", 0x40},
    {"SHF_LINK_ORDER", 0x80},  {"SHF_OS_NONCONFORMING", 0x100},
    {"SHF_GROUP", 0x200},      {"SHF_TLS", 0x400},
    {"SHF_MASKOS", 0xff00000}, {"SHF_EXCLUDE", 0x80000000},
};

using flag_name_hook = uint32_t (*)(const char *name);

// Returns 0 for an unknown name. A backend hook replaces the table entirely: its 0 is final.
uint32_t flag_value(zob_link_job *job, const char *name) {
  const zob_elf_backend_info *backend =
      job != nullptr && job->output != nullptr && job->output->target != nullptr &&
              job->output->target->flavour == zob_flavour_elf
          ? zob_elf_backend(job->output)
          : nullptr;
  if (backend != nullptr && backend->section_flag_name_hook != nullptr)
    return reinterpret_cast<flag_name_hook>(backend->section_flag_name_hook)(name);
  for (const flag_name &f : zob_elf_section_flag_names)
    if (std::strcmp(f.name, name) == 0) return f.value;
  return 0;
}

// False after reporting a name that is not a flag.
bool resolve(zob_link_job *job, zob_section_flag_info *info) {
  uint32_t with = 0, without = 0;
  bool all_valid = true;
  for (zob_section_flag_name *n = info->names; n != nullptr; n = n->next) {
    uint32_t value = flag_value(job, n->name);
    n->valid = value != 0;
    if (!n->valid) {
      if (job != nullptr && job->hooks != nullptr && job->hooks->print_error != nullptr)
        job->hooks->print_error(job, "Unrecognized INPUT_SECTION_FLAG %s\n", n->name);
      all_valid = false;
      continue;
    }
    (n->with ? with : without) |= value;
  }
  // Set even after a bad name, so the message is printed once; the valid mark on each name keeps
  // later checks failing.
  info->resolved = true;
  // Bits already in the masks are kept.
  info->required |= with;
  info->forbidden |= without;
  return all_valid;
}

}  // namespace

bool zob_elf_match_section_flags(zob_link_job *job, zob_section_flag_info *info,
                                 zob_section *section) {
  if (info == nullptr) return true;
  if (!info->resolved && !resolve(job, info)) return false;
  // A misspelt name fails the test every time, not only when reported.
  for (const zob_section_flag_name *n = info->names; n != nullptr; n = n->next)
    if (!n->valid) return false;
  const zob_elf_section_info *data = zob_elf_section_data(section);
  if (data == nullptr) return false;
  uint64_t flags = data->this_hdr.sh_flags;
  // With required 0x6 and forbidden 0x1, flags 0x6 pass, 0x2 lacks a required bit and 0x7 has a
  // forbidden one.
  return (flags & info->required) == info->required && (flags & info->forbidden) == 0;
}
