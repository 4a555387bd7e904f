// Object attributes: the per-vendor store of a file, the attributes section
// read into it and written from it, copying between files and the merge
// checks of a link.
#include <cstdlib>
#include <cstring>

#include "zob/elf/elf_backend.h"
#include "zob/core/zob_internal.h"

namespace {

// Size, write and copy loops start here. A set call can still store tags 0 and 1, and
// zob_elf_attr_get_int finds them, but they stay out of the output.
constexpr uint32_t FIRST_KNOWN_TAG = 2;
constexpr uint8_t FORMAT_VERSION = 'A';
constexpr uint32_t SUBSECTION_FILE = 1;
const char GENERIC_VENDOR_NAME[] = "wox";

// format_data is cast without a check in zob_elf_info, so the ELF test has to come first. Null
// means either a file that is not ELF or one on which no attribute has been set.
zob_elf_attribute_store *store_of(const zob *z) {
  if (!zob_elf_is_elf_file(z)) return nullptr;
  return zob_elf_info(z)->attributes;
}

// Makes the store on first use. The zeroed memory matters: kind 0 counts as default, so untouched
// slots take no space in the output. If the allocation fails the pointer stays null, and the next
// call tries again.
zob_elf_attribute_store *store_for_writing(zob *z) {
  if (!zob_elf_is_elf_file(z)) {
    zob_set_error(zob_err_invalid_op);
    return nullptr;
  }
  zob_elf_file_info *info = zob_elf_info(z);
  if (info->attributes == nullptr)
    info->attributes =
        static_cast<zob_elf_attribute_store *>(zob_alloc_zeroed(z, sizeof(zob_elf_attribute_store)));
  return info->attributes;
}

bool vendor_ok(int vendor) { return vendor >= 0 && vendor < ZOB_ELF_VENDOR_COUNT; }

const char *text_or_empty(const char *text) { return text != nullptr ? text : ""; }

bool has_text(const zob_elf_attribute_value *value) {
  return value->text != nullptr && value->text[0] != '\0';
}

// A null text equals an empty one, and the kind is left out of the comparison.
bool same_value(const zob_elf_attribute_value *a, const zob_elf_attribute_value *b) {
  return a->int_value == b->int_value &&
         std::strcmp(text_or_empty(a->text), text_or_empty(b->text)) == 0;
}

// Must agree with put_uleb128 byte for byte, because the section size is fixed before anything is
// written. Seven bits go in a byte and zero still takes one: 127 needs 1 byte, 128 needs 2.
uint32_t uleb128_size(uint64_t value) {
  uint32_t size = 1;
  while (value >= 0x80) {
    value >>= 7;
    size++;
  }
  return size;
}

// Low seven bits go first, with the top bit set while more follow: 300 gives 0xac, then 0x02. The
// do loop makes sure that zero writes its one byte. Returns the position after the last byte.
uint8_t *put_uleb128(uint8_t *p, uint64_t value) {
  do {
    uint8_t byte = value & 0x7f;
    value >>= 7;
    if (value != 0) byte |= 0x80;
    *p++ = byte;
  } while (value != 0);
  return p;
}

}  // namespace

// ---------------------------------------------------------------------------
// The store

const zob_elf_attribute_value *zob_elf_known_attributes(const zob *z, int vendor) {
  // The result is the first of ZOB_ELF_KNOWN_ATTRS slots, indexed by tag. It points into the live
  // store, so later set calls show through it.
  zob_elf_attribute_store *store = store_of(z);
  if (store == nullptr || !vendor_ok(vendor)) return nullptr;
  return store->known[vendor];
}

const zob_elf_attribute_list_node *zob_elf_listed_attributes(const zob *z, int vendor) {
  zob_elf_attribute_store *store = store_of(z);
  if (store == nullptr || !vendor_ok(vendor)) return nullptr;
  return store->listed[vendor];
}

// A vendor without a name is neither sized nor written. The flavour is tested before backend_data
// is read as an ELF table, since that cast checks nothing. A number outside the two vendors gives
// null, which also keeps zob_elf_attr_vendor_size from indexing the store with it.
const char *zob_elf_attr_vendor(const zob *z, int vendor) {
  if (vendor == ZOB_ELF_VENDOR_GENERIC) return GENERIC_VENDOR_NAME;
  if (vendor == ZOB_ELF_VENDOR_PROC && z->target != nullptr &&
      z->target->flavour == zob_flavour_elf && z->target->backend_data != nullptr)
    return zob_elf_backend(z)->attr_vendor_name;
  return nullptr;
}

// Tells the parser how to step over a value and the setters which kind to record, so both must get
// the same answer for a tag. For the processor vendor z must have an ELF back end, as the table is
// read at once.
uint32_t _zob_elf_obj_attrs_arg_type(zob *z, int vendor, uint32_t tag) {
  if (vendor == ZOB_ELF_VENDOR_PROC) {
    const auto *backend = zob_elf_backend(z);
    if (backend->attr_arg_kind_hook != nullptr) return backend->attr_arg_kind_hook(tag);
    // A back end that does not say keeps the generic parity rule, so that a
    // value can always be stepped over.
    return (tag & 1) != 0 ? ZOB_ELF_ATTR_STRING : ZOB_ELF_ATTR_INT;
  }
  // The one generic tag that breaks the parity rule: 32 is even, yet it carries a number followed
  // by a text.
  if (tag == ZOB_ELF_TAG_COMPATIBILITY) return ZOB_ELF_ATTR_INT | ZOB_ELF_ATTR_STRING;
  return (tag & 1) != 0 ? ZOB_ELF_ATTR_STRING : ZOB_ELF_ATTR_INT;
}

// Decides whether an attribute takes part in the output; zob_elf_attr_size_one and
// zob_elf_attr_write_one both rely on it, so they skip the same ones. Just the fields named by the
// kind are looked at, and kind 0 is default whatever the fields hold. ZOB_ELF_ATTR_NO_DEFAULT
// forces even a zero value out.
bool zob_elf_attr_is_default(const zob_elf_attribute_value *value) {
  if ((value->kind & ZOB_ELF_ATTR_NO_DEFAULT) != 0) return false;
  if ((value->kind & ZOB_ELF_ATTR_INT) != 0 && value->int_value != 0) return false;
  if ((value->kind & ZOB_ELF_ATTR_STRING) != 0 && has_text(value)) return false;
  return true;
}

// The text must not be null. The copy is allocated on z, so it does not depend on the caller's
// buffer.
char *zob_elf_attr_copy_text(zob *z, const char *text) {
  size_t length = std::strlen(text);
  auto *copy = static_cast<char *>(zob_alloc(z, length + 1));
  if (copy != nullptr) std::memcpy(copy, text, length + 1);
  return copy;
}

// A zeroed node at its sorted place: after every node of a smaller or
// equal tag.
zob_elf_attribute_list_node *zob_elf_attr_new_listed(zob *z, int vendor, uint32_t tag) {
  // The vendor is not checked here, unlike in slot_for, so a direct caller must pass 0 or 1.
  zob_elf_attribute_store *store = store_for_writing(z);
  if (store == nullptr) return nullptr;
  auto *node = static_cast<zob_elf_attribute_list_node *>(
      zob_alloc_zeroed(z, sizeof(zob_elf_attribute_list_node)));
  if (node == nullptr) return nullptr;
  node->tag = tag;
  // Walking the links rather than the nodes lets an insert at the head work like any other. With
  // 80, 90, 100 in the list, a new 90 lands between the old 90 and 100.
  zob_elf_attribute_list_node **link = &store->listed[vendor];
  while (*link != nullptr && (*link)->tag <= tag) link = &(*link)->next;
  node->next = *link;
  *link = node;
  return node;
}

namespace {

// Tag 70 is the last with a fixed slot, which a second set overwrites. From 71 on each call adds a
// fresh node, even when the tag is already listed, so call this to set a value and not to look one
// up.
zob_elf_attribute_value *slot_for(zob *z, int vendor, uint32_t tag) {
  if (!vendor_ok(vendor)) {
    zob_set_error(zob_err_bad_value);
    return nullptr;
  }
  if (tag < ZOB_ELF_KNOWN_ATTRS) {
    zob_elf_attribute_store *store = store_for_writing(z);
    return store != nullptr ? &store->known[vendor][tag] : nullptr;
  }
  zob_elf_attribute_list_node *node = zob_elf_attr_new_listed(z, vendor, tag);
  return node != nullptr ? &node->value : nullptr;
}

// A null value or text leaves that field as it stands. The kind comes from the tag and not from
// which arguments were given. When the text cannot be copied, the slot or new node stays in the
// store with its kind already set.
bool set_value(zob *z, int vendor, uint32_t tag, const uint32_t *value, const char *text) {
  zob_elf_attribute_value *slot = slot_for(z, vendor, tag);
  if (slot == nullptr) return false;
  slot->kind = _zob_elf_obj_attrs_arg_type(z, vendor, tag);
  if (value != nullptr) slot->int_value = *value;
  if (text != nullptr) {
    slot->text = zob_elf_attr_copy_text(z, text);
    if (slot->text == nullptr) return false;
  }
  return true;
}

}  // namespace

bool zob_elf_add_attr_int(zob *z, int vendor, uint32_t tag, uint32_t value) {
  return set_value(z, vendor, tag, &value, nullptr);
}

bool zob_elf_add_attr_string(zob *z, int vendor, uint32_t tag, const char *text) {
  return set_value(z, vendor, tag, nullptr, text);
}

bool zob_elf_add_attr_int_string(zob *z, int vendor, uint32_t tag, uint32_t value,
                                 const char *text) {
  return set_value(z, vendor, tag, &value, text);
}

// Gives 0 for a missing attribute as well as for a stored zero, so the two cannot be told apart.
uint32_t zob_elf_attr_get_int(zob *z, int vendor, uint32_t tag) {
  zob_elf_attribute_store *store = store_of(z);
  if (store == nullptr || !vendor_ok(vendor)) return 0;
  if (tag < ZOB_ELF_KNOWN_ATTRS) return store->known[vendor][tag].int_value;
  for (const zob_elf_attribute_list_node *node = store->listed[vendor]; node != nullptr;
       node = node->next) {
    // With repeated tags the first node wins, which is the one set earliest. Sorted order lets the
    // search stop at the first larger tag.
    if (node->tag == tag) return node->value.int_value;
    if (node->tag > tag) break;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Sizes and writing

uint64_t zob_elf_attr_size_one(uint32_t tag, const zob_elf_attribute_value *value) {
  // An attribute takes its tag, then the number, then the text with its NUL. Tag 4 with the number
  // 300 takes 1 + 2 = 3 bytes; a default one takes none.
  if (zob_elf_attr_is_default(value)) return 0;
  uint64_t size = uleb128_size(tag);
  if ((value->kind & ZOB_ELF_ATTR_INT) != 0) size += uleb128_size(value->int_value);
  if ((value->kind & ZOB_ELF_ATTR_STRING) != 0) size += std::strlen(text_or_empty(value->text)) + 1;
  return size;
}

// The whole subsection's size, including the length word that heads it. Three bytes of attributes
// under "wox" give 3 + 3 + 10 = 16.
uint64_t zob_elf_attr_vendor_size(zob *z, int vendor) {
  const char *name = zob_elf_attr_vendor(z, vendor);
  if (name == nullptr) return 0;
  uint64_t sum = 0;
  if (zob_elf_attribute_store *store = store_of(z)) {
    for (uint32_t tag = FIRST_KNOWN_TAG; tag < ZOB_ELF_KNOWN_ATTRS; tag++)
      sum += zob_elf_attr_size_one(tag, &store->known[vendor][tag]);
    for (const zob_elf_attribute_list_node *node = store->listed[vendor]; node != nullptr;
         node = node->next)
      sum += zob_elf_attr_size_one(node->tag, &node->value);
  }
  // A named processor vendor gets its header even with no attributes, so the sum is 0 just for the
  // generic one to be left out. write_vendor must therefore cope with a file that has no store.
  if (sum == 0 && vendor != ZOB_ELF_VENDOR_PROC) return 0;
  // Length word, name and NUL, the file tag byte and its length word.
  return sum + std::strlen(name) + 10;
}

uint64_t zob_elf_attributes_size(zob *z) {
  uint64_t sum = 0;
  for (int vendor = 0; vendor < ZOB_ELF_VENDOR_COUNT; vendor++)
    sum += zob_elf_attr_vendor_size(z, vendor);
  // The extra byte is the format version at the front. It is counted only if some vendor has
  // something to write, so 0 means that no section is needed.
  return sum != 0 ? sum + 1 : 0;
}

// Writes exactly what zob_elf_attr_size_one counted and has no bound of its own; the caller must
// have made room from that size.
uint8_t *zob_elf_attr_write_one(uint8_t *p, uint32_t tag, const zob_elf_attribute_value *value) {
  if (zob_elf_attr_is_default(value)) return p;
  p = put_uleb128(p, tag);
  if ((value->kind & ZOB_ELF_ATTR_INT) != 0) p = put_uleb128(p, value->int_value);
  if ((value->kind & ZOB_ELF_ATTR_STRING) != 0) {
    const char *text = text_or_empty(value->text);
    size_t length = std::strlen(text) + 1;
    std::memcpy(p, text, length);
    p += length;
  }
  return p;
}

namespace {

// The caller passes a nonzero size from zob_elf_attr_vendor_size, which also guarantees that the
// vendor has a name.
uint8_t *write_vendor(zob *z, int vendor, uint64_t size, uint8_t *p) {
  const char *name = zob_elf_attr_vendor(z, vendor);
  size_t name_size = std::strlen(name) + 1;
  z->target->data_put32(size, p);
  p += 4;
  std::memcpy(p, name, name_size);
  p += name_size;
  *p++ = SUBSECTION_FILE;
  // The inner length counts the file tag byte, this length word and the attributes, but not the
  // outer length or the name. With size 16 and "wox" it is 16 - 4 - 4 = 8: 1 + 4 + 3 bytes of
  // attributes.
  z->target->data_put32(size - 4 - name_size, p);
  p += 4;
  zob_elf_attribute_store *store = store_of(z);
  if (store == nullptr) return p;
  // The hook changes the order of the fixed tags, not their number. The size was summed over tags
  // 2 to 70 once each, so the hook has to return each of them once for the bytes to match. Listed
  // tags follow in list order.
  auto order = zob_elf_backend(z)->attr_order_hook;
  for (uint32_t position = FIRST_KNOWN_TAG; position < ZOB_ELF_KNOWN_ATTRS; position++) {
    uint32_t tag = order != nullptr ? order(position) : position;
    if (tag < ZOB_ELF_KNOWN_ATTRS) p = zob_elf_attr_write_one(p, tag, &store->known[vendor][tag]);
  }
  for (const zob_elf_attribute_list_node *node = store->listed[vendor]; node != nullptr;
       node = node->next)
    p = zob_elf_attr_write_one(p, node->tag, &node->value);
  return p;
}

}  // namespace

// Expects the nonzero result of zob_elf_attributes_size, with no attribute set in between. With
// nothing to write that function returns 0, while the total here starts at 1 for the version byte,
// so a call with 0 ends in the abort.
void zob_elf_set_obj_attr_contents(zob *z, uint8_t *buffer, uint64_t size) {
  // The size is checked before a byte is written, so that a caller's wrong
  // size cannot run past its buffer.
  uint64_t sizes[ZOB_ELF_VENDOR_COUNT];
  uint64_t total = 1;
  for (int vendor = 0; vendor < ZOB_ELF_VENDOR_COUNT; vendor++) {
    sizes[vendor] = zob_elf_attr_vendor_size(z, vendor);
    total += sizes[vendor];
  }
  if (total != size) _zob_internal_abort("zob/elf-attrs", 226, "zob_elf_set_obj_attr_contents");
  uint8_t *p = buffer;
  *p++ = FORMAT_VERSION;
  for (int vendor = 0; vendor < ZOB_ELF_VENDOR_COUNT; vendor++)
    if (sizes[vendor] != 0) p = write_vendor(z, vendor, sizes[vendor], p);
  // Catches sizing and writing that have drifted apart, for instance after a change to just one of
  // the two.
  if (static_cast<uint64_t>(p - buffer) != size)
    _zob_internal_abort("zob/elf-attrs", 226, "zob_elf_set_obj_attr_contents");
}

// ---------------------------------------------------------------------------
// Parsing

namespace {

// A bounded walk over the section's bytes: nothing is read at or past `end`.
struct attr_reader {
  // Supplies the byte order for length words and receives the parsed attributes.
  zob *z;
  const uint8_t *p;
  const uint8_t *end;
};

uint64_t left_of(const attr_reader &r) { return static_cast<uint64_t>(r.end - r.p); }

// Moves the reader by the number of bytes the number took up.
uint64_t read_uleb(attr_reader &r) {
  uint32_t length = 0;
  uint64_t value = zob_safe_read_uleb128(r.z, r.p, &length, r.end);
  r.p += length;
  return value;
}

// The text at the reader and its end, or null when no NUL comes before
// the end.
const char *read_text(attr_reader &r) {
  // On failure the reader does not move. On success the text points into the section's bytes, so
  // it has to be copied before they are freed.
  const void *nul = std::memchr(r.p, '\0', left_of(r));
  if (nul == nullptr) return nullptr;
  const char *text = reinterpret_cast<const char *>(r.p);
  r.p = static_cast<const uint8_t *>(nul) + 1;
  return text;
}

// The attributes of a file sub-subsection; false stops the vendor.
bool parse_file_attributes(attr_reader r, int vendor) {
  // The reader is a copy, so the caller's position is unaffected. Attributes stored before a
  // failure remain in the store.
  while (r.p < r.end) {
    uint64_t wide_tag = read_uleb(r);
    // Without this test the cast would turn a tag such as 0x100000004 into 4 and overwrite an
    // unrelated attribute.
    if (wide_tag > UINT32_MAX) return false;
    uint32_t tag = static_cast<uint32_t>(wide_tag);
    uint32_t kind = _zob_elf_obj_attrs_arg_type(r.z, vendor, tag);
    bool has_int = (kind & ZOB_ELF_ATTR_INT) != 0, has_text_value = (kind & ZOB_ELF_ATTR_STRING) != 0;
    // A tag whose value cannot be stepped over ends the reading; it is a
    // fault of the input, not of the library.
    if (!has_int && !has_text_value) return false;
    // The number precedes the text in the bytes, so it must be read first. Just its low 32 bits
    // are kept.
    uint32_t value = has_int ? static_cast<uint32_t>(read_uleb(r)) : 0;
    const char *text = nullptr;
    if (has_text_value && (text = read_text(r)) == nullptr) return false;
    bool stored = has_int && has_text_value
                      ? zob_elf_add_attr_int_string(r.z, vendor, tag, value, text)
                  : has_int ? zob_elf_add_attr_int(r.z, vendor, tag, value)
                            : zob_elf_add_attr_string(r.z, vendor, tag, text);
    if (!stored) return false;
  }
  return true;
}

// The sub-subsections of one vendor, whose name has been read.
void parse_vendor(attr_reader r, int vendor) {
  // Each block is a tag, a four-byte length and a body, and the length counts from the tag. With a
  // one-byte tag, length 5 means an empty body. A length past the vendor's end is cut to what is
  // there.
  while (r.p < r.end) {
    const uint8_t *start = r.p;
    uint64_t tag = read_uleb(r);
    if (left_of(r) < 4) return;
    uint64_t length = r.z->target->data_get32(r.p);
    r.p += 4;
    uint64_t available = static_cast<uint64_t>(r.end - start);
    if (length > available) length = available;
    // A length that does not cover its own header would never move on.
    if (length < static_cast<uint64_t>(r.p - start)) return;
    attr_reader sub{r.z, r.p, start + length};
    r.p = start + length;
    // Blocks with another tag are stepped over by their length. A failure inside a file block
    // drops the rest of this vendor, while parse_contents goes on to the next one.
    if (tag == SUBSECTION_FILE && !parse_file_attributes(sub, vendor)) return;
  }
}

// The processor name is tried first, so it wins if a back end uses the generic name too. Any other
// vendor gives -1 and is skipped by the caller.
int vendor_named(zob *z, const char *name) {
  const char *proc = zob_elf_backend(z)->attr_vendor_name;
  if (proc != nullptr && std::strcmp(name, proc) == 0) return ZOB_ELF_VENDOR_PROC;
  if (std::strcmp(name, GENERIC_VENDOR_NAME) == 0) return ZOB_ELF_VENDOR_GENERIC;
  return -1;
}

// Each subsection starts with a length that counts its own four bytes. An unknown first byte means
// an unknown layout, so nothing is read.
void parse_contents(zob *z, const uint8_t *bytes, uint64_t size) {
  if (size == 0 || bytes[0] != FORMAT_VERSION) return;
  attr_reader r{z, bytes + 1, bytes + size};
  while (r.p < r.end) {
    const uint8_t *start = r.p;
    if (left_of(r) < 4) return;
    uint64_t length = z->target->data_get32(r.p);
    if (length > left_of(r)) length = left_of(r);
    // The length word and at least the name's NUL; less would never move on.
    if (length < 5) return;
    attr_reader vendor_bytes{z, start + 4, start + length};
    // The outer reader moves on before the name is examined, so a subsection with an unterminated
    // name or unknown vendor is skipped and the next one is still read.
    r.p = start + length;
    const char *name = read_text(vendor_bytes);
    if (name == nullptr) continue;
    int vendor = vendor_named(z, name);
    if (vendor >= 0) parse_vendor(vendor_bytes, vendor);
  }
}

}  // namespace

void _zob_elf_parse_attributes(zob *z, zob_elf_section_header *header) {
  if (header->section == nullptr || header->sh_size == 0) return;
  // Reading is quiet: a section that cannot be read keeps no attributes and
  // leaves the error code as it was.
  zob_error_code saved = zob_get_error();
  uint8_t *bytes = nullptr;
  if (!zob_section_load_contents(z, header->section, &bytes) || bytes == nullptr) {
    if (saved != zob_err_reading_input) zob_set_error(saved);
    return;
  }
  uint64_t size = header->section->raw_size != 0 ? header->section->raw_size : header->section->size;
  parse_contents(z, bytes, size);
  // The buffer belongs to this function. It can go now because set_value copied each text it
  // stored.
  std::free(bytes);
}

// ---------------------------------------------------------------------------
// Copying

bool _zob_elf_copy_obj_attributes(zob *input, zob *output) {
  // Files that are not ELF, or an input without attributes, count as success and leave the output
  // untouched. Fixed slots are copied field by field with their kind, while listed ones go through
  // the setters, which take the kind from the output's back end. Texts are copied into the output,
  // so it does not lean on the input's memory.
  if (!zob_elf_is_elf_file(input) || !zob_elf_is_elf_file(output)) return true;
  zob_elf_attribute_store *in = store_of(input);
  if (in == nullptr) return true;
  zob_elf_attribute_store *out = store_for_writing(output);
  if (out == nullptr) return false;
  for (int vendor = 0; vendor < ZOB_ELF_VENDOR_COUNT; vendor++) {
    for (uint32_t tag = FIRST_KNOWN_TAG; tag < ZOB_ELF_KNOWN_ATTRS; tag++) {
      const zob_elf_attribute_value *from = &in->known[vendor][tag];
      zob_elf_attribute_value *to = &out->known[vendor][tag];
      to->kind = from->kind;
      to->int_value = from->int_value;
      if (has_text(from)) {
        to->text = zob_elf_attr_copy_text(output, from->text);
        if (to->text == nullptr) return false;
      }
    }
    for (const zob_elf_attribute_list_node *node = in->listed[vendor]; node != nullptr;
         node = node->next) {
      const zob_elf_attribute_value &v = node->value;
      bool copied;
      switch (v.kind & (ZOB_ELF_ATTR_INT | ZOB_ELF_ATTR_STRING)) {
        case ZOB_ELF_ATTR_INT:
          // Adds a node and replaces none, so an output that already lists this tag ends up with
          // both.
          copied = zob_elf_add_attr_int(output, vendor, node->tag, v.int_value);
          break;
        case ZOB_ELF_ATTR_STRING:
          copied = zob_elf_add_attr_string(output, vendor, node->tag, text_or_empty(v.text));
          break;
        case ZOB_ELF_ATTR_INT | ZOB_ELF_ATTR_STRING:
          copied = zob_elf_add_attr_int_string(output, vendor, node->tag, v.int_value,
                                               text_or_empty(v.text));
          break;
        default:
          // A listed attribute with neither a number nor a text has no form to copy.
          _zob_internal_abort("zob/elf-attrs", 389, "_zob_elf_copy_obj_attributes");
      }
      if (!copied) return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Merging

namespace {

// Shared zero value for files without a store, which lets the merge code compare two values
// without null checks.
const zob_elf_attribute_value no_value{};

const zob_elf_attribute_value *known_value(const zob *z, int vendor, uint32_t tag) {
  zob_elf_attribute_store *store = store_of(z);
  if (store == nullptr) return &no_value;
  return &store->known[vendor][tag];
}

// Unlike zob_elf_attr_is_default this ignores the kind, so a zero attribute marked
// ZOB_ELF_ATTR_NO_DEFAULT does not count as set.
bool sets_value(const zob_elf_attribute_value *value) {
  return value->int_value != 0 || has_text(value);
}

bool ask_unknown(zob *z, uint32_t tag) {
  auto hook = zob_elf_backend(z)->attr_unknown_hook;
  // Nobody claims the tag, so nothing objects to it.
  return hook == nullptr || hook(z, tag);
}

}  // namespace

bool zob_elf_merge_common_attrs(zob *input, zob *output) {
  for (int vendor = 0; vendor < ZOB_ELF_VENDOR_COUNT; vendor++) {
    const zob_elf_attribute_value *in = known_value(input, vendor, ZOB_ELF_TAG_COMPATIBILITY);
    const zob_elf_attribute_value *out = known_value(output, vendor, ZOB_ELF_TAG_COMPATIBILITY);
    const char *in_text = text_or_empty(in->text), *out_text = text_or_empty(out->text);
    // A nonzero number ties the object to the toolchain named in the text, and this library
    // answers just to its own generic name. A number of 0 makes no demand, whatever the text says.
    if (in->int_value != 0 && std::strcmp(in_text, GENERIC_VENDOR_NAME) != 0) {
      _zob_error_handler(
          "error: %B: Object has vendor-specific contents that must be processed by the '%s' "
          "toolchain",
          input, in_text);
      return false;
    }
    // The output must already hold the same number; nothing is merged into it here. Input 0
    // against output 1 fails, as does the reverse. Texts matter only if the number is nonzero.
    if (in->int_value != out->int_value ||
        (in->int_value != 0 && std::strcmp(in_text, out_text) != 0)) {
      _zob_error_handler("error: %B: Object tag '%d, %s' is incompatible with tag '%d, %s'", input,
                         static_cast<int>(in->int_value), in_text,
                         static_cast<int>(out->int_value), out_text);
      return false;
    }
  }
  return true;
}

bool zob_elf_merge_unknown_attr(zob *input, zob *output, uint32_t tag) {
  if (tag >= ZOB_ELF_KNOWN_ATTRS) return true;  // listed tags have their own merge
  const zob_elf_attribute_value *in = known_value(input, ZOB_ELF_VENDOR_PROC, tag);
  const zob_elf_attribute_value *out = known_value(output, ZOB_ELF_VENDOR_PROC, tag);
  if (!sets_value(in) && !sets_value(out)) return true;
  // The back end is asked once, about the output if that holds a value and otherwise about the
  // input.
  bool result = ask_unknown(sets_value(out) ? output : input, tag);
  // A value survives only if both files agree. Clearing the slot sets its kind to 0, so it is no
  // longer written. This happens even when the back end has objected.
  if (!same_value(in, out)) {
    zob_elf_attribute_store *store = store_of(output);
    if (store != nullptr) store->known[ZOB_ELF_VENDOR_PROC][tag] = zob_elf_attribute_value{};
  }
  return result;
}

// Walks both sorted lists in step and keeps in the output just the tags that both hold with equal
// values. Input 80, 90 against output 90, 120 leaves 90 if its values match; 80 is not added and
// 120 is unlinked. Nothing is added to the output.
bool zob_elf_merge_unknown_attr_list(zob *input, zob *output) {
  zob_elf_attribute_store *in_store = store_of(input), *out_store = store_of(output);
  const zob_elf_attribute_list_node *in =
      in_store != nullptr ? in_store->listed[ZOB_ELF_VENDOR_PROC] : nullptr;
  // Gives the walk an empty list to point at when the output has no store, so the input's tags are
  // still reported.
  zob_elf_attribute_list_node *empty = nullptr;
  zob_elf_attribute_list_node **link =
      out_store != nullptr ? &out_store->listed[ZOB_ELF_VENDOR_PROC] : &empty;
  bool result = true;
  // After the first objection the back end is not asked again, but the walk goes on so that the
  // output list is trimmed to its end.
  auto report = [&result](zob *z, uint32_t tag) {
    if (result) result = ask_unknown(z, tag);
  };
  while (in != nullptr || *link != nullptr) {
    // The link, not the node, is held so that a node can be removed by rewriting the pointer to
    // it. After a removal the link stays put and already leads to the next node.
    zob_elf_attribute_list_node *out = *link;
    if (out != nullptr && (in == nullptr || out->tag < in->tag)) {
      report(output, out->tag);
      *link = out->next;
    } else if (out == nullptr || in->tag < out->tag) {
      report(input, in->tag);
      in = in->next;
    } else {
      report(output, out->tag);
      if (same_value(&in->value, &out->value))
        link = &out->next;
      else
        *link = out->next;
      in = in->next;
    }
  }
  return result;
}
