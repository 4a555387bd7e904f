// Sizing the dynamic symbols: .wox.hash and .hash, bucket counts, the
// order of hashed symbols, and .dynstr with the offsets that point into it.
#include <gtest/gtest.h>

#include <string>

#include "tests/zob_elf_link/dynamic_plan_fixture.h"

namespace {

using elflinktest::assert_capture;
using elflinktest::plan_fixture;

// Builds a link whose dynamic sections are made but not yet sized. Tests add symbols with exported
// and imported, run size, and then read the finished tables back through word and made. The two
// flags choose which hash tables are wanted and are set before make, so that the choice is in
// place when the sections are created.
struct hash_fixture : plan_fixture {
  zob_section *text = nullptr;
  explicit hash_fixture(bool sysv = true, bool wox = true) : plan_fixture(true) {
    job.emit_hash = sysv;
    job.emit_wox_hash = wox;
    text = out_section(".text", SEC_ALLOC | SEC_CODE);
    text->output_section = text;
    EXPECT_TRUE(make());
  }
  // Gives a dynamic symbol that has a definition in .text, the kind that ends up in .wox.hash.
  zob_elf_link_entry *exported(const std::string &name) {
    zob_elf_link_entry *h = defined(keep(name), text);
    h->defined_by_object = true;
    EXPECT_TRUE(zob_elf_enter_dynamic_symbol(&job, &h->base));
    return h;
  }
  // Gives a dynamic symbol without a definition. It takes a place in .dynsym but is left out of
  // .wox.hash, so its index must come before the hashed ones.
  zob_elf_link_entry *imported(const std::string &name) {
    zob_elf_link_entry *h = entry(keep(name));
    h->base.kind = ZOB_LSYM_UNDEFINED;
    h->seen_outside_elf = false;
    EXPECT_TRUE(zob_elf_enter_dynamic_symbol(&job, &h->base));
    return h;
  }
  // Planning has to come first, and the && keeps sizing from running on a plan that failed.
  bool size() { return plan() && zob_elf_size_dynsym_hash_dynstr(output, &job); }
  // The index counts 32-bit words, not bytes.
  uint32_t word(const char *section, uint64_t i) { return u32(made(section)->contents + 4 * i); }
};

TEST(DynamicHashTables, NothingHashed) {
  hash_fixture f(false, true);
  ASSERT_TRUE(f.size());
  zob_section *s = f.made(".wox.hash");
  ASSERT_EQ(s->size, 24u);
  std::vector<uint32_t> words;
  for (uint64_t i = 0; i < 6; i++) words.push_back(f.word(".wox.hash", i));
  // The words are the bucket count, the index of the first hashed symbol, the number of bloom
  // words and the shift, then one empty bloom word and one empty bucket: 6 words, 24 bytes.
  EXPECT_EQ(words, (std::vector<uint32_t>{1, 1, 1, 0, 0, 0}));
}

TEST(DynamicHashTables, BloomSizes) {
  // A shift of 5 goes with one 32-bit bloom word and a shift of 6 with two, so the shift is the
  // base-2 logarithm of the filter's bits.
  struct {
    int n;
    uint32_t shift, words;
  } cases[] = {{1, 5, 1}, {4, 5, 1}, {6, 6, 2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.n);
    hash_fixture f(false, true);
    for (int i = 0; i < c.n; i++) f.exported("fn" + std::to_string(i));
    ASSERT_TRUE(f.size());
    EXPECT_EQ(f.word(".wox.hash", 2), c.words);
    EXPECT_EQ(f.word(".wox.hash", 3), c.shift);
    uint32_t buckets = f.word(".wox.hash", 0);
    // Four header words, the bloom words, one word per bucket and one chain word per hashed
    // symbol.
    EXPECT_EQ(f.made(".wox.hash")->size, 16u + 4 * c.words + 4 * (buckets + c.n));
  }
}

TEST(DynamicHashTables, BucketCountsWithoutOptimise) {
  zob_link_job job{};
  std::vector<uint32_t> codes(40000);
  for (size_t i = 0; i < codes.size(); i++) codes[i] = static_cast<uint32_t>(i * 2654435761u);
  // Without optimising, the count moves in steps: 36 symbols still get 17 buckets and 37 get 37.
  // The two tables differ below three symbols, where .wox.hash never goes under 2.
  struct {
    uint64_t n, sysv, wox;
  } cases[] = {{0, 1, 2}, {1, 1, 2}, {2, 1, 2}, {3, 3, 3}, {17, 17, 17}, {36, 17, 17},
               {37, 37, 37}, {40000, 32771, 32771}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(_zob_elf_choose_bucket_count(&job, codes.data(), c.n, false), c.sysv);
    EXPECT_EQ(_zob_elf_choose_bucket_count(&job, codes.data(), c.n, true), c.wox);
  }
  // Through sizing: two symbols, one bucket in .hash and two in .wox.hash.
  hash_fixture f;
  f.exported("one");
  f.exported("two");
  ASSERT_TRUE(f.size());
  EXPECT_EQ(f.word(".hash", 0), 1u);
  EXPECT_EQ(f.word(".hash", 1), 3u);  // the null symbol and the two
  EXPECT_EQ(f.made(".hash")->size, 4u * (2 + 1 + 3));
  // The link table remembers the count of .hash, not the one of .wox.hash.
  EXPECT_EQ(f.table->bucket_count, 1u);
  EXPECT_EQ(f.word(".wox.hash", 0), 2u);
}

TEST(DynamicHashTables, OptimisedCountsStayInRange) {
  zob_link_job job{};
  job.optimize = true;
  std::vector<uint32_t> codes;
  for (uint32_t i = 0; i < 64; i++) codes.push_back(zob_elf_times33_hash(("s" + std::to_string(i)).c_str()));
  uint64_t sysv = _zob_elf_choose_bucket_count(&job, codes.data(), codes.size(), false);
  // For 64 codes the search runs from a quarter of the number, 16, up to twice the number, 128.
  EXPECT_GE(sysv, 16u);
  EXPECT_LT(sysv, 128u);
  uint64_t wox = _zob_elf_choose_bucket_count(&job, codes.data(), codes.size(), true);
  // With a multiple of 32 buckets, the bucket would already fix code & 31, the first bloom bit,
  // and symbols of one bucket would share that bit.
  EXPECT_NE(wox % 32, 0u);
  EXPECT_GE(wox, 16u);
  EXPECT_LE(wox, 129u);
  // One symbol: the range [2, 2) is empty and the fallback holds.
  EXPECT_EQ(_zob_elf_choose_bucket_count(&job, codes.data(), 1, true), 2u);
  // A huge table: the cost stops at its maximum instead of wrapping, and
  // the search still ends.
  std::vector<uint32_t> many(5000);
  for (size_t i = 0; i < many.size(); i++) many[i] = static_cast<uint32_t>(i * 40503u);
  uint64_t large = _zob_elf_choose_bucket_count(&job, many.data(), many.size(), true);
  // The same bounds for 5000 codes: 5000 / 4 and 5000 * 2.
  EXPECT_GE(large, 1250u);
  EXPECT_LT(large, 10000u);
}

TEST(DynamicHashTables, HashedAfterUnhashedGroupedByBucket) {
  hash_fixture f;
  std::vector<zob_elf_link_entry *> hashed, unhashed;
  // Imports are mixed in among the exports, so the order of entry is not the order wanted and
  // sizing has to renumber the symbols.
  for (int i = 0; i < 9; i++) {
    if (i % 3 == 0) unhashed.push_back(f.imported("ref" + std::to_string(i)));
    hashed.push_back(f.exported("def" + std::to_string(i)));
  }
  assert_capture asserts;
  ASSERT_TRUE(f.size());
  EXPECT_EQ(assert_capture::count(), 0);
  uint64_t count = f.table->dynamic_symbol_count;
  // The null symbol, 9 exports and 3 imports make 13, so the first hashed index below is 13 - 9 =
  // 4.
  ASSERT_EQ(count, 1 + hashed.size() + unhashed.size());
  uint32_t buckets = f.word(".wox.hash", 0), base = f.word(".wox.hash", 1);
  uint32_t words = f.word(".wox.hash", 2), shift = f.word(".wox.hash", 3);
  EXPECT_EQ(base, count - hashed.size());
  for (zob_elf_link_entry *h : unhashed) EXPECT_LT(static_cast<uint64_t>(h->dynamic_index), base);
  // Grouped by bucket: indexes in bucket order.
  std::vector<zob_elf_link_entry *> by_index(count, nullptr);
  for (zob_elf_link_entry *h : hashed) {
    ASSERT_GE(static_cast<uint64_t>(h->dynamic_index), base);
    ASSERT_LT(static_cast<uint64_t>(h->dynamic_index), count);
    by_index[h->dynamic_index] = h;
  }
  const uint8_t *contents = f.made(".wox.hash")->contents;
  // The table is laid out as a 16-byte header, the bloom words, the buckets and then the chains.
  // Chain words exist for hashed symbols alone, so they are indexed by i - base.
  const uint8_t *bloom = contents + 16;
  const uint8_t *bucket_words = bloom + 4 * words;
  const uint8_t *chains = bucket_words + 4 * buckets;
  uint32_t previous_bucket = 0;
  for (uint64_t i = base; i < count; i++) {
    ASSERT_NE(by_index[i], nullptr);
    uint32_t code = zob_elf_times33_hash(by_index[i]->base.root.string);
    uint32_t bucket = code % buckets;
    EXPECT_GE(bucket, previous_bucket);
    // A chain ends at the last symbol of all or where the next one falls into another bucket. The
    // first test also guards the read of by_index[i + 1].
    bool last = i + 1 == count ||
                zob_elf_times33_hash(by_index[i + 1]->base.root.string) % buckets != bucket;
    // The low bit of a chain word marks the end of the chain, so a lookup can compare just the
    // upper 31 bits of the code.
    EXPECT_EQ(f.u32(chains + 4 * (i - base)), (code & ~1u) | (last ? 1u : 0u));
    // A bucket holds the dynamic index of its first symbol, not an offset into the chains.
    if (i == base || bucket != previous_bucket) EXPECT_EQ(f.u32(bucket_words + 4 * bucket), i);
    previous_bucket = bucket;
    // The mask works as a modulo because the number of bloom words is a power of two. Both bits of
    // a symbol go into the same word.
    uint32_t bloom_word = f.u32(bloom + 4 * ((code >> 5) & (words - 1)));
    EXPECT_NE(bloom_word & (1u << (code & 31)), 0u);
    EXPECT_NE(bloom_word & (1u << ((code >> shift) & 31)), 0u);
  }
  // Empty buckets hold 0.
  for (uint32_t j = 0; j < buckets; j++) {
    bool used = false;
    for (zob_elf_link_entry *h : hashed)
      used |= zob_elf_times33_hash(h->base.root.string) % buckets == j;
    if (!used) EXPECT_EQ(f.u32(bucket_words + 4 * j), 0u);
  }
  // .hash got its header and each entry its SysV code.
  EXPECT_EQ(f.word(".hash", 0), f.table->bucket_count);
  EXPECT_EQ(f.word(".hash", 1), count);
  for (zob_elf_link_entry *h : hashed) EXPECT_EQ(h->hash_code, zob_elf_sysv_hash(h->base.root.string));
}

TEST(DynamicHashTables, VersionedNamesHashWithoutTheirVersion) {
  hash_fixture f;
  zob_elf_link_entry *h = f.exported("fn@@V1");
  f.node("V1", 1, {"fn"}, ZOB_VERSION_PATTERN_SCRIPT);
  ASSERT_TRUE(f.size());
  // A lookup at run time hashes the bare name, so a code that took in "@@V1" would send it to the
  // wrong chain.
  EXPECT_EQ(h->hash_code, zob_elf_sysv_hash("fn"));
  EXPECT_EQ(f.dynstr_at(h->dynamic_string), "fn");
}

TEST(DynamicHashTables, StringOffsetsAfterSizing) {
  hash_fixture f;
  f.job.spare_dynamic_tags = 2;
  // What goes into the tag here is the pool's index for the string. Sizing must replace it with
  // the offset in .dynstr, which the checks below read through.
  uint64_t needed = _zob_elf_strpool_intern(f.table->dynstr_pool, "libneed.so", false);
  ASSERT_TRUE(_zob_elf_append_dynamic_tag(&f.job, 1, needed));
  zob_elf_link_entry *h = f.exported("exported_fn");
  zob_elf_link_entry *r = f.imported("imported_fn");
  ASSERT_TRUE(f.plan("libsized.so"));
  assert_capture asserts;
  // Called directly because size() would plan again, without the library name.
  ASSERT_TRUE(zob_elf_size_dynsym_hash_dynstr(f.output, &f.job));
  EXPECT_EQ(assert_capture::count(), 0);
  EXPECT_EQ(f.dynstr_at(f.tag_value(1)), "libneed.so");
  EXPECT_EQ(f.dynstr_at(f.tag_value(14)), "libsized.so");
  // Tag 10 is DT_STRSZ and must agree with the final pool, so it can be filled in only once the
  // strings are laid out.
  EXPECT_EQ(f.tag_value(10), f.table->dynstr_pool->size);
  EXPECT_EQ(f.made(".dynstr")->size, f.table->dynstr_pool->size);
  EXPECT_EQ(f.dynstr_at(h->dynamic_string), "exported_fn");
  EXPECT_EQ(f.dynstr_at(r->dynamic_string), "imported_fn");
  auto tags = f.tags();
  ASSERT_GE(tags.size(), 3u);
  // Two spare tags and the closing null tag make three zero entries; the one before them must be a
  // real tag.
  for (size_t i = tags.size() - 3; i < tags.size(); i++) EXPECT_EQ(tags[i].first, 0u);
  EXPECT_NE(tags[tags.size() - 4].first, 0u);
  // Every hold the planning took was matched by one offset lookup.
  for (uint64_t i = 1; i < f.table->dynstr_pool->count; i++)
    EXPECT_EQ(_zob_elf_strpool_hold_count(f.table->dynstr_pool, i), 0u) << i;
  // .dynsym and .wox.version are sized per dynamic symbol.
  EXPECT_EQ(f.made(".dynsym")->size, 16u * f.table->dynamic_symbol_count);
}

TEST(DynamicHashTables, MissingMadeSectionsFail) {
  for (const char *name : {".wox.version", ".dynsym", ".hash", ".wox.hash", ".dynstr", ".dynamic"}) {
    SCOPED_TRACE(name);
    hash_fixture f;
    f.exported("fn");
    // Planning succeeds with the section in place, so the failure below belongs to sizing.
    ASSERT_TRUE(f.plan());
    zob_section *s = f.made(name);
    // The section still exists under its name but no longer counts as made by the linker, and
    // sizing must then refuse it.
    s->flags &= ~SEC_MADE_BY_LINKER;
    assert_capture asserts;
    EXPECT_FALSE(zob_elf_size_dynsym_hash_dynstr(f.output, &f.job));
    EXPECT_GE(assert_capture::count(), 1);
    s->flags |= SEC_MADE_BY_LINKER;  // so that the table frees what it grew
  }
}

TEST(DynamicHashTables, IndexSectionChoosers) {
  plan_fixture f(true);
  zob_section *data = f.out_section(".data", SEC_ALLOC | SEC_LOAD);
  zob_section *text = f.out_section(".text", SEC_ALLOC | SEC_READONLY | SEC_CODE);
  for (zob_section *s : {data, text}) {
    // Type 1 is SHT_PROGBITS. The type is set by hand because no section headers have been built
    // for these sections.
    zob_elf_section_data(s)->this_hdr.sh_type = 1;
  }
  _zob_elf_pick_two_index_sections(f.output, &f.job);
  EXPECT_EQ(f.table->data_index_section, data);
  EXPECT_EQ(f.table->text_index_section, text);
  // Both are cleared so that the next result cannot be left over from the first chooser.
  f.table->text_index_section = nullptr;
  f.table->data_index_section = nullptr;
  _zob_elf_pick_one_index_section(f.output, &f.job);
  // The single chooser stores its pick in text_index_section whatever the section holds; here it
  // is .data, the first one made.
  EXPECT_EQ(f.table->text_index_section, data);
}

}  // namespace
