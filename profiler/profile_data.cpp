// Profile data files: reading the tagged and the old layouts into one summed
// profile, the per-file summary, and writing the summed profile back out.
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

#include "profiler/runweigh.h"
#include "quarrix/file_replace/file_replace.h"
#include "quarrix/tools/tool_helpers.h"
#include "utility/checked_alloc.h"
#include "utility/file_names.h"

// Filled below by layout_from_image or layout_little_endian_32. The readers and writers call
// through its pointers, so it must be filled before a profile is read or written.
data_layout layout;
profile_data profile;
long (*clock_rate_probe)() = nullptr;

namespace {

// In the old layout this word, right after the length field, announces a longer header that
// carries the profiling rate.
constexpr uint32_t old_version_word = 333945;

// Histogram records by low address; their ranges never overlap, so the
// neighbours of an address in this index are the only candidates.
std::map<uint64_t, size_t> histogram_index;
bool histogram_seen;  // the first histogram record of the run was read

// ---------------------------------------------------------------------------
// A stream with the bytes of the file header kept, so the old layout can
// step back to its header size even on standard input.

struct data_reader {
  FILE *stream;
  const char *name;
  std::vector<uint8_t> kept;
  // The file offset while keeping is on. stop_keeping restarts it at 0 with an empty buffer, and
  // from then on it only stays at or past the end of kept.
  size_t position = 0;
  bool keeping = true;
};

// Returns 0 when all bytes came, 1 when fewer did. Kept bytes are served first and the stream
// supplies the rest: at position 18 of 20 kept bytes, a read of 4 takes two from each.
int read_bytes(data_reader *r, void *out, size_t count) {
  auto *p = static_cast<uint8_t *>(out);
  while (count > 0 && r->position < r->kept.size()) {
    *p++ = r->kept[r->position++];
    count--;
  }
  if (count == 0) return 0;
  size_t got = fread(p, 1, count, r->stream);
  // p has moved past the bytes served from kept, so only fresh ones are added and nothing is
  // stored twice.
  if (r->keeping) r->kept.insert(r->kept.end(), p, p + got);
  r->position += got;
  return got == count ? 0 : 1;
}

int read_u32(data_reader *r, uint32_t *value) {
  uint8_t b[4];
  if (read_bytes(r, b, 4) != 0) return 1;
  *value = static_cast<uint32_t>(layout.get32(b));
  return 0;
}

int read_u64(data_reader *r, uint64_t *value) {
  uint8_t b[8];
  if (read_bytes(r, b, 8) != 0) return 1;
  *value = layout.get64(b);
  return 0;
}

// Brings 4-byte file addresses to 64 bits: with sign_extend, 0x80001000 becomes
// 0xffffffff80001000; without it the upper half is zero.
uint64_t widen(uint32_t value) {
  if (layout.sign_extend) return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(value)));
  return value;
}

int read_address(data_reader *r, uint64_t *value) {
  if (layout.address_size == 8) return read_u64(r, value);
  uint32_t v = 0;
  if (read_u32(r, &v) != 0) return 1;
  *value = widen(v);
  return 0;
}

int read_byte(data_reader *r, uint8_t *value) { return read_bytes(r, value, 1); }

// Moves to an offset at or past what was read.
int seek_forward(data_reader *r, size_t offset) {
  // This also steps back. With 4-byte addresses the old layout has read 16 bytes when the header
  // may prove to be 12, and the four bytes after it are data that must be read again.
  if (offset <= r->kept.size()) {
    r->position = offset;
    return 0;
  }
  while (r->position < offset) {
    uint8_t b;
    if (read_bytes(r, &b, 1) != 0) return 1;
  }
  return 0;
}

// Dropping the buffer early would lose data: after a 12-byte header, bytes 12 to 19 of the first
// 20 are still to be read.
void stop_keeping(data_reader *r) {
  if (r->position < r->kept.size()) return;  // kept bytes still to be read
  r->keeping = false;
  r->kept.clear();
  r->kept.shrink_to_fit();
  r->position = 0;
}

[[noreturn]] void unexpected_end(const data_reader *r) {
  rw_fatal("%s: %s: unexpected end of file\n", rw.whoami, r->name);
}

// Reads count u16 samples in chunks, so a count the file does not hold
// never sizes anything; returns how many were read.
uint32_t read_samples(data_reader *r, uint32_t count, std::vector<uint32_t> *out) {
  out->clear();
  uint8_t b[2];
  while (out->size() < count) {
    if (read_bytes(r, b, 2) != 0) break;
    out->push_back(static_cast<uint32_t>(layout.get16(b)));
  }
  return static_cast<uint32_t>(out->size());
}

// Both ends must match. A record that shares only the start gives null, and the overlap check in
// hist_read_rec then deals with it.
histogram_record *histogram_at(uint64_t lowpc, uint64_t highpc) {
  auto it = histogram_index.find(lowpc);
  if (it == histogram_index.end()) return nullptr;
  histogram_record *h = &profile.histograms[it->second];
  return h->highpc == highpc ? h : nullptr;
}

// The index stores a position, not a pointer, because push_back may move the records. For the same
// reason the returned pointer holds only until the next record is added.
histogram_record *new_histogram(uint64_t lowpc, uint64_t highpc, uint32_t bins) {
  profile.histograms.push_back({lowpc, highpc, bins, std::vector<uint32_t>(bins, 0)});
  histogram_index[lowpc] = profile.histograms.size() - 1;
  return &profile.histograms.back();
}

// Half the bytes of the range divided by the bins: 0x1000 to 0x1400 with 256 bins is 512 / 256 =
// 2. Callers keep bins above 0.
double scale_of(uint64_t lowpc, uint64_t highpc, uint32_t bins) {
  return static_cast<double>((highpc - lowpc) / 2) / bins;
}

// Expects no more samples than h->bins, which the caller has checked. The sum is made in 64 bits
// and stops at UINT32_MAX instead of wrapping to a small number.
void add_samples(histogram_record *h, const std::vector<uint32_t> &samples, bool trace) {
  for (uint32_t i = 0; i < samples.size(); i++) {
    uint64_t sum = static_cast<uint64_t>(h->sums[i]) + samples[i];
    h->sums[i] = sum > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sum);
    if (trace)
      printf("[hist_read_rec] 0x%lx: %u\n",
             static_cast<unsigned long>(h->lowpc + (h->highpc - h->lowpc) * i / h->bins),
             h->sums[i]);
  }
}

void not_gmon_format(const char *file_name) {
  rw_fatal("%s: file '%s' does not appear to be in gmon.out format\n", rw.whoami, file_name);
}

// ---------------------------------------------------------------------------
// Tagged records

void hist_read_rec(data_reader *r) {
  uint64_t lowpc = 0;
  uint64_t highpc = 0;
  uint32_t bins = 0;
  uint32_t rate = 0;
  // One byte more than the field in the file, so the text stays terminated even when all 15 bytes
  // are used.
  char unit[16] = {};
  uint8_t abbreviation = 0;
  if (read_address(r, &lowpc) || read_address(r, &highpc) || read_u32(r, &bins) ||
      read_u32(r, &rate) || read_bytes(r, unit, 15) || read_byte(r, &abbreviation))
    unexpected_end(r);
  // From here on highpc - lowpc is unsigned, and a reversed range would wrap to a huge size.
  if (lowpc > highpc) not_gmon_format(r->name);

  // The first record of the run fixes unit, scale and rate; later ones, also from other data
  // files, are held against them.
  if (!histogram_seen) {
    histogram_seen = true;
    if (bins != 0) profile.bin_scale = scale_of(lowpc, highpc, bins);
    profile.profiling_rate = rate;
    memcpy(profile.dimension_unit, unit, sizeof unit);
    profile.dimension_abbreviation = static_cast<char>(abbreviation);
  } else {
    if (strncmp(profile.dimension_unit, unit, 15) != 0)
      rw_fatal("%s: dimension unit changed between histogram records\n%s: from '%s'\n%s: to '%s'\n",
               rw.whoami, rw.whoami, profile.dimension_unit, rw.whoami, unit);
    if (profile.dimension_abbreviation != static_cast<char>(abbreviation))
      rw_fatal("%s: dimension abbreviation changed between histogram records\n%s: from '%c'\n"
               "%s: to '%c'\n",
               rw.whoami, rw.whoami, profile.dimension_abbreviation, rw.whoami, abbreviation);
    if (bins != 0 && profile.histograms.empty() && profile.bin_scale == 0)
      profile.bin_scale = scale_of(lowpc, highpc, bins);
    if (bins != 0 && std::fabs(scale_of(lowpc, highpc, bins) - profile.bin_scale) > 1e-6)
      rw_fatal("%s: different scales in histogram records", rw.whoami);
    // A rate still unknown is taken from any record that knows it.
    if (profile.profiling_rate == 0) profile.profiling_rate = rate;
  }
  // No bins: nothing to add, and no scale to divide by.
  if (bins == 0) return;

  histogram_record *h = histogram_at(lowpc, highpc);
  if (h != nullptr && h->bins != bins) rw_fatal("%s: different scales in histogram records", rw.whoami);
  if (h == nullptr) {
    uint64_t start = lowpc;
    uint64_t end = highpc;
    // clip_to_histogram leaves start equal to end when no record is touched, so start < end means
    // the new range cuts into an old one. An identical range was found above and is summed.
    clip_to_histogram(&start, &end);
    if (start < end) rw_fatal("%s: overlapping histogram records\n", rw.whoami);
  }
  bool trace = debugging(DBG_SAMPLES);
  if (trace)
    printf("[hist_read_rec] n_lowpc 0x%lx n_highpc 0x%lx ncnt %u\n",
           static_cast<unsigned long>(lowpc), static_cast<unsigned long>(highpc), bins);
  std::vector<uint32_t> samples;
  uint32_t got = read_samples(r, bins, &samples);
  if (got != bins)
    rw_fatal("%s: %s: unexpected EOF after reading %u of %u samples\n", rw.whoami, r->name, got,
             bins);
  // new_histogram allocates one counter per bin, so it waits until the file has shown that it
  // holds that many samples.
  if (h == nullptr) h = new_histogram(lowpc, highpc, bins);
  add_samples(h, samples, trace);
}

void cg_read_rec(data_reader *r) {
  uint64_t frompc = 0;
  uint64_t selfpc = 0;
  uint32_t count = 0;
  if (read_address(r, &frompc) || read_address(r, &selfpc) || read_u32(r, &count))
    unexpected_end(r);
  if (debugging(DBG_SAMPLES))
    printf("[cg_read_rec] frompc 0x%lx selfpc 0x%lx count %lu\n",
           static_cast<unsigned long>(frompc), static_cast<unsigned long>(selfpc),
           static_cast<unsigned long>(count));
  cg_tally(frompc, selfpc, count);
}

[[noreturn]] void block_read_failed(const data_reader *r) { rw_fatal_errno(r->name); }

void skip_text(data_reader *r) {
  uint8_t c = 1;
  while (c != 0)
    if (read_byte(r, &c) != 0) block_read_failed(r);
}

void count_block(uint64_t address, uint64_t count) {
  profile_symbol *sym = sym_lookup(&symtab, address);
  if (sym == nullptr) return;
  if (debugging(DBG_BLOCKS))
    printf("[bb_read_rec] 0x%lx->0x%lx (%s:%d) cnt=%lu\n", static_cast<unsigned long>(address),
           static_cast<unsigned long>(sym->address), sym->name ? sym->name : "", sym->line,
           static_cast<unsigned long>(count));
  for (int i = 0; i < BLOCK_SLOTS; i++) {
    // A zero address marks a free slot, so slots fill from the front. When every slot belongs to
    // another address, the loop ends and the count is not added.
    if (sym->block_addresses[i] == address || sym->block_addresses[i] == 0) {
      sym->block_addresses[i] = address;
      sym->block_counts[i] += count;
      return;
    }
  }
}

void bb_read_rec(data_reader *r) {
  uint32_t blocks = 0;
  if (read_u32(r, &blocks) != 0) unexpected_end(r);
  // Version 0 has a text after the number of blocks, and for each block the count, the address,
  // two texts and four more bytes. Version 1 has only address and count, the count as wide as an
  // address.
  if (profile.file_version == 0) skip_text(r);
  bool keep = rw.line_granularity;
  if (!keep && !profile.warned_blocks) {
    profile.warned_blocks = true;
    fflush(stdout);
    fprintf(stderr, "%s: warning: ignoring basic-block exec counts (use -l or --line)\n",
            rw.whoami);
  }
  // The entries are read even when they are not kept, because the next tag starts right after the
  // last one.
  for (uint32_t i = 0; i < blocks; i++) {
    uint64_t address = 0;
    uint64_t count = 0;
    if (profile.file_version == 0) {
      uint8_t raw[8];
      if (read_bytes(r, &count, 8) || read_bytes(r, &address, 8)) block_read_failed(r);
      skip_text(r);
      skip_text(r);
      if (read_bytes(r, raw, 4) != 0) block_read_failed(r);
    } else {
      if (read_address(r, &address)) block_read_failed(r);
      if (layout.address_size == 8) {
        if (read_u64(r, &count)) block_read_failed(r);
      } else {
        uint32_t c = 0;
        if (read_u32(r, &c)) block_read_failed(r);
        count = c;
      }
    }
    if (keep) count_block(address, count);
  }
}

// Every report divides by the rate, so it is never left at 0; only a
// histogram makes the ticks worth a word.
void settle_profiling_rate(bool histogram) {
  if (profile.profiling_rate != 0) return;
  profile.profiling_rate = measure_clock_rate();
  if (profile.profiling_rate != 0) return;
  // When the clock gives no rate either, 1 makes times come out as plain tick counts.
  profile.profiling_rate = 1;
  if (histogram) {
    fflush(stdout);
    fputs("time is in ticks, not seconds\n", stderr);
  }
}

struct file_counts {
  int histograms = 0;
  int arcs = 0;
  int blocks = 0;
};

// Needs the 20 header bytes gmon_read_stream left in kept; the version is the word at byte 4.
void read_tagged(data_reader *r, file_counts *counts) {
  uint8_t header[20];
  memcpy(header, r->kept.data(), 20);
  uint32_t version = static_cast<uint32_t>(layout.get32(header + 4));
  if (version > 1)
    rw_fatal("%s: file `%s' has unsupported version %d\n", rw.whoami, r->name,
             static_cast<int>(version));
  profile.file_version = version;
  stop_keeping(r);
  uint8_t tag = 0;
  bool histogram_here = false;
  // End of file is accepted only here, between records. Inside a record the readers end the run.
  while (read_byte(r, &tag) == 0) {
    switch (tag) {
      case 0:
        rw.input_kinds |= HAVE_HISTOGRAM;
        hist_read_rec(r);
        histogram_here = true;
        counts->histograms++;
        break;
      case 1:
        rw.input_kinds |= HAVE_CALL_ARCS;
        cg_read_rec(r);
        counts->arcs++;
        break;
      case 2:
        rw.input_kinds |= HAVE_BLOCK_COUNTS;
        bb_read_rec(r);
        counts->blocks++;
        break;
      default:
        rw_fatal("%s: %s: found bad tag %d (file corrupted?)\n", rw.whoami, r->name, tag);
    }
  }
  // Waits for the last record, since a later histogram may supply a rate the first one lacked.
  settle_profiling_rate(histogram_here);
}

[[noreturn]] void too_short(const char *file_name) {
  rw_fatal("%s: file too short to be a gmon file\n", file_name);
}

void read_old_layout(data_reader *r, file_counts *counts) {
  rw.input_kinds = HAVE_HISTOGRAM | HAVE_CALL_ARCS;
  // The bytes already read to look for the magic word are parsed again from kept, this time as
  // addresses.
  r->position = 0;
  uint64_t lowpc = 0;
  uint64_t highpc = 0;
  uint32_t ncnt = 0;
  uint32_t word = 0;
  if (read_address(r, &lowpc) || read_address(r, &highpc) || read_u32(r, &ncnt) ||
      read_u32(r, &word))
    too_short(r->name);
  // Two addresses and a length: 8+8+4 or 4+4+4. The word read after them belongs to the header
  // only if it is old_version_word; otherwise seek_forward steps back over it and it is read again
  // as data.
  size_t header_size = layout.address_size == 8 ? 20 : 12;
  if (word == old_version_word) {
    uint32_t rate = 0;
    if (read_u32(r, &rate)) too_short(r->name);
    if (profile.histograms.empty())
      profile.profiling_rate = rate;
    else if (rate != static_cast<uint32_t>(profile.profiling_rate))
      rw_fatal("%s: profiling rate incompatible with first gmon file\n", r->name);
    // The word, the rate and 12 bytes that seek_forward skips, as write_old_layout lays them out.
    header_size += 20;
  } else if (rw.file_format == FORMAT_BSD44) {
    rw_fatal("%s: file `%s' has bad magic cookie\n", rw.whoami, r->name);
  }
  if (seek_forward(r, header_size) != 0) rw_fatal_errno(r->name);
  stop_keeping(r);

  // The length field counts the header too: 1036 with a 12-byte header leaves 1024 bytes, or 512
  // bins. Signed arithmetic lets a length below the header size show up as negative.
  int64_t sample_bytes = static_cast<int64_t>(ncnt) - static_cast<int64_t>(header_size);
  if (sample_bytes < 0 || lowpc > highpc) not_gmon_format(r->name);
  uint32_t bins = static_cast<uint32_t>(sample_bytes / 2);
  histogram_record *h = nullptr;
  if (!profile.histograms.empty()) {
    // Unlike tagged records, a second file in this layout must repeat the first histogram's range
    // and bins exactly.
    h = &profile.histograms.front();
    if (h->lowpc != lowpc || h->highpc != highpc || h->bins != bins)
      rw_fatal("%s: incompatible with first gmon file\n", r->name);
  }
  bool trace = debugging(DBG_SAMPLES);
  if (trace) {
    printf("[gmon_out_read] lowpc 0x%lx highpc 0x%lx ncnt %d\n", static_cast<unsigned long>(lowpc),
           static_cast<unsigned long>(highpc), static_cast<int>(ncnt));
    printf("[gmon_out_read] samp_bytes %d hist_num_bins %d\n", static_cast<int>(sample_bytes),
           static_cast<int>(bins));
  }
  std::vector<uint32_t> samples;
  uint32_t got = read_samples(r, bins, &samples);
  if (got != bins)
    rw_fatal("%s: unexpected EOF after reading %d/%d bins\n", rw.whoami, static_cast<int>(got),
             static_cast<int>(bins));
  // No bins means no record, which also keeps scale_of from dividing by 0.
  if (bins != 0) {
    if (h == nullptr) {
      h = new_histogram(lowpc, highpc, bins);
      profile.bin_scale = scale_of(lowpc, highpc, bins);
      histogram_seen = true;
    }
    for (uint32_t i = 0; i < bins; i++) {
      uint64_t sum = static_cast<uint64_t>(h->sums[i]) + samples[i];
      h->sums[i] = sum > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sum);
    }
    counts->histograms = 1;
  }

  uint64_t frompc = 0;
  uint64_t selfpc = 0;
  uint64_t count = 0;
  // Arcs run to the end of the file with no number in front, so the first read that comes up short
  // ends the loop.
  while (read_address(r, &frompc) == 0 && read_address(r, &selfpc) == 0 &&
         read_address(r, &count) == 0) {
    // read_address may have sign-extended the count: 0x80000000 would otherwise be added as
    // 0xffffffff80000000.
    if (layout.address_size == 4) count &= UINT32_MAX;
    if (trace)
      printf("[gmon_out_read] frompc 0x%lx selfpc 0x%lx count %lu\n",
             static_cast<unsigned long>(frompc), static_cast<unsigned long>(selfpc),
             static_cast<unsigned long>(count));
    cg_tally(frompc, selfpc, count);
    counts->arcs++;
  }

  settle_profiling_rate(true);
}

const char *plural(int n, const char *one, const char *many) { return n == 1 ? one : many; }

void print_file_summary(const char *file_name, const file_counts &counts) {
  printf("File `%s' (version %d) contains:\n", file_name, static_cast<int>(profile.file_version));
  printf(plural(counts.histograms, "\t%d histogram record\n", "\t%d histogram records\n"),
         counts.histograms);
  printf(plural(counts.arcs, "\t%d call-graph record\n", "\t%d call-graph records\n"), counts.arcs);
  printf(plural(counts.blocks, "\t%d basic-block count record\n", "\t%d basic-block count records\n"),
         counts.blocks);
  rw.first_output = false;
}

}  // namespace

void layout_from_image(zob *z) {
  layout.get16 = z->target->data_get16;
  layout.get32 = z->target->data_get32;
  layout.get64 = z->target->data_get64;
  layout.put16 = z->target->data_put16;
  layout.put32 = z->target->data_put32;
  layout.put64 = z->target->data_put64;
  int bits = zob_target_address_bits(z);
  // A negative answer is replaced by the architecture's. Readers and writers handle only 4 and 8
  // byte addresses, so other sizes end the run.
  if (bits < 0) bits = zob_arch_bits_per_address(z);
  if (bits != 32 && bits != 64)
    rw_fatal("%s: address size has unexpected value of %u\n", rw.whoami, static_cast<unsigned>(bits / 8));
  layout.address_size = bits / 8;
  // The library keeps PE addresses zero-extended although it answers that
  // pe-i386 sign-extends; widen as the image's own addresses are widened.
  layout.sign_extend = zob_sign_extends_addresses(z) > 0 && z->target->flavour == zob_flavour_elf;
}

void layout_little_endian_32() {
  layout = data_layout{zob_get_le16, zob_get_le32, zob_get_le64, zob_put_le16,
                       zob_put_le32, zob_put_le64, 4,           false};
}

void gmon_read_stream(FILE *stream, const char *file_name) {
  data_reader r{stream, file_name, {}, 0, true};
  uint8_t header[20];
  // Comes before the format is looked at, so a file under 20 bytes is refused in either layout.
  if (read_bytes(&r, header, 20) != 0) too_short(file_name);
  bool tagged = memcmp(header, "gmon", 4) == 0;
  file_counts counts;
  switch (rw.file_format) {
    case FORMAT_TAGGED:
      if (!tagged) rw_fatal("%s: file `%s' has bad magic cookie\n", rw.whoami, file_name);
      read_tagged(&r, &counts);
      break;
    // Decided file by file from the first four bytes; the BSD formats skip that test and read the
    // old layout even if the bytes match.
    case FORMAT_AUTO:
      if (tagged)
        read_tagged(&r, &counts);
      else
        read_old_layout(&r, &counts);
      break;
    case FORMAT_BSD:
    case FORMAT_BSD44:
      read_old_layout(&r, &counts);
      break;
    default:
      rw_fatal("%s: don't know how to deal with file format %d\n", rw.whoami, rw.file_format);
  }
  if ((rw.report_selection & OUT_FILE_INFO) != 0) print_file_summary(file_name, counts);
}

void gmon_out_read(const char *file_name) {
  bool from_input = strcmp(file_name, "-") == 0;
  FILE *stream = from_input ? stdin : fopen_ordinary_file(file_name, "rb");
  if (stream == nullptr) rw_fatal_errno(file_name);
  gmon_read_stream(stream, file_name);
  if (!from_input) fclose(stream);
}

bool in_histogram_range(uint64_t address) {
  // upper_bound finds the first record that starts past the address, so only the one before it can
  // hold the address. With records 0x1000-0x2000 and 0x3000-0x4000, 0x2800 is checked against the
  // first and falls outside.
  auto it = histogram_index.upper_bound(address);
  if (it == histogram_index.begin()) return false;
  const histogram_record &h = profile.histograms[std::prev(it)->second];
  return h.lowpc <= address && address < h.highpc;
}

// Narrows the range to the part one histogram record covers: 0x1800-0x2800 against a record
// 0x1000-0x2000 becomes 0x1800-0x2000. With no overlap end is set to start, and overlapping two
// records ends the run.
void clip_to_histogram(uint64_t *start, uint64_t *end) {
  uint64_t s = *start;
  uint64_t e = *end;
  bool found = false;
  auto it = histogram_index.upper_bound(s);
  // The record that starts at or before s may still reach into the range.
  if (it != histogram_index.begin()) --it;
  for (; it != histogram_index.end() && it->first < e; ++it) {
    const histogram_record &h = profile.histograms[it->second];
    uint64_t low = std::max(s, h.lowpc);
    uint64_t high = std::min(e, h.highpc);
    if (low >= high) continue;
    if (found) rw_fatal("%s: found a symbol that covers several histogram records", rw.whoami);
    found = true;
    *start = low;
    *end = high;
  }
  if (!found) *end = *start;
}

long measure_clock_rate() {
  if (clock_rate_probe != nullptr) return clock_rate_probe();
  itimerval armed{};
  armed.it_interval.tv_usec = 1;
  itimerval read_back{};
  // it_value stays 0, so no alarm is sent; the interval read back shows what the system made of
  // one microsecond. An answer of 10000 gives a rate of 100. An interval still at 1 tells nothing,
  // and sysconf answers instead.
  setitimer(ITIMER_REAL, &armed, nullptr);
  getitimer(ITIMER_REAL, &read_back);
  if (read_back.it_interval.tv_usec > 1) return 1000000 / read_back.it_interval.tv_usec;
  return sysconf(_SC_CLK_TCK);
}

void profile_reset() {
  profile = profile_data{};
  // Index entries are positions in profile.histograms, so the two have to be emptied together.
  histogram_index.clear();
  histogram_seen = false;
  arcs_release();
  rw.input_kinds = 0;
}

// ---------------------------------------------------------------------------
// Writing

namespace {

struct data_writer {
  FILE *stream;
  const char *name;
  // Collects over the whole file, so that warn_if_clamped speaks once at most.
  bool clamped = false;
};

void write_bytes(data_writer *w, const void *bytes, size_t count) {
  if (fwrite(bytes, 1, count, w->stream) != count) rw_fatal_errno(w->name);
}

void write_u8(data_writer *w, uint8_t v) { write_bytes(w, &v, 1); }

// Sums are 32 bits wide in memory and 16 in the file: 70000 is written as 65535 and noted in
// clamped.
void write_u16(data_writer *w, uint64_t v) {
  if (v > 0xffff) {
    v = 0xffff;
    w->clamped = true;
  }
  uint8_t b[2];
  layout.put16(v, b);
  write_bytes(w, b, 2);
}

void write_u32(data_writer *w, uint64_t v) {
  if (v > UINT32_MAX) {
    v = UINT32_MAX;
    w->clamped = true;
  }
  uint8_t b[4];
  layout.put32(v, b);
  write_bytes(w, b, 4);
}

void write_address(data_writer *w, uint64_t v) {
  if (layout.address_size == 8) {
    uint8_t b[8];
    layout.put64(v, b);
    write_bytes(w, b, 8);
    return;
  }
  uint8_t b[4];
  // Keeping the low 32 bits undoes widen: 0xffffffff80001000 goes out as 0x80001000. Addresses are
  // cut this way, while write_count caps counts.
  layout.put32(v & UINT32_MAX, b);
  write_bytes(w, b, 4);
}

// A count in an address-sized field.
void write_count(data_writer *w, uint64_t v) {
  if (layout.address_size == 8) {
    write_address(w, v);
    return;
  }
  write_u32(w, v);
}

// Field order and sizes must mirror hist_read_rec.
void hist_write_records(data_writer *w) {
  for (const histogram_record &h : profile.histograms) {
    write_u8(w, 0);
    write_address(w, h.lowpc);
    write_address(w, h.highpc);
    write_u32(w, h.bins);
    write_u32(w, static_cast<uint64_t>(profile.profiling_rate));
    write_bytes(w, profile.dimension_unit, 15);
    write_u8(w, static_cast<uint8_t>(profile.dimension_abbreviation));
    for (uint32_t i = 0; i < h.bins; i++) write_u16(w, h.sums[i]);
  }
}

template <typename Write>
void each_arc(Write write) {
  for (uint32_t i = 0; i < symtab.len; i++)
    for (call_arc *arc = symtab.base[i].children; arc != nullptr; arc = arc->next_child)
      write(arc);
}

void cg_write_arcs(data_writer *w) {
  each_arc([w](call_arc *arc) {
    write_u8(w, 1);
    write_address(w, arc->parent->address);
    write_address(w, arc->child->address);
    write_u32(w, arc->count);
    if (debugging(DBG_SAMPLES))
      printf("[cg_write_arcs] frompc 0x%lx selfpc 0x%lx count %lu\n",
             static_cast<unsigned long>(arc->parent->address),
             static_cast<unsigned long>(arc->child->address),
             static_cast<unsigned long>(arc->count));
  });
}

void bb_write_record(data_writer *w) {
  // The number of entries comes before them, so slots are counted first. Both loops stop at the
  // first empty slot; a different condition in one would make the number disagree with the
  // entries.
  uint64_t used = 0;
  for (uint32_t i = 0; i < symtab.len; i++)
    for (int k = 0; k < BLOCK_SLOTS && symtab.base[i].block_addresses[k] != 0; k++) used++;
  write_u8(w, 2);
  write_u32(w, used);
  for (uint32_t i = 0; i < symtab.len; i++) {
    const profile_symbol &s = symtab.base[i];
    for (int k = 0; k < BLOCK_SLOTS && s.block_addresses[k] != 0; k++) {
      write_address(w, s.block_addresses[k]);
      write_count(w, s.block_counts[k]);
    }
  }
}

void write_tagged(data_writer *w) {
  uint8_t header[20] = {'g', 'm', 'o', 'n'};
  // Version 1, because bb_write_record writes no texts. The other 12 header bytes stay zero.
  layout.put32(1, header + 4);
  write_bytes(w, header, sizeof header);
  if (rw.input_kinds & HAVE_HISTOGRAM) hist_write_records(w);
  if (rw.input_kinds & HAVE_CALL_ARCS) cg_write_arcs(w);
  if (rw.input_kinds & HAVE_BLOCK_COUNTS) bb_write_record(w);
}

void write_old_layout(data_writer *w) {
  // Only the first histogram is written here, and write_profile_file has made sure there is one.
  // Basic-block counts are left out.
  const histogram_record &h = profile.histograms.front();
  // Only the longer header can carry a rate, so it is used whenever the profile's rate is not the
  // one measured on this machine.
  bool versioned = rw.file_format == FORMAT_BSD44 || measure_clock_rate() != profile.profiling_rate;
  uint64_t header_size = (layout.address_size == 8 ? 20 : 12) + (versioned ? 20 : 0);
  write_address(w, h.lowpc);
  write_address(w, h.highpc);
  // read_old_layout takes the header off again: 8-byte addresses, the longer header and 512 bins
  // give 40 + 1024 = 1064.
  write_u32(w, header_size + 2 * static_cast<uint64_t>(h.bins));
  if (versioned) {
    write_u32(w, old_version_word);
    write_u32(w, static_cast<uint64_t>(profile.profiling_rate));
    uint8_t spare[12] = {};
    write_bytes(w, spare, sizeof spare);
  }
  for (uint32_t i = 0; i < h.bins; i++) write_u16(w, h.sums[i]);
  each_arc([w](call_arc *arc) {
    write_address(w, arc->parent->address);
    write_address(w, arc->child->address);
    write_count(w, arc->count);
    if (debugging(DBG_SAMPLES))
      printf("[dumpsum] frompc 0x%lx selfpc 0x%lx count %lu\n",
             static_cast<unsigned long>(arc->parent->address),
             static_cast<unsigned long>(arc->child->address),
             static_cast<unsigned long>(arc->count));
  });
}

// The temporary is made 0600; the file gets the mode of the one it replaces,
// or the mode an ordinary create would give it.  Only a regular file
// lends its mode: a link or a device found under the name does not.
mode_t summary_file_mode(const char *file_name) {
  struct stat sb;
  if (lstat(file_name, &sb) == 0 && S_ISREG(sb.st_mode)) return sb.st_mode & 0777;
  // The mask can only be read by setting it, so it is put back at once. A mask of 022 gives mode
  // 0644.
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

void write_summary(data_writer *w, bool old) {
  if (old)
    write_old_layout(w);
  else
    write_tagged(w);
}

void warn_if_clamped(const data_writer &w) {
  if (!w.clamped) return;
  fflush(stdout);
  fprintf(stderr, "%s: warning: %s: counts too large for the file were written as the largest value\n",
          rw.whoami, w.name);
}

}  // namespace

void write_profile_file(const char *file_name) {
  int format = rw.file_format;
  bool old = format == FORMAT_BSD || format == FORMAT_BSD44;
  if (format != FORMAT_AUTO && format != FORMAT_TAGGED && !old)
    rw_fatal("%s: don't know how to deal with file format %d\n", rw.whoami, format);
  // write_old_layout takes the front of this vector, which must not be empty. The check comes
  // before a file is opened, so nothing on disk changes.
  if (old && profile.histograms.empty())
    rw_fatal("%s: %s: no histogram to write in the old layout\n", rw.whoami, file_name);

  // A device has no contents to keep and its folder takes no temporary.
  if (writes_directly(file_name)) {
    FILE *stream = fopen(file_name, "wb");
    if (stream == nullptr) rw_fatal_errno(file_name);
    data_writer w{stream, file_name};
    write_summary(&w, old);
    // Buffered bytes may reach the file only now, so a full disk can show up as late as this.
    if (fclose(stream) != 0) rw_fatal_errno(file_name);
    warn_if_clamped(w);
    return;
  }
  // Written beside the old file and renamed over it only when complete, so
  // a failed run leaves the old file as it was.
  char *temp = tool_make_temp_file_name(file_name);
  if (temp == nullptr) rw_fatal_errno(file_name);
  FILE *stream = fopen(temp, "wb");
  if (stream == nullptr) {
    // unlink and free may change errno, which the message needs.
    int saved = errno;
    unlink(temp);
    free(temp);
    errno = saved;
    rw_fatal_errno(file_name);
  }
  static char *pending;  // removed if a write fails and the run ends
  pending = temp;
  exit_cleanup_hook = [] {
    if (pending != nullptr) unlink(pending);
  };
  data_writer w{stream, file_name};
  write_summary(&w, old);
  // The mode is set and the last bytes are flushed before the temporary can take the final name.
  if (fchmod(fileno(stream), summary_file_mode(file_name)) != 0 || fclose(stream) != 0)
    rw_fatal_errno(file_name);
  // A folder cannot take the file: said as the rename would say it.
  struct stat target;
  if (lstat(file_name, &target) == 0 && S_ISDIR(target.st_mode)) {
    errno = EISDIR;
    rw_fatal_errno(file_name);
  }
  // Withdrawn before replace_output_file gets the temporary, so a later exit does not unlink that
  // path.
  pending = nullptr;
  exit_cleanup_hook = nullptr;
  // Put in place as strip puts its outputs: a link or a file of several
  // names keeps its identity and takes the new bytes.
  if (replace_output_file(temp, file_name, false) != 0) finish_and_exit(1);
  free(temp);
  warn_if_clamped(w);
}
