// Architecture records: lookup by name and by number, compatibility and the
// accessors of a descriptor's record.
#include <strings.h>

#include <cstring>

#include "zob/core/zob_internal.h"

// Finds architecture records in one linked list and attaches them to descriptors. A name search
// asks each record's own scan hook, while a number search compares architecture and machine; in
// both, the first match in list order wins. Setting an architecture stores the found record on the
// descriptor, and the accessors at the end read from it. The record below stands in when a number
// search fails, so the descriptor still has something to read.
const zob_arch_info zob_arch_unknown = {
    32, 32, 8, zob_arch_unknown_number, 0, "unknown", "unknown", 2, 1,
    zob_arch_default_compatible, zob_arch_default_scan, zob_arch_default_fill, nullptr,
};

// Picks the record with the higher machine number, and the first on a tie: machines 1 and 8 of one
// architecture give the record for 8. A different architecture or word size gives null.
const zob_arch_info *zob_arch_default_compatible(const zob_arch_info *a, const zob_arch_info *b) {
  if (a->arch_number != b->arch_number || a->bits_per_word != b->bits_per_word) return nullptr;
  return a->mach_number >= b->mach_number ? a : b;
}

// Tries progressively looser spellings. A bare architecture name matches just the default record,
// so one name does not select several machines.
bool zob_arch_default_scan(const zob_arch_info *info, const char *text) {
  if (strcasecmp(text, info->arch_name) == 0 && info->is_default) return true;
  if (strcasecmp(text, info->printable_name) == 0) return true;

  const char *colon = strchr(info->printable_name, ':');
  if (colon == nullptr) {
    size_t n = strlen(info->arch_name);
    // For a printable name without a colon, accepts the architecture name in front of it, with or
    // without a colon between: for "i386" in both fields, "i386:i386" and "i386i386" match.
    if (strncasecmp(text, info->arch_name, n) == 0) {
      const char *rest = text + n;
      if (*rest == ':') rest++;
      if (strcasecmp(rest, info->printable_name) == 0) return true;
    }
  } else {
    // For a printable name with a colon, accepts the text without it: "i386:intel" is matched by
    // "i386intel". The length test keeps text + k inside the string.
    size_t k = static_cast<size_t>(colon - info->printable_name);
    if (strlen(text) >= k && strncasecmp(text, info->printable_name, k) == 0 &&
        strcasecmp(text + k, colon + 1) == 0)
      return true;
  }

  // Unlike the tests above, this comparison is case-sensitive. Text used up within the
  // architecture name selects the default record, so "i3" matches a default "i386", and so does
  // empty text.
  const char *src = text;
  const char *arch = info->arch_name;
  while (*src != '\0' && *arch != '\0' && *src == *arch) {
    src++;
    arch++;
  }
  if (*src == ':') src++;
  if (*src == '\0') return info->is_default != 0;

  // What is left may only be a legacy machine number, and every number of
  // that table belongs to an architecture this build does not carry.
  return false;
}

// Fills with zero bytes whatever the two flags say. The caller owns the heap block and must handle
// null.
uint8_t *zob_arch_default_fill(uint64_t count, bool, bool) {
  auto *fill = static_cast<uint8_t *>(zob_alloc_heap(count));
  if (fill != nullptr && count != 0) memset(fill, 0, count);
  return fill;
}

const zob_arch_info *zob_arch_find_by_name(const char *text) {
  for (const zob_arch_info *ap = _zob_arch_list; ap != nullptr; ap = ap->next)
    if (ap->scan(ap, text)) return ap;
  return nullptr;
}

const char **zob_arch_name_list() {
  uint64_t count = 0;
  for (const zob_arch_info *ap = _zob_arch_list; ap != nullptr; ap = ap->next) count++;
  // One extra slot holds the closing null. The caller owns the array, but the strings still belong
  // to the records.
  auto **names =
      static_cast<const char **>(zob_alloc_heap_array(count + 1, sizeof(const char *)));
  if (names == nullptr) return nullptr;
  uint64_t i = 0;
  for (const zob_arch_info *ap = _zob_arch_list; ap != nullptr; ap = ap->next)
    names[i++] = ap->printable_name;
  names[i] = nullptr;
  return names;
}

const zob_arch_info *zob_arch_lookup(int arch, uint64_t mach) {
  for (const zob_arch_info *ap = _zob_arch_list; ap != nullptr; ap = ap->next) {
    if (ap->arch_number != arch) continue;
    // Machine 0 means "the default one", though a record numbered 0 also matches.
    if (ap->mach_number == mach || (mach == 0 && ap->is_default)) return ap;
  }
  return nullptr;
}

bool zob_default_set_arch_mach(zob *z, int arch, uint64_t mach) {
  z->arch = zob_arch_lookup(arch, mach);
  if (z->arch != nullptr) return true;
  // Even on failure the descriptor gets a record, so zob_get_arch and its neighbours can still
  // follow the pointer.
  z->arch = &zob_arch_unknown;
  zob_set_error(zob_err_bad_value);
  return false;
}

const char *zob_arch_mach_printable_name(int arch, uint64_t mach) {
  const zob_arch_info *ap = zob_arch_lookup(arch, mach);
  return ap != nullptr ? ap->printable_name : "UNKNOWN!";
}

uint32_t zob_arch_mach_octets_per_byte(int arch, uint64_t mach) {
  const zob_arch_info *ap = zob_arch_lookup(arch, mach);
  // A 16-bit byte gives 16 / 8 = 2 octets; an architecture not found counts as 1.
  return ap != nullptr ? static_cast<uint32_t>(ap->bits_per_byte / 8) : 1;
}

// Read from the descriptor's own record: relocation checks ask once per
// relocation, and a lookup by number walks the list for the same answer.
uint32_t zob_octets_per_byte(const zob *z) {
  return z->arch != nullptr ? static_cast<uint32_t>(z->arch->bits_per_byte / 8) : 1;
}

const zob_arch_info *zob_arch_pick_compatible(const zob *a, const zob *b, bool accept_unknown) {
  if (a->arch->arch_number != zob_arch_unknown_number &&
      b->arch->arch_number != zob_arch_unknown_number)
    return a->arch->compatible(a->arch, b->arch);

  // At least one side is unknown here. The guess that it is a gets swapped if a turns out to be
  // known; if both are unknown, b's record is the candidate.
  const zob *unknown = a;
  const zob *known = b;
  if (a->arch->arch_number != zob_arch_unknown_number) {
    unknown = b;
    known = a;
  }
  // A raw "binary" input has no architecture of its own, so it may join a known one without the
  // caller's consent.
  if (accept_unknown ||
      (unknown->target != nullptr && strcmp(unknown->target->target_name, "binary") == 0))
    return known->arch;
  return nullptr;
}

// The accessors below follow this pointer without a test, so info must not be null if they are to
// be used.
void zob_set_arch_info(zob *z, const zob_arch_info *info) { z->arch = info; }
const zob_arch_info *zob_get_arch_info(const zob *z) { return z->arch; }
int zob_get_arch(const zob *z) { return z->arch->arch_number; }
uint64_t zob_get_mach(const zob *z) { return z->arch->mach_number; }
int zob_arch_bits_per_byte(const zob *z) { return z->arch->bits_per_byte; }
int zob_arch_bits_per_address(const zob *z) { return z->arch->bits_per_address; }
const char *zob_arch_printable_name(const zob *z) { return z->arch->printable_name; }
