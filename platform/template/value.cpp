/*
 * Implements the shared behaviour behind template values: type names, copying into the rendering's
 * arena, and the base Type with fallbacks for operations a descriptor does not support.
 * Descriptors derive from Type and override what applies to them; PointerType forwards to its
 * pointee after Deref. Methods are looked up by name among the added ones first, then as the
 * built-in String or Error.
 */
#include "platform/template/value.h"

#include <cstring>
#include <utility>

#include "platform/template/arena.h"

namespace platform::text_template {

std::string_view BasicName(Basic b) {
  switch (b) {
    case Basic::kNone: return "";
    case Basic::kBool: return "bool";
    case Basic::kInt: return "int";
    case Basic::kInt8: return "int8";
    case Basic::kInt16: return "int16";
    case Basic::kInt32: return "int32";
    case Basic::kInt64: return "int64";
    case Basic::kUint: return "uint";
    case Basic::kUint8: return "uint8";
    case Basic::kUint16: return "uint16";
    case Basic::kUint32: return "uint32";
    case Basic::kUint64: return "uint64";
    case Basic::kUintptr: return "uintptr";
    case Basic::kFloat32: return "float32";
    case Basic::kFloat64: return "float64";
    case Basic::kComplex64: return "complex64";
    case Basic::kComplex128: return "complex128";
    case Basic::kString: return "string";
  }
  // Reached for a number that is not an enumerator; the switch has no default, so compilers can
  // warn about a missing case.
  return "";
}

std::string_view Value::TypeName() const {
  // A descriptor takes precedence over the basic kind, so a typed nil reports its type and not
  // "<nil>".
  if (type_ != nullptr) return type_->Name();
  switch (kind_) {
    case Kind::kInvalid:
    case Kind::kNil: return "<nil>";
    default: return BasicName(basic_);
  }
}

std::string_view Param::Name() const {
  if (type_ != nullptr) return type_->Name();
  // Neither a descriptor nor a basic kind means the parameter is not tied to one type.
  if (basic_ == Basic::kNone) return "interface {}";
  return BasicName(basic_);
}

// ---------------------------------------------------------------- CallContext

std::string_view CallContext::Save(std::string_view s) {
  // Avoids an empty allocation and a memcpy from a view whose data may be null.
  if (s.empty()) return {};
  // Characters need no alignment, hence 1. The copy belongs to the arena and is not freed on its
  // own.
  char* p = static_cast<char*>(arena_->Allocate(s.size(), 1));
  std::memcpy(p, s.data(), s.size());
  return {p, s.size()};
}

void* CallContext::Allocate(size_t size, size_t align) { return arena_->Allocate(size, align); }

// ---------------------------------------------------------------- Type

Type::Type(std::string name, Shape shape, Text text) : name_(std::move(name)), shape_(shape), text_(text) {
  // The String or Error text is callable as a method without arguments.
  if (text_ != Text::kNone) {
    // Captures this, so a Type must not move. AppendText is virtual and runs when the method is
    // called, after the derived constructor has finished, and so reaches the override. The text is
    // built in a local string, which cx.Text has to take over before it goes.
    text_method_ =
        std::make_unique<Method>(Method{text_ == Text::kString ? "String" : "Error", Signature{},
                                        [this](const Value& self, std::span<const Value>, CallContext& cx) {
                                          std::string out;
                                          AppendText(self, out);
                                          return CallResult(cx.Text(out));
                                        }});
  }
}

Type::Type(std::string name, Basic underlying, Text text) : Type(std::move(name), Shape::kBasic, text) {
  underlying_ = underlying;
}

Type::~Type() = default;

void Type::AddMethod(std::string name, Signature sig, MethodFunction fn) {
  auto m = std::make_unique<Method>(Method{std::move(name), std::move(sig), std::move(fn)});
  // The name is read through m because the parameter has been moved from. Each Method sits in its
  // own allocation, so the indexed pointer survives growth of methods_. Adding a name twice makes
  // the later one win.
  method_index_[m->name] = m.get();
  methods_.push_back(std::move(m));
}

const Method* Type::FindMethod(std::string_view name) const {
  auto it = method_index_.find(name);
  if (it != method_index_.end()) return it->second;
  // Tried last, so a method added under the name String or Error takes precedence over the
  // built-in one.
  if (text_method_ && name == text_method_->name) return text_method_.get();
  return nullptr;
}

void Type::AppendText(const Value&, std::string&) const {}
std::string_view Type::FieldName(size_t) const { return {}; }
bool Type::FieldExported(size_t) const { return true; }
Value Type::Field(const Value&, size_t) const { return Value(); }
// Searches in declaration order and returns the first match, or -1 if no field has the name.
int Type::FieldIndex(std::string_view name) const {
  size_t n = NumFields();
  for (size_t i = 0; i < n; ++i) {
    if (FieldName(i) == name) return static_cast<int>(i);
  }
  return -1;
}
size_t Type::Len(const Value&) const { return 0; }
Value Type::Index(const Value&, size_t) const { return Value(); }
bool Type::Bytes(const Value&, std::string_view&) const { return false; }
Value Type::Slice(const Value&, size_t, size_t, CallContext&) const { return Value(); }
Param Type::KeyParam() const { return Param::Of(Basic::kString); }
Value Type::Lookup(const Value&, const Value&) const { return Value(); }
Value Type::ZeroElem() const { return Value(); }
void Type::Range(const Value&, FunctionRef<bool(const Value&, const Value&)>) const {}
CallResult Type::Invoke(const Value&, std::span<const Value>, CallContext&) const {
  // Types that can be called override this; the rest answer with a failed result.
  return Fail(std::string("call of non-function"));
}
// Compares addresses, not contents: two records with equal fields at different addresses are
// unequal unless a type overrides this.
bool Type::Equal(const Value& a, const Value& b) const { return a.object() == b.object(); }

// ---------------------------------------------------------------- PointerType

PointerType::PointerType(const Type& pointee)
    : Type("*" + pointee.Name(), pointee.shape(), pointee.text()), pointee_(pointee) {
  // Qualified because PointerType has a reference of the same name that hides the base's pointer.
  // The pointee is not copied and must outlive this descriptor.
  Type::pointee_ = &pointee;
}
// Lets the pointer have a text the pointee lacks, as with Go methods declared on the pointer.
PointerType::PointerType(const Type& pointee, Text text)
    : Type("*" + pointee.Name(), pointee.shape(), text), pointee_(pointee) {
  Type::pointee_ = &pointee;
}

const Method* PointerType::FindMethod(std::string_view name) const {
  // The pointer's own methods come first; the fallback makes methods added to the pointee callable
  // through the pointer.
  if (const Method* m = Type::FindMethod(name)) return m;
  return pointee_.FindMethod(name);
}
void PointerType::AppendText(const Value& self, std::string& out) const {
  // A pointer prints as its pointee unless a derived class overrides this.
  pointee_.AppendText(Deref(self), out);
}
Value PointerType::Field(const Value& self, size_t i) const { return pointee_.Field(Deref(self), i); }
size_t PointerType::Len(const Value& self) const { return pointee_.Len(Deref(self)); }
Value PointerType::Index(const Value& self, size_t i) const { return pointee_.Index(Deref(self), i); }
bool PointerType::Bytes(const Value& self, std::string_view& out) const {
  return pointee_.Bytes(Deref(self), out);
}
Value PointerType::Lookup(const Value& self, const Value& key) const {
  return pointee_.Lookup(Deref(self), key);
}
void PointerType::Range(const Value& self, FunctionRef<bool(const Value&, const Value&)> visit) const {
  pointee_.Range(Deref(self), visit);
}

// ---------------------------------------------------------------- interfaces

const Type& ErrorInterface() {
  // One shared object, so its address can identify the interface; the same holds for AnyInterface.
  static const Type t("error", Type::Shape::kInterface);
  return t;
}

const Type& AnyInterface() {
  static const Type t("interface {}", Type::Shape::kInterface);
  return t;
}

}  // namespace platform::text_template
