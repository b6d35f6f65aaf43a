// Go's fmt print.go over engine Values: Sprint, Sprintln and Sprintf, the
// verbs and their error markers, and how each kind of value prints.

#include <cstdint>
#include <string>

#include "platform/base/quote.h"
#include "platform/base/utf8.h"
#include "platform/template/fmt.h"
#include "platform/template/fmt_printer.h"

namespace platform::text_template::internal {

// Prints engine Values by Go's fmt rules, appending to the caller's string. The entry points at
// the end each make a fresh Printer, so no flags carry over between calls. DoPrintf reads a
// directive into the flags and passes the argument to PrintArg, which deals with nil, %T, %p and
// types with their own text before PrintValue walks the data recursively. Leaves end in the Fmt
// functions, which read those same flags. PrintArg and PrintValue keep cur_ up to date, because
// BadVerb takes from it the value to show when a verb does not fit.
std::string_view DynamicTypeName(const Value& v) { return v.TypeName(); }

// The interface wins over the value inside it, and a nil with no type reports as the empty
// interface.
std::string_view StaticTypeName(const Value& v) {
  if (v.interface_type() != nullptr) return v.interface_type()->Name();
  if (v.kind() == Kind::kNil && v.type() == nullptr) return "interface {}";
  return v.TypeName();
}

// Only a nil without a type becomes invalid; a typed nil, such as a nil pointer or list, keeps its
// type and stays valid.
Value StripInterface(const Value& v) {
  if (v.kind() == Kind::kNil && v.type() == nullptr) return Value();
  if (v.interface_type() == nullptr) return v;
  return v.Through(nullptr);
}

namespace {

// Accepts both forms of Go's nil interface, since StripInterface turns the untyped nil into an
// invalid Value. Typed nils don't count.
bool IsNilArg(const Value& v) {
  return v.kind() == Kind::kInvalid || (v.kind() == Kind::kNil && v.type() == nullptr);
}

bool TooLarge(int x) { return x > 1000000 || x < -1000000; }

constexpr int kMaxPrintDepth = 200;

// Go's parsenum.
int ParseNum(std::string_view s, size_t start, size_t end, bool& isnum, size_t& newi) {
  // With no digits at start, isnum stays false and newi stays at start, so the caller can tell a
  // missing number from 0.
  isnum = false;
  int num = 0;
  if (start >= end) {
    newi = end;
    return 0;
  }
  for (newi = start; newi < end && s[newi] >= '0' && s[newi] <= '9'; ++newi) {
    // Tested before the next digit is added, so 10000009 is the largest result and int cannot
    // overflow. A longer number moves newi to the end, which makes DoPrintf report NOVERB.
    if (TooLarge(num)) {
      isnum = false;
      newi = end;
      return 0;
    }
    num = num * 10 + (s[newi] - '0');
    isnum = true;
  }
  return num;
}

}  // namespace

inline void Printer::DoPrint(std::span<const Value> args) {
  bool prev_string = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const Value& a = args[i];
    bool is_string = !IsNilArg(a) && a.kind() == Kind::kString;
    // A space goes only between two neighbours that are both non-strings: "a", 1, 2, "b" prints as
    // "a1 2b".
    if (i > 0 && !is_string && !prev_string) buf_.push_back(' ');
    PrintArg(a, 'v');
    prev_string = is_string;
  }
}

inline void Printer::DoPrintln(std::span<const Value> args) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) buf_.push_back(' ');
    PrintArg(args[i], 'v');
  }
  buf_.push_back('\n');
}

// arg_num is the next argument to use, and after_index tells whether a bracketed index was just
// read. Each directive is parsed in the order flags, index, width, precision, index, verb;
// problems are written into the output as markers, not returned.
inline void Printer::DoPrintf(std::string_view format, std::span<const Value> a) {
  const size_t end = format.size();
  size_t arg_num = 0;
  bool after_index = false;
  reordered_ = false;
  for (size_t i = 0; i < end;) {
    good_arg_num_ = true;
    size_t lasti = i;
    while (i < end && format[i] != '%') ++i;
    if (i > lasti) buf_.append(format.substr(lasti, i - lasti));
    if (i >= end) break;
    ++i;  // the %
    ClearFlags();
    bool simple_done = false;
    for (; i < end; ++i) {
      char c = format[i];
      if (c == '#') {
        sharp_ = true;
      } else if (c == '0') {
        // Zeros only fill on the left, so minus cancels the zero flag whichever of the two comes
        // first.
        zero_ = !minus_;
      } else if (c == '+') {
        plus_ = true;
      } else if (c == '-') {
        minus_ = true;
        zero_ = false;
      } else if (c == ' ') {
        space_ = true;
      } else {
        // Short path for flags followed directly by a lowercase ASCII verb. If the arguments have
        // run out it isn't taken, and the general path below writes the MISSING marker.
        if (c >= 'a' && c <= 'z' && arg_num < a.size()) {
          if (c == 'v') {
            // For %v, '#' and '+' select a mode for the whole value, so they are moved out of the
            // ordinary flags. Left there, %+v of a struct would also put plus signs on its
            // numbers.
            sharp_v_ = sharp_;
            sharp_ = false;
            plus_v_ = plus_;
            plus_ = false;
          }
          PrintArg(a[arg_num], static_cast<char32_t>(c));
          ++arg_num;
          ++i;
          simple_done = true;
        }
        break;
      }
    }
    if (simple_done) continue;

    ArgNumber(arg_num, format, i, a.size(), after_index);

    if (i < end && format[i] == '*') {
      ++i;
      wid_present_ = IntFromArg(a, arg_num, wid_);
      if (!wid_present_) buf_ += "%!(BADWIDTH)";
      // A negative width from an argument means left-justified: -5 and then 42 under "%*d" print
      // "42" and three spaces.
      if (wid_ < 0) {
        wid_ = -wid_;
        minus_ = true;
        zero_ = false;
      }
      after_index = false;
    } else {
      // ParseNum takes its start by value, so passing i again as the output position does not
      // disturb the scan.
      wid_ = ParseNum(format, i, end, wid_present_, i);
      // An index must directly precede the '*' or verb it selects for, so "%[2]3d" is a bad index.
      if (after_index && wid_present_) good_arg_num_ = false;
    }

    if (i + 1 < end && format[i] == '.') {
      ++i;
      if (after_index) good_arg_num_ = false;
      ArgNumber(arg_num, format, i, a.size(), after_index);
      if (i < end && format[i] == '*') {
        ++i;
        prec_present_ = IntFromArg(a, arg_num, prec_);
        // A negative precision counts as none and is reported, unlike a negative width.
        if (prec_ < 0) {
          prec_ = 0;
          prec_present_ = false;
        }
        if (!prec_present_) buf_ += "%!(BADPREC)";
        after_index = false;
      } else {
        prec_ = ParseNum(format, i, end, prec_present_, i);
        // A point without digits means precision 0, not the verb's default.
        if (!prec_present_) {
          prec_ = 0;
          prec_present_ = true;
        }
      }
    }

    // Skipped when an index has already been read and not yet used, as in "%[1]d".
    if (!after_index) ArgNumber(arg_num, format, i, a.size(), after_index);

    if (i >= end) {
      buf_ += "%!(NOVERB)";
      break;
    }

    char32_t verb = static_cast<unsigned char>(format[i]);
    size_t size = 1;
    // Decodes a multi-byte verb whole, so an error marker shows the full character and the next
    // scan starts after it.
    if (verb >= 0x80) {
      utf8::Decoded d = utf8::DecodeRune(format.substr(i));
      verb = d.rune;
      size = static_cast<size_t>(d.size);
    }
    i += size;

    // Tested before the argument checks: a percent sign uses no argument and prints even when none
    // are left.
    if (verb == '%') {
      buf_.push_back('%');
    } else if (!good_arg_num_) {
      BadArgNum(verb);
    } else if (arg_num >= a.size()) {
      MissingArg(verb);
    } else {
      if (verb == 'v') {
        sharp_v_ = sharp_;
        sharp_ = false;
        plus_v_ = plus_;
        plus_ = false;
      }
      PrintArg(a[arg_num], verb);
      ++arg_num;
    }
  }

  // Leftover arguments are listed unless an index was used, since then skipping some may be
  // intended. "%d" with 1 and 2 gives "1%!(EXTRA int=2)".
  if (!reordered_ && arg_num < a.size()) {
    // Keeps the last directive's width and flags from shaping the listed values.
    ClearFlags();
    buf_ += "%!(EXTRA ";
    for (size_t k = arg_num; k < a.size(); ++k) {
      if (k > arg_num) buf_ += ", ";
      if (IsNilArg(a[k])) {
        buf_ += "<nil>";
      } else {
        buf_ += DynamicTypeName(a[k]);
        buf_.push_back('=');
        PrintArg(a[k], 'v');
      }
    }
    buf_.push_back(')');
  }
}

inline void Printer::PrintArg(const Value& arg_in, char32_t verb) {
  Value arg = StripInterface(arg_in);
  // Set before any formatting, because BadVerb reads it; the nil branch just below may already
  // need it.
  cur_ = arg;
  cur_is_arg_ = true;
  if (IsNilArg(arg)) {
    if (verb == 'T' || verb == 'v') {
      // Only %T and %v accept a nil interface; %d gives "%!d(<nil>)".
      PadString("<nil>");
    } else {
      BadVerb(verb);
    }
    return;
  }
  // %T and %p come before HandleMethods because they ask about the type or address, not about the
  // value's own text.
  if (verb == 'T') {
    FmtS(DynamicTypeName(arg));
    return;
  }
  if (verb == 'p') {
    FmtPointer(arg, 'p');
    return;
  }
  if (HandleMethods(arg, verb)) return;
  if (sharp_v_ && verb == 'v' && arg.kind() == Kind::kObject && arg.type()->Name() == "[]uint8") {
    // Go formats an unnamed []byte argument as "[]byte{...}".
    std::string_view bytes;
    // Elements print in hex, so the bytes 1 and 255 give "[]byte{0x1, 0xff}". If the type yields
    // no bytes, the general path takes over.
    if (arg.type()->Bytes(arg, bytes)) {
      buf_ += "[]byte{";
      for (size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) buf_ += ", ";
        Fmt0x64(static_cast<unsigned char>(bytes[i]), true);
      }
      buf_.push_back('}');
      return;
    }
  }
  PrintValue(arg, verb, 0, true);
}

// Differs from PrintArg in passing the value on with its interface, so a nil interface prints
// "<nil>" while an invalid value gets the longer marker.
inline void Printer::PrintReflectValue(const Value& v, char32_t verb) {
  if (!v.IsValid()) {
    buf_ += "<invalid reflect.Value>";
    return;
  }
  Value s = StripInterface(v);
  if (s.IsValid()) {
    cur_ = s;
    cur_is_arg_ = true;
    if (HandleMethods(s, verb)) return;
  }
  PrintValue(v, verb, 0, true);
}

inline void Printer::ClearFlags() {
  // Clears only what one directive sets. reordered_ has to outlive the directives, as DoPrintf
  // reads it after the last one.
  wid_present_ = prec_present_ = minus_ = plus_ = sharp_ = space_ = zero_ = plus_v_ = sharp_v_ = false;
  wid_ = prec_ = 0;
}

// Reads an optional "[n]" at i. On success it moves arg_num to that argument and i past the
// bracket; with no bracket it changes only found.
inline void Printer::ArgNumber(size_t& arg_num, std::string_view format, size_t& i, size_t num_args,
                               bool& found) {
  found = false;
  if (format.size() <= i || format[i] != '[') return;
  reordered_ = true;
  // parseArgNumber
  std::string_view f = format.substr(i);
  size_t wid = 1;
  bool ok = false;
  int index = 0;
  if (f.size() >= 3) {
    for (size_t k = 1; k < f.size(); ++k) {
      if (f[k] == ']') {
        bool isnum = false;
        size_t newi = 0;
        int width = ParseNum(f, 1, k, isnum, newi);
        // The whole bracket must be digits, so "[1x]" fails because the number stops before the
        // bracket does.
        if (!isnum || newi != k) {
          wid = k + 1;
          ok = false;
        } else {
          // Indexes count from one in the format. "[0]" becomes -1 and fails the range test below.
          index = width - 1;
          wid = k + 1;
          ok = true;
        }
        break;
      }
    }
  }
  if (ok && index >= 0 && static_cast<size_t>(index) < num_args) {
    arg_num = static_cast<size_t>(index);
    i += wid;
    found = true;
    return;
  }
  // A bad index still moves i on, past the closing bracket or, if there is none, past the opening
  // one, so parsing can reach the verb and report BADINDEX.
  good_arg_num_ = false;
  i += wid;
  found = ok;
}

inline bool Printer::IntFromArg(std::span<const Value> a, size_t& arg_num, int& num) {
  num = 0;
  bool is_int = false;
  if (arg_num < a.size()) {
    Value v = StripInterface(a[arg_num]);
    if (v.kind() == Kind::kInt) {
      num = static_cast<int>(v.AsInt());
      // The round trip catches values that do not fit an int.
      is_int = static_cast<int64_t>(num) == v.AsInt();
      if (!is_int) num = 0;
    } else if (v.kind() == Kind::kUint) {
      uint64_t n = v.AsUint();
      // The sign test is needed as well: the largest uint64 narrows to -1, which converts back to
      // the same value and would pass the round trip alone.
      if (static_cast<int64_t>(n) >= 0 && static_cast<uint64_t>(static_cast<int>(n)) == n) {
        num = static_cast<int>(n);
        is_int = true;
      }
    }
    // The argument is used up even when it is no usable integer, so the verb takes the following
    // one.
    ++arg_num;
    if (TooLarge(num)) {
      num = 0;
      is_int = false;
    }
  }
  return is_int;
}

inline void Printer::BadArgNum(char32_t verb) {
  buf_ += "%!";
  utf8::AppendRune(buf_, verb);
  buf_ += "(BADINDEX)";
}

inline void Printer::MissingArg(char32_t verb) {
  buf_ += "%!";
  utf8::AppendRune(buf_, verb);
  buf_ += "(MISSING)";
}

inline void Printer::BadVerb(char32_t verb) {
  // Makes HandleMethods decline while the marker is written, so the raw value is shown, as in
  // "%!d(string=hi)".
  erroring_ = true;
  buf_ += "%!";
  utf8::AppendRune(buf_, verb);
  buf_.push_back('(');
  // A copy is needed, since the PrintArg or PrintValue call below overwrites cur_.
  Value v = cur_;
  if (cur_is_arg_ ? !IsNilArg(v) : v.IsValid()) {
    buf_ += DynamicTypeName(v);
    buf_.push_back('=');
    if (cur_is_arg_) {
      PrintArg(v, 'v');
    } else {
      PrintValue(v, 'v', 0, true);
    }
  } else {
    buf_ += "<nil>";
  }
  buf_.push_back(')');
  erroring_ = false;
}

// Returns true once it has written the value, and the caller must then stop. Verbs that don't suit
// text, such as %d, fall through to the underlying data.
inline bool Printer::HandleMethods(const Value& v, char32_t verb) {
  if (erroring_) return false;
  if (sharp_v_) return false;  // no GoStringer support
  if (verb != 'v' && verb != 's' && verb != 'x' && verb != 'X' && verb != 'q') return false;
  const Type* t = v.type();
  if (t == nullptr || t->text() == Type::Text::kNone) return false;
  if (v.kind() == Kind::kNil) {
    // Go calls the method on a nil pointer, which panics; fmt prints <nil>.
    buf_ += "<nil>";
    return true;
  }
  if ((verb == 'v' || verb == 's') && !wid_present_ && !prec_present_) {
    t->AppendText(v, buf_);  // printed as is: no copy
    return true;
  }
  std::string text;
  t->AppendText(v, text);
  // With a width, a precision or another verb the text is treated as an ordinary string, so it can
  // be padded, cut, quoted or shown in hex.
  FmtString(text, verb);
  return true;
}

inline void Printer::Fmt0x64(uint64_t v, bool leading0x) {
  // FmtInteger decides on the prefix by sharp_, so it is borrowed for this call and then put back.
  bool sharp = sharp_;
  sharp_ = leading0x;
  FmtInteger(v, 16, false, 'v', kLowerDigits);
  sharp_ = sharp;
}

inline void Printer::FmtIntegerVerb(uint64_t v, bool is_signed, char32_t verb) {
  switch (verb) {
    case 'v':
      // Under %#v unsigned integers print in hex and signed ones in decimal: an unsigned 255 gives
      // "0xff".
      if (sharp_v_ && !is_signed) {
        Fmt0x64(v, true);
      } else {
        FmtInteger(v, 10, is_signed, verb, kLowerDigits);
      }
      return;
    case 'd': FmtInteger(v, 10, is_signed, verb, kLowerDigits); return;
    case 'b': FmtInteger(v, 2, is_signed, verb, kLowerDigits); return;
    case 'o':
    case 'O': FmtInteger(v, 8, is_signed, verb, kLowerDigits); return;
    case 'x': FmtInteger(v, 16, is_signed, verb, kLowerDigits); return;
    case 'X': FmtInteger(v, 16, is_signed, verb, kUpperDigits); return;
    case 'c': FmtC(v); return;
    case 'q': FmtQc(v); return;
    case 'U': FmtUnicode(v); return;
    default: BadVerb(verb);
  }
}

inline void Printer::FmtFloat(double v, int size, char32_t verb) {
  switch (verb) {
    // Here -1 means no fixed precision, while the 'f' and 'e' verbs default to 6; FmtFloatF
    // replaces either with an explicit precision.
    case 'v': FmtFloatF(v, size, 'g', -1); return;
    case 'b':
    case 'g':
    case 'G':
    case 'x':
    case 'X': FmtFloatF(v, size, static_cast<char>(verb), -1); return;
    case 'f':
    case 'e':
    case 'E': FmtFloatF(v, size, static_cast<char>(verb), 6); return;
    case 'F': FmtFloatF(v, size, 'f', 6); return;
    default: BadVerb(verb);
  }
}

inline void Printer::FmtComplex(double re, double im, int size, char32_t verb) {
  switch (verb) {
    case 'v':
    case 'b':
    case 'g':
    case 'G':
    case 'x':
    case 'X':
    case 'f':
    case 'F':
    case 'e':
    case 'E': {
      bool old_plus = plus_;
      buf_.push_back('(');
      // size covers both parts, so each is formatted at half of it.
      FmtFloat(re, size / 2, verb);
      // Forces a sign on the imaginary part, which separates the two: 1 and 2 give "(1+2i)". A
      // width applies to each part, not to the whole.
      plus_ = true;
      FmtFloat(im, size / 2, verb);
      buf_ += "i)";
      plus_ = old_plus;
      return;
    }
    default: BadVerb(verb);
  }
}

inline void Printer::FmtString(std::string_view v, char32_t verb) {
  switch (verb) {
    case 'v':
      if (sharp_v_) {
        FmtQ(v);
      } else {
        FmtS(v);
      }
      return;
    case 's': FmtS(v); return;
    case 'x': FmtSbx(v, kLowerDigits); return;
    case 'X': FmtSbx(v, kUpperDigits); return;
    case 'q': FmtQ(v); return;
    default: BadVerb(verb);
  }
}

inline void Printer::FmtBytes(std::string_view v, char32_t verb) {
  switch (verb) {
    case 's': FmtS(v); return;
    case 'x': FmtSbx(v, kLowerDigits); return;
    case 'X': FmtSbx(v, kUpperDigits); return;
    case 'q': FmtQ(v); return;
    default: return;
  }
}

inline void Printer::FmtPointer(const Value& v, char32_t verb) {
  uintptr_t u = 0;
  bool pointerish = false;
  // A typed nil is accepted whatever its shape and leaves the address at 0.
  if (v.kind() == Kind::kNil && v.type() != nullptr) {
    pointerish = true;
  } else if (v.kind() == Kind::kObject) {
    const Type* t = v.type();
    Type::Shape s = t->shape();
    // Lists, maps and functions count too, and print the address of their object.
    pointerish =
        t->IsPointer() || s == Type::Shape::kList || s == Type::Shape::kMap || s == Type::Shape::kFunc;
    u = reinterpret_cast<uintptr_t>(v.object());
  }
  if (!pointerish) {
    BadVerb(verb);
    return;
  }
  switch (verb) {
    case 'v':
      if (sharp_v_) {
        buf_.push_back('(');
        buf_ += DynamicTypeName(v);
        buf_ += ")(";
        if (u == 0) {
          buf_ += "nil";
        } else {
          Fmt0x64(u, true);
        }
        buf_.push_back(')');
      } else if (u == 0) {
        PadString("<nil>");
      } else {
        Fmt0x64(u, !sharp_);
      }
      return;
    // The 0x prefix is on by default here, and '#' removes it.
    case 'p': Fmt0x64(u, !sharp_); return;
    case 'b':
    case 'o':
    case 'd':
    case 'x':
    case 'X': FmtIntegerVerb(u, false, verb); return;
    default: BadVerb(verb);
  }
}

inline void Printer::PrintBasic(const Value& v, char32_t verb) {
  switch (v.kind()) {
    case Kind::kBool:
      if (verb == 't' || verb == 'v') {
        FmtBoolean(v.AsBool());
      } else {
        BadVerb(verb);
      }
      return;
    case Kind::kInt: FmtIntegerVerb(static_cast<uint64_t>(v.AsInt()), true, verb); return;
    case Kind::kUint: FmtIntegerVerb(v.AsUint(), false, verb); return;
    // A float32 is formatted at its own size, so the digits it would gain as a 64-bit value don't
    // show.
    case Kind::kFloat: FmtFloat(v.AsFloat(), v.basic() == Basic::kFloat32 ? 32 : 64, verb); return;
    case Kind::kComplex:
      FmtComplex(v.Real(), v.Imag(), v.basic() == Basic::kComplex64 ? 64 : 128, verb);
      return;
    case Kind::kString: FmtString(v.AsString(), verb); return;
    default: return;
  }
}

inline void Printer::PrintValue(const Value& value, char32_t verb, int depth, bool can_iface) {
  // Go data nests only finitely (cycles go through pointers, printed as
  // addresses); a binding with a cycle between records stops here.
  if (depth > kMaxPrintDepth) {
    buf_ += "...";
    return;
  }
  // At depth 0 the caller has already tried HandleMethods. can_iface is false for a field that is
  // not exported, whose own text must not be used.
  if (depth > 0 && value.IsValid() && can_iface) {
    Value s = StripInterface(value);
    if (s.IsValid()) {
      cur_ = s;
      cur_is_arg_ = true;
      if (HandleMethods(s, verb)) return;
    }
  }
  // Undoes the assignment above, so BadVerb sees the value with its interface and prints it
  // through PrintValue.
  cur_ = value;
  cur_is_arg_ = false;

  // A value seen through an interface: Go's reflect.Interface kind.
  if (value.interface_type() != nullptr || (value.kind() == Kind::kNil && value.type() == nullptr)) {
    Value elem = StripInterface(value);
    if (!elem.IsValid()) {
      if (sharp_v_) {
        buf_ += StaticTypeName(value);
        buf_ += "(nil)";
      } else {
        buf_ += "<nil>";
      }
    } else {
      // The added depth also means that a pointer found inside an interface prints as an address,
      // not as "&{...}".
      PrintValue(elem, verb, depth + 1, can_iface);
    }
    return;
  }

  switch (value.kind()) {
    case Kind::kInvalid:
      // Only an invalid value at the top gets the long marker; a nested one prints as nil under %v
      // and as a bad verb otherwise.
      if (depth == 0) {
        buf_ += "<invalid reflect.Value>";
      } else if (verb == 'v') {
        buf_ += "<nil>";
      } else {
        BadVerb(verb);
      }
      return;
    case Kind::kBool:
    case Kind::kInt:
    case Kind::kUint:
    case Kind::kFloat:
    case Kind::kComplex:
    case Kind::kString: PrintBasic(value, verb); return;
    case Kind::kNil: PrintNil(value, verb); return;
    case Kind::kObject: break;
  }

  const Type* t = value.type();
  if (t->IsPointer()) {
    // Only a pointer at the top is followed, giving "&{...}". Deeper ones print as addresses,
    // which is what ends a cycle through pointers.
    if (depth == 0 && value.object() != nullptr) {
      Type::Shape s = t->shape();
      if (s == Type::Shape::kStruct || s == Type::Shape::kList || s == Type::Shape::kMap) {
        buf_.push_back('&');
        PrintValue(Value::Object(value.object(), t->Pointee()), verb, depth + 1, can_iface);
        return;
      }
    }
    FmtPointer(value, verb);
    return;
  }
  switch (t->shape()) {
    case Type::Shape::kStruct:
    case Type::Shape::kOpaque: PrintStruct(value, verb, depth); return;
    case Type::Shape::kList: PrintList(value, verb, depth, can_iface); return;
    case Type::Shape::kMap: PrintMap(value, verb, depth, can_iface); return;
    case Type::Shape::kFunc: FmtPointer(value, verb); return;
    case Type::Shape::kBasic:
    case Type::Shape::kInterface: buf_ += "{}"; return;
  }
}

inline void Printer::PrintNil(const Value& value, char32_t verb) {
  const Type* t = value.type();
  switch (t->shape()) {
    case Type::Shape::kList:
      // A pointer type reports the shape of what it points to, so without this test a nil pointer
      // to a list would print "[]" instead of "<nil>".
      if (!t->IsPointer()) {
        if (sharp_v_) {
          buf_ += t->Name();
          buf_ += "(nil)";
        } else {
          buf_ += "[]";
        }
        return;
      }
      break;
    case Type::Shape::kMap:
      if (!t->IsPointer()) {
        if (sharp_v_) {
          buf_ += t->Name();
          buf_ += "(nil)";
        } else {
          buf_ += "map[]";
        }
        return;
      }
      break;
    default: break;
  }
  FmtPointer(value, verb);
}

inline void Printer::PrintStruct(const Value& value, char32_t verb, int depth) {
  const Type* t = value.type();
  if (sharp_v_) buf_ += t->Name();
  buf_.push_back('{');
  size_t n = t->NumFields();
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) {
      if (sharp_v_) {
        buf_ += ", ";
      } else {
        buf_.push_back(' ');
      }
    }
    // With fields A and B holding 1 and 2, %v gives "{1 2}", %+v "{A:1 B:2}", and %#v puts the
    // type name in front and commas between.
    if (plus_v_ || sharp_v_) {
      std::string_view name = t->FieldName(i);
      if (!name.empty()) {
        buf_ += name;
        buf_.push_back(':');
      }
    }
    // Whether the field is exported becomes can_iface for its value, which decides if
    // HandleMethods may be tried there.
    PrintValue(t->Field(value, i), verb, depth + 1, t->FieldExported(i));
  }
  buf_.push_back('}');
}

inline void Printer::PrintList(const Value& value, char32_t verb, int depth, bool can_iface) {
  const Type* t = value.type();
  if (verb == 's' || verb == 'q' || verb == 'x' || verb == 'X') {
    std::string_view bytes;
    // Under these verbs a byte list prints as one string. Other lists apply the verb to each
    // element, so %q of "a" and "b" gives ["a" "b"].
    if (t->Bytes(value, bytes)) {
      FmtBytes(bytes, verb);
      return;
    }
  }
  size_t n = t->Len(value);
  if (sharp_v_) {
    buf_ += t->Name();
    buf_.push_back('{');
    for (size_t i = 0; i < n; ++i) {
      if (i > 0) buf_ += ", ";
      PrintValue(t->Index(value, i), verb, depth + 1, can_iface);
    }
    buf_.push_back('}');
    return;
  }
  buf_.push_back('[');
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) buf_.push_back(' ');
    PrintValue(t->Index(value, i), verb, depth + 1, can_iface);
  }
  buf_.push_back(']');
}

inline void Printer::PrintMap(const Value& value, char32_t verb, int depth, bool can_iface) {
  const Type* t = value.type();
  if (sharp_v_) {
    buf_ += t->Name();
    buf_.push_back('{');
  } else {
    buf_ += "map[";
  }
  bool first = true;
  // Entries appear in the order Range delivers them; nothing is sorted here. The callback gets no
  // position, hence the first flag for separators.
  t->Range(value, [&](const Value& k, const Value& e) {
    if (!first) {
      if (sharp_v_) {
        buf_ += ", ";
      } else {
        buf_.push_back(' ');
      }
    }
    first = false;
    PrintValue(k, verb, depth + 1, can_iface);
    buf_.push_back(':');
    PrintValue(e, verb, depth + 1, can_iface);
    return true;
  });
  buf_.push_back(sharp_v_ ? '}' : ']');
}

void Sprint(std::string& out, std::span<const Value> args) { Printer(out).DoPrint(args); }
void Sprintln(std::string& out, std::span<const Value> args) { Printer(out).DoPrintln(args); }
void Sprintf(std::string& out, std::string_view format, std::span<const Value> args) {
  Printer(out).DoPrintf(format, args);
}
void PrintOne(std::string& out, const Value& v) { Printer(out).PrintArg(v, 'v'); }
void PrintReflect(std::string& out, const Value& v, char verb) { Printer(out).PrintReflectValue(v, verb); }

std::string FormatUnicodeSharp(char32_t r) {
  std::string out;
  // Passed as a signed 32-bit integer, which is what Go's rune is, so FmtIntegerVerb accepts it
  // and sends %U to FmtUnicode.
  Value v = Value::Int(static_cast<int32_t>(r), Basic::kInt32);
  Sprintf(out, "%#U", {&v, 1});
  return out;
}

}  // namespace platform::text_template::internal
