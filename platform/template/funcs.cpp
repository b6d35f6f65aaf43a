/*
 * Looks up the built-in template functions by name and carries them out on engine Values.
 * FindBuiltin gives the entry with its parameter specs, and CallBuiltin then dispatches on the
 * Builtin and relies on arguments that already match those specs. The helpers first look through
 * interfaces, and some through a pointer, then choose by kind, and report failure as a CallResult
 * made by Fail or through an err text. Printed and escaped text is built in the scratch buffers of
 * BuiltinState, which also owns the list types made for slices, so values that use those types
 * must not outlive it.
 */
#include "platform/template/funcs.h"

#include <string>
#include <vector>

#include "platform/base/utf8.h"
#include "platform/template/addressable.h"
#include "platform/template/fmt.h"

namespace platform::text_template::internal {

// A Type takes precedence over a basic type, and a parameter with neither accepts anything.
// kReflect does not come from here; only the built-in table uses it.
ParamSpec SpecOf(const Param& p) {
  ParamSpec s;
  if (p.type() != nullptr) {
    s.kind = ParamSpec::Kind::kType;
    s.type = p.type();
  } else if (p.basic() != Basic::kNone) {
    s.kind = ParamSpec::Kind::kBasic;
    s.basic = p.basic();
  } else {
    s.kind = ParamSpec::Kind::kAny;
  }
  return s;
}

// The table is built once, on the first call, and is const afterwards, so the returned pointers
// stay valid. An unknown name gives nullptr.
const FuncEntry* FindBuiltin(std::string_view name) {
  static const std::vector<FuncEntry> table = [] {
    // The three specs the table needs: r also lets an invalid value through, so that functions
    // such as index and eq can word their own errors about nil.
    const ParamSpec r{ParamSpec::Kind::kReflect, Basic::kNone, nullptr};
    const ParamSpec any{ParamSpec::Kind::kAny, Basic::kNone, nullptr};
    const ParamSpec str{ParamSpec::Kind::kBasic, Basic::kString, nullptr};
    std::vector<FuncEntry> t;
    auto add = [&](std::string n, Builtin b, std::vector<ParamSpec> p, bool variadic) {
      t.push_back(FuncEntry{std::move(n), b, std::move(p), variadic, nullptr});
    };
    add("and", Builtin::kAnd, {r, r}, true);
    add("call", Builtin::kCall, {r, r}, true);
    add("html", Builtin::kHtml, {any}, true);
    add("index", Builtin::kIndex, {r, r}, true);
    add("slice", Builtin::kSlice, {r, r}, true);
    add("js", Builtin::kJs, {any}, true);
    add("len", Builtin::kLen, {r}, false);
    add("not", Builtin::kNot, {r}, false);
    add("or", Builtin::kOr, {r, r}, true);
    add("print", Builtin::kPrint, {any}, true);
    add("printf", Builtin::kPrintf, {str, any}, true);
    add("println", Builtin::kPrintln, {any}, true);
    add("urlquery", Builtin::kUrlquery, {any}, true);
    // Variadic with two specs, so a call with a single argument can arrive; Eq answers that with
    // its own error.
    add("eq", Builtin::kEq, {r, r}, true);
    add("ge", Builtin::kGe, {r, r}, false);
    add("gt", Builtin::kGt, {r, r}, false);
    add("le", Builtin::kLe, {r, r}, false);
    add("lt", Builtin::kLt, {r, r}, false);
    add("ne", Builtin::kNe, {r, r}, false);
    return t;
  }();
  for (const FuncEntry& e : table) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

// Interfaces are stripped first, so an interface holding 0 or empty text is false like the bare
// value.
bool IsTrue(const Value& v_in) {
  Value v = StripInterface(v_in);
  switch (v.kind()) {
    case Kind::kInvalid:
    case Kind::kNil: return false;
    case Kind::kBool: return v.AsBool();
    case Kind::kInt: return v.AsInt() != 0;
    case Kind::kUint: return v.AsUint() != 0;
    // NaN differs from 0 and is therefore true, while -0.0 is false.
    case Kind::kFloat: return v.AsFloat() != 0;
    case Kind::kComplex: return v.Real() != 0 || v.Imag() != 0;
    case Kind::kString: return !v.AsString().empty();
    case Kind::kObject: {
      const Type* t = v.type();
      // A non-nil pointer is true whatever it points to, even an empty list, so this test must
      // come before the one on shape.
      if (t->IsPointer()) return true;
      Type::Shape s = t->shape();
      if (s == Type::Shape::kList || s == Type::Shape::kMap) return t->Len(v) > 0;
      return true;
    }
  }
  return false;
}

namespace {

std::string S(std::string_view v) { return std::string(v); }

// Through interfaces and pointers; is_nil when a nil one stops the walk.
Value IndirectAll(const Value& v, bool& is_nil) {
  is_nil = false;
  if (v.kind() == Kind::kNil) {
    const Type* t = v.type();
    // A nil list or map of a known type does not set is_nil: it goes back to the caller as an
    // ordinary empty container, so len of it is 0 rather than an error.
    if (v.interface_type() != nullptr || t == nullptr || t->IsPointer()) is_nil = true;
    return v;
  }
  Value r = StripInterface(v);
  // The object address stays the same and only the type changes to the pointee, so the result
  // still refers to the original object.
  if (r.kind() == Kind::kObject && r.type()->IsPointer()) r = Value::Object(r.object(), r.type()->Pointee());
  return r;
}

// Accepts nil lists too, so a caller must check for kNil before it calls Index or Slice on the
// type. LenOf already does so.
bool IsListLike(const Value& v) {
  return (v.kind() == Kind::kObject || v.kind() == Kind::kNil) && v.type() != nullptr &&
         !v.type()->IsPointer() && v.type()->shape() == Type::Shape::kList;
}
bool IsMapLike(const Value& v) {
  return (v.kind() == Kind::kObject || v.kind() == Kind::kNil) && v.type() != nullptr &&
         !v.type()->IsPointer() && v.type()->shape() == Type::Shape::kMap;
}
// Needs a typed value, as it calls Len on the type for anything but nil.
size_t LenOf(const Value& v) { return v.kind() == Kind::kNil ? 0 : v.type()->Len(v); }

// A sub-range of a list, made by `slice`.
struct SliceObj {
  Value base;
  size_t lo, hi;
};

// A list type whose values are SliceObj windows onto another list. It keeps no reference to the
// base type: elements are reached through the base value in each SliceObj, so one view type serves
// all slices of the same base type. Positions are relative to the window, so with lo 2 and hi 5
// the length is 3 and element 0 is element 2 of the base.
class SliceViewType : public Type {
 public:
  explicit SliceViewType(const Type& base) : Type(base.Name(), Shape::kList) {}
  size_t Len(const Value& self) const override {
    const auto& s = self.As<SliceObj>();
    return s.hi - s.lo;
  }
  Value Index(const Value& self, size_t i) const override {
    const auto& s = self.As<SliceObj>();
    // The base length is read again on each access, and a position beyond it gives an invalid
    // Value instead of a read past the end.
    return LenOf(s.base) > s.lo + i ? s.base.type()->Index(s.base, s.lo + i) : Value();
  }
  bool Bytes(const Value& self, std::string_view& out) const override {
    const auto& s = self.As<SliceObj>();
    if (s.base.kind() != Kind::kObject || !s.base.type()->Bytes(s.base, out)) return false;
    // substr throws when its start lies past the end, hence the min; the length needs no such care
    // because substr cuts it to what is left.
    out = out.substr(std::min(s.lo, out.size()), s.hi - s.lo);
    return true;
  }
};

// index arrives as Go gives it: `index` looks through interfaces first,
// `slice` does not (an interface then has the wrong type).
bool IndexArg(const Value& index, size_t cap, size_t& out, std::string& err) {
  int64_t x = 0;
  // An index still wrapped in an interface, or an untyped nil, is rejected before its kind is
  // looked at. Index strips interfaces beforehand, so this matters mainly to Slice.
  if (index.interface_type() != nullptr || (index.kind() == Kind::kNil && index.type() == nullptr)) {
    err = "cannot index slice/array with type " + S(StaticTypeName(index));
    return false;
  }
  switch (index.kind()) {
    case Kind::kInt: x = index.AsInt(); break;
    // A value of 2^63 or more turns negative here and so fails the range check below.
    case Kind::kUint: x = static_cast<int64_t>(index.AsUint()); break;
    case Kind::kInvalid: err = "cannot index slice/array with nil"; return false;
    default: err = "cannot index slice/array with type " + S(DynamicTypeName(index)); return false;
  }
  // cap itself passes, because a slice may end at the length. Index, which needs an element there,
  // makes a stricter check of its own.
  if (x < 0 || static_cast<uint64_t>(x) > cap) {
    err = "index out of range: " + std::to_string(x);
    return false;
  }
  out = static_cast<size_t>(x);
  return true;
}

// Relies on the integer members of Basic standing together from kInt to kUintptr. PrepareArg also
// relies on the signed ones coming before kUint.
bool IntLikeBasic(Basic b) { return b >= Basic::kInt && b <= Basic::kUintptr; }

// Go's prepareArg: value as an argument of type p (ints convert).
bool PrepareArg(const Value& v, const Param& p, Value& out, std::string& err) {
  if (!v.IsValid()) {
    const Type* t = p.type();
    // Only types that have a nil can take an absent value: pointers, lists, maps, functions and
    // interfaces. An int or string parameter gives the error below.
    bool nilable = p.IsAny() ||
                   (t != nullptr &&
                    (t->IsPointer() || t->shape() == Type::Shape::kList || t->shape() == Type::Shape::kMap ||
                     t->shape() == Type::Shape::kFunc || t->shape() == Type::Shape::kInterface));
    if (!nilable) {
      err = "value is nil; should be of type " + S(p.Name());
      return false;
    }
    out = p.IsAny() ? Value::Nil() : Value::Nil(t);
    return true;
  }
  if (p.IsAny()) {
    out = v;
    return true;
  }
  if (p.type() != nullptr) {
    const Type* t = p.type();
    // Passes the value on unchanged when the types are identical, when the parameter is the empty
    // interface, or when an error is wanted and the value's type prints as one.
    if (v.type() == t || t == &AnyInterface() ||
        (t == &ErrorInterface() && v.type() != nullptr && v.type()->text() == Type::Text::kError)) {
      out = v;
      return true;
    }
    if (t->shape() == Type::Shape::kBasic && IntLikeBasic(t->underlying()) &&
        (v.kind() == Kind::kInt || v.kind() == Kind::kUint)) {
      Basic b = t->underlying();
      out = b >= Basic::kUint ? Value::Uint(v.AsUint(), b, t) : Value::Int(v.AsInt(), b, t);
      return true;
    }
  } else {
    // A plain basic parameter takes an exact match only from a value without a Type; a named
    // integer goes on to the conversion below.
    if (v.type() == nullptr && v.basic() == p.basic() && v.kind() != Kind::kNil &&
        v.kind() != Kind::kObject) {
      out = v;
      return true;
    }
    if (IntLikeBasic(p.basic()) && (v.kind() == Kind::kInt || v.kind() == Kind::kUint)) {
      Basic b = p.basic();
      uint64_t u = v.AsUint();
      switch (b) {
        // Keeps the low bits and extends the sign, as a Go conversion does. For 200 (0xC8) the
        // left shift by 56 moves bit 7 into the sign position and the arithmetic shift back gives
        // -56. Unsigned targets just drop the high bits, so 300 becomes 44 as uint8.
        case Basic::kInt8: out = Value::Int(static_cast<int64_t>(u << 56) >> 56, b); break;
        case Basic::kInt16: out = Value::Int(static_cast<int64_t>(u << 48) >> 48, b); break;
        case Basic::kInt32: out = Value::Int(static_cast<int64_t>(u << 32) >> 32, b); break;
        case Basic::kInt:
        case Basic::kInt64: out = Value::Int(static_cast<int64_t>(u), b); break;
        case Basic::kUint8: out = Value::Uint(static_cast<uint8_t>(u), b); break;
        case Basic::kUint16: out = Value::Uint(static_cast<uint16_t>(u), b); break;
        case Basic::kUint32: out = Value::Uint(static_cast<uint32_t>(u), b); break;
        default: out = Value::Uint(u, b); break;
      }
      return true;
    }
  }
  err = "value has type " + S(DynamicTypeName(v)) + "; should be " + S(p.Name());
  return false;
}

// Text counts bytes, not characters. The checks run from specific to general, so an invalid item
// gets its own message before DynamicTypeName is asked for a type.
CallResult Len(const Value& item_in) {
  bool is_nil = false;
  Value item = IndirectAll(item_in, is_nil);
  if (is_nil) return Fail(std::string("len of nil pointer"));
  if (item.kind() == Kind::kString) return Value::Int(static_cast<int64_t>(item.AsString().size()));
  if (IsListLike(item) || IsMapLike(item)) return Value::Int(static_cast<int64_t>(LenOf(item)));
  if (!item.IsValid()) return Fail(std::string("reflect: call of reflect.Value.Type on zero Value"));
  return Fail("len of type " + S(DynamicTypeName(item)));
}

// Applies the indexes from left to right, each to the result of the one before, so index x 1 2
// means x[1][2]. With no index the item itself comes back.
CallResult Index(std::span<const Value> args) {
  Value item = StripInterface(args[0]);
  if (!item.IsValid()) return Fail(std::string("index of untyped nil"));
  std::string err;
  for (const Value& index_in : args.subspan(1)) {
    Value index = StripInterface(index_in);
    bool is_nil = false;
    item = IndirectAll(item, is_nil);
    if (is_nil) return Fail(std::string("index of nil pointer"));
    if (item.kind() == Kind::kString) {
      std::string_view s = item.AsString();
      size_t x = 0;
      if (!IndexArg(index, s.size(), x, err)) return Fail(err);
      // IndexArg lets the length through, so this catches that one case: on a text of 3 bytes
      // index 3 fails here, while 4 has already failed in IndexArg.
      if (x >= s.size()) return Fail(std::string("reflect: string index out of range"));
      item = Value::Uint(static_cast<unsigned char>(s[x]), Basic::kUint8);
    } else if (IsListLike(item)) {
      size_t n = LenOf(item);
      size_t x = 0;
      if (!IndexArg(index, n, x, err)) return Fail(err);
      if (x >= n) return Fail(std::string("reflect: slice index out of range"));
      item = Addressable(item.type()->Index(item, x));
    } else if (IsMapLike(item)) {
      Value key;
      if (!PrepareArg(index, item.type()->KeyParam(), key, err)) return Fail(err);
      // A nil map is not asked for the key. There, as for a key that is not found, the result is
      // the zero element and not an error.
      Value x = item.kind() == Kind::kNil ? Value() : item.type()->Lookup(item, key);
      item = x.IsValid() ? x : item.type()->ZeroElem();
    } else {
      return Fail("can't index item of type " + S(DynamicTypeName(item)));
    }
  }
  return item;
}

// Each index is checked against the length first and the order of the indexes afterwards, so an
// index out of range is reported before a reversed pair.
CallResult Slice(std::span<const Value> args, BuiltinState& st) {
  Value item = StripInterface(args[0]);
  if (!item.IsValid()) return Fail(std::string("slice of untyped nil"));
  std::span<const Value> indexes = args.subspan(1);
  if (indexes.size() > 3) return Fail("too many slice indexes: " + std::to_string(indexes.size()));
  size_t cap = 0;
  if (item.kind() == Kind::kString) {
    if (indexes.size() == 3) return Fail(std::string("cannot 3-index slice a string"));
    cap = item.AsString().size();
  } else if (IsListLike(item)) {
    cap = LenOf(item);
  } else {
    return Fail("can't slice item of type " + S(DynamicTypeName(item)));
  }
  // Defaults for omitted indexes: from 0 to the end. With length 5, slice x 2 gives {2, 5}, which
  // is three elements. The third slot is read only when three indexes are given.
  size_t idx[3] = {0, cap, 0};
  std::string err;
  for (size_t i = 0; i < indexes.size(); ++i) {
    if (!IndexArg(indexes[i], cap, idx[i], err)) return Fail(err);
  }
  if (idx[0] > idx[1])
    return Fail("invalid slice index: " + std::to_string(idx[0]) + " > " + std::to_string(idx[1]));
  // The third index is only validated; it has no effect on the result, as lists here carry no
  // separate capacity.
  if (indexes.size() == 3 && idx[1] > idx[2]) {
    return Fail("invalid slice index: " + std::to_string(idx[1]) + " > " + std::to_string(idx[2]));
  }
  if (item.kind() == Kind::kString) {
    // Passing the item's type on keeps a named string type after slicing.
    return Value::String(item.AsString().substr(idx[0], idx[1] - idx[0]), item.type());
  }
  // A nil list has length 0, so only zero indexes get this far and the slice is the nil list
  // itself. It must leave before the calls below, which need an object.
  if (item.kind() == Kind::kNil) return item;
  // The list type may make the slice itself; an invalid Value means that it does not, and a view
  // is used instead.
  if (Value own = item.type()->Slice(item, idx[0], idx[1], st.cx); own.IsValid()) return own;
  // One view type per base type is kept in st, so two slices of the same list type have the same
  // Type pointer. PrepareArg and Eq compare types by that pointer.
  auto& view = st.slice_types[item.type()];
  if (!view) view = std::make_unique<SliceViewType>(*item.type());
  const SliceObj* obj = st.cx.New(SliceObj{item, idx[0], idx[1]});
  return Value::Object(obj, view.get());
}

// ---------------------------------------------------------------- comparison

enum class BK : uint8_t { kInvalid, kBool, kComplex, kInt, kFloat, kString, kUint };

// Integers of all widths share kInt or kUint, so values of different integer types can be
// compared. Nil, objects and invalid values give kInvalid.
BK BasicKindOf(const Value& v) {
  switch (v.kind()) {
    case Kind::kBool: return BK::kBool;
    case Kind::kInt: return BK::kInt;
    case Kind::kUint: return BK::kUint;
    case Kind::kFloat: return BK::kFloat;
    case Kind::kComplex: return BK::kComplex;
    case Kind::kString: return BK::kString;
    default: return BK::kInvalid;
  }
}

// reflect's Kind, for eq between values that are not basic.
enum class GoKind : uint8_t { kInvalid, kPointer, kSlice, kMap, kFunc, kStruct };

// An untyped or invalid value gives kInvalid, which Eq lets stand against any other kind. A nil of
// a known type keeps its kind.
GoKind GoKindOf(const Value& v) {
  if (!v.IsValid() || v.type() == nullptr) return GoKind::kInvalid;
  const Type* t = v.type();
  if (t->IsPointer()) return GoKind::kPointer;
  switch (t->shape()) {
    case Type::Shape::kList: return GoKind::kSlice;
    case Type::Shape::kMap: return GoKind::kMap;
    case Type::Shape::kFunc: return GoKind::kFunc;
    default: return GoKind::kStruct;
  }
}

const char kBadComparisonType[] = "invalid type for comparison";
const char kBadComparison[] = "incompatible types for comparison";
const char kNoComparison[] = "missing argument for comparison";

// Both values must already have kind k, since the accessors are chosen by k alone.
bool BasicEqual(BK k, const Value& a, const Value& b) {
  switch (k) {
    case BK::kBool: return a.AsBool() == b.AsBool();
    case BK::kComplex: return a.Real() == b.Real() && a.Imag() == b.Imag();
    case BK::kFloat: return a.AsFloat() == b.AsFloat();
    case BK::kInt: return a.AsInt() == b.AsInt();
    case BK::kString: return a.AsString() == b.AsString();
    case BK::kUint: return a.AsUint() == b.AsUint();
    case BK::kInvalid: break;
  }
  return false;
}

std::string ReflectText(const Value& v, char verb) {
  std::string s;
  PrintReflect(s, v, verb);
  return s;
}

// True when the first argument equals at least one of the others, so eq 1 2 1 is true. The loop
// stops at the first match, and an argument after it is not checked for a bad type.
CallResult Eq(std::span<const Value> args) {
  Value a1 = StripInterface(args[0]);
  if (args.size() == 1) return Fail(std::string(kNoComparison));
  BK k1 = BasicKindOf(a1);
  for (const Value& arg_in : args.subspan(1)) {
    Value a = StripInterface(arg_in);
    BK k2 = BasicKindOf(a);
    bool truth = false;
    if (k1 != k2) {
      if (k1 == BK::kInt && k2 == BK::kUint) {
        // The sign test comes first because the cast would turn -1 into 18446744073709551615 and
        // make it equal to that uint.
        truth = a1.AsInt() >= 0 && static_cast<uint64_t>(a1.AsInt()) == a.AsUint();
      } else if (k1 == BK::kUint && k2 == BK::kInt) {
        truth = a.AsInt() >= 0 && a1.AsUint() == static_cast<uint64_t>(a.AsInt());
      } else if (a1.IsValid() && a.IsValid()) {
        return Fail(std::string(kBadComparison));
      }
    } else if (k1 != BK::kInvalid) {
      truth = BasicEqual(k1, a1, a);
    } else {
      GoKind g1 = GoKindOf(a1), g2 = GoKindOf(a);
      if (g1 != g2 && g1 != GoKind::kInvalid && g2 != GoKind::kInvalid) {
        return Fail("non-comparable types " + ReflectText(a1, 's') + ": " + S(DynamicTypeName(a1)) + ", " +
                    S(DynamicTypeName(a)) + ": " + ReflectText(a, 'v'));
      }
      // Nil is settled before the test for comparable types, so a list or map, which cannot be
      // compared with another, can still be compared with nil. Two nils are equal even when their
      // types differ.
      bool n1 = !a1.IsValid() || a1.kind() == Kind::kNil;
      bool n2 = !a.IsValid() || a.kind() == Kind::kNil;
      if (n1 || n2) {
        truth = n1 == n2;
      } else {
        GoKind g = GoKindOf(a);
        bool comparable = g == GoKind::kPointer || (g == GoKind::kStruct && a.type()->Comparable());
        if (!comparable) {
          return Fail("non-comparable type " + ReflectText(a, 's') + ": " + S(DynamicTypeName(a)));
        }
        // Values of different types are unequal without an error. Pointers compare by address,
        // structs through their type's Equal.
        if (a1.type() == a.type()) {
          truth = g == GoKind::kPointer ? a1.object() == a.object() : a.type()->Equal(a1, a);
        }
      }
    }
    if (truth) return Value::Bool(true);
  }
  return Value::Bool(false);
}

// lt; err is set on failure.
bool Less(const Value& arg1, const Value& arg2, std::string& err) {
  // Callers recognise failure by a non-empty err, not by the result, so err must be empty on
  // entry.
  Value a1 = StripInterface(arg1);
  BK k1 = BasicKindOf(a1);
  if (k1 == BK::kInvalid) {
    err = kBadComparisonType;
    return false;
  }
  Value a2 = StripInterface(arg2);
  BK k2 = BasicKindOf(a2);
  if (k2 == BK::kInvalid) {
    err = kBadComparisonType;
    return false;
  }
  if (k1 != k2) {
    // A negative int is below every uint, so it is decided before the cast, which would make it
    // huge. The opposite case below is decided by the same sign test.
    if (k1 == BK::kInt && k2 == BK::kUint)
      return a1.AsInt() < 0 || static_cast<uint64_t>(a1.AsInt()) < a2.AsUint();
    if (k1 == BK::kUint && k2 == BK::kInt)
      return a2.AsInt() >= 0 && a1.AsUint() < static_cast<uint64_t>(a2.AsInt());
    err = kBadComparison;
    return false;
  }
  switch (k1) {
    // Bools and complex numbers can be tested for equality but have no order.
    case BK::kBool:
    case BK::kComplex: err = kBadComparisonType; return false;
    case BK::kFloat: return a1.AsFloat() < a2.AsFloat();
    case BK::kInt: return a1.AsInt() < a2.AsInt();
    // Compares byte by byte as unsigned values, so "Z" comes before "a".
    case BK::kString: return a1.AsString() < a2.AsString();
    case BK::kUint: return a1.AsUint() < a2.AsUint();
    case BK::kInvalid: break;
  }
  return false;
}

// Builds the ordered comparisons from Less and Eq alone, so the rules on mixed signed and unsigned
// integers are kept in those two.
CallResult Compare(Builtin b, const Value& a1, const Value& a2) {
  std::string err;
  const Value pair[2] = {a1, a2};
  switch (b) {
    case Builtin::kNe: {
      CallResult r = Eq(pair);
      if (!r) return r;
      return Value::Bool(!r->AsBool());
    }
    case Builtin::kLt: {
      bool lt = Less(a1, a2, err);
      if (!err.empty()) return Fail(err);
      return Value::Bool(lt);
    }
    case Builtin::kLe:
    case Builtin::kGt: {
      bool lt = Less(a1, a2, err);
      if (!err.empty()) return Fail(err);
      bool le = lt;
      // Equality is needed only when the first is not less. For gt 3 2, Less is false and Eq is
      // false, so le is false and the negation below gives true.
      if (!lt) {
        CallResult r = Eq(pair);
        if (!r) return r;
        le = r->AsBool();
      }
      return Value::Bool(b == Builtin::kLe ? le : !le);
    }
    case Builtin::kGe: {
      bool lt = Less(a1, a2, err);
      if (!err.empty()) return Fail(err);
      return Value::Bool(!lt);
    }
    default: return Value::Bool(false);
  }
}

// ---------------------------------------------------------------- escaping

// Go's evalArgs: the text of the arguments as fmt.Sprint prints them, with
// pointers followed and absent values shown as "<no value>".
std::string_view EvalArgs(std::span<const Value> args, std::string& buf) {
  // A single plain string needs no formatting, so the result is a view of the argument and buf
  // stays untouched. In the other cases the view is into buf and holds only until buf changes.
  if (args.size() == 1 && args[0].kind() == Kind::kString && args[0].type() == nullptr &&
      args[0].interface_type() == nullptr) {
    return args[0].AsString();
  }
  std::vector<Value> prepared;
  prepared.reserve(args.size());
  for (const Value& a_in : args) {
    Value a = StripInterface(a_in);
    if (!a.IsValid() || (a.kind() == Kind::kNil && a.type() == nullptr)) {
      prepared.push_back(Value::String("<no value>"));
    } else if (a.kind() == Kind::kObject && a.type()->IsPointer() && a.type()->text() == Type::Text::kNone) {
      prepared.push_back(Value::Object(a.object(), a.type()->Pointee()));
    } else {
      prepared.push_back(a);
    }
  }
  buf.clear();
  Sprint(buf, prepared);
  return buf;
}

// Works on single bytes, as every escaped character is ASCII and bytes of longer UTF-8 sequences
// never match one. The replacements go to out and are not scanned again, so no & is escaped twice.
void HTMLEscape(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '\0': out += "\uFFFD"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out.push_back(c);
    }
  }
}

void JSEscape(std::string& out, std::string_view s) {
  static const char hex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        // The continue leaves the switch and goes on with the next byte of the text, skipping the
        // output code below.
        case '\\': out += "\\\\"; continue;
        case '\'': out += "\\'"; continue;
        case '"': out += "\\\""; continue;
        case '<': out += "\\u003C"; continue;
        case '>': out += "\\u003E"; continue;
        case '&': out += "\\u0026"; continue;
        case '=': out += "\\u003D"; continue;
        default: break;
      }
      if (c < ' ') {
        out += "\\u00";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0xF]);
      } else {
        out.push_back(static_cast<char>(c));
      }
      continue;
    }
    utf8::Decoded d = utf8::DecodeRune(s.substr(i));
    if (utf8::IsPrint(d.rune)) {
      out.append(s.substr(i, static_cast<size_t>(d.size)));
    } else {
      out += "\\u";  // Go's %04X of the rune
      char32_t r = d.rune;
      // At least four digits, more only when the rune needs them. The loop writes the highest
      // digit first: 0x200B comes out as 2, 0, 0, B.
      int digits = r > 0xFFFFF ? 6 : r > 0xFFFF ? 5 : 4;
      for (int k = digits - 1; k >= 0; --k) out.push_back(hex[(r >> (4 * k)) & 0xF]);
    }
    // The loop's own ++i adds the last step, so together they move past the whole rune.
    i += static_cast<size_t>(d.size) - 1;
  }
}

// Works on the UTF-8 bytes, so a character outside ASCII becomes one %XX per byte: é gives %C3%A9.
void QueryEscape(std::string& out, std::string_view s) {
  static const char hex[] = "0123456789ABCDEF";
  for (char ch : s) {
    // Without the unsigned cast a byte from 0x80 up could be negative, and c >> 4 would then index
    // before the start of hex.
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xF]);
    }
  }
}

// Checks the function, the number of arguments and their types in that order, and invokes only
// when all arguments are prepared.
CallResult Call(std::span<const Value> args, BuiltinState& st) {
  Value fn = StripInterface(args[0]);
  if (!fn.IsValid()) return Fail(std::string("call of nil"));
  const Type* t = fn.type();
  if (t == nullptr || t->shape() != Type::Shape::kFunc || t->FuncSignature() == nullptr) {
    return Fail("non-function of type " + S(DynamicTypeName(fn)));
  }
  const Signature& sig = *t->FuncSignature();
  std::span<const Value> rest = args.subspan(1);
  size_t num_in = sig.params.size();
  if (sig.variadic) {
    // The variadic part may be empty, so it is not counted. A variadic signature must have at
    // least one parameter, as num_in is unsigned.
    if (rest.size() < num_in - 1) {
      return Fail("wrong number of args: got " + std::to_string(rest.size()) + " want at least " +
                  std::to_string(num_in - 1));
    }
  } else if (rest.size() != num_in) {
    return Fail("wrong number of args: got " + std::to_string(rest.size()) + " want " +
                std::to_string(num_in));
  }
  std::vector<Value> argv(rest.size());
  std::string err;
  for (size_t i = 0; i < rest.size(); ++i) {
    // The last parameter serves all arguments from its position on: with two parameters, arguments
    // 1, 2 and 3 are all checked against the second.
    const Param& p = (sig.variadic && i >= num_in - 1) ? sig.params.back() : sig.params[i];
    if (!PrepareArg(StripInterface(rest[i]), p, argv[i], err))
      return Fail("arg " + std::to_string(i) + ": " + err);
  }
  // A nil function of a known type gets past the first checks, so errors in the arguments are
  // reported before this one.
  if (fn.kind() == Kind::kNil) return Fail(std::string("reflect: call of nil function"));
  return t->Invoke(fn, argv, st.cx);
}

}  // namespace

// Does not check the number of arguments: args[0] and args[1] are read on the strength of the
// parameter lists in FindBuiltin.
CallResult CallBuiltin(Builtin b, std::span<const Value> args, BuiltinState& st) {
  switch (b) {
    case Builtin::kNot: return Value::Bool(!IsTrue(args[0]));
    case Builtin::kLen: return Len(args[0]);
    case Builtin::kIndex: return Index(args);
    case Builtin::kSlice: return Slice(args, st);
    case Builtin::kEq: return Eq(args);
    case Builtin::kNe:
    case Builtin::kLt:
    case Builtin::kLe:
    case Builtin::kGt:
    case Builtin::kGe: return Compare(b, args[0], args[1]);
    case Builtin::kPrint:
      // The buffer is kept in st from call to call, so it must be emptied before each use.
      st.scratch.clear();
      Sprint(st.scratch, args);
      return st.cx.Text(st.scratch);
    case Builtin::kPrintln:
      st.scratch.clear();
      Sprintln(st.scratch, args);
      return st.cx.Text(st.scratch);
    case Builtin::kPrintf:
      st.scratch.clear();
      Sprintf(st.scratch, args[0].AsString(), args.subspan(1));
      return st.cx.Text(st.scratch);
    case Builtin::kHtml:
    case Builtin::kJs:
    case Builtin::kUrlquery: {
      // The text may be a view into scratch, so the escaped result has to go to the second buffer.
      std::string_view text = EvalArgs(args, st.scratch);
      st.scratch2.clear();
      if (b == Builtin::kHtml) {
        HTMLEscape(st.scratch2, text);
      } else if (b == Builtin::kJs) {
        JSEscape(st.scratch2, text);
      } else {
        QueryEscape(st.scratch2, text);
      }
      return st.cx.Text(st.scratch2);
    }
    case Builtin::kCall: return Call(args, st);
    // These have no work here and end in the invalid Value below.
    case Builtin::kAnd:
    case Builtin::kOr:
    case Builtin::kNone: break;
  }
  return Value();
}

}  // namespace platform::text_template::internal
