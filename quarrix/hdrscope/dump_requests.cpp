/*
 * Records which sections are to be dumped and how: a number sets bits in a byte table that grows
 * to reach it, and other text joins a linked list by name.
 */
#include <climits>
#include <cstdlib>
#include <cstring>

#include "quarrix/elfcomm/elfcomm.h"
#include "quarrix/hdrscope/hdrscope.h"

display_switches switches;

void add_dump_request_by_number(std::uint32_t section, unsigned char bits) {
  if (section >= switches.dump_request_length) {
    std::uint64_t length = static_cast<std::uint64_t>(section) + 1;
    auto *table = static_cast<unsigned char *>(std::realloc(switches.dump_request_table, length));
    if (table == nullptr) {
      error("Out of memory allocating dump request table.\n");
      return;
    }
    // realloc leaves the added bytes undefined, and the bits are ORed in below, so the new tail
    // must start at zero.
    std::memset(table + switches.dump_request_length, 0, length - switches.dump_request_length);
    switches.dump_request_table = table;
    switches.dump_request_length = static_cast<std::uint32_t>(length);
  }
  switches.dump_request_table[section] |= bits;
}

void add_dump_request(const char *text, unsigned char bits) {
  switches.dump_request_count++;
  char *end;
  unsigned long value = std::strtoul(text, &end, 0);
  // The number is taken as a 32-bit int, as the option always has been.
  int section = static_cast<int>(value);
  // Base 0 reads "0x10" as 16 and "010" as 8. Text with anything left over, such as "4x", or a
  // negative result, such as "-1", is kept as a name.
  if (*end == '\0' && section >= 0) {
    add_dump_request_by_number(static_cast<std::uint32_t>(section), bits);
    return;
  }
  auto *request = static_cast<named_dump_request *>(std::malloc(sizeof(named_dump_request)));
  char *name = request != nullptr ? strdup(text) : nullptr;
  if (name == nullptr) {
    std::free(request);
    error("Out of memory allocating dump request table.\n");
    return;
  }
  request->name = name;
  request->bits = bits;
  request->next = switches.named_dump_requests;
  switches.named_dump_requests = request;
}
