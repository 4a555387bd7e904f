// Literal interpretation through the test client: --as-text --tokens --literals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "probe_cases.h"

namespace {

// Each row holds a name, options, the source text, the expected output and the expected reports. A
// line starting with = gives the value of the literal before it: for a string its bytes in hex,
// ending with a terminator one unit wide; for a character constant the number, its signedness and
// how many characters it kept. "\1234" takes three octal digits at most, so it gives 53 for \123,
// then 34 for the digit 4, then 00. 'ab' is 97 * 256 + 98 = 24930, and 'abcde' keeps its last four
// characters, 0x62636465 = 1650680933.
const probetest::text_case cases[] = {
    {"hex out of range", {}, "\"\\x100\"\n", "1:1 STRING \"\\x100\"\n  = 00 00\n",
     "pedantic t.c:1: hex escape sequence out of range\n"},
    {"octal out of range", {}, "\"\\400\"\n", "1:1 STRING \"\\400\"\n  = 00 00\n",
     "pedantic t.c:1: octal escape sequence out of range\n"},
    {"three octal digits at most", {}, "\"\\1234\"\n", "1:1 STRING \"\\1234\"\n  = 53 34 00\n", ""},
    {"hex without digits", {}, "\"\\x\"\n", "1:1 STRING \"\\x\"\n  = 00\n",
     "error t.c:1: \\x used with no following hex digits\n"},
    {"unknown escape", {}, "\"\\q\"\n", "1:1 STRING \"\\q\"\n  = 71 00\n",
     "pedantic t.c:1: unknown escape sequence: '\\q'\n"},
    {"parenthesis escape", {}, "\"\\(\"\n", "1:1 STRING \"\\(\"\n  = 28 00\n", ""},
    {"parenthesis escape, pedantic", {"--set", "pedantic=1"}, "\"\\(\"\n", "1:1 STRING \"\\(\"\n  = 28 00\n",
     "pedantic t.c:1: unknown escape sequence: '\\('\n"},
    {"escape e, pedantic", {"--set", "pedantic=1"}, "\"\\e\"\n", "1:1 STRING \"\\e\"\n  = 1b 00\n",
     "pedantic t.c:1: non-ISO-standard escape sequence, '\\e'\n"},
    {"control character escape", {}, "\"\\\x01\"\n", "1:1 STRING \"\\\x01\"\n  = 01 00\n",
     "pedantic t.c:1: unknown escape sequence: '\\001'\n"},
    {"wide hex", {}, "L\"\\x41\"\n", "1:1 WSTRING L\"\\x41\"\n  = 00 00 00 41 00 00 00 00\n", ""},
    {"wide hex, little-endian units", {"--set", "big_endian_units=0"}, "L\"\\x41\"\n",
     "1:1 WSTRING L\"\\x41\"\n  = 41 00 00 00 00 00 00 00\n", ""},
    {"16-bit wide characters", {"--set", "wchar_precision=16"}, "L\"\\x41\"\n",
     "1:1 WSTRING L\"\\x41\"\n  = 00 41 00 00\n", ""},
    {"8-bit wide characters", {"--set", "wchar_precision=8"}, "L\"\\x41\"\n", "1:1 WSTRING L\"\\x41\"\n  = 41 00\n", ""},
    {"unknown narrow charset", {"--set", "narrow_charset=NOPE"}, "\"\\u00e9\"\n",
     "1:1 STRING \"\\u00e9\"\n  = c3 a9 00\n", "error: conversion from UTF-8 to NOPE not supported by iconv\n"},
    {"surrogate pair", {}, "u\"\\U00010000\"\n", "1:1 STRING16 u\"\\U00010000\"\n  = d8 00 dc 00 00 00\n", ""},
    {"raw string keeps escapes", {}, "R\"(a\\n)\"\n", "1:1 STRING R\"(a\\n)\"\n  = 61 5c 6e 00\n", ""},
    {"UTF-8 string", {}, "u8\"\\u00e9\"\n", "1:1 UTF8STRING u8\"\\u00e9\"\n  = c3 a9 00\n", ""},
    {"multi-character constant", {}, "'ab'\n", "1:1 CHAR 'ab'\n  = 24930 signed 2\n",
     "warning/5 t.c:1: multi-character character constant\n"},
    {"too long", {}, "'abcde'\n", "1:1 CHAR 'abcde'\n  = 1650680933 signed 4\n",
     "warning t.c:1: character constant too long for its type\n"},
    {"signed char", {}, "'\\377'\n", "1:1 CHAR '\\377'\n  = -1 signed 1\n", ""},
    {"unsigned char", {"--set", "unsigned_char=1"}, "'\\377'\n", "1:1 CHAR '\\377'\n  = 255 unsigned 1\n", ""},
    {"empty constant", {}, "''\n", "1:1 CHAR ''\n  = failed\n", "error t.c:1: empty character constant\n"},
    {"wide too long", {}, "L'ab'\n", "1:1 WCHAR L'ab'\n  = 98 unsigned 1\n",
     "warning t.c:1: character constant too long for its type\n"},
    {"signed wide", {"--set", "unsigned_wchar=0"}, "L'\\xffffffff'\n", "1:1 WCHAR L'\\xffffffff'\n  = -1 signed 1\n",
     ""},
    {"char16 is unsigned", {"--set", "unsigned_wchar=0"}, "u'x'\n", "1:1 CHAR16 u'x'\n  = 120 unsigned 1\n", ""},
    {"UCN below 0xA0 in C", {"--lang=1"}, "\"\\u0041\"\n", "1:1 STRING \"\\u0041\"\n  = 01 00\n",
     "error t.c:1: \\u0041 is not a valid universal character\n"},
    {"UCN in C89", {"--lang=3"}, "\"\\u00e9\"\n", "1:1 STRING \"\\u00e9\"\n  = c3 a9 00\n",
     "warning t.c:1: universal character names are only valid in C++ and C99\n"},
    {"incomplete UCN", {}, "\"\\u12\"\n", "1:1 STRING \"\\u12\"\n  = 01 00\n",
     "error t.c:1: incomplete universal character name \\u12\n"},
    {"surrogate UCN", {}, "\"\\uD800\"\n", "1:1 STRING \"\\uD800\"\n  = 01 00\n",
     "error t.c:1: \\uD800 is not a valid universal character\n"},
    {"UCN identifier", {"--set", "extended_identifiers=1"}, "a\\u00e9\n", "1:1 NAME a\\U000000e9\n", ""},
    {"UCN dollar", {"--set", "extended_identifiers=1"}, "\\u0024x\n", "1:1 NAME $x\n",
     "pedantic t.c:1: '$' in identifier or number\n"},
    {"UCN digit first", {"--set", "extended_identifiers=1"}, "\\u0660x\n", "1:1 NAME \\U00000660x\n",
     "error t.c:1: universal character \\u0660 is not valid at the start of an identifier\n"},
    {"UCN not allowed", {"--set", "extended_identifiers=1"}, "a\\u00d7\n", "1:1 NAME a\\U000000d7\n",
     "error t.c:1: universal character \\u00d7 is not valid in an identifier\n"},
    {"UCN off", {}, "a\\u00e9\n", "1:1 NAME a\n1:2 OTHER \\\n1:3 NAME u00e9\n", ""},
    {"not in NFC", {"--set", "extended_identifiers=1"}, "x\\u212b\n", "1:1 NAME x\\U0000212b\n",
     "warning/16 t.c:1: `x\\U0000212b' is not in NFC\n"},
    {"NFKC only when asked", {"--set", "extended_identifiers=1"}, "x\\u00aa\n", "1:1 NAME x\\U000000aa\n", ""},
    {"not in NFKC", {"--set", "extended_identifiers=1", "--set", "warn_normalize=0"}, "x\\u00aa\n",
     "1:1 NAME x\\U000000aa\n", "warning/16 t.c:1: `x\\U000000aa' is not in NFKC\n"},
    {"combining marks out of order", {"--set", "extended_identifiers=1"}, "a\\u094d\\u093c\n",
     "1:1 NAME a\\U0000094d\\U0000093c\n", "warning/16 t.c:1: `a\\U0000094d\\U0000093c' is not in NFC\n"},
    {"context: vowel sign after its pair", {"--set", "extended_identifiers=1"}, "a\\u09c7\\u09be\n",
     "1:1 NAME a\\U000009c7\\U000009be\n", "warning/16 t.c:1: `a\\U000009c7\\U000009be' is not in NFC\n"},
    {"context: vowel sign alone", {"--set", "extended_identifiers=1"}, "a\\u09be\n", "1:1 NAME a\\U000009be\n", ""},
};

// Units wider than a byte come high byte first unless big_endian_units is 0, so \x41 in a wide
// string is 00 00 00 41 by default and 41 00 00 00 otherwise. U+10000 does not fit one 16-bit unit
// and becomes the pair d800 dc00. A bad escape is reported but still yields a value: \x100 keeps
// its low eight bits, 00, and a rejected universal character name in a string leaves the byte 01.
TEST(LiteralProbe, Cases) {
  for (const probetest::text_case &c : cases) {
    // The row's own options change settings, while the last argument asks for the token lines and
    // the value lines under them.
    auto result = probetest::run_on_text(c.options, c.text, {"--tokens", "--literals"});
    // Rows with an error, even the empty constant whose value is "failed", still expect exit
    // status 0.
    EXPECT_EQ(result.status, 0) << c.name;
    EXPECT_EQ(result.out, c.out) << c.name;
    // Reports are compared in full, so a row with an empty last field also proves that nothing was
    // reported.
    EXPECT_EQ(result.err, c.err) << c.name;
  }
}

}  // namespace
