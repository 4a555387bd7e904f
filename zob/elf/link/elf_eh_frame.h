// The records of `.eh_frame` editing: one entry per CIE, FDE or terminator
// of an input section, the decoded CIEs that merging compares, the
// link-wide frame state, and the rows of the `.eh_frame_hdr` search table.
#pragma once

#include <cstdint>

#include "zob/elf/link/elf_link_table.h"
#include "zob/elf/link/elf_reloc_cookie.h"

struct hash_table;
struct zob_elf_eh_cie_key;

// Pointer-encoding bytes.
enum : uint8_t {
  ZOB_EH_PE_ABSPTR = 0x00,
  ZOB_EH_PE_SIGNED = 0x08,
  ZOB_EH_PE_PCREL = 0x10,
  ZOB_EH_PE_TEXTREL = 0x20,
  ZOB_EH_PE_DATAREL = 0x30,
  ZOB_EH_PE_ALIGNED = 0x50,
  ZOB_EH_PE_OMIT = 0xff,
};

// `zob_elf_eh_frame_entry::flags`.
enum : uint8_t {
  ZOB_EH_IS_CIE = 0x1,
  ZOB_EH_REMOVED = 0x2,
  ZOB_EH_ADD_AUG_SIZE = 0x4,
  ZOB_EH_MAKE_PCREL = 0x8,
};

// The CIE bits of an entry.
enum : uint8_t {
  ZOB_EH_CIE_GC_MARK = 0x1,
  ZOB_EH_CIE_LSDA_MADE_PCREL = 0x2,
  ZOB_EH_CIE_PER_MADE_PCREL = 0x4,
  ZOB_EH_CIE_PER_IS_PCREL = 0x8,
  ZOB_EH_CIE_ADD_FDE_ENCODING = 0x10,
  ZOB_EH_CIE_MERGED = 0x20,
};

struct zob_elf_eh_frame_entry {
  // FDE: its CIE.  CIE: its decoded key while parsing, then the CIE it was
  // merged with, or the input section that holds it when kept.
  union {
    zob_elf_eh_frame_entry *cie;
    zob_elf_eh_cie_key *key;
    zob_elf_eh_frame_entry *merged_with;
    zob_section *kept_in;
  } a;
  union {
    zob_elf_eh_frame_entry *next_fde;  // of the same code section
    struct {
      uint8_t personality_offset;  // from the CIE start after length and id
      uint8_t bits;
    } cie;
  } b;
  uint32_t reloc_index;
  uint32_t size;  // length word included, padding excluded
  uint32_t offset;
  uint32_t new_offset;
  uint8_t fde_encoding;
  uint8_t lsda_encoding;
  uint8_t lsda_offset;  // from the initial-location field
  uint8_t flags;
  // Count, then each DW_CFA_set_loc operand's offset from the
  // initial-location field; in the input's arena.
  uint32_t *set_loc;
};
static_assert(sizeof(zob_elf_eh_frame_entry) == 48);

struct zob_elf_eh_frame_section_map {
  uint32_t count;
  zob_elf_eh_cie_key *cies;  // only while CIEs are merged, until pruning
  zob_elf_eh_frame_entry entries[];
};

// Longer initial instructions are not copied and the CIE is never merged.
constexpr uint32_t ZOB_EH_MAX_COPIED_INSNS = 50;

struct zob_elf_eh_cie_key {
  uint32_t length;
  uint32_t hash;
  uint8_t version;
  uint8_t local_personality;
  char augmentation[20];
  uint64_t code_align;
  int64_t data_align;
  uint64_t ra_column;
  uint64_t augmentation_size;
  // The relocation index while parsing, then the link entry or the address.
  uint64_t personality;
  zob_section *output_section;
  zob_elf_eh_frame_entry *entry;
  uint8_t personality_encoding;
  uint8_t lsda_encoding;
  uint8_t fde_encoding;
  uint8_t insn_length;  // above ZOB_EH_MAX_COPIED_INSNS: not copied
  uint8_t can_make_lsda_relative;
  uint8_t initial_insns[ZOB_EH_MAX_COPIED_INSNS];
};

struct zob_elf_eh_search_row {
  uint64_t initial_location;
  uint64_t fde_address;
};

struct zob_elf_eh_frame_link_state {
  hash_table *cies;
  zob_section *header_section;
  uint32_t fde_count;
  uint32_t table_fill;
  zob_elf_eh_search_row *table;
  bool merge_cies;
  bool all_parsed;
  bool build_table;
};

// Which link-time editor owns a section's extra data.
enum : uint32_t {
  ZOB_SEC_INFO_NONE = 0,
  ZOB_SEC_INFO_STABS = 1,
  ZOB_SEC_INFO_MERGED = 2,
  ZOB_SEC_INFO_EH_FRAME = 3,
  ZOB_SEC_INFO_SYMBOLS_ONLY = 4,
};
inline uint32_t zob_section_info_kind(const zob_section *s) {
  return (s->state_bits & ZOB_SEC_INFO_KIND_MASK) >> ZOB_SEC_INFO_KIND_SHIFT;
}

// The link's frame state, made on first use; null without an ELF table.
zob_elf_eh_frame_link_state *_zob_elf_eh_state(zob_link_job *job);
// Frees what the state holds and the state (the link table's release).
void _zob_elf_eh_state_free(zob_elf_link_table *table);

zob_elf_eh_frame_section_map *_zob_elf_eh_section_map(const zob_section *section);

// Decoding.
bool _zob_eh_read_uleb128(const uint8_t **cursor, const uint8_t *end, uint64_t *value);
bool _zob_eh_read_sleb128(const uint8_t **cursor, const uint8_t *end, int64_t *value);
bool _zob_eh_skip_leb128(const uint8_t **cursor, const uint8_t *end);
bool _zob_eh_skip_cfa_op(const uint8_t **cursor, const uint8_t *end, unsigned width);
unsigned _zob_elf_eh_encoding_width(uint8_t encoding, unsigned pointer_width);
uint32_t _zob_elf_eh_cie_hash_of(const void *key);
int _zob_elf_eh_cie_equal(const void *a, const void *b);
uint64_t _zob_elf_eh_read_value(zob *z, const uint8_t *at, unsigned width, bool is_signed);
void _zob_elf_eh_write_value(zob *z, uint8_t *at, uint64_t value, unsigned width);
unsigned _zob_elf_eh_section_pointer_width(zob *z);

// Parsing, pruning, writing.
void _zob_elf_eh_begin_parsing(zob_link_job *job);
void _zob_elf_eh_end_parsing(zob_link_job *job);
void _zob_elf_read_eh_frame_input(zob *input, zob_link_job *job, zob_section *section,
                                  zob_elf_reloc_cookie *cookie);
using zob_elf_eh_discarded_test = bool (*)(uint64_t offset, void *cookie);
bool _zob_elf_reloc_target_discarded(uint64_t offset, void *cookie);
bool _zob_elf_prune_eh_frame(zob *input, zob_link_job *job, zob_section *section,
                             zob_elf_eh_discarded_test discarded, zob_elf_reloc_cookie *cookie);
uint32_t _zob_elf_eh_output_entry_size(const zob_elf_eh_frame_entry *entry, unsigned alignment);
// Edits the contents (room for `capacity` bytes) in place; false after an
// assertion report, with the contents put back as they were.
bool _zob_elf_eh_frame_rewrite(zob *output, zob_link_job *job, zob_section *section,
                               uint8_t *contents, uint64_t capacity);
bool zob_elf_discard_link_info(zob *output, zob_link_job *job);

// The header section.
bool _zob_elf_size_eh_frame_hdr(zob *output, zob_link_job *job);
int _zob_elf_eh_search_row_compare(const void *a, const void *b);
// The header's bytes in a new heap buffer of the section's size; false
// without a `.eh_frame` in the output or on allocation failure.
bool _zob_elf_build_eh_frame_hdr(zob *output, zob_link_job *job, uint8_t **bytes);
bool _zob_elf_emit_eh_frame_hdr(zob *output, zob_link_job *job);
bool _zob_elf_maybe_drop_eh_frame_hdr(zob_link_job *job);

// Section garbage collection's relocation target.
using zob_elf_gc_mark_hook = zob_section *(*)(zob_section *section, zob_link_job *job,
                                              const zob_elf_reloc_entry *reloc,
                                              zob_link_symbol *entry,
                                              const zob_elf_symbol_entry *local);
// What symbol `index` of the cursor's file is: its link entry when global
// (indirect and warning entries followed; null when there is none), else
// null with *local set to the local symbol.
zob_link_symbol *_zob_elf_cookie_symbol(const zob_elf_reloc_cookie *cookie, uint64_t index,
                                        const zob_elf_symbol_entry **local);
zob_section *_zob_elf_gc_reloc_target(zob_link_job *job, zob_section *section,
                                      zob_elf_gc_mark_hook hook, zob_elf_reloc_cookie *cookie);
