// The recognition list, the default target, and finding a target by name:
// exact names first, then configuration-triplet patterns.
#include "zob/core/target_defaults.h"

#include <fnmatch.h>

#include <cstdlib>
#include <cstring>

// Resolves target names to target vectors and offers walks over the built-in ones. The basic
// lookup tries exact names and then triplet patterns; zob_find_target puts the environment and
// default handling in front of it and can record the outcome in a file, and zob_target_info goes
// through that to report the target's properties. The default is a single slot shared by the whole
// process and can be replaced at run time. The target lists end in a null pointer, which the loops
// need in order to stop.
const zob_target *const zob_target_list[] = {
    &zob_pe_i386_vec,   &zob_pei_i386_vec,    &zob_elf32_i386_vec, &zob_elf32_little_vec,
    &zob_elf32_big_vec, &zob_srec_vec,        &zob_symbolsrec_vec, &zob_verilog_vec,
    &zob_tekhex_vec,    &zob_binary_vec,      &zob_ihex_vec,       nullptr,
};

// The pointer itself is not const, so recognition can be switched to another list, while the
// lookups below stay on zob_target_list.
const zob_target *const *_zob_recognition_list = zob_target_list;

const zob_target *zob_default_targets[] = {&zob_pe_i386_vec, nullptr};

const zob_target *const zob_associated_targets[] = {nullptr};

namespace {

struct target_pattern {
  const char *pattern;
  const zob_target *target;  // null: the target of the next row that has one
};

// Row order matters twice. The first match wins, so "beospe*" and "beoself*" must precede "beos*",
// which matches them too. A null row borrows the next target below it, so a row inserted in
// between can change what it resolves to, and the last row needs a target of its own.
const target_pattern target_patterns[] = {
    {"i[3-7]86-*-sysv4*", nullptr},
    {"i[3-7]86-*-unixware*", nullptr},
    {"i[3-7]86-*-elf", nullptr},
    {"i[3-7]86-*-sco3.2v5*", nullptr},
    {"i[3-7]86-*-dgux*", nullptr},
    {"i[3-7]86-*-sysv5*", &zob_elf32_i386_vec},
    {"i[3-7]86-*-kaos*", &zob_elf32_i386_vec},
    {"i[3-7]86-*-nto*", &zob_elf32_i386_vec},
    {"i[3-7]86-*-aros*", &zob_elf32_i386_vec},
    {"i[3-7]86-*-chorus*", &zob_elf32_i386_vec},
    {"i[3-7]86-*-dicos*", &zob_elf32_i386_vec},
    {"i[3-7]86-*-rtems*", &zob_elf32_i386_vec},
    {"i[3-7]86-*-dragonfly*", &zob_elf32_i386_vec},
    {"i[3-7]86-*-netbsdelf*", nullptr},
    {"i[3-7]86-*-netbsd*-wox*", nullptr},
    {"i[3-7]86-*-knetbsd*-wox", &zob_elf32_i386_vec},
    {"i[3-7]86-*-netbsdpe*", &zob_pe_i386_vec},
    {"i[3-7]86-*-openbsd*", &zob_elf32_i386_vec},
    {"i[3-7]86-*-netware*", &zob_elf32_i386_vec},
    {"i[3-7]86-*-linux-*", &zob_elf32_i386_vec},
    {"i[3-7]86-*-lynxos*", &zob_elf32_i386_vec},
    {"i[3-7]86-*-wox*", &zob_elf32_i386_vec},
    {"i[3-7]86-*-moss*", &zob_elf32_i386_vec},
    {"i[3-7]86-*-beospe*", &zob_pe_i386_vec},
    {"i[3-7]86-*-beoself*", nullptr},
    {"i[3-7]86-*-beos*", &zob_elf32_i386_vec},
    {"i[3-7]86-*-interix*", &zob_pei_i386_vec},
    {"i[3-7]86-*-rdos*", &zob_elf32_i386_vec},
    {"i[3-7]86-*-mingw32*", nullptr},
    {"i[3-7]86-*-cygwin*", nullptr},
    {"i[3-7]86-*-winnt", nullptr},
    {"i[3-7]86-*-pe", &zob_pe_i386_vec},
    {"i[3-7]86-*-chaos", &zob_elf32_i386_vec},
};

}  // namespace

const zob_target *_zob_lookup_target(const char *name) {
  for (const zob_target *const *entry = zob_target_list; *entry != nullptr; ++entry)
    if (std::strcmp((*entry)->target_name, name) == 0) return *entry;

  constexpr std::size_t rows = sizeof target_patterns / sizeof target_patterns[0];
  for (std::size_t i = 0; i < rows; ++i) {
    if (fnmatch(target_patterns[i].pattern, name, 0) != 0) continue;
    // For "i686-pc-cygwin" the cygwin row matches but is null, as is the winnt row after it, so
    // the search ends at the "-pe" row with zob_pe_i386_vec.
    for (std::size_t j = i; j < rows; ++j)
      if (target_patterns[j].target != nullptr) return target_patterns[j].target;
    break;
  }
  zob_set_error(zob_err_bad_target);
  return nullptr;
}

const zob_target *zob_find_target(const char *name, zob *z) {
  // The environment is consulted only when no name is given; its value may also be "default".
  if (name == nullptr) name = std::getenv("WOXTARGET");
  if (name == nullptr || std::strcmp(name, "default") == 0) {
    const zob_target *target =
        zob_default_targets[0] != nullptr ? zob_default_targets[0] : zob_target_list[0];
    if (z != nullptr) {
      z->target = target;
      z->target_was_default = true;
    }
    return target;
  }
  // Cleared before the lookup, so an unknown name leaves the file's old target in place but no
  // longer marked as the default.
  if (z != nullptr) z->target_was_default = false;
  const zob_target *target = _zob_lookup_target(name);
  if (target != nullptr && z != nullptr) z->target = target;
  return target;
}

bool zob_set_default_target(const char *name) {
  if (zob_default_targets[0] != nullptr &&
      std::strcmp(zob_default_targets[0]->target_name, name) == 0)
    return true;
  const zob_target *target = _zob_lookup_target(name);
  // An unknown name leaves the current default as it was.
  if (target == nullptr) return false;
  zob_default_targets[0] = target;
  return true;
}

bool _zob_match_arch_for_target_part(const char *text, const char *const *list,
                                     const char **out_name) {
  std::size_t length = std::strlen(text);
  for (; *list != nullptr; ++list) {
    const char *entry = *list;
    const char *found = std::strstr(entry, text);
    if (found == nullptr) continue;
    // The text must fill a whole entry or everything after a colon: "x86-64" matches
    // "i386:x86-64", but "i386" does not, since a colon follows it.
    if ((found == entry || found[-1] == ':') && found[length] == '\0') {
      *out_name = entry;
      return true;
    }
  }
  return false;
}

const zob_target *zob_target_info(const char *name, zob *z, bool *big_endian,
                                  int *leading_char, const char **arch_name) {
  // The outputs are set before the lookup so that they are defined even when it fails; a leading
  // character of -1 then means unknown.
  if (big_endian != nullptr) *big_endian = false;
  if (leading_char != nullptr) *leading_char = -1;
  if (arch_name != nullptr) *arch_name = nullptr;
  const zob_target *target = zob_find_target(name, z);
  if (target == nullptr) return nullptr;
  if (big_endian != nullptr) *big_endian = target->data_byte_order == zob_endian_big;
  if (leading_char != nullptr) *leading_char = target->symbol_leading_char;
  if (arch_name == nullptr) return target;

  // The architecture is sought in what follows the first dash, "i386" in "elf32-i386"; a name
  // without a dash is tried whole.
  const char *dash = std::strchr(target->target_name, '-');
  std::size_t size = std::strlen(dash != nullptr ? dash + 1 : target->target_name) + 1;
  char *part = static_cast<char *>(zob_alloc_heap(size));
  const char **arches = zob_arch_name_list();
  // Running out of memory here is not a failure of the call: the target is still returned, with
  // arch_name left null.
  if (part != nullptr && arches != nullptr) {
    std::memcpy(part, dash != nullptr ? dash + 1 : target->target_name, size);
    for (;;) {
      if (_zob_match_arch_for_target_part(part, arches, arch_name)) break;
      // Each miss drops the last dash-separated piece, so "b-c" is tried before "b", until a match
      // or no dash is left.
      char *cut = std::strrchr(part, '-');
      if (cut == nullptr) break;
      *cut = '\0';
    }
  }
  std::free(part);
  std::free(arches);
  return target;
}

const char **zob_target_name_list() {
  std::size_t count = 0;
  while (zob_target_list[count] != nullptr) ++count;
  // One extra slot holds the terminating null. The caller owns the array, but the strings belong
  // to the target vectors.
  auto **names = static_cast<const char **>(zob_alloc_heap_array(count + 1, sizeof(char *)));
  if (names == nullptr) return nullptr;
  std::size_t n = 0;
  // A later repeat of the first list entry is left out, so the leading target is named once.
  for (std::size_t i = 0; i < count; ++i)
    if (i == 0 || zob_target_list[i] != zob_target_list[0])
      names[n++] = zob_target_list[i]->target_name;
  names[n] = nullptr;
  return names;
}

// Stops at the first target for which the predicate returns nonzero; null means that none was
// accepted.
const zob_target *zob_search_targets(int (*predicate)(const zob_target *, void *), void *argument) {
  for (const zob_target *const *entry = zob_target_list; *entry != nullptr; ++entry)
    if (predicate(*entry, argument) != 0) return *entry;
  return nullptr;
}

void zob_library_init() {}
