// The disassembler record's initialiser, its default hooks and the choice
// of an instruction printer.
#include "disasm/dis_info.h"

#include <cinttypes>
#include <cstdarg>
#include <cstring>

#include "zob/zob.h"

// Gives a disassembler record its starting values, supplies the hooks it starts with, and maps a
// file's architecture number to an instruction printer. A caller runs dis_info_init first, then
// fills in the buffer fields and machine number, and calls the chosen printer. That printer comes
// back through read_memory for its bytes, through memory_error when a read fails, and through
// print_text and stream for its output. The hooks keep no state of their own and work from the
// record they are handed.
int dis_fprintf(void *stream, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int n = vfprintf(static_cast<FILE *>(stream), format, args);
  va_end(args);
  return n;
}

// The whole record is cleared first, so fields the caller has set before this call are lost.
void dis_info_init(dis_info *info, void *stream, dis_print_text_fn print_text) {
  memset(info, 0, sizeof *info);
  info->flavour = 0;
  info->arch = 0;
  info->byte_order = 2;
  info->code_byte_order = 2;
  info->display_byte_order = 2;
  info->octets_per_byte = 1;
  info->print_text = print_text;
  info->stream = stream;
  info->read_memory = dis_read_from_buffer;
  info->memory_error = dis_report_memory_error;
  info->print_address = dis_print_address_hex;
  info->symbol_at_address = dis_symbol_always_at_address;
  info->symbol_is_valid = dis_symbol_always_valid;
}

void dis_init_for_target(dis_info *) {}

dis_print_fn dis_select_printer_for_arch(int arch) {
  // 9 is the x86 family; 10 and 11 are its neighbours that share the printer.
  if (arch == 9 || arch == 10 || arch == 11) return x86_print_insn;
  return nullptr;
}

dis_print_fn dis_select_printer(zob *z) { return dis_select_printer_for_arch(zob_get_arch(z)); }

void dis_print_usage(FILE *stream) { x86_print_options_help(stream); }

// Addresses count units of o octets, while length counts octets. With o = 2 and an 8-octet buffer
// there are 4 units: reading 2 octets at unit 3 copies octets 6 and 7. A length of 3 there passes
// the unit check, since 3 / 2 is 1, but fails the octet check, since 6 + 3 exceeds 8.
int dis_read_from_buffer(uint64_t address, uint8_t *destination, uint32_t length, dis_info *info) {
  uint64_t o = info->octets_per_byte ? info->octets_per_byte : 1;
  uint64_t units = info->buffer_length / o;
  // Must come before the subtraction, which is unsigned and would wrap for a lower address.
  if (address < info->buffer_address) return DIS_ERROR_OUT_OF_BOUNDS;
  uint64_t offset = address - info->buffer_address;
  if (offset > units || offset + length / o > units) return DIS_ERROR_OUT_OF_BOUNDS;
  // With several octets per unit a length that is no multiple of the unit
  // would otherwise copy past the end of the buffer.
  if (o * offset + length > info->buffer_length) return DIS_ERROR_OUT_OF_BOUNDS;
  if (length != 0) memcpy(destination, info->buffer + o * offset, length);
  return 0;
}

void dis_report_memory_error(int error, uint64_t address, dis_info *info) {
  if (error == DIS_ERROR_OUT_OF_BOUNDS) {
    char text[24];
    snprintf(text, sizeof text, "%016" PRIx64, address);
    info->print_text(info->stream, "Address 0x%s is out of bounds.\n", text);
  } else
    info->print_text(info->stream, "Unknown error %d\n", error);
}

void dis_print_address_hex(uint64_t address, dis_info *info) {
  char text[24];
  snprintf(text, sizeof text, "%016" PRIx64, address);
  info->print_text(info->stream, "0x%s", text);
}

int dis_symbol_always_at_address(uint64_t, dis_info *) { return 1; }

bool dis_symbol_always_valid(zob_symbol *, dis_info *) { return true; }
