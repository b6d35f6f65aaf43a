#pragma once

// How a caller's data reaches the template engine.
//
// The engine never copies the caller's records. A Value is a small handle
// (40 bytes, trivially copyable): a basic value held inline (bool, integer,
// float, complex, a text as pointer and length) or a pointer to the caller's
// record together with a Type that tells the engine how to read it. A Type is
// an object the caller writes once per C++ type (usually a static): it gives
// Go's type name for %T and messages, and the facets that apply: fields by
// name, methods, a list view, a map view, a String or Error text.
//
// Go's terms are used throughout, because users write Go templates: a
// "struct" is a record with named fields, a "list" is a Go slice, a "map" is
// a Go map whose keys are visited in sorted order, "nil" is a nil pointer or
// interface, and an "invalid" value is what Go's reflect calls the zero
// Value (no value at all: a missing map entry, the dot inside
// {{template "x"}}).
//
// Lifetimes. The data handed to Execute must stay unchanged and alive until
// Execute returns. A text made while rendering (by a function or method)
// must be kept alive by its maker for the rendering, or be copied into the
// rendering's own memory with CallContext::Save/Text/New, which the engine
// reuses as actions complete: nothing is allocated per element of a list.
//
// See binding.h for ready-made Types for C++ structs, vectors and maps, and
// test_data.h for a complete binding (an inventory of shelves of items with a
// named list of bytes; an error; a time; maps, named types, a func value).
//
// Checklist for a binding:
//  - one static Type per C++ type, named as Go names the type (main.Item,
//    []main.Item, *main.Inventory, net.IP, time.Time);
//  - a record: StructType<T> with one getter per field, in declaration
//    order; the root is usually a pointer: PointerType(record type);
//  - a list: ListType<Container> (elements are read in place by Index);
//  - a value that prints through a String method (an IP, a time): a Type
//    with Text::kString and AppendText; if it is a list of bytes in Go (net.IP),
//    Shape::kList with Len/Index/Bytes/Slice, so that %d and %x print as Go's;
//  - a field of Go type `error`: Value::Object(&e, &err_type).Through(
//    &ErrorInterface()), or Value::Nil().Through(&ErrorInterface()) for none,
//    where err_type has Text::kError;
//  - functions: FuncMap::Add with Param types; make texts with cx.Text from a
//    stack buffer so that nothing is allocated per call.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/base/error.h"

namespace platform::text_template {

class Type;
class CallContext;
struct internal_access;

// Go's basic types; their names ("int", "uint64", "float64", "string", ...)
// are what %T prints for values without a named Type.
enum class Basic : uint8_t {
  kNone,  // not a basic value
  kBool,
  kInt,
  kInt8,
  kInt16,
  kInt32,
  kInt64,
  kUint,
  kUint8,
  kUint16,
  kUint32,
  kUint64,
  kUintptr,
  kFloat32,
  kFloat64,
  kComplex64,
  kComplex128,
  kString,
};

// Go's name of a basic type ("uint8", not "byte").
std::string_view BasicName(Basic b);

enum class Kind : uint8_t {
  kInvalid,  // no value at all (prints "<no value>" in an action)
  kNil,      // a nil pointer, interface or function (prints "<nil>")
  kBool,
  kInt,      // signed integers of every size
  kUint,     // unsigned integers of every size
  kFloat,    // float32 and float64
  kComplex,  // complex64 and complex128
  kString,
  kObject,  // a caller's record, list, map or function, read through its Type
};

// A read-only handle on a value. Copy it freely; it owns nothing.
class Value {
 public:
  constexpr Value() = default;  // invalid: no value

  static Value Bool(bool b, const Type* named = nullptr) {
    Value v(Kind::kBool, Basic::kBool, named);
    v.a_.i = b ? 1 : 0;
    return v;
  }
  // A signed integer; basic is one of kInt..kInt64 (kInt, Go's int, by default).
  static Value Int(int64_t i, Basic basic = Basic::kInt, const Type* named = nullptr) {
    Value v(Kind::kInt, basic, named);
    v.a_.i = i;
    return v;
  }
  // An unsigned integer; basic is one of kUint..kUintptr (kUint64 by default).
  static Value Uint(uint64_t u, Basic basic = Basic::kUint64, const Type* named = nullptr) {
    Value v(Kind::kUint, basic, named);
    v.a_.u = u;
    return v;
  }
  // kFloat64 by default; kFloat32 prints with float32's shortest digits.
  static Value Float(double f, Basic basic = Basic::kFloat64, const Type* named = nullptr) {
    Value v(Kind::kFloat, basic, named);
    v.a_.f = f;
    return v;
  }
  static Value Complex(double re, double im, Basic basic = Basic::kComplex128) {
    Value v(Kind::kComplex, basic, nullptr);
    v.a_.f = re;
    v.b_.f = im;
    return v;
  }
  // A text; the bytes are not copied and must outlive the rendering.
  static Value String(std::string_view s, const Type* named = nullptr) {
    Value v(Kind::kString, Basic::kString, named);
    v.a_.p = s.data();
    v.b_.n = s.size();
    return v;
  }
  // A caller's value of the given Type (a record, a list, a map, a function):
  // obj points at it and must outlive the rendering.
  static Value Object(const void* obj, const Type* type) {
    Value v(Kind::kObject, Basic::kNone, type);
    v.a_.p = obj;
    return v;
  }
  // nil. With a Type, a nil of that type (a nil *main.Node: %T prints its
  // name); without, Go's untyped nil (%T prints "<nil>").
  static Value Nil(const Type* type = nullptr) { return Value(Kind::kNil, Basic::kNone, type); }

  // The same value seen through a Go interface type (ErrorInterface(), for a
  // field declared as `error`). Only messages differ: Go names the interface
  // type in "can't evaluate field X in type error". On a nil value this makes
  // a nil interface of that type.
  Value Through(const Type* iface) const {
    Value v = *this;
    v.iface_ = iface;
    return v;
  }

  Kind kind() const { return kind_; }
  Basic basic() const { return basic_; }
  // The value's named Type: the record's Type for kObject, the named type of a
  // basic value (nullptr for plain int, string, ...), the pointer type of a
  // typed nil.
  const Type* type() const { return type_; }
  // The interface type the value is seen through, or nullptr.
  const Type* interface_type() const { return iface_; }

  bool IsValid() const { return kind_ != Kind::kInvalid; }
  // Go's CanAddr: the engine marks fields reached through pointers and list
  // elements, which may be passed where Go takes their address (a *T
  // parameter given a T).
  bool IsAddressable() const { return addressable_; }
  bool AsBool() const { return a_.i != 0; }
  int64_t AsInt() const { return a_.i; }
  uint64_t AsUint() const { return a_.u; }
  double AsFloat() const { return a_.f; }
  double Real() const { return a_.f; }
  double Imag() const { return b_.f; }
  std::string_view AsString() const { return {static_cast<const char*>(a_.p), b_.n}; }
  const void* object() const { return a_.p; }
  template <typename T>
  const T& As() const {
    return *static_cast<const T*>(a_.p);
  }

  // Go's name of the value's dynamic type, as %T prints it ("<nil>" for nil
  // without a type).
  std::string_view TypeName() const;

 private:
  constexpr Value(Kind k, Basic b, const Type* t) : kind_(k), basic_(b), type_(t) {}

  friend struct internal_access;

  Kind kind_ = Kind::kInvalid;
  Basic basic_ = Basic::kNone;
  bool addressable_ = false;  // Go's CanAddr: set by the engine
  const Type* type_ = nullptr;
  const Type* iface_ = nullptr;
  union {
    int64_t i;
    uint64_t u;
    double f;
    const void* p;
  } a_{0};
  union {
    size_t n;
    double f;
  } b_{0};
};

// A non-owning reference to a callable, for visiting map entries without
// allocating.
template <typename Sig>
class FunctionRef;
template <typename R, typename... A>
class FunctionRef<R(A...)> {
 public:
  // Refers to f, which must outlive the FunctionRef (a lambda passed as an
  // argument does).
  template <typename F>
  FunctionRef(const F& f)  // NOLINT(google-explicit-constructor)
      : obj_(static_cast<const void*>(std::addressof(f))),
        call_([](const void* o, A... a) -> R { return (*static_cast<const F*>(o))(a...); }) {}
  R operator()(A... a) const { return call_(obj_, a...); }

 private:
  const void* obj_;
  R (*call_)(const void*, A...);
};

// The type of a parameter of a function or method, as Go checks arguments.
class Param {
 public:
  // Go's interface{}: any value. An absent value or nil arrives as Value::Nil().
  static Param Any() { return Param(Basic::kNone, nullptr); }
  // Exactly that basic type (a Go func(string) takes only plain strings).
  // Constants in the template convert as Go converts them: 80 to a uint64.
  static Param Of(Basic b) { return Param(b, nullptr); }
  // Values of that Type (values of a pointer Type to it are dereferenced). A
  // list, map, function, interface or pointer Type may receive
  // Value::Nil(&type) for nil.
  static Param Of(const Type& t) { return Param(Basic::kNone, &t); }

  bool IsAny() const { return basic_ == Basic::kNone && type_ == nullptr; }
  Basic basic() const { return basic_; }
  const Type* type() const { return type_; }
  // Go's name of the type, for messages ("string", "net.IP", "interface {}").
  std::string_view Name() const;

 private:
  Param(Basic b, const Type* t) : basic_(b), type_(t) {}
  Basic basic_;
  const Type* type_;
};

// Parameters of a function or method. With variadic, the last parameter
// takes any number of arguments (Go's ...T), possibly none.
struct Signature {
  std::vector<Param> params;
  bool variadic = false;
};

// What a function or method returns: a value, or an error that stops the
// rendering as Go's "error calling NAME: message".
using CallResult = Result<Value>;

// A caller's function: the arguments are already checked against the
// Signature and converted (constants to the parameter's type).
using Function = std::function<CallResult(std::span<const Value> args, CallContext& cx)>;
// A method: as a function, with the receiver first.
using MethodFunction =
    std::function<CallResult(const Value& self, std::span<const Value> args, CallContext& cx)>;

struct Method {
  std::string name;
  Signature sig;
  MethodFunction fn;
};

// Memory for values made while rendering. Functions and methods that return a
// text they made (rather than a text of the caller's data) copy it here.
class CallContext {
 public:
  // Copies s; the copy lives as long as the engine may use the value.
  std::string_view Save(std::string_view s);
  Value Text(std::string_view s) { return Value::String(Save(s)); }
  void* Allocate(size_t size, size_t align);
  // A copy of t in rendering memory, for results that are records (a
  // method returning a new address). T must be trivially destructible.
  template <typename T>
  const T* New(const T& t) {
    static_assert(std::is_trivially_destructible_v<T>, "rendering memory never runs destructors");
    return ::new (Allocate(sizeof(T), alignof(T))) T(t);
  }

  // Engine side.
  class Arena;
  explicit CallContext(Arena* arena) : arena_(arena) {}

 private:
  Arena* arena_;
};

// How the engine reads one kind of caller value. Subclass it (or use the
// helpers of binding.h) and override the facets that apply to its shape;
// the others are never called. Types are immutable once rendering starts and
// may be shared by concurrent renderings.
class Type {
 public:
  enum class Shape : uint8_t {
    kStruct,     // named fields: NumFields/FieldName/Field
    kList,       // a Go slice or array: Len/Index
    kMap,        // a Go map: Len/Lookup/Range/KeyParam
    kFunc,       // a function value: FuncSignature/Invoke (the `call` built-in)
    kBasic,      // a named basic type (type Port uint16): the value is inline
    kInterface,  // a Go interface type; used only with Value::Through
    kOpaque,     // anything else: printed through its text, or as {}
  };
  // How fmt prints the value when a String or Error text applies: through
  // Go's Error() (errors) or String() (fmt.Stringer), or neither.
  enum class Text : uint8_t { kNone, kString, kError };

  Type(std::string name, Shape shape, Text text = Text::kNone);
  // A named basic type (Shape::kBasic) over underlying: type Port uint16.
  Type(std::string name, Basic underlying, Text text = Text::kNone);
  virtual ~Type();
  Type(const Type&) = delete;
  Type& operator=(const Type&) = delete;

  // Go's type string: "main.Node", "[]main.Node", "*main.Groups", "net.IP",
  // "map[string]int", "time.Time", "error". Used by %T and in messages.
  const std::string& Name() const { return name_; }
  Shape shape() const { return shape_; }
  Text text() const { return text_; }
  // For Shape::kBasic, the basic type underneath; else Basic::kNone.
  Basic underlying() const { return underlying_; }
  // True for a pointer type (see PointerType): printed as &{...} at the top
  // and as its address inside other values; dereferenced where Go would.
  bool IsPointer() const { return pointee_ != nullptr; }
  // For a pointer type, the type pointed at (same obj pointer); else nullptr.
  const Type* Pointee() const { return pointee_; }

  // ---- Methods, callable from templates as .Name arg... (before fields, as in Go).
  // With Text::kString, "String" is callable without being added; "Error"
  // likewise with Text::kError.
  void AddMethod(std::string name, Signature sig, MethodFunction fn);
  virtual const Method* FindMethod(std::string_view name) const;

  // ---- The String or Error text (Text::kString / kError).
  virtual void AppendText(const Value& self, std::string& out) const;

  // ---- Struct. Fields are numbered in declaration order, unexported ones
  // included (fmt prints them all; templates reach only exported ones).
  virtual size_t NumFields() const { return 0; }
  virtual std::string_view FieldName(size_t i) const;
  virtual bool FieldExported(size_t i) const;
  virtual Value Field(const Value& self, size_t i) const;
  // The index of the field of that name, or -1. The default searches
  // FieldName; the engine caches the answer per template position.
  virtual int FieldIndex(std::string_view name) const;

  // ---- List.
  virtual size_t Len(const Value& self) const;
  virtual Value Index(const Value& self, size_t i) const;
  // For lists of bytes (Go's []byte, net.IP): the bytes, which fmt's %s %q %x
  // print as a text. Return false for other lists.
  virtual bool Bytes(const Value& self, std::string_view& out) const;
  // The `slice` built-in: elements [lo, hi) as a value of this same type, made
  // with cx (Go keeps the type: a sliced net.IP still has its methods). The
  // default returns an invalid Value, and the engine then makes a plain view
  // of the elements, named as this type but without its text or methods.
  virtual Value Slice(const Value& self, size_t lo, size_t hi, CallContext& cx) const;

  // ---- Map (Len as for lists).
  // The key type; keys reach Lookup converted to it.
  virtual Param KeyParam() const;
  // The element for key, or an invalid Value when there is none.
  virtual Value Lookup(const Value& self, const Value& key) const;
  // The zero value of the element type (what `index` gives for a missing key).
  virtual Value ZeroElem() const;
  // Visits the entries in Go's sorted key order (numbers ascending, texts as
  // bytes) until visit returns false.
  virtual void Range(const Value& self, FunctionRef<bool(const Value& key, const Value& elem)> visit) const;

  // ---- Function values.
  virtual const Signature* FuncSignature() const { return nullptr; }
  virtual CallResult Invoke(const Value& self, std::span<const Value> args, CallContext& cx) const;

  // ---- eq/ne between two values of this type (Go's ==). Types that are not
  // comparable (Go slices, maps, funcs) make eq fail.
  virtual bool Comparable() const { return false; }
  virtual bool Equal(const Value& a, const Value& b) const;

 private:
  std::string name_;
  Shape shape_;
  Text text_;
  Basic underlying_ = Basic::kNone;
  friend class PointerType;
  const Type* pointee_ = nullptr;
  std::vector<std::unique_ptr<Method>> methods_;
  std::unordered_map<std::string_view, const Method*> method_index_;
  std::unique_ptr<Method> text_method_;
};

// The pointer type *T of a Type T: same facets and methods (T's methods are
// callable through it, plus its own), printed as Go prints pointers.
class PointerType : public Type {
 public:
  explicit PointerType(const Type& pointee);
  // A pointer type with its own text, for methods with pointer receivers
  // (Go's *errors.errorString has Error(), errors.errorString has not):
  // override AppendText.
  PointerType(const Type& pointee, Text text);
  const Method* FindMethod(std::string_view name) const override;
  void AppendText(const Value& self, std::string& out) const override;
  size_t NumFields() const override { return pointee_.NumFields(); }
  std::string_view FieldName(size_t i) const override { return pointee_.FieldName(i); }
  bool FieldExported(size_t i) const override { return pointee_.FieldExported(i); }
  Value Field(const Value& self, size_t i) const override;
  int FieldIndex(std::string_view name) const override { return pointee_.FieldIndex(name); }
  size_t Len(const Value& self) const override;
  Value Index(const Value& self, size_t i) const override;
  bool Bytes(const Value& self, std::string_view& out) const override;
  Param KeyParam() const override { return pointee_.KeyParam(); }
  Value Lookup(const Value& self, const Value& key) const override;
  Value ZeroElem() const override { return pointee_.ZeroElem(); }
  void Range(const Value& self, FunctionRef<bool(const Value& key, const Value& elem)> visit) const override;
  bool Comparable() const override { return true; }  // pointers compare by address
  bool Equal(const Value& a, const Value& b) const override { return a.object() == b.object(); }

 private:
  Value Deref(const Value& self) const { return Value::Object(self.object(), &pointee_); }
  const Type& pointee_;
};

// Go's interface types, for Value::Through and Param::Of.
const Type& ErrorInterface();  // "error"
const Type& AnyInterface();    // "interface {}"

}  // namespace platform::text_template
