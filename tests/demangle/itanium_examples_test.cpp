// Mangled names and the exact texts they print as, under the option sets
// that change the output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "utility/demangle/demangle.h"

namespace {

// Runs mangled names through the demangler's public entry points and compares the complete
// outcome, a text or null, with a stored expectation. Most cases are rows of one table that a
// single loop passes through a helper, which copies the returned C string, frees it and reports
// null separately. The remaining tests call the Java, buffer, callback and constructor/destructor
// entry points directly, because their results have another form: an allocated size, pieces of
// text handed to a function, or a kind number. Where an entry point returns a text, the caller
// owns it and must free it.
constexpr demangle_options PA = DEMANGLE_PARAMS | DEMANGLE_ANSI;

struct example {
  const char *mangled;
  // Kept per row because one name has several correct texts: "_Z1fi" prints as "f(int)" under PA
  // but as "f" under 0.
  demangle_options options;
  const char *expected;  // null: not demangled
};

// Takes over the malloc'ed text, copies it into a std::string and frees it, so callers have
// nothing to release. Null is reported through null_result, since a std::string cannot tell null
// from an empty text. The flag is written on every call, whatever it held before.
std::string demangled(const char *mangled, demangle_options options, bool *null_result) {
  char *text = demangle_itanium(mangled, options);
  *null_result = text == nullptr;
  // Building a std::string from a null pointer is undefined behaviour, so null becomes an empty
  // string here.
  std::string result = text != nullptr ? text : "";
  // Must come after the copy above. free accepts null, so a refused name needs no branch.
  free(text);
  return result;
}

const example examples[] = {
    {"_Z1fv", PA, "f()"},
    {"_Z1fi", PA, "f(int)"},
    {"_Z1fi", 0, "f"},
    {"_ZNK1A1fEv", PA, "A::f() const"},
    {"_ZN1AC1Ev", PA, "A::A()"},
    {"_ZN1AD0Ev", PA, "A::~A()"},
    {"_Z1fIiEvT_", PA, "void f<int>(int)"},
    {"_Z1fIiEvT_", PA | DEMANGLE_RETURN_DROP, "f<int>(int)"},
    {"_Z1fIiEvT_", PA | DEMANGLE_RETURN_LAST, "f<int>(int)void"},
    {"_Z1fPFviE", PA, "f(void (*)(int))"},
    {"_Z1fRA10_i", PA, "f(int (&) [10])"},
    {"_Z1fM1AFivE", PA, "f(int (A::*)())"},
    {"_Z1fIJEEvv", PA, "void f<>()"},
    {"_Z1fIiJEEvv", PA, "void f<int>()"},
    {"_ZTV1A", PA, "vtable for A"},
    {"_ZTCN1A1BE0_1C", PA, "construction vtable for C-in-A::B"},
    {"_ZGVZ1fvE1x", PA, "guard variable for f()::x"},
    {"_Z1fILb1EEvv", PA, "void f<true>()"},
    {"_Z1fILb0EEvv", PA, "void f<false>()"},
    {"_Z1fILi5EEvv", PA, "void f<5>()"},
    {"_Z1fILj5EEvv", PA, "void f<5u>()"},
    {"_Z1fILin5EEvv", PA, "void f<-5>()"},
    {"_Z1fILl5EEvv", PA, "void f<5l>()"},
    {"_Z1fILm5EEvv", PA, "void f<5ul>()"},
    {"_Z1fILx5EEvv", PA, "void f<5ll>()"},
    {"_Z1fILy5EEvv", PA, "void f<5ull>()"},
    {"_Z1fILc65EEvv", PA, "void f<(char)65>()"},
    {"_Z1fILd3EEvv", PA, "void f<(double)[3]>()"},
    {"_Z1fCd", PA, "f(doublecomplex )"},
    {"_Z1fGd", PA, "f(doubleimaginary )"},
    {"_ZN12_GLOBAL__N_11fEv", PA, "(anonymous namespace)::f()"},
    {"_ZN10_GLOBAL__N1fEv", PA, "(anonymous namespace)::f()"},
    {"_ZN12_GLOBAL__X_11fEv", PA, "_GLOBAL__X_1::f()"},
    {"_Z1fv.constprop.0", PA, "f() [clone .constprop.0]"},
    {"_Z1fv.isra.0.1", PA, "f() [clone .isra.0.1]"},
    {"_Z1fv.1x", PA, nullptr},
    {"_ZZ1fvEN1A1gEv", PA, "f()::A::g()"},
    {"_ZN4java4lang6Object4hashEv", DEMANGLE_PARAMS | DEMANGLE_JAVA, "java.lang.Object.hash()"},
    {"_ZN4java4lang6Object4hashEv", DEMANGLE_PARAMS | DEMANGLE_JAVA | DEMANGLE_RETURN_LAST,
     "java.lang.Object.hash()"},
    // Substitutions: S_ is slot 0, S0_ slot 1.
    {"_Z1fP1AS_", PA, "f(A*, A)"},
    {"_Z1fP1AS0_", PA, "f(A*, A*)"},
    {"_Z1fP1AS1_", PA, nullptr},
    {"_ZNSs4sizeEv", PA, "std::string::size()"},
    {"_ZNSsC1Ev", PA, "std::basic_string<char, std::char_traits<char>, std::allocator<char> >::basic_string()"},
    {"_ZNSs4sizeEv", PA | DEMANGLE_VERBOSE,
     "std::basic_string<char, std::char_traits<char>, std::allocator<char> >::size()"},
    {"_GLOBAL__I_main", PA, "global constructors keyed to main"},
    {"_GLOBAL__D__Z1fv", PA, "global destructors keyed to f()"},
    {"_GLOBAL__I_", PA, nullptr},
    {"_Z1fILi1EEvv", PA, "void f<1>()"},
    {"_Z1fILiEEvv", PA, nullptr},
    {"_Z5ab", PA, nullptr},
    {"_Z1fvX", PA, nullptr},
    {"_Z1fvX", 0, "f"},
    {"f", PA, nullptr},
    {"i", PA | DEMANGLE_TYPES, "int"},
    {"PKc", PA | DEMANGLE_TYPES, "char const*"},
    {"", PA | DEMANGLE_TYPES, nullptr},
    // Everyday names.
    {"_ZNSt6vectorIiSaIiEE9push_backERKi", PA, "std::vector<int, std::allocator<int> >::push_back(int const&)"},
    {"_ZSt4cout", PA, "std::cout"},
    {"_ZN1AplERKS_", PA, "A::operator+(A const&)"},
    {"_ZN1AcviEv", PA, "A::operator int()"},
    {"_ZZ4mainENKUlvE_clEv", PA, "main::{lambda()#1}::operator()() const"},
    {"_ZZ4mainENKUliE0_clEi", PA, "main::{lambda(int)#2}::operator()(int) const"},
    {"_ZN1AUt_E", PA, "A::{unnamed type#1}"},
    {"_Z1fIJidEEvDpT_", PA, "void f<int, double>(int, double)"},
    {"_Z1fIiEDTplfp_fp_ET_", PA, "decltype ({parm#1}+{parm#1}) f<int>(int)"},
    {"_ZTI1A", PA, "typeinfo for A"},
    {"_ZTS1A", PA, "typeinfo name for A"},
    {"_ZTT1A", PA, "VTT for A"},
    {"_ZThn8_N1B1fEv", PA, "non-virtual thunk to B::f()"},
    {"_ZTv0_n12_N1B1fEv", PA, "virtual thunk to B::f()"},
    {"_ZTch0_h4_N1B1fEv", PA, "covariant return thunk to B::f()"},
    {"_ZTH1x", PA, "TLS init function for x"},
    {"_ZTW1x", PA, "TLS wrapper function for x"},
    {"_ZGR1x0", PA, "reference temporary #0 for x"},
    {"_ZGA1fv", PA, "hidden alias for f()"},
    {"_ZGTt1fv", PA, "transaction clone for f()"},
    {"_ZGTn1fv", PA, "non-transaction clone for f()"},
    {"_ZGr5_a$Sb", PA, "java resource a/b"},
    {"_ZTJ1A", PA, "java Class for A"},
    {"_Z1fPKc", PA, "f(char const*)"},
    {"_ZN1AB5cxx111fEv", PA, "A[abi:cxx11]::f()"},
    {"_Z1fPA3_i", PA, "f(int (*) [3])"},
    {"_Z1fA2_A3_i", PA, "f(int [2][3])"},
    {"_Z1fRKA3_i", PA, "f(int const (&) [3])"},
    {"_Z1fPKFvvE", PA, "f(void (*)() const)"},
    {"_Z1fIRiEvOT_", PA, "void f<int&>(int&)"},
    {"_Z1fIOiEvRT_", PA, "void f<int&&>(int&)"},
    {"_Z1fIOiEvOT_", PA, "void f<int&&>(int&&)"},
    {"_ZN1A1fEOS_", PA, "A::f(A&&)"},
    {"_Z1fDv4_f", PA, "f(float __vector(4))"},
    {"_ZN1AixEi", PA, "A::operator[](int)"},
    {"_Z1fIiEvPFT_vE", PA, "void f<int>(int (*)())"},
    {"_Z3maxIiET_S0_S0_", PA, "int max<int>(int, int)"},
    {"_ZdlPv", PA, "operator delete(void*)"},
    {"_Znwm", PA, "operator new(unsigned long)"},
    {"_ZN1AaSERKS_", PA, "A::operator=(A const&)"},
    {"_ZZN1A1fEvE1x_0", PA, "A::f()::x"},
    {"_ZZ1fvEs", PA, "f()::string literal"},
    {"_ZZ1fiEd_1x", PA, "f(int)::{default arg#1}::x"},
    {"_ZNVK1A1fEv", PA, "A::f() const volatile"},
    {"_ZNKR1A1fEv", PA, "A::f() const &"},
    {"_ZNO1A1fEv", PA, "A::f() &&"},
    {"_Z1fU8__vectori", PA, "f(int __vector)"},
    {"_Z1fMN1A1BEKFivE", PA, "f(int (A::B::*)() const)"},
    {"_Z1fPVKi", PA, "f(int const volatile*)"},
    {"_Z1fPri", PA, "f(int restrict*)"},
    {"_Z1fDn", PA, "f(decltype(nullptr))"},
    {"_Z1fDs", PA, "f(char16_t)"},
    {"_Z1fu3foo", PA, "f(foo)"},
    {"_Z1fz", PA, "f(...)"},
    {"_Z1fDFi3_", PA, "f(_Fract)"},
    {"_Z1fDF1s1s", PA, "f(_Sat short _Accum)"},
    {"_Z1fDF1s1_s", PA, "f(short _Accum, short)"},
    {"_Z1fIiEvPDtfp_E", PA, "void f<int>(decltype ({parm#1})*)"},
    {"_Z1fILi1ELi2EEvv", PA, "void f<1, 2>()"},
    // Only a qualified function drops its parameter list.
    {"_Z1fIXadL_Z1gvEEEvv", PA, "void f<&(g())>()"},
    {"_Z1fIXadL_ZN1A1gEvEEEvv", PA, "void f<&A::g>()"},
    {"_Z1fIXgtLi1ELi2EEEvv", PA, "void f<((1)>(2))>()"},
    {"_Z1fIiEvRAstT__c", PA, "void f<int>(char (&) [sizeof (int)])"},
    {"_Z1fIiEvRAszfp__c", PA, "void f<int>(char (&) [sizeof {parm#1}])"},
    {"_Z1fIiEDTcl1gfp_EET_", PA, "decltype (g({parm#1})) f<int>(int)"},
    {"_Z1fIiEDTcvT__EET_", PA, "decltype ((int)()) f<int>(int)"},
    {"_Z1fIiEDTppfp_ET_", PA, "decltype ({parm#1}++) f<int>(int)"},
    {"_Z1fIiEDTpp_fp_ET_", PA, "decltype (++{parm#1}) f<int>(int)"},
    {"_Z1fIiEDTqufp_fp_fp_ET_", PA, "decltype ({parm#1}?{parm#1} : {parm#1}) f<int>(int)"},
    {"_Z1fIiEDTnw_T_EET_", PA, "decltype (new int) f<int>(int)"},
    {"_Z1fIiEDTscT_fp_ET_", PA, "decltype (static_cast<int>({parm#1})) f<int>(int)"},
    {"_Z1fIiEDTdtfp_1xET_", PA, "decltype ({parm#1}.x) f<int>(int)"},
    {"_Z1fIiEDTixfp_Li0EET_", PA, "decltype ({parm#1}[0]) f<int>(int)"},
    {"_Z1fIiEDTtlT_EET_", PA, "decltype (int{}) f<int>(int)"},
    {"_Z1fIiEDTilfp_EET_", PA, "decltype ({{parm#1}}) f<int>(int)"},
    {"_Z1fIiEDTsrT_1xET_", PA, "decltype (int::x) f<int>(int)"},
    {"_Z1fIiEvDv4_T_", PA, "void f<int>(int __vector(4))"},
    {"_ZN1AcvT_IiEEv", PA, "A::operator int<int>()"},
    {"_ZN1AliEPKc", PA, nullptr},
    {"_Zli2_xPKc", PA, "operator\"\" _x(char const*)"},
    {"_ZN1Av13fooEv", PA, "A::operator foo()"},
    {"_Z1fIiEvPT_", DEMANGLE_PARAMS | DEMANGLE_JAVA, "void f<int>(int)"},
    {"_ZN4java4lang6StringC1EP6JArrayIwE", DEMANGLE_PARAMS | DEMANGLE_JAVA, "java.lang.String.String(char[])"},
    {"_ZN3Foo8__U0041_Ev", DEMANGLE_PARAMS | DEMANGLE_JAVA, "Foo.A()"},
    {"_ZN3Foo9__U10000_Ev", DEMANGLE_PARAMS | DEMANGLE_JAVA, "Foo.__U10000_()"},
    {"_ZN4java4lang6Object4hashEv", DEMANGLE_PARAMS, "java::lang::Object::hash()"},
    // Function templates declared inside functions carry a return type, and
    // their parameters name the local template's arguments.
    {"_ZZ1fvEN1A1gIiEEvv", PA, "void f()::A::g<int>()"},
    {"_ZZ7run_allvENK3$_9clIiEEDaRKT_", PA, "auto run_all()::$_9::operator()<int>(int const&) const"},
    {"_ZZ1fvEd_NK1A1gIiEET_v", PA, "int f()::{default arg#1}::A::g<int>() const"},
    {"_ZZ1fIiEvvEN1A1gIcEEvT_", PA, "void void f<int>()::A::g<char>(char)"},
};

// Uses EXPECT throughout rather than ASSERT, so one failing row does not hide the rows after it.
TEST(ItaniumExamples, PrintExactly) {
  for (const example &e : examples) {
    bool null_result = false;
    std::string text = demangled(e.mangled, e.options, &null_result);
    // A null expectation has to be checked through the flag, because the returned text is "" for a
    // refused name.
    if (e.expected == nullptr) {
      EXPECT_TRUE(null_result) << e.mangled << " gave " << text;
    } else {
      // Reports a refusal as such. Without it, a null result would show up only as an empty text
      // that differs from the expected one.
      EXPECT_FALSE(null_result) << e.mangled;
      // The options go into the message because several rows share a mangled name, and the name
      // alone would not identify the row.
      EXPECT_EQ(text, e.expected) << e.mangled << " options " << e.options;
    }
  }
}

// This entry point takes no options argument, so its two texts pin down what it has built in: "."
// between scopes, a parameter list, and a return type placed last.
TEST(ItaniumExamples, JavaEntryPointUsesItsFixedOptions) {
  char *text = demangle_itanium_java("_ZN4java4lang6Object4hashEv");
  ASSERT_NE(text, nullptr);
  // No "void" or other type follows the list, because the name of a plain member function encodes
  // no return type that could be printed.
  EXPECT_STREQ(text, "java.lang.Object.hash()");
  // Has to happen before the pointer is reused for the second text, or the first one would leak.
  free(text);
  // The return type goes last in the Java form.
  text = demangle_itanium_java("_Z1fIiEvT_");
  ASSERT_NE(text, nullptr);
  // Read from "_Z1fIiEvT_": the v that would stand in front as "void f<int>(int)" is appended
  // directly after the closing parenthesis, without a space.
  EXPECT_STREQ(text, "f<int>(int)void");
  free(text);
}

TEST(ItaniumExamples, BufferEntryReportsTheAllocatedSize) {
  // Starts at a value that no correct outcome leaves behind. 99 is not a power of two (99 & 98 is
  // 98), so a call that forgot to store the size would fail the check below.
  size_t allocated = 99;
  char *text = demangle_itanium_to_buffer("_Z1fv", PA, &allocated);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "f()");
  // "f()" is three characters, and the terminating null makes four.
  EXPECT_GE(allocated, 4u);
  // A power of two has a single bit set, so clearing the lowest set bit leaves nothing: 4 & 3 is
  // 0, while 6 & 5 is 4. Zero would pass as well, but the check before this one rules it out.
  EXPECT_EQ(allocated & (allocated - 1), 0u);  // grown by doubling from 2
  free(text);
  // allocated still holds the size from the first call, so the zero expected below must have been
  // written by the failing call.
  text = demangle_itanium_to_buffer("_Z5ab", PA, &allocated);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(allocated, 0u);
}

// Callback that gathers the text. It appends rather than assigns because a long text arrives in
// several pieces.
void collect(const char *text, size_t length, void *opaque) {
  // The cast is unchecked: whoever passes this function must pass a std::string pointer as the
  // opaque argument. The length is given explicitly, so the copy does not depend on a terminator.
  static_cast<std::string *>(opaque)->append(text, length);
}

// The callback forms return 1 for success and 0 for failure and deliver the text only through the
// function, so there is nothing to free here.
TEST(ItaniumExamples, CallbackEntryPoints) {
  std::string out;
  EXPECT_EQ(demangle_itanium_to_callback("_ZNK1A1fEv", PA, collect, &out), 1);
  EXPECT_EQ(out, "A::f() const");
  // collect appends, so without this the next comparison would see both texts joined.
  out.clear();
  EXPECT_EQ(demangle_itanium_java_to_callback("_ZN4java4lang6Object4hashEv", collect, &out), 1);
  EXPECT_EQ(out, "java.lang.Object.hash()");
  // Needed for the final check: only an output that starts out empty can show that the failing
  // call delivered no characters.
  out.clear();
  // A name that does not parse never reaches the callback.
  EXPECT_EQ(demangle_itanium_to_callback("_Z5ab", PA, collect, &out), 0);
  EXPECT_EQ(out, "");
}

// The queries return a kind number, not a yes or no, and the number is not always the digit in the
// name. C1, C2, C3 and C5 give 1, 2, 3 and 4, whereas D0, D1, D2 and D5 give 1, 2, 3 and 4. Zero
// means that the name is not of that sort, which also covers C4 and text that is no mangled name,
// such as "A".
TEST(ItaniumExamples, StructorQueries) {
  struct row {
    const char *mangled;
    // At most one of the two numbers in a row is nonzero, since a name cannot be both a
    // constructor and a destructor.
    int ctor;
    int dtor;
  } rows[] = {
      {"_ZN1AC1Ev", 1, 0}, {"_ZN1AC2Ev", 2, 0}, {"_ZN1AC3Ev", 3, 0}, {"_ZN1AC5Ev", 4, 0},
      {"_ZN1AD0Ev", 0, 1}, {"_ZN1AD1Ev", 0, 2}, {"_ZN1AD2Ev", 0, 3}, {"_ZN1AD5Ev", 0, 4},
      {"_ZN1A1fEv", 0, 0}, {"_ZN1AC4Ev", 0, 0}, {"_ZN1AIiEC1Ev", 1, 0}, {"_ZZ1fvEN1AD1Ev", 0, 2},
      {"_ZN1AC1Ei", 1, 0}, {"A", 0, 0},
  };
  // Both queries are put to every row, so a constructor must also be denied by the destructor
  // query and the other way round. The rows include a constructor of a class template,
  // "_ZN1AIiEC1Ev", and a destructor of a class local to a function, "_ZZ1fvEN1AD1Ev"; both are
  // found behind the extra nesting.
  for (const row &r : rows) {
    EXPECT_EQ(itanium_is_ctor_name(r.mangled), r.ctor) << r.mangled;
    EXPECT_EQ(itanium_is_dtor_name(r.mangled), r.dtor) << r.mangled;
  }
}

}  // namespace
