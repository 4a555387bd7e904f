// Reading the addresses, finding each one's source location and printing
// the answers.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quarrix/pinpos/pinpos.h"
#include "zob/zob_demangle.h"

namespace {

// fgets into a buffer of this size takes at most 99 characters; a longer
// line comes in pieces, each one an address.
constexpr int line_buffer_size = 100;

bool next_address_text(bool from_input, char *buffer, const char **text) {
  if (!from_input) {
    if (pinpos.addresses_left <= 0) return false;
    pinpos.addresses_left--;
    *text = *pinpos.next_address++;
    return true;
  }
  if (fgets(buffer, line_buffer_size, stdin) == nullptr) return false;
  *text = buffer;
  return true;
}

// An ELF file keeps the address within its address size, sign-extended when
// the back end says addresses are.
uint64_t fit_to_target(zob *z, uint64_t address) {
  if (z->target->flavour != zob_flavour_elf) return address;
  int bits = zob_target_address_bits(z);
  if (bits <= 0 || bits >= 64) return address;
  uint64_t sign = uint64_t{1} << (bits - 1);
  address &= (sign << 1) - 1;
  if (zob_sign_extends_addresses(z) > 0) address = (address ^ sign) - sign;
  return address;
}

void clear_lookup() {
  pinpos.found = false;
  pinpos.file_name = nullptr;
  pinpos.function_name = nullptr;
  pinpos.line = 0;
  pinpos.discriminator = 0;
}

// Only a symbol's name carries the target's leading character; a name from
// debugging information is demangled as it stands.
void print_function_name(zob *z, bool symbol_name) {
  const char *name = pinpos.function_name;
  char *demangled = nullptr;
  if (name == nullptr || *name == '\0') {
    name = "??";
  } else if (pinpos.demangle) {
    demangled =
        zob_demangle_symbol(symbol_name ? z : nullptr, name, DEMANGLE_PARAMS | DEMANGLE_ANSI);
    if (demangled != nullptr) name = demangled;
  }
  fputs(name, stdout);
  free(demangled);
  fputs(pinpos.pretty_print ? " at " : "\n", stdout);
}

void print_location(zob *z, bool symbol_name) {
  if (pinpos.functions) print_function_name(z, symbol_name);
  if (pinpos.basenames && pinpos.file_name != nullptr) {
    const char *slash = strrchr(pinpos.file_name, '/');
    if (slash != nullptr) pinpos.file_name = slash + 1;
  }
  printf("%s:", pinpos.file_name != nullptr ? pinpos.file_name : "??");
  if (pinpos.line == 0)
    fputs("?\n", stdout);
  else if (pinpos.discriminator != 0)
    printf("%u (discriminator %u)\n", pinpos.line, pinpos.discriminator);
  else
    printf("%u\n", pinpos.line);
}

void print_not_found() {
  if (pinpos.functions) fputs(pinpos.pretty_print ? "?? " : "??\n", stdout);
  fputs("??:0\n", stdout);
}

// The location, then each caller the code was inlined into.  The callers'
// lines keep the first lookup's discriminator, and their names come from
// debugging information.
void print_answer(zob *z) {
  print_location(z, z->line_name_from_symbols);
  if (!pinpos.inlines) return;
  while (z->target->find_inliner_info(z, &pinpos.file_name, &pinpos.function_name,
                                      &pinpos.line)) {
    if (pinpos.pretty_print) fputs(" (inlined by) ", stdout);
    print_location(z, false);
  }
}

bool look_up(zob *z, zob_section *section, uint64_t offset) {
  return z->target->find_nearest_line_discriminator(z, section, pinpos.symbols, offset,
                                                    &pinpos.file_name, &pinpos.function_name,
                                                    &pinpos.line, &pinpos.discriminator);
}

}  // namespace

void pinpos_locate_offset_in_section(zob *z, zob_section *section) {
  if ((section->flags & SEC_ALLOC) == 0 || pinpos.address >= section->size) return;
  pinpos.found = look_up(z, section, pinpos.address);
}

void locate_address_in_section(zob *z, zob_section *section, void *) {
  if (pinpos.found || (section->flags & SEC_ALLOC) == 0) return;
  // Written as a difference so that a section at the top of the address
  // space cannot wrap.
  if (pinpos.address < section->vma || pinpos.address - section->vma >= section->size) return;
  pinpos.found = look_up(z, section, pinpos.address - section->vma);
}

void pinpos_translate_addresses(zob *z, zob_section *section) {
  bool from_input = pinpos.addresses_left == 0;
  char buffer[line_buffer_size];
  const char *text = nullptr;
  while (next_address_text(from_input, buffer, &text)) {
    pinpos.address = fit_to_target(z, zob_scan_vma(text, nullptr, 16));

    if (pinpos.addresses) {
      fputs("0x", stdout);
      zob_print_address(z, stdout, pinpos.address);
      fputs(pinpos.pretty_print ? ": " : "\n", stdout);
    }

    clear_lookup();
    if (section != nullptr)
      pinpos_locate_offset_in_section(z, section);
    else
      zob_map_over_sections(z, locate_address_in_section, nullptr);

    if (pinpos.found)
      print_answer(z);
    else
      print_not_found();
    fflush(stdout);
  }
}
