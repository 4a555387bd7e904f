// Names accepted for the machine, file type and OS/ABI options.
#include "hdrpatch.h"

#include "quarrix/elfcomm/elfcomm.h"

#include <string_view>

namespace {

struct field_name {
  std::string_view name;
  int value;
};

constexpr field_name machine_names[] = {
    {"l1om", 180}, {"k1om", 181}, {"x86_64", 62}, {"x86-64", 62}, {"none", 0},
};

constexpr field_name file_type_names[] = {
    {"rel", 1}, {"exec", 2}, {"dyn", 3}, {"none", 0},
};

// Searched in order: "WOX" and "Linux" share a value, and the first match wins.
constexpr field_name osabi_names[] = {
    {"none", 0},     {"HPUX", 1},     {"NetBSD", 2},   {"WOX", 3},      {"Linux", 3},    {"Solaris", 6},
    {"AIX", 7},      {"Irix", 8},     {"FreeBSD", 9},  {"TRU64", 10},   {"Modesto", 11}, {"OpenBSD", 12},
    {"OpenVMS", 13}, {"NSK", 14},     {"AROS", 15},    {"FenixOS", 16},
};

// ASCII folding only: a locale's own case rules must not change what a name means.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); i++) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

template <std::size_t N>
int look_up(const field_name (&table)[N], const char *text) {
  for (const field_name &entry : table) {
    if (same_name(entry.name, text)) return entry.value;
  }
  return -1;
}

}  // namespace

int parse_machine_name(const char *text) {
  int value = look_up(machine_names, text);
  if (value < 0) error("Unknown machine type: %s\n", text);
  return value;
}

int parse_file_type_name(const char *text) {
  int value = look_up(file_type_names, text);
  if (value < 0) error("Unknown type: %s\n", text);
  return value;
}

int parse_osabi_name(const char *text) {
  int value = look_up(osabi_names, text);
  if (value < 0) error("Unknown OSABI: %s\n", text);
  return value;
}
