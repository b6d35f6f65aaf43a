#pragma once

// Go's fmt printer (its pp and fmt types) over engine Values, shared by
// fmt_print.cpp (print.go: arguments, verbs, printf's format and how each
// kind of value prints) and fmt_format.cpp (format.go: padding and the
// formatting of numbers, texts and runes under the flags, width and
// precision of a verb). Steps that one file calls alone are defined `inline`
// in that file, so that the compiler inlines them as in a class body.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/template/value.h"

namespace platform::text_template::internal {

// Digits of %x and %X, with the x of a 0x prefix.
constexpr std::string_view kLowerDigits = "0123456789abcdefx";
constexpr std::string_view kUpperDigits = "0123456789ABCDEFX";

class Printer {
 public:
  explicit Printer(std::string& buf) : buf_(buf) {}
  void DoPrint(std::span<const Value> args);
  void DoPrintln(std::span<const Value> args);
  void DoPrintf(std::string_view format, std::span<const Value> a);
  void PrintArg(const Value& arg_in, char32_t verb);
  // %v or %s of a reflect.Value at depth 0.
  void PrintReflectValue(const Value& v, char32_t verb);

 private:
  // ---------------------------------------------------------- print.go (fmt_print.cpp)
  void ClearFlags();
  // Go's argNumber: an explicit [n] argument index at format[i].
  void ArgNumber(size_t& arg_num, std::string_view format, size_t& i, size_t num_args, bool& found);
  bool IntFromArg(std::span<const Value> a, size_t& arg_num, int& num);
  void BadArgNum(char32_t verb);
  void MissingArg(char32_t verb);
  void BadVerb(char32_t verb);
  bool HandleMethods(const Value& v, char32_t verb);

  // ---------------------------------------------------------- format.go (fmt_format.cpp)
  void WritePadding(int n);
  void Pad(std::string_view s);
  void PadString(std::string_view s) { Pad(s); }

  void FmtBoolean(bool v) { PadString(v ? "true" : "false"); }
  void FmtUnicode(uint64_t u);
  void FmtInteger(uint64_t u, int base, bool is_signed, char32_t verb, std::string_view digits);
  std::string_view TruncateString(std::string_view s) const;

  void FmtS(std::string_view s) { PadString(TruncateString(s)); }
  void FmtSbx(std::string_view s, std::string_view digits);
  void FmtQ(std::string_view s);
  void FmtC(uint64_t c);
  void FmtQc(uint64_t c);
  void FmtFloatF(double v, int size, char verb, int prec);

  // ---------------------------------------------------------- print.go, by kind (fmt_print.cpp)
  void Fmt0x64(uint64_t v, bool leading0x);
  void FmtIntegerVerb(uint64_t v, bool is_signed, char32_t verb);
  void FmtFloat(double v, int size, char32_t verb);
  void FmtComplex(double re, double im, int size, char32_t verb);
  void FmtString(std::string_view v, char32_t verb);
  void FmtBytes(std::string_view v, char32_t verb);
  void FmtPointer(const Value& v, char32_t verb);
  void PrintBasic(const Value& v, char32_t verb);
  void PrintValue(const Value& value, char32_t verb, int depth, bool can_iface);
  void PrintNil(const Value& value, char32_t verb);
  void PrintStruct(const Value& value, char32_t verb, int depth);
  void PrintList(const Value& value, char32_t verb, int depth, bool can_iface);
  void PrintMap(const Value& value, char32_t verb, int depth, bool can_iface);

  std::string& buf_;
  bool wid_present_ = false, prec_present_ = false, minus_ = false, plus_ = false, sharp_ = false,
       space_ = false, zero_ = false, plus_v_ = false, sharp_v_ = false;
  int wid_ = 0, prec_ = 0;
  bool erroring_ = false;
  bool reordered_ = false;
  bool good_arg_num_ = true;
  Value cur_;
  bool cur_is_arg_ = true;
};

}  // namespace platform::text_template::internal
