// Recognising PE objects and images: the file and optional headers, the
// private data built from them, and the section table.
#include <cstdlib>
#include <cstring>

#include "zob/coff/coff_backend.h"
#include "zob/core/zob_internal.h"

namespace {

// Turns the leading bytes of an i386 PE object or image into sections, flags and private data on a
// descriptor. An image first has its DOS and PE signatures checked, then joins the path objects
// take: decode the file header, test the machine number, decode the optional header, attach
// private data, create the sections. Decoders are reached through the target's back-end table,
// which lets both kinds share that path. The stream position is shared state: after the file
// header, the next read starts where the previous one stopped. A null result means the input was
// not accepted.
constexpr uint16_t DOS_MAGIC = 0x5a4d;  // "MZ"
constexpr uint32_t PE_TAG = 0x4550;     // "PE\0\0"

// File-header flags.
constexpr uint16_t F_RELOCS_STRIPPED = 0x1;
constexpr uint16_t F_EXECUTABLE = 0x2;
constexpr uint16_t F_LINES_STRIPPED = 0x4;
constexpr uint16_t F_LOCALS_STRIPPED = 0x8;
constexpr uint16_t F_DEBUG_STRIPPED = 0x200;
constexpr uint16_t F_DLL = 0x2000;

// Keeps an I/O failure visible: a system-call error already recorded stays, and whatever else was
// recorded is replaced by "wrong format". Short reads therefore count as a format mismatch.
void wrong_format_unless_syscall() {
  if (zob_get_error() != zob_err_syscall) zob_set_error(zob_err_wrong_format);
}

void decode_file_header(const uint8_t *raw, coff_file_header *out) {
  std::memset(out, 0, sizeof *out);
  out->magic = static_cast<uint16_t>(zob_get_le16(raw));
  out->section_count = static_cast<uint16_t>(zob_get_le16(raw + 2));
  out->time_stamp = zob_get_le32(raw + 4);
  out->symbol_table_position = zob_get_le32(raw + 8);
  out->symbol_count = zob_get_le32(raw + 12);
  out->optional_header_size = static_cast<uint16_t>(zob_get_le16(raw + 16));
  out->flags = static_cast<uint16_t>(zob_get_le16(raw + 18));
  // A count without a table is dropped; the flag records it.
  if (out->symbol_count != 0 && out->symbol_table_position == 0) {
    // Setting the flag here also steers coff_recognise_common, which then leaves out HAS_LOCALS. A
    // header with 12 symbols at position 0 ends up with count 0 and neither HAS_LOCALS nor
    // HAS_SYMS.
    out->flags |= F_LOCALS_STRIPPED;
    out->symbol_count = 0;
  }
}

// Reads the stored optional header into a zeroed 224-byte block, so a short
// header decodes with zero fields.
bool read_optional_header(zob *z, uint16_t stored, coff_optional_header *out) {
  const coff_backend_table *backend = coff_backend(z);
  // The block has the full decoded size, not the stored one, because the decoder reads fixed
  // offsets whatever the file supplied. With 96 stored bytes, the data directories decode as
  // zeros.
  auto *block = static_cast<uint8_t *>(zob_alloc_zeroed(z, backend->optional_header_size));
  if (block == nullptr) return false;
  // Requires stored to be no larger than the block. recognise_from_file_header checks this before
  // calling.
  if (zob_read(block, stored, z) != stored) {
    wrong_format_unless_syscall();
    zob_release(z, block);
    return false;
  }
  backend->optional_header_in(z, block, out);
  // Releasing a block also gives back what was allocated after it on the descriptor, so a decoder
  // must not leave lasting allocations behind. The decoded values live in the caller's struct.
  zob_release(z, block);
  return true;
}

}  // namespace

// Attaches zeroed private data, so fields not set here start as zero or null. It also serves as
// the target's hook for making an empty object, where no header exists yet.
bool pe_make_private_data(zob *z) {
  auto *pd = static_cast<pe_private_data *>(zob_alloc_zeroed(z, sizeof(pe_private_data)));
  if (pd == nullptr) return false;
  z->format_data = pd;
  pd->pe = 1;
  pd->needs_base_reloc = coff_i386_needs_base_reloc;
  return true;
}

// Builds on pe_make_private_data and copies in what later symbol reading needs from the file
// header. The optional header is ignored here; the image variant below adds it.
pe_private_data *pe_make_private_data_from_header(zob *z, const coff_file_header *header,
                                                  const coff_optional_header *) {
  if (!pe_make_private_data(z)) return nullptr;
  pe_private_data *pd = pe_data_of(z);
  pd->symbol_table_position = static_cast<int64_t>(header->symbol_table_position);
  pd->raw_count = static_cast<int64_t>(header->symbol_count);
  pd->conversion_size = static_cast<uint32_t>(header->symbol_count);
  // The two masks cover separate bits of a symbol type: for 0x25, the low part is 0x25 & 15 = 5
  // and the derived part is 0x25 & 0x30 = 0x20.
  pd->type_mask = 15;
  pd->type_shift = 4;
  pd->derived_mask = 0x30;
  pd->derived_shift = 2;
  // These entry sizes repeat the 18, 18 and 6 set by pe_backend, so a change to one place has to
  // be made in the other.
  pd->symbol_entry_size = 18;
  pd->aux_entry_size = 18;
  pd->lineno_entry_size = 6;
  pd->time_stamp = header->time_stamp;
  pd->file_flags = header->flags;
  if (header->flags & F_DLL) pd->dll = 1;
  // This touches the descriptor itself, not just the private data. coff_recognise_common saves the
  // flags before calling here, so a later failure undoes it.
  if ((header->flags & F_DEBUG_STRIPPED) == 0) z->flags |= HAS_DEBUG;
  return pd;
}

pe_private_data *pe_image_private_data_from_header(zob *z, const coff_file_header *header,
                                                   const coff_optional_header *optional) {
  pe_private_data *pd = pe_make_private_data_from_header(z, header, optional);
  // Without an optional header the private copy stays zeroed.
  if (pd != nullptr && optional != nullptr) pd->optional = optional->pe;
  return pd;
}

void pe_object_file_header_in(zob *, const uint8_t *raw, coff_file_header *out) {
  decode_file_header(raw, out);
}

void pe_image_file_header_in(zob *, const uint8_t *raw, coff_file_header *out) {
  // An image header carries the four-byte PE tag in front of the 20 bytes an object has. The tag
  // is stored after decoding because decode_file_header clears the whole struct.
  decode_file_header(raw + 4, out);
  out->pe_tag = zob_get_le32(raw);
}

// Fills two views of one header. The pe part keeps addresses relative to the image base, as
// stored, while the aout part ends up with absolute ones. It reads fixed offsets up to the last
// directory, so raw must point at a full-size block, as read_optional_header provides.
void pe_optional_header_in(zob *, const uint8_t *raw, coff_optional_header *out) {
  std::memset(out, 0, sizeof *out);
  coff_aout_header *a = &out->aout;
  pe_optional_header *pe = &out->pe;
  a->magic = zob_get_le16(raw);
  a->version_stamp = zob_get_le16(raw + 2);
  a->code_size = zob_get_le32(raw + 4);
  a->data_size = zob_get_le32(raw + 8);
  a->bss_size = zob_get_le32(raw + 12);
  a->entry = zob_get_le32(raw + 16);
  a->code_start = zob_get_le32(raw + 20);
  a->data_start = zob_get_le32(raw + 24);

  pe->Magic = static_cast<uint16_t>(a->magic);
  // The same two bytes as version_stamp: 02 19 in hex gives stamp 0x1902, major 2 and minor 25.
  pe->MajorLinkerVersion = raw[2];
  pe->MinorLinkerVersion = raw[3];
  pe->SizeOfCode = a->code_size;
  pe->SizeOfInitializedData = a->data_size;
  pe->SizeOfUninitializedData = a->bss_size;
  pe->AddressOfEntryPoint = a->entry;
  pe->BaseOfCode = a->code_start;
  pe->BaseOfData = a->data_start;
  pe->ImageBase = zob_get_le32(raw + 28);
  pe->SectionAlignment = zob_get_le32(raw + 32);
  pe->FileAlignment = zob_get_le32(raw + 36);
  uint16_t *versions[] = {&pe->MajorOperatingSystemVersion, &pe->MinorOperatingSystemVersion,
                          &pe->MajorImageVersion,           &pe->MinorImageVersion,
                          &pe->MajorSubsystemVersion,       &pe->MinorSubsystemVersion};
  // Six consecutive 16-bit fields at offsets 40 to 50, so the order of the pointers above must
  // match the file layout.
  for (int i = 0; i < 6; ++i) *versions[i] = static_cast<uint16_t>(zob_get_le16(raw + 40 + 2 * i));
  pe->Win32Version = zob_get_le32(raw + 52);
  pe->SizeOfImage = zob_get_le32(raw + 56);
  pe->SizeOfHeaders = zob_get_le32(raw + 60);
  pe->CheckSum = zob_get_le32(raw + 64);
  pe->Subsystem = static_cast<uint16_t>(zob_get_le16(raw + 68));
  pe->DllCharacteristics = static_cast<uint16_t>(zob_get_le16(raw + 70));
  pe->SizeOfStackReserve = zob_get_le32(raw + 72);
  pe->SizeOfStackCommit = zob_get_le32(raw + 76);
  pe->SizeOfHeapReserve = zob_get_le32(raw + 80);
  pe->SizeOfHeapCommit = zob_get_le32(raw + 84);
  pe->LoaderFlags = zob_get_le32(raw + 88);
  pe->NumberOfRvaAndSizes = zob_get_le32(raw + 92);
  // The stored count comes from the file and may exceed the array, hence the second bound.
  // NumberOfRvaAndSizes itself keeps the stored value, so other loops over the directories need
  // their own limit.
  for (uint64_t i = 0; i < pe->NumberOfRvaAndSizes && i < PE_DATA_DIRECTORY_COUNT; ++i) {
    const uint8_t *entry = raw + 96 + 8 * i;
    pe->DataDirectory[i].size = zob_get_le32(entry + 4);
    // An entry of size 0 gets address 0 even if the file holds another address, so an empty
    // directory has one form.
    pe->DataDirectory[i].virtual_address =
        pe->DataDirectory[i].size != 0 ? zob_get_le32(entry) : 0;
  }
  // Rebasing must follow the copies into pe above, which stay relative. Entry 0x1000 with base
  // 0x400000 becomes 0x401000; the mask wraps sums to 32 bits. An entry of 0 stays 0, while the
  // code and data starts depend on their sizes being nonzero.
  if (a->entry != 0) a->entry = (a->entry + pe->ImageBase) & 0xffffffff;
  if (a->code_size != 0) a->code_start = (a->code_start + pe->ImageBase) & 0xffffffff;
  if (a->data_size != 0) a->data_start = (a->data_start + pe->ImageBase) & 0xffffffff;
}

// The magic is the header's machine field, and 0x14c is the usual i386 value. Another machine,
// such as 0x8664, is refused here before its optional header is read.
bool coff_i386_accepts_magic(zob *, const coff_file_header *header) {
  switch (header->magic) {
    case 0x14c:
    case 0x154:
    case 0x175:
    case 0x10d:
      return true;
    default:
      return false;
  }
}

bool coff_i386_arch_from_header(zob *z, const coff_file_header *) {
  zob_default_set_arch_mach(z, zob_arch_i386, 0);
  return true;
}

// The unknown architecture is let through, but a known one must be i386. The check runs on the
// record just installed, not on the arguments.
bool coff_i386_set_arch_mach(zob *z, int arch, uint64_t mach) {
  if (!zob_default_set_arch_mach(z, arch, mach)) return false;
  if (arch == zob_arch_unknown_number) return true;
  return zob_get_arch(z) == zob_arch_i386;
}

bool pe_enable_long_section_names(zob *z, uint32_t enable) {
  // The table is shared by every descriptor of the target, on purpose.
  auto *table =
      const_cast<coff_backend_table *>(static_cast<const coff_backend_table *>(z->target->backend_data));
  // Writing through the cast is valid because the tables in pe_targets.cpp are not const objects;
  // declaring them const would make this store undefined.
  table->long_section_name_mode = enable;
  return true;
}

bool coff_output_started(zob *z) { return z->output_started; }

const zob_target *coff_recognise_common(zob *z, uint32_t section_count,
                                        const coff_file_header *header,
                                        const coff_optional_header *optional) {
  const coff_backend_table *backend = coff_backend(z);
  // Saved before anything is changed, including by make_private_data, so that a refused file
  // leaves these fields as they were for another recogniser to try.
  uint32_t saved_flags = z->flags;
  uint64_t saved_start = z->start_address;
  void *saved_data = z->format_data;
  uint32_t saved_symbol_count = z->symbol_count;

  // The stripped bits say what is missing, so a clear bit sets the matching descriptor flag.
  // F_EXECUTABLE works the other way round.
  if ((header->flags & F_RELOCS_STRIPPED) == 0) z->flags |= HAS_RELOC;
  if (header->flags & F_EXECUTABLE) z->flags |= EXEC_P | D_PAGED;
  if ((header->flags & F_LINES_STRIPPED) == 0) z->flags |= HAS_LINENO;
  if ((header->flags & F_LOCALS_STRIPPED) == 0) z->flags |= HAS_LOCALS;
  z->symbol_count = static_cast<uint32_t>(header->symbol_count);
  if (header->symbol_count != 0) z->flags |= HAS_SYMS;
  // The entry is already absolute, since pe_optional_header_in added the image base.
  z->start_address = optional != nullptr ? optional->aout.entry : 0;

  auto restore = [&]() {
    // Symbol tables are released while the new private data is still attached, with the keep marks
    // cleared first. If make_private_data failed before attaching anything, the pointer is
    // unchanged and this part is skipped.
    if (pe_data_of(z) != nullptr && z->format_data != saved_data) {
      pe_private_data *pd = pe_data_of(z);
      pd->keep_raw_symbols = pd->keep_strings = false;
      coff_release_symbol_tables(z);
    }
    z->flags = saved_flags;
    z->start_address = saved_start;
    z->format_data = saved_data;
    z->symbol_count = saved_symbol_count;
  };

  pe_private_data *pd = backend->make_private_data(z, header, optional);
  if (pd == nullptr) {
    restore();
    return nullptr;
  }

  uint64_t table_size = static_cast<uint64_t>(section_count) * backend->section_header_size;
  // The section table directly follows the headers. An image with its PE tag at 128 and a 224-byte
  // optional header has it at 128 + 24 + 224 = 376.
  int64_t here = zob_tell(z);
  uint8_t *raw = nullptr;
  // With no sections there is nothing to read; raw stays null and the loop below does not run.
  if (table_size != 0) {
    raw = here < 0 ? nullptr : coff_read_at(z, here, table_size);
    if (raw == nullptr) {
      wrong_format_unless_syscall();
      // restore still looks into the private data, so it has to run before pd is released.
      restore();
      zob_release(z, pd);
      return nullptr;
    }
  }
  backend->arch_from_header(z, header);
  for (uint32_t i = 0; i < section_count; ++i) {
    // Section numbers start at 1, matching how COFF symbols refer to sections.
    if (!coff_make_section(z, raw + i * backend->section_header_size, i + 1)) {
      restore();
      // Everything allocated since the private data goes with it.
      zob_release(z, pd);
      return nullptr;
    }
  }
  return z->target;
}

// The rest of recognition once the file header's bytes are in hand, with
// the stream just past them.
static const zob_target *recognise_from_file_header(zob *z, const uint8_t *raw) {
  const coff_backend_table *backend = coff_backend(z);
  coff_file_header header;
  backend->file_header_in(z, raw, &header);
  // The size limit protects the fixed block that read_optional_header fills. A header of 225 bytes
  // is refused, while a shorter one is accepted.
  if (!backend->accepts_magic(z, &header) ||
      header.optional_header_size > backend->optional_header_size) {
    zob_set_error(zob_err_wrong_format);
    return nullptr;
  }
  // Left uninitialised on purpose of the flag below: its address is passed on only after the
  // decoder has filled it.
  coff_optional_header optional;
  bool have_optional = header.optional_header_size != 0;
  if (have_optional && !read_optional_header(z, header.optional_header_size, &optional))
    return nullptr;
  return coff_recognise_common(z, header.section_count, &header,
                               have_optional ? &optional : nullptr);
}

const zob_target *coff_recognise_object(zob *z) {
  const coff_backend_table *backend = coff_backend(z);
  // Holds the 20-byte object header exactly. The image table declares 152 bytes, so this
  // recogniser must stay with the object target. It does not seek, and expects the stream at the
  // start of the header.
  uint8_t raw[20];
  if (zob_read(raw, backend->file_header_size, z) != backend->file_header_size) {
    wrong_format_unless_syscall();
    return nullptr;
  }
  return recognise_from_file_header(z, raw);
}

const zob_target *pe_image_recognise(zob *z) {
  uint8_t dos[128];
  if (zob_seek(z, 0, SEEK_SET) != 0 || zob_read(dos, sizeof dos, z) != sizeof dos) {
    wrong_format_unless_syscall();
    return nullptr;
  }
  if (zob_get_le16(dos) != DOS_MAGIC) {
    zob_set_error(zob_err_wrong_format);
    return nullptr;
  }
  // Four tag bytes plus the 20-byte file header, the layout pe_image_file_header_in expects. The
  // offset comes from byte 60 of the DOS header: a value of 0x80 puts the tag at 128.
  uint8_t pe[24];
  if (zob_seek(z, static_cast<int64_t>(zob_get_le32(dos + 60)), SEEK_SET) != 0 ||
      zob_read(pe, sizeof pe, z) != sizeof pe) {
    wrong_format_unless_syscall();
    return nullptr;
  }
  if (zob_get_le32(pe) != PE_TAG) {
    zob_set_error(zob_err_wrong_format);
    return nullptr;
  }
  return recognise_from_file_header(z, pe);
}

const zob_target *pe_image_or_ilf_recognise(zob *z) {
  uint8_t magic[4];
  if (zob_seek(z, 0, SEEK_SET) != 0 || zob_read(magic, 4, z) != 4) {
    wrong_format_unless_syscall();
    return nullptr;
  }
  // These four bytes mark a short import-library member, which has no DOS header. The stream is
  // then four bytes in when pe_ilf_recognise starts, whereas pe_image_recognise seeks back to 0
  // itself.
  if (magic[0] == 0 && magic[1] == 0 && magic[2] == 0xff && magic[3] == 0xff)
    return pe_ilf_recognise(z);
  return pe_image_recognise(z);
}
