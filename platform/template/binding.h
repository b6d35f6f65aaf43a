#pragma once

// Ready-made Types for common C++ shapes. Each reads the caller's object in
// place; none copies. Typical use, with statics that live for the program:
//
//   struct Node { std::string Name; uint64_t Port; };
//   const StructType<Node> kNodeType("main.Node", {
//       {"Name", [](const Node& n) { return Value::String(n.Name); }},
//       {"Port", [](const Node& n) { return Value::Uint(n.Port); }},
//   });
//   const ListType<std::vector<Node>> kNodesType(
//       "[]main.Node", [](const Node& n) { return Value::Object(&n, &kNodeType); });
//
//   Value root = Value::Object(&nodes, &kNodesType);

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/template/value.h"

namespace platform::text_template {

// A record of type T whose fields are read by getters.
template <typename T>
class StructType : public Type {
 public:
  using Getter = Value (*)(const T&);
  using TextFn = void (*)(const T&, std::string&);
  struct FieldDef {
    std::string_view name;
    Getter get;
    bool exported = true;
  };

  // With text_fn, the record prints through it as Go prints a value with a
  // String method (text == Text::kString) or an Error method (Text::kError).
  StructType(std::string name, std::vector<FieldDef> fields, Text text = Text::kNone,
             TextFn text_fn = nullptr)
      : Type(std::move(name), Shape::kStruct, text), fields_(std::move(fields)), text_fn_(text_fn) {}

  size_t NumFields() const override { return fields_.size(); }
  std::string_view FieldName(size_t i) const override { return fields_[i].name; }
  bool FieldExported(size_t i) const override { return fields_[i].exported; }
  Value Field(const Value& self, size_t i) const override { return fields_[i].get(self.As<T>()); }
  void AppendText(const Value& self, std::string& out) const override {
    if (text_fn_ != nullptr) text_fn_(self.As<T>(), out);
  }
  bool Comparable() const override { return false; }

 private:
  std::vector<FieldDef> fields_;
  TextFn text_fn_;
};

// A sequence C (std::vector, std::array, std::span ...) with size() and
// operator[]; elem turns one element into a Value.
template <typename C>
class ListType : public Type {
 public:
  using Elem = typename C::value_type;
  using ElemFn = Value (*)(const Elem&);
  ListType(std::string name, ElemFn elem) : Type(std::move(name), Shape::kList), elem_(elem) {}

  size_t Len(const Value& self) const override { return self.As<C>().size(); }
  Value Index(const Value& self, size_t i) const override { return elem_(self.As<C>()[i]); }

 private:
  ElemFn elem_;
};

// A std::map<K, V> with K a std::string or an integer type (whose order is
// Go's sorted order). key makes the key's Value, elem the element's; key_param
// is Go's key type and zero the element type's zero value.
template <typename M>
class MapType : public Type {
 public:
  using K = typename M::key_type;
  using V = typename M::mapped_type;
  MapType(std::string name, Param key_param, Value (*key)(const K&), Value (*elem)(const V&), Value zero)
      : Type(std::move(name), Shape::kMap), key_param_(key_param), key_(key), elem_(elem), zero_(zero) {}

  size_t Len(const Value& self) const override { return self.As<M>().size(); }
  Param KeyParam() const override { return key_param_; }
  Value ZeroElem() const override { return zero_; }
  Value Lookup(const Value& self, const Value& key) const override {
    const M& m = self.As<M>();
    typename M::const_iterator it;
    if constexpr (std::is_same_v<K, std::string>) {
      it = m.find(std::string(key.AsString()));
    } else if constexpr (std::is_signed_v<K>) {
      it = m.find(static_cast<K>(key.AsInt()));
    } else {
      it = m.find(static_cast<K>(key.AsUint()));
    }
    return it == m.end() ? Value() : elem_(it->second);
  }
  void Range(const Value& self, FunctionRef<bool(const Value&, const Value&)> visit) const override {
    for (const auto& [k, v] : self.As<M>()) {
      if (!visit(key_(k), elem_(v))) return;
    }
  }

 private:
  Param key_param_;
  Value (*key_)(const K&);
  Value (*elem_)(const V&);
  Value zero_;
};

}  // namespace platform::text_template
