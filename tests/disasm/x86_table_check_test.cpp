// The opcode tables link only to rows that exist, with kinds the decoder
// knows, so no input can reach the impossible-table-state exit; entries that
// read a ModRM byte are reached only where one is read.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "disasm/x86_internal.h"

namespace {

// Walks the opcode tables depth first and gathers faults as text, so that one run can report many
// of them. An entry with a name is a leaf, and its operands are matched against the list here of
// routines that need a ModRM byte; a routine left out of the list escapes that check. An entry
// without a name is a link, whose first two operand modes hold a table kind and a row. A flag for
// whether ModRM has been read travels down with the walk. The x87 tables have another layout and
// are indexed directly.
bool uses_modrm(x86_operand_fn fn) {
  const x86_operand_fn modrm_routines[] = {
      x86_operand_rm,          x86_operand_rm_lock,  x86_operand_rm_xchg,     x86_operand_rm_store,
      x86_operand_rm_indirect, x86_operand_rm_word_mem, x86_operand_mem_only, x86_operand_reg_only,
      x86_operand_reg,         x86_operand_seg,      x86_operand_control,     x86_operand_debug,
      x86_operand_test,        x86_operand_mmx_reg,  x86_operand_mmx_rm,      x86_operand_vreg,
      x86_operand_vrm,         x86_operand_skip_modrm, x86_operand_monitor,   x86_operand_cmpxchg8b,
      x86_operand_mask_reg,    x86_operand_mask_rm,  x86_operand_reg_or_imm_reg, x86_operand_reg_or_imm_reg_imm,
      x86_operand_imm_register, x86_operand_rounding, x86_operand_bnd_reg, x86_operand_bnd_rm,
  };
  for (x86_operand_fn f : modrm_routines)
    if (f == fn) return true;
  return false;
}

// A template the expander accepts: braces close, '|' only inside them, at
// most one '%' run, which needs as many letters after it.
bool template_well_formed(const char *t) {
  // Depth is only ever 0 or 1 between characters, since nesting is refused: "a{b|c}" passes,
  // "a{b{c}}" fails at the second '{'.
  int depth = 0;
  for (const char *p = t; *p; p++) {
    if (*p == '{') {
      if (depth++ != 0) return false;
    } else if (*p == '}') {
      if (depth-- != 1) return false;
    } else if (*p == '|' && depth != 1) {
      return false;
    }
  }
  if (depth != 0) return false;
  const char *percent = strchr(t, '%');
  if (percent != nullptr) {
    // Starting at 1 makes this one more than the number of '%' signs, so a single '%' asks for two
    // letters: "%LQ" gives len 2 and letters 2.
    int len = 1;
    const char *p = percent;
    while (*p == '%') len++, p++;
    int letters = 0;
    // strchr also finds the terminating null, so *p is tested first to stop at the end of the
    // string.
    for (; *p && strchr("BLQSVWXY", *p); p++) letters++;
    if (letters != len) return false;
  }
  return true;
}

struct walker {
  std::string failures;
  // Counts visits, not distinct entries: a leaf reached through two links counts twice.
  int named = 0;
  // EVEX lengths include 512, which the VEX-length table has no column for.
  bool forbid_vex_len = false;

  void fail(const std::string &where, const std::string &what) { failures += where + ": " + what + "\n"; }

  void visit(const x86_opcode_entry &e, bool modrm, const std::string &where, int depth) {
    // Bounds the recursion, so that a cycle of links is reported as a failure instead of
    // exhausting the stack.
    if (depth > 8) {
      fail(where, "link chain too long");
      return;
    }
    if (e.name != nullptr) {
      named++;
      if (!template_well_formed(e.name)) fail(where, std::string("template ") + e.name);
      for (const x86_operand &op : e.op)
        if (op.fn != nullptr && uses_modrm(op.fn) && !modrm) fail(where, std::string(e.name) + " without ModRM");
      return;
    }
    int kind = e.op[0].mode;
    int row = e.op[1].mode;
    if (kind < 0 || kind >= X86_SUBTABLE_KIND_COUNT) {
      fail(where, "link kind " + std::to_string(kind));
      return;
    }
    if (kind == X86_SUBTABLE_BAD) {
      // The first mode holds the kind itself, so it is the one field left out of the emptiness
      // check.
      for (const x86_operand &op : e.op)
        if (op.fn != nullptr || (&op != &e.op[0] && op.mode != 0)) fail(where, "bad link with contents");
      return;
    }
    if (kind == X86_SUBTABLE_FLOAT) {
      fail(where, "x87 link inside a sub-table");
      return;
    }
    const x86_table_view *t = x86_table_for_kind(kind);
    // The row must be proved in range before the loop below uses it to index the entries.
    if (t == nullptr || row < 0 || row >= t->rows) {
      fail(where, "row " + std::to_string(row) + " of kind " + std::to_string(kind));
      return;
    }
    if (kind == X86_SUBTABLE_VEX_LEN && forbid_vex_len) fail(where, "VEX-length link under EVEX");
    if ((kind == X86_SUBTABLE_REG || kind == X86_SUBTABLE_MOD || kind == X86_SUBTABLE_RM) && !modrm)
      fail(where, "ModRM selector without ModRM");
    // Depends on the order of the kind constants: those from X86_SUBTABLE_THREEBYTE up count as
    // having read ModRM for everything below them.
    bool next_modrm = modrm || kind >= X86_SUBTABLE_THREEBYTE;
    // Entries are stored row by row: with 8 columns, row 3 covers entries 24 to 31.
    for (int c = 0; c < t->columns; c++)
      visit(t->entries[row * t->columns + c], next_modrm,
            where + " > " + t->name + " " + std::to_string(row) + "/" + std::to_string(c), depth + 1);
  }
};

TEST(X86Tables, EveryLinkReachesAnEntry) {
  walker w;
  for (int op = 0; op < 256; op++) {
    const x86_opcode_entry &e = x86_onebyte_table[op];
    if (op >= 0xd8 && op <= 0xdf) {
      EXPECT_EQ(e.name, nullptr);
      EXPECT_EQ(e.op[0].mode, X86_SUBTABLE_FLOAT);
      EXPECT_TRUE(x86_onebyte_has_modrm[op]);
      continue;
    }
    w.visit(e, x86_onebyte_has_modrm[op] != 0, "one-byte " + std::to_string(op), 0);
    w.visit(x86_twobyte_table[op], x86_twobyte_has_modrm[op] != 0, "two-byte " + std::to_string(op), 0);
  }
  // Every row of every sub-table is sound in itself, reached or not.
  for (int i = 2; i < x86_all_table_count; i++) {
    const x86_table_view &t = x86_all_tables[i];
    // No path leads to these entries, so whether ModRM was read is unknown; passing true keeps
    // that check quiet while the others still apply.
    for (int r = 0; r < t.rows * t.columns; r++)
      w.visit(t.entries[r], true, std::string(t.name) + " entry " + std::to_string(r), 0);
  }
  EXPECT_EQ(w.failures, "");
  // A walk that met no leaves would also report no failures, so a minimum count guards against an
  // empty pass.
  EXPECT_GT(w.named, 500);
}

TEST(X86Tables, NoVexLengthUnderEvex) {
  walker w;
  w.forbid_vex_len = true;
  for (int map = 0; map < 3; map++)
    for (int op = 0; op < 256; op++)
      w.visit(x86_evex_table[map][op], true, "evex " + std::to_string(map) + " " + std::to_string(op), 0);
  EXPECT_EQ(w.failures, "");
  EXPECT_GT(w.named, 300);
}

TEST(X86Tables, FloatTables) {
  for (int esc = 0; esc < 8; esc++) {
    for (int reg = 0; reg < 8; reg++) {
      // Fatal on null, because the next line reads through the pointer.
      ASSERT_NE(x86_float_mem_names[esc][reg], nullptr);
      EXPECT_TRUE(template_well_formed(x86_float_mem_names[esc][reg]));
      const x86_opcode_entry &e = x86_float_reg_table[esc][reg];
      // A nameless entry here keeps a group row in its first mode, with no kind beside it, unlike
      // the links the walker follows.
      if (e.name == nullptr) {
        EXPECT_GE(e.op[0].mode, 0);
        EXPECT_LT(e.op[0].mode, X86_FLOAT_GROUP_ROWS) << esc << " " << reg;
      } else {
        EXPECT_TRUE(template_well_formed(e.name));
      }
    }
  }
  for (int g = 0; g < X86_FLOAT_GROUP_ROWS; g++)
    for (int rm = 0; rm < 8; rm++) ASSERT_NE(x86_float_groups[g][rm], nullptr);
}

TEST(X86Tables, TheBadEntry) {
  EXPECT_STREQ(x86_bad_entry.name, "(bad)");
  for (const x86_operand &op : x86_bad_entry.op) EXPECT_EQ(op.fn, nullptr);
}

}  // namespace
