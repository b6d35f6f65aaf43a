/*
 * Binds plain C++ records to template values through type descriptors, and supplies sample records
 * and functions to render with. A rendering starts at InventoryRoot or DataRoot, which pair a
 * record's address with its pointer descriptor; reading a field runs a small lambda that yields a
 * scalar, or the address of a nested record with that record's descriptor. The descriptors are
 * function-local statics reached through accessor functions, so they are built on first use and
 * their addresses stay valid. Object values refer to the caller's records, which therefore have to
 * outlive the rendering and stay unchanged during it.
 */
#pragma once

// Test data bound to the engine, for the tests and the fuzz target: a small
// inventory of shelves and items, and a record with a field of every kind.
// It mirrors these Go declarations, against which scripts/gen/template_cases.go
// produced the expected outputs of the tables with Go 1.19:
//
//   type Code []byte  // String, Short, IsZero, Equal
//   type Item struct { Name, Kind string; Count uint64; Code Code }
//   type Shelf struct { Name string; Items []Item }
//   type Inventory struct { Shelves []Shelf; Err error; Time time.Time; Note string }
//   type Size uint16  // func (s Size) String() string { "size-%d" }
//   type Data struct { Inv *Inventory; Item Item; PItem, NilItem *Item; Int int; ... }
//
// and shows how a caller binds records (StructType), lists (ListType), maps
// (MapType), a named list of bytes with a String text and methods, an error
// (a pointer with an Error text), a time (String and methods), a named
// integer with a String text, a func value and functions.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "platform/base/time.h"
#include "platform/template/binding.h"
#include "platform/template/template.h"
#include "platform/template/value.h"

namespace platform::text_template::testing {

// ---------------------------------------------------------------- Code

// Up to 16 bytes: Go's `type Code []byte`.
struct Code {
  uint8_t b[16] = {};
  uint8_t len = 0;

  // The list may hold at most 16 bytes, the size of b; len ends up as the number of bytes given.
  static Code Of(std::initializer_list<uint8_t> bytes) {
    Code c;
    for (uint8_t x : bytes) c.b[c.len++] = x;
    return c;
  }
  // The bytes as two hex digits each, joined by '-'; "<nil>" when empty.
  void AppendString(std::string& out) const {
    static constexpr char kHex[] = "0123456789abcdef";
    if (len == 0) {
      out += "<nil>";
      return;
    }
    // The high half of a byte goes first, so {10, 0, 0, 1} becomes "0a-00-00-01", and the dash is
    // put before each byte but the first.
    for (int i = 0; i < len; ++i) {
      if (i > 0) out.push_back('-');
      out.push_back(kHex[b[i] >> 4]);
      out.push_back(kHex[b[i] & 15]);
    }
  }
  // The code without its leading zero bytes when at most four remain;
  // empty (Go's nil) otherwise.
  Code Short() const {
    // Counts the leading zeros. Twelve zeros followed by 10, 0, 0, 9 stop it at 12, which leaves
    // 16 - 12 = 4 bytes to copy. A code that starts with 0x20 and has 16 bytes leaves 16 and gives
    // the empty code.
    int i = 0;
    while (i < len && b[i] == 0) ++i;
    Code s;
    if (len - i > 4) return s;
    // If every byte was zero, i already equals len, nothing is copied and the result is empty as
    // well.
    for (; i < len; ++i) s.b[s.len++] = b[i];
    return s;
  }
};

// Describes Code as a list of uint8 that also prints as text. Text::kString makes the Type
// constructor add a String method that calls AppendText.
class CodeType : public Type {
 public:
  CodeType() : Type("main.Code", Shape::kList, Text::kString) {
    using A = std::span<const Value>;
    // The lambda captures this to give its result the same type, so the descriptor must stay at
    // one address; CodeTypeRef ensures that with its static.
    AddMethod("Short", {}, [this](const Value& self, A, CallContext& cx) -> CallResult {
      Code s = self.As<Code>().Short();
      // An empty result becomes a typed nil, as a nil slice would be in Go, and still carries
      // main.Code.
      if (s.len == 0) return Value::Nil(this);
      // s dies with this call, so cx.New puts the result in memory of the rendering before its
      // address goes into the value.
      return Value::Object(cx.New(s), this);
    });
    AddMethod("IsZero", {}, [](const Value& self, A, CallContext&) -> CallResult {
      const Code& c = self.As<Code>();
      // all_of is true on an empty range, so a code without bytes counts as zero too.
      return Value::Bool(std::all_of(c.b, c.b + c.len, [](uint8_t x) { return x == 0; }));
    });
    // The base Type is complete at this point, so *this can already serve as the type of the
    // parameter.
    AddMethod("Equal", {{Param::Of(*this)}}, [](const Value& self, A a, CallContext&) -> CallResult {
      const Code& c = self.As<Code>();
      // A nil argument has no Code behind it and must be handled before As; it equals a code of
      // length 0.
      if (a[0].kind() == Kind::kNil) return Value::Bool(c.len == 0);
      const Code& d = a[0].As<Code>();
      // The lengths are compared first, so memcmp runs over a count that is valid for both arrays.
      return Value::Bool(c.len == d.len && std::memcmp(c.b, d.b, c.len) == 0);
    });
  }
  size_t Len(const Value& self) const override { return self.As<Code>().len; }
  // The index must be below len; bytes past len are zero filler and not part of the code.
  Value Index(const Value& self, size_t i) const override {
    return Value::Uint(self.As<Code>().b[i], Basic::kUint8);
  }
  bool Bytes(const Value& self, std::string_view& out) const override {
    const Code& c = self.As<Code>();
    // The view points into the record's own array and is good as long as the Code lives.
    out = std::string_view(reinterpret_cast<const char*>(c.b), c.len);
    return true;
  }
  void AppendText(const Value& self, std::string& out) const override { self.As<Code>().AppendString(out); }
  // Needs lo <= hi <= len, since hi - lo is unsigned. The result is a copy that shares no bytes
  // with the source: {10, 0, 0, 1} from 1 to 3 gives {0, 0}.
  Value Slice(const Value& self, size_t lo, size_t hi, CallContext& cx) const override {
    const Code& c = self.As<Code>();
    Code s;
    std::memcpy(s.b, c.b + lo, hi - lo);
    s.len = static_cast<uint8_t>(hi - lo);
    return Value::Object(cx.New(s), this);
  }
};

inline const CodeType& CodeTypeRef() {
  static const CodeType t;
  return t;
}

// ---------------------------------------------------------------- error

// Go's errors.New: a *errors.errorString whose struct has one unexported field.
struct ErrorString {
  std::string s;
};

inline const StructType<ErrorString>& ErrorStringType() {
  // The trailing false marks the field as unexported, where Type's default is exported.
  static const StructType<ErrorString> t(
      "errors.errorString", {{"s", [](const ErrorString& e) { return Value::String(e.s); }, false}});
  return t;
}

// The pointer, not the struct, is the error here, as in Go. Text::kError is therefore passed
// explicitly instead of being taken over from the pointee, and gives the pointer its Error method.
class ErrorPtrType : public PointerType {
 public:
  ErrorPtrType() : PointerType(ErrorStringType(), Text::kError) {}
  // Replaces PointerType's forwarding to the pointee. A pointer value holds the address of the
  // record itself, so As<ErrorString> reads it directly.
  void AppendText(const Value& self, std::string& out) const override { out += self.As<ErrorString>().s; }
};

inline const ErrorPtrType& ErrorType() {
  static const ErrorPtrType t;
  return t;
}

// A nil error, or the error seen through Go's `error` interface.
inline Value ErrorValue(const ErrorString* e) {
  // A null pointer becomes an untyped nil inside the error interface, not a typed nil
  // *errors.errorString; in Go the two differ when compared with nil.
  if (e == nullptr) return Value::Nil().Through(&ErrorInterface());
  return Value::Object(e, &ErrorType()).Through(&ErrorInterface());
}

// ---------------------------------------------------------------- time

class TimeType : public Type {
 public:
  TimeType() : Type("time.Time", Shape::kStruct, Text::kString) {
    AddMethod("Unix", {}, [](const Value& self, std::span<const Value>, CallContext&) -> CallResult {
      // Go's Unix returns an int64, so the value is tagged as that and not as a plain int.
      return Value::Int(self.As<platform::Time>().Unix(), Basic::kInt64);
    });
    AddMethod("IsZero", {}, [](const Value& self, std::span<const Value>, CallContext&) -> CallResult {
      return Value::Bool(self.As<platform::Time>().IsZero());
    });
    AddMethod("Format", {{Param::Of(Basic::kString)}},
              [](const Value& self, std::span<const Value> a, CallContext& cx) -> CallResult {
                // The formatted text is made during the call, so it is returned through cx.Text
                // and not as a view of a temporary.
                return cx.Text(self.As<platform::Time>().Format(a[0].AsString()));
              });
  }
  void AppendText(const Value& self, std::string& out) const override {
    self.As<platform::Time>().AppendString(out);
  }
};

inline const TimeType& TimeTypeRef() {
  static const TimeType t;
  return t;
}

// ---------------------------------------------------------------- the inventory

struct Item {
  std::string Name;
  std::string Kind;
  uint64_t Count = 0;
  // Templates reach this member as Code, the name bound in ItemType. A member called Code would
  // change the meaning of the type name inside the struct.
  Code Id;  // the field Code
};

struct Shelf {
  std::string Name;
  std::vector<Item> Items;
};

struct Inventory {
  std::vector<Shelf> Shelves;
  // Not owned; null stands for a nil error, and a record set here has to outlive the inventory's
  // rendering.
  const ErrorString* Err = nullptr;
  platform::Time Time;
  std::string Note;
};

inline const StructType<Item>& ItemType() {
  // The strings are the names templates use and need not match the C++ members. The last lambda
  // returns an address inside the Item, so that value is good no longer than the Item.
  static const StructType<Item> t(
      "main.Item", {
                       {"Name", [](const Item& n) { return Value::String(n.Name); }},
                       {"Kind", [](const Item& n) { return Value::String(n.Kind); }},
                       {"Count", [](const Item& n) { return Value::Uint(n.Count); }},
                       {"Code", [](const Item& n) { return Value::Object(&n.Id, &CodeTypeRef()); }},
                   });
  return t;
}

inline const PointerType& ItemPtrType() {
  static const PointerType t(ItemType());
  return t;
}

inline const ListType<std::vector<Item>>& ItemsType() {
  // Elements are handed out by address, so the vector must not grow or shrink while a rendering
  // holds one of them.
  static const ListType<std::vector<Item>> t("[]main.Item",
                                             [](const Item& n) { return Value::Object(&n, &ItemType()); });
  return t;
}

inline const StructType<Shelf>& ShelfType() {
  static const StructType<Shelf> t(
      "main.Shelf", {
                        {"Name", [](const Shelf& s) { return Value::String(s.Name); }},
                        {"Items", [](const Shelf& s) { return Value::Object(&s.Items, &ItemsType()); }},
                    });
  return t;
}

inline const ListType<std::vector<Shelf>>& ShelvesType() {
  static const ListType<std::vector<Shelf>> t("[]main.Shelf",
                                              [](const Shelf& s) { return Value::Object(&s, &ShelfType()); });
  return t;
}

inline const StructType<Inventory>& InventoryType() {
  // Err goes through ErrorValue so that a null pointer reads as a nil error; the other records are
  // passed by the address of the member.
  static const StructType<Inventory> t(
      "main.Inventory",
      {
          {"Shelves", [](const Inventory& v) { return Value::Object(&v.Shelves, &ShelvesType()); }},
          {"Err", [](const Inventory& v) { return ErrorValue(v.Err); }},
          {"Time", [](const Inventory& v) { return Value::Object(&v.Time, &TimeTypeRef()); }},
          {"Note", [](const Inventory& v) { return Value::String(v.Note); }},
      });
  return t;
}

inline const PointerType& InventoryPtrType() {
  static const PointerType t(InventoryType());
  return t;
}

// The root of a rendering: a *main.Inventory.
inline Value InventoryRoot(const Inventory& v) { return Value::Object(&v, &InventoryPtrType()); }

// ---------------------------------------------------------------- Data

struct Data {
  // Not owned and may be null; DataType then yields a nil that still has the pointer's type.
  const Inventory* Inv = nullptr;
  Item Item1;
  const Item* PItem = nullptr;
  int64_t Int = 42;
  int8_t I8 = -8;
  // The shift starts from an int64_t because shifting a plain int by 40 is undefined. The value is
  // 1099511627776, too large for 32 bits.
  int64_t I64 = int64_t{1} << 40;
  int64_t Neg = -17;
  uint64_t Uint = 80;
  uint8_t U8 = 255;
  double Float = 3.5;
  // The float32 tag given in DataType matters: the same number treated as a float64 would print as
  // 0.10000000149011612 instead of 0.1.
  float F32 = 0.1f;
  std::string Str = "hello";
  // UTF-8 with two characters of two bytes: 13 bytes but 11 characters, so byte and character
  // counts differ.
  std::string Uni = "h\xc3\xa9llo w\xc3\xb6rld";
  std::string Empty;
  std::vector<std::string> Strs = {"a", "b", "c"};
  std::vector<int64_t> Ints = {1, 2, 3};
  std::string Bytes = "hi";
  // std::map iterates in key order, here "one", "three", "two", which agrees with the sorted order
  // in which Go templates range over a map.
  std::map<std::string, int64_t> Map = {{"one", 1}, {"two", 2}, {"three", 3}};
  std::map<std::string, std::string> SMap = {{"k", "v"}, {"a", "<b>"}};
  // Integer keys sort by value, so 10 comes after 2, where sorting by text would put it before.
  std::map<int64_t, std::string> IMap = {{1, "one"}, {2, "two"}, {10, "ten"}};
  std::map<std::string, int64_t> EmptyMap;
  ErrorString ErrRec{"boom\nsecond line"};
  Code Code1 = Code::Of({10, 0, 0, 1});
  // Fills all 16 bytes, the longest code possible; Code1 above is the short counterpart with four.
  Code Code6 = Code::Of({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02});
  platform::Time Time;
  uint16_t Size = 8080;
  // Bound as unexported in DataType, to have a field that exists but is not exported.
  int64_t secret = 7;
};

inline const Type& StringsType() {
  static const ListType<std::vector<std::string>> t("[]string",
                                                    [](const std::string& s) { return Value::String(s); });
  return t;
}
inline const Type& IntsType() {
  static const ListType<std::vector<int64_t>> t("[]int", [](const int64_t& i) { return Value::Int(i); });
  return t;
}

// Presents a std::string as Go's []uint8, with a length and an index counted in bytes. Unlike
// CodeType it has no text of its own.
class BytesType : public Type {
 public:
  BytesType() : Type("[]uint8", Shape::kList) {}
  size_t Len(const Value& self) const override { return self.As<std::string>().size(); }
  Value Index(const Value& self, size_t i) const override {
    // Without the cast a byte of 0x80 or more would turn negative where char is signed, and widen
    // to a huge unsigned number.
    return Value::Uint(static_cast<unsigned char>(self.As<std::string>()[i]), Basic::kUint8);
  }
  bool Bytes(const Value& self, std::string_view& out) const override {
    // A view into the record's string, not a copy.
    out = self.As<std::string>();
    return true;
  }
};

inline const Type& BytesTypeRef() {
  static const BytesType t;
  return t;
}

inline const Type& StringIntMapType() {
  // The two lambdas turn a stored key and a stored element into values; the last argument is the
  // zero of the element type, which is what Go reads for a missing key.
  static const MapType<std::map<std::string, int64_t>> t(
      "map[string]int", Param::Of(Basic::kString), [](const std::string& k) { return Value::String(k); },
      [](const int64_t& v) { return Value::Int(v); }, Value::Int(0));
  return t;
}
inline const Type& StringStringMapType() {
  static const MapType<std::map<std::string, std::string>> t(
      "map[string]string", Param::Of(Basic::kString), [](const std::string& k) { return Value::String(k); },
      [](const std::string& v) { return Value::String(v); }, Value::String(""));
  return t;
}
inline const Type& IntStringMapType() {
  // The key parameter is declared as int and the key lambda yields an int too; the two must agree
  // for lookups to work on one kind.
  static const MapType<std::map<int64_t, std::string>> t(
      "map[int]string", Param::Of(Basic::kInt), [](const int64_t& k) { return Value::Int(k); },
      [](const std::string& v) { return Value::String(v); }, Value::String(""));
  return t;
}

// type Size uint16 with a String method.
class SizeType : public Type {
 public:
  // The underlying kind makes this a basic shape: its values carry the number itself and not the
  // address of a record, hence AsUint below. 8080 prints as "size-8080".
  SizeType() : Type("main.Size", Basic::kUint16, Text::kString) {}
  void AppendText(const Value& self, std::string& out) const override {
    out += "size-" + std::to_string(self.AsUint());
  }
};
inline const Type& SizeTypeRef() {
  static const SizeType t;
  return t;
}

// func(string) string: strings.ToUpper.
class UpperFuncType : public Type {
 public:
  // The signature is filled in the body and handed out by address, so it has to live as long as
  // the descriptor, which is static.
  UpperFuncType() : Type("func(string) string", Shape::kFunc) { sig_.params = {Param::Of(Basic::kString)}; }
  const Signature* FuncSignature() const override { return &sig_; }
  // The value being called is ignored; DataType passes the address of the Data record as its
  // object.
  CallResult Invoke(const Value&, std::span<const Value> args, CallContext& cx) const override {
    std::string s(args[0].AsString());
    for (char& c : s) {
      // Changes the letters a to z and leaves other bytes alone, so multi-byte UTF-8 sequences
      // stay whole.
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return cx.Text(s);
  }

 private:
  Signature sig_;
};
inline const Type& UpperFuncTypeRef() {
  static const UpperFuncType t;
  return t;
}

// Declared ahead because DataType calls it, while its body comes later.
inline void AddDataMethods(Type& t);

inline const StructType<Data>& DataType() {
  // The lambda runs once, on first use, and adds the methods while the descriptor is still
  // mutable; callers see just the const reference. The object is not destroyed at exit, so its
  // address stays valid to the end of the program.
  static const StructType<Data>& t = *[] {
    auto* d = new StructType<Data>(
        "main.Data",
        {
            {"Inv",
             [](const Data& d) {
               // Null is turned into a typed nil here, so an object value from this field has a
               // record behind it.
               return d.Inv ? Value::Object(d.Inv, &InventoryPtrType()) : Value::Nil(&InventoryPtrType());
             }},
            {"Item", [](const Data& d) { return Value::Object(&d.Item1, &ItemType()); }},
            {"PItem",
             [](const Data& d) {
               return d.PItem ? Value::Object(d.PItem, &ItemPtrType()) : Value::Nil(&ItemPtrType());
             }},
            {"NilItem", [](const Data&) { return Value::Nil(&ItemPtrType()); }},
            {"Int", [](const Data& d) { return Value::Int(d.Int); }},
            {"I8", [](const Data& d) { return Value::Int(d.I8, Basic::kInt8); }},
            {"I64", [](const Data& d) { return Value::Int(d.I64, Basic::kInt64); }},
            {"Neg", [](const Data& d) { return Value::Int(d.Neg); }},
            {"Uint", [](const Data& d) { return Value::Uint(d.Uint); }},
            {"U8", [](const Data& d) { return Value::Uint(d.U8, Basic::kUint8); }},
            {"Float", [](const Data& d) { return Value::Float(d.Float); }},
            {"F32", [](const Data& d) { return Value::Float(d.F32, Basic::kFloat32); }},
            {"Str", [](const Data& d) { return Value::String(d.Str); }},
            {"Uni", [](const Data& d) { return Value::String(d.Uni); }},
            {"Empty", [](const Data& d) { return Value::String(d.Empty); }},
            {"True", [](const Data&) { return Value::Bool(true); }},
            {"False", [](const Data&) { return Value::Bool(false); }},
            {"Strs", [](const Data& d) { return Value::Object(&d.Strs, &StringsType()); }},
            {"Ints", [](const Data& d) { return Value::Object(&d.Ints, &IntsType()); }},
            {"NoInts", [](const Data&) { return Value::Nil(&IntsType()); }},
            {"Bytes", [](const Data& d) { return Value::Object(&d.Bytes, &BytesTypeRef()); }},
            {"Map", [](const Data& d) { return Value::Object(&d.Map, &StringIntMapType()); }},
            {"SMap", [](const Data& d) { return Value::Object(&d.SMap, &StringStringMapType()); }},
            {"IMap", [](const Data& d) { return Value::Object(&d.IMap, &IntStringMapType()); }},
            {"EmptyMap", [](const Data& d) { return Value::Object(&d.EmptyMap, &StringIntMapType()); }},
            {"Err", [](const Data& d) { return ErrorValue(&d.ErrRec); }},
            {"NilErr", [](const Data&) { return ErrorValue(nullptr); }},
            {"Any", [](const Data&) { return Value::Int(3).Through(&AnyInterface()); }},
            {"NilAny", [](const Data&) { return Value::Nil().Through(&AnyInterface()); }},
            {"Code", [](const Data& d) { return Value::Object(&d.Code1, &CodeTypeRef()); }},
            {"Code6", [](const Data& d) { return Value::Object(&d.Code6, &CodeTypeRef()); }},
            {"Time", [](const Data& d) { return Value::Object(&d.Time, &TimeTypeRef()); }},
            {"Func", [](const Data& d) { return Value::Object(&d, &UpperFuncTypeRef()); }},
            {"Size", [](const Data& d) { return Value::Uint(d.Size, Basic::kUint16, &SizeTypeRef()); }},
            {"secret", [](const Data& d) { return Value::Int(d.secret); }, false},
        });
    // Runs inside the initialization of the static, so it must not call DataType itself: entering
    // that initialization again is undefined. The method lambdas run later and may use other
    // descriptors freely.
    AddDataMethods(*d);
    return d;
  }();
  return t;
}

inline const PointerType& DataPtrType() {
  // The methods are registered on main.Data; the pointer finds them because
  // PointerType::FindMethod falls back to the pointee.
  static const PointerType t(DataType());
  return t;
}

inline Value DataRoot(const Data& d) { return Value::Object(&d, &DataPtrType()); }

// The methods of *Data.
inline void AddDataMethods(Type& t) {
  using A = std::span<const Value>;
  t.AddMethod("Method0", {}, [](const Value&, A, CallContext&) -> CallResult { return Value::String("M0"); });
  t.AddMethod("Method1", {{Param::Of(Basic::kInt)}}, [](const Value&, A a, CallContext&) -> CallResult {
    // Doubles in unsigned arithmetic, because signed overflow is undefined in C++ and Go wraps:
    // the largest int64 gives -2.
    return Value::Int(static_cast<int64_t>(static_cast<uint64_t>(a[0].AsInt()) * 2));
  });
  t.AddMethod("Method2", {{Param::Of(Basic::kString), Param::Of(Basic::kInt)}},
              [](const Value&, A a, CallContext& cx) -> CallResult {
                return cx.Text(std::string(a[0].AsString()) + "=" + std::to_string(a[1].AsInt()));
              });
  t.AddMethod("MethodErr", {{Param::Of(Basic::kBool)}}, [](const Value&, A a, CallContext&) -> CallResult {
    if (a[0].AsBool()) return Fail(std::string("method failed"));
    return Value::String("ok");
  });
  // The trailing true makes the last parameter repeat, so a holds one argument or more.
  t.AddMethod("Variadic", {{Param::Of(Basic::kString), Param::Of(Basic::kString)}, true},
              [](const Value&, A a, CallContext& cx) -> CallResult {
                std::string s(a[0].AsString());
                for (size_t i = 1; i < a.size(); ++i) {
                  // The comma separates just the repeated arguments: "x", "a", "b" give "xa,b",
                  // and "x" alone gives "x".
                  if (i > 1) s += ",";
                  s += a[i].AsString();
                }
                return cx.Text(s);
              });
  t.AddMethod("GetItem", {}, [](const Value& self, A, CallContext&) -> CallResult {
    // Works for a main.Data and for a pointer to it, since both hold the record's address.
    const Data& d = self.As<Data>();
    return d.PItem ? Value::Object(d.PItem, &ItemPtrType()) : Value::Nil(&ItemPtrType());
  });
  t.AddMethod("Pair", {{Param::Of(Basic::kUint64), Param::Of(Basic::kUint64)}},
              [](const Value&, A a, CallContext&) -> CallResult {
                // The order of the arguments shows in the result: 4 and 2 give 42. Overflow wraps
                // around.
                return Value::Uint(a[0].AsUint() * 10 + a[1].AsUint());
              });
}

// The test functions.
inline FuncMap TestFunctions() {
  // Each call builds a new map. The functions capture nothing, so the map depends on no record.
  FuncMap f;
  using A = std::span<const Value>;
  f.Add("add", {{Param::Of(Basic::kInt), Param::Of(Basic::kInt)}}, [](A a, CallContext&) -> CallResult {
    // Go's int addition wraps around.
    return Value::Int(
        static_cast<int64_t>(static_cast<uint64_t>(a[0].AsInt()) + static_cast<uint64_t>(a[1].AsInt())));
  });
  f.Add("fail", {{Param::Of(Basic::kString)}},
        [](A a, CallContext&) -> CallResult { return Fail(std::string(a[0].AsString())); });
  // Takes a value of whatever type and returns it wrapped in interface {}, so the caller sees an
  // interface result.
  f.Add("echo", {{Param::Any()}},
        [](A a, CallContext&) -> CallResult { return a[0].Through(&AnyInterface()); });
  // The separator comes first: "-", "x", "y" give "x-y", and a separator alone gives an empty
  // text.
  f.Add("join", {{Param::Of(Basic::kString), Param::Of(Basic::kString)}, true},
        [](A a, CallContext& cx) -> CallResult {
          std::string s;
          for (size_t i = 1; i < a.size(); ++i) {
            if (i > 1) s += a[0].AsString();
            s += a[i].AsString();
          }
          return cx.Text(s);
        });
  f.Add("u64", {{Param::Of(Basic::kUint64)}},
        [](A a, CallContext&) -> CallResult { return Value::Uint(a[0].AsUint() + 1); });
  f.Add("nothing", {}, [](A, CallContext&) -> CallResult { return Value::Nil().Through(&AnyInterface()); });
  f.Add("item", {{Param::Of(ItemType())}},
        [](A a, CallContext&) -> CallResult { return Value::String(a[0].As<Item>().Name); });
  f.Add("pitem", {{Param::Of(ItemPtrType())}}, [](A a, CallContext&) -> CallResult {
    // A nil *main.Item is accepted, but has no record to read a name from, so it is answered
    // first.
    if (a[0].kind() == Kind::kNil) return Value::String("nil");
    return Value::String(a[0].As<Item>().Name);
  });
  f.Add("anyerr", {{Param::Of(ErrorInterface())}}, [](A a, CallContext& cx) -> CallResult {
    Value v = a[0];
    // Nil has to be caught here, before the value's type is asked for the text.
    if (v.kind() == Kind::kNil) return Value::String("nil");
    std::string s = "err:";
    // AppendText adds to the end and is virtual, so the text of the value's own type follows
    // "err:".
    v.type()->AppendText(v, s);
    return cx.Text(s);
  });
  // A function of a named list type that takes nil: the code's text, in
  // brackets when it is longer than four bytes. Formats into a stack buffer
  // and copies into the rendering's memory: nothing is allocated per call.
  f.Add("label", {{Param::Of(CodeTypeRef())}}, [](A a, CallContext& cx) -> CallResult {
    // The kind is tested first because As needs a Code behind the value; nil and an empty code
    // give the same label.
    if (a[0].kind() == Kind::kNil || a[0].As<Code>().len == 0) return cx.Text("[none]");
    const Code& c = a[0].As<Code>();
    // The longest label needs 49 characters: 32 digits and 15 dashes for 16 bytes, plus two
    // brackets.
    char buf[64];
    size_t n = 0;
    static constexpr char kHex[] = "0123456789abcdef";
    if (c.len > 4) buf[n++] = '[';
    for (int i = 0; i < c.len; ++i) {
      if (i > 0) buf[n++] = '-';
      buf[n++] = kHex[c.b[i] >> 4];
      buf[n++] = kHex[c.b[i] & 15];
    }
    if (c.len > 4) buf[n++] = ']';
    return cx.Text(std::string_view(buf, n));
  });
  // Go's strings.ReplaceAll(s, old, new).
  f.Add("replace", {{Param::Of(Basic::kString), Param::Of(Basic::kString), Param::Of(Basic::kString)}},
        [](A a, CallContext& cx) -> CallResult {
          std::string_view s = a[0].AsString(), old = a[1].AsString(), repl = a[2].AsString();
          std::string out;
          // Needs its own path: find matches an empty text at pos itself, so the loop below would
          // not advance. "hé" with "-" gives "-h-é-".
          if (old.empty()) {
            // New text before every rune and at the end.
            out += repl;
            for (size_t i = 0; i < s.size();) {
              size_t n = 1;
              auto c = static_cast<unsigned char>(s[i]);
              // The lead byte tells the length of the sequence: é starts with 0xC3 and takes 2
              // bytes. A stray continuation byte, 0x80 to 0xBF, counts as one.
              if (c >= 0xF0) {
                n = 4;
              } else if (c >= 0xE0) {
                n = 3;
              } else if (c >= 0xC0) {
                n = 2;
              }
              // A sequence cut off at the end of s is shortened to the bytes left, so i stops
              // exactly at the size.
              n = std::min(n, s.size() - i);
              out.append(s.substr(i, n));
              out += repl;
              i += n;
            }
            return cx.Text(out);
          }
          // Start of the text not copied yet. Replacing "an" by "X" in "banana" finds matches at 1
          // and 3, moves pos to 3 and then 5, and ends with "bXXa".
          size_t pos = 0;
          for (;;) {
            size_t k = s.find(old, pos);
            if (k == std::string_view::npos) break;
            out.append(s.substr(pos, k - pos));
            out += repl;
            // Continues after the whole match, so matches do not overlap and the replacement is
            // not searched again.
            pos = k + old.size();
          }
          // pos is at most the size, so substr is valid; after a match at the very end it yields
          // nothing.
          out.append(s.substr(pos));
          return cx.Text(out);
        });
  return f;
}

// The inventory: two shelves (tools with two items, empty with none).
inline Inventory SampleInventory() {
  // Err stays null and so reads as a nil error. The expected outputs depend on these values, so a
  // change here needs the same change on the Go side.
  Inventory v;
  v.Shelves = {Shelf{"tools",
                     {Item{"hammer", "steel", 80, Code::Of({10, 0, 0, 1})},
                      Item{"saw", "steel", 80,
                           Code::Of({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02})}}},
               Shelf{"empty", {}}};
  v.Time = platform::Time::FromUnix(1714564987, 518600000);
  v.Note = "/srv/stock/count --shelf tools --shelf empty";
  return v;
}

// Both pointers are stored, not copied: they must outlive the Data, and null makes the matching
// field a typed nil. Members not set here keep their defaults.
inline Data SampleData(const Inventory* inv, const Item* pitem) {
  Data d;
  d.Inv = inv;
  d.Item1 = Item{"chisel", "wood", 443, Code::Of({192, 168, 1, 10})};
  d.PItem = pitem;
  d.Time = platform::Time::FromUnix(1714564987, 518600000);
  return d;
}

// Twelve zero bytes come first, so Short yields the last four, "0a-00-00-09". Keep the returned
// item in a variable when its address goes to SampleData.
inline Item SamplePItem() {
  return Item{"drill", "cordless", 5432, Code::Of({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 9})};
}

}  // namespace platform::text_template::testing
