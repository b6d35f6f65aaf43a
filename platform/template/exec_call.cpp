// Operands and calls: Go 1.19's text/template exec.go for constants, fields,
// methods, map keys and function calls, and the checks and conversions of
// arguments against the parameters of what is called (Go's evalArg and
// validateType).

#include <string>

#include "platform/template/executor.h"
#include "platform/template/fmt.h"

namespace platform::text_template::internal {

// Turns operand nodes into Values and makes the calls they stand for. A field, variable or chain
// operand supplies a starting value that EvalFieldChain passes through EvalField one name at a
// time, and a name that resolves to a method goes on to EvalCall. EvalCall fits each argument to
// its parameter through EvalArg, which re-enters the field, function and pipeline evaluators for
// nested operands, so these methods are mutually recursive. node_ tracks the node being worked on
// for error messages, and Raise does not return, so no error result travels back up.
Value Exec::IdealConstant(const NumberNode* n) {
  node_ = n;
  if (n->is_complex) return Value::Complex(n->re, n->im);
  std::string_view t = n->text;
  // 0x1e holds the letter e but is an integer, so hex is kept away from the exponent test below;
  // 0x1p4 has a real exponent and is not counted here.
  bool hex_int =
      t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X') && t.find_first_of("pP") == t.npos;
  // A rune such as 'e' or '.' would also look like a float to the character search.
  bool rune_int = !t.empty() && t[0] == '\'';
  // The spelling decides before the value does: 1.0 and 1e3 become floats even if the node is also
  // marked as an int, while 1000 falls through to Int.
  if (n->is_float && !hex_int && !rune_int && t.find_first_of(".eEpP") != t.npos) return Value::Float(n->f64);
  if (n->is_int) return Value::Int(n->i64);
  // With no parameter type to ask for unsigned, a constant can only become an int;
  // 18446744073709551615 fits uint64 alone and ends here.
  if (n->is_uint) Raise(t, " overflows int");
  return Value();
}

Value Exec::EvalFieldNode(const Value& dot, const FieldNode* field, std::span<const Node* const> args,
                          const Value* final) {
  node_ = field;
  return EvalFieldChain(dot, dot, field, field->fields, args, final);
}

Value Exec::EvalChainNode(const Value& dot, const ChainNode* chain, std::span<const Node* const> args,
                          const Value* final) {
  node_ = chain;
  if (chain->fields.empty()) Raise("internal error: no fields in evalChainNode");
  if (chain->node->type == NodeType::kNil) Raise("indirection through explicit nil in ", NodeText{chain});
  // The null spec means that no parameter constrains the value, so it comes back unconverted; a
  // bare literal in this place makes EvalArg raise.
  Value pipe = EvalArg(dot, nullptr, chain->node);
  return EvalFieldChain(dot, pipe, chain, chain->fields, args, final);
}

Value Exec::EvalVariableNode(const Value& dot, const VariableNode* v, std::span<const Node* const> args,
                             const Value* final) {
  node_ = v;
  Value value = VarValue(v->var_id, v->name);
  // A bare variable has to stop here, because EvalFieldChain needs at least one field.
  if (v->fields.empty()) {
    NotAFunction(args, final);
    return value;
  }
  return EvalFieldChain(dot, value, v, v->fields, args, final);
}

// Only the last name gets the arguments: for .A.B.C x, A and B are evaluated bare and C receives
// x. fields must not be empty, since n - 1 would wrap around.
Value Exec::EvalFieldChain(const Value& dot, Value receiver, const Node* node,
                           const std::vector<FieldRef>& fields, std::span<const Node* const> args,
                           const Value* final) {
  size_t n = fields.size();
  for (size_t i = 0; i + 1 < n; ++i) receiver = EvalField(dot, fields[i], node, {}, nullptr, receiver);
  return EvalField(dot, fields[n - 1], node, args, final, receiver);
}

// Setting func and leaving method null is what makes Callee and Call treat this as a function. cmd
// is the node blamed if the call itself fails, while node_ points at the name until then.
Value Exec::EvalFunction(const Value& dot, const IdentifierNode* id, const Node* cmd,
                         std::span<const Node* const> args, const Value* final) {
  node_ = id;
  Callee c;
  c.name = id->name;
  c.func = id->func;
  return EvalCall(dot, c, cmd, args, final);
}

Value Exec::Indirect(const Value& v, bool& is_nil) {
  is_nil = false;
  Value r = v;
  if (r.kind() == Kind::kNil) {
    // Pointers and interfaces stop the walk; a nil slice or map is a value.
    const Type* t = r.type();
    // The nil is returned with its interface type intact, so that EvalField can tell a nil
    // interface from a nil pointer.
    if (r.interface_type() != nullptr || t == nullptr || t->IsPointer()) is_nil = true;
    return r;
  }
  r = StripInterface(r);
  // One pointer level is removed by relabelling: the object stays the same and only its type
  // changes to the pointee.
  if (r.kind() == Kind::kObject && r.type()->IsPointer()) r = Value::Object(r.object(), r.type()->Pointee());
  return r;
}

// The answer depends on the type and the name alone, which is what allows EvalField to cache it.
// Methods are tried first, so a method hides a field of the same name. A failed search still
// returns its type with kNone, so failures are cached too.
inline Lookup Exec::Resolve(const Type* t, std::string_view name) {
  Lookup l;
  l.type = t;
  if (const Method* m = t->FindMethod(name)) {
    l.what = Lookup::What::kMethod;
    l.method = m;
    return l;
  }
  Type::Shape s = t->shape();
  if (s == Type::Shape::kStruct) {
    int idx = t->FieldIndex(name);
    if (idx >= 0) {
      l.what = Lookup::What::kField;
      l.index = idx;
      // Recorded so that CachedField can decline an unexported field and leave the error to
      // EvalField.
      l.exported = t->FieldExported(static_cast<size_t>(idx));
    }
    return l;
  }
  if (s == Type::Shape::kMap) {
    Param k = t->KeyParam();
    // Only maps keyed by plain string can be read with .name; other key types stay kNone and end
    // in the "can't evaluate field" error.
    if (k.type() == nullptr && k.basic() == Basic::kString) l.what = Lookup::What::kMapKey;
  }
  return l;
}

Value Exec::EvalField(const Value& dot, const FieldRef& field, const Node* node,
                      std::span<const Node* const> args, const Value* final, const Value& receiver) {
  // The common case first: a record field, already looked up for this type.
  if (args.size() <= 1 && final == nullptr) {
    Value v;
    if (CachedField(receiver, field, v)) return v;
  }
  // An invalid value passes through the rest of a chain: if .A is invalid, .A.B is invalid too and
  // raises nothing here.
  if (!receiver.IsValid()) return Value();
  const std::string_view name = field.name;
  // args[0] is the operand itself, so .F alone has size 1 and .F x has size 2; a piped value
  // counts as an argument as well.
  const bool has_args = args.size() > 1 || final != nullptr;
  bool is_nil = false;
  Value r = Indirect(receiver, is_nil);
  if (is_nil) {
    const Type* t = r.type();
    // There is no concrete type to search here, so this must come before the lookups through t.
    if (r.interface_type() != nullptr || t == nullptr) {
      Raise("nil pointer evaluating ", StaticTypeName(receiver), ".", name);
    }
    // A nil pointer: Go would call a method on it; we refuse as for fields.
    if (t->FindMethod(name) == nullptr && t->shape() == Type::Shape::kStruct && t->FieldIndex(name) < 0) {
      Raise("can't evaluate field ", name, " in type ", StaticTypeName(receiver));
    }
    Raise("nil pointer evaluating ", StaticTypeName(receiver), ".", name);
  }
  // Methods are looked up on the pointer when there is one.
  Value stripped = StripInterface(receiver);
  const Type* t = stripped.type();
  if (t == nullptr) {
    Raise("can't evaluate field ", name, " in type ", StaticTypeName(receiver));
  }
  Lookup& cached = cache_[static_cast<size_t>(field.slot)];
  // Each slot remembers only the last type seen at its position. A range over records of different
  // types resolves the name again whenever the type changes; T and pointer to T count as different
  // types.
  if (cached.type != t) cached = Resolve(t, name);
  switch (cached.what) {
    case Lookup::What::kMethod: {
      Callee c;
      c.name = name;
      c.method = cached.method;
      // The method was found on the unstripped pointer type, but its receiver is the value that
      // Indirect reached.
      c.receiver = r;
      return EvalCall(dot, c, node, args, final);
    }
    case Lookup::What::kField: {
      // The index was resolved on t, which may be the pointer type, and is used on the pointee
      // here, so both must number their fields alike.
      const Type* rt = r.type();
      size_t i = static_cast<size_t>(cached.index);
      if (!rt->FieldExported(i)) {
        Raise(name, " is an unexported field of struct type ", StaticTypeName(receiver));
      }
      if (has_args) Raise(name, " has arguments but cannot be invoked as function");
      // A field is addressable if its record was, or if a pointer led to it. ValidateType later
      // relies on this when a parameter wants a pointer.
      bool addr =
          receiver.IsAddressable() || (stripped.kind() == Kind::kObject && stripped.type()->IsPointer());
      return Addressable(rt->Field(r, i), addr);
    }
    case Lookup::What::kMapKey:
      if (has_args) Raise(name, " is not a method but has arguments");
      // A nil map reads as an empty one: Indirect does not report it as nil, and the lookup gives
      // an invalid value.
      if (r.kind() == Kind::kNil) return Value();
      return r.type()->Lookup(r, Value::String(name));
    case Lookup::What::kNone: break;
  }
  Raise("can't evaluate field ", name, " in type ", StaticTypeName(receiver));
}

// args[0] names the callee and is dropped; final, the piped value, becomes the last argument. So x
// | f a b calls f with a, b and x, and num_in is 3.
Value Exec::EvalCall(const Value& dot, const Callee& fn, const Node* node, std::span<const Node* const> args,
                     const Value* final) {
  if (!args.empty()) args = args.subspan(1);
  const size_t num_params = fn.NumIn();
  const bool variadic = fn.Variadic();
  size_t num_in = args.size() + (final != nullptr ? 1 : 0);
  size_t num_fixed = args.size();
  if (variadic) {
    // The last parameter may receive nothing, so only those before it are required. With two
    // parameters num_fixed is 1, and x | f is enough because the piped value counts.
    num_fixed = num_params - 1;
    if (num_in < num_fixed) {
      Raise("wrong number of args for ", fn.name, ": want at least ", num_params - 1, " got ", args.size());
    }
  } else if (num_in != num_params) {
    Raise("wrong number of args for ", fn.name, ": want ", num_params, " got ", num_in);
  }

  // and / or must be handled before the general loop, which would evaluate every argument. For "or
  // 0 5 $x", 0 is false, 5 is true and is returned, and $x is never evaluated.
  if (fn.func != nullptr && (fn.func->builtin == Builtin::kAnd || fn.func->builtin == Builtin::kOr)) {
    const bool is_or = fn.func->builtin == Builtin::kOr;
    const ParamSpec spec = fn.In(0);
    Value v;
    for (const Node* a : args) {
      v = EvalArg(dot, &spec, a);
      if (IsTrue(v) == is_or) return v;
    }
    // The piped value was evaluated before the call and comes last, so if nothing decided earlier
    // it is the result, whatever its truth.
    if (final != nullptr) v = ValidateType(*final, &spec);
    return v;
  }

  // Methods, built-ins, piped values and variadic functions need the general path. A false result
  // means that the function was not called, so evaluating the arguments again below repeats no
  // call.
  if (fn.func != nullptr && fn.func->builtin == Builtin::kNone && final == nullptr && !variadic &&
      args.size() <= kDirectArgs) {
    Value result;
    if (TryDirectCall(dot, fn, node, args, result)) return result;
  }
  // Room for the arguments in rendering memory (released with the action),
  // which keeps this recursive frame small; every slot is written below.
  auto* argv =
      static_cast<Value*>(arena_.Allocate(std::max<size_t>(num_in, 1) * sizeof(Value), alignof(Value)));
  size_t i = 0;
  // The second bound matters when the piped value fills a fixed parameter of a variadic function:
  // args then runs out before num_fixed.
  for (; i < num_fixed && i < args.size(); ++i) {
    ParamSpec spec = fn.In(i);
    new (&argv[i]) Value(EvalArg(dot, &spec, args[i]));
  }
  if (variadic) {
    // All the extra arguments are checked against this one spec, so it describes a single element.
    ParamSpec spec = fn.In(num_params - 1);
    for (; i < args.size(); ++i) new (&argv[i]) Value(EvalArg(dot, &spec, args[i]));
  }
  if (final != nullptr) {
    ParamSpec spec = fn.In(num_params - 1);
    // The piped value may land on a fixed parameter. With three parameters, one argument and a
    // piped value, num_in is 2 and 1 < 2, so In(1) applies; with two arguments, 2 < 2 fails and
    // the variadic In(2) stays.
    if (variadic && num_in - 1 < num_fixed) spec = fn.In(num_in - 1);
    new (&argv[i]) Value(ValidateType(*final, &spec));
  }
  std::span<const Value> in(argv, num_in);
  CallResult r = Call(fn, in);
  if (!r) {
    // Evaluating the arguments moved node_, so it is set back to the call before the error is
    // raised.
    node_ = node;
    Raise("error calling ", fn.name, ": ", r.error().Message());
  }
  return *r;
}

// The operands are gathered before the function runs, so one failure leaves nothing to undo.
// Literals, dot and a bare $x always fail FastOperand, as it answers only for operands with
// fields. The caller keeps args.size() within kDirectArgs, the size of the local array.
bool Exec::TryDirectCall(const Value& dot, const Callee& fn, const Node* node,
                         std::span<const Node* const> args, Value& result) {
  Value direct[kDirectArgs];
  for (size_t k = 0; k < args.size(); ++k) {
    if (!FastOperand(dot, args[k], direct[k]) || !ExactlyOf(direct[k], fn.func->params[k])) return false;
  }
  CallResult r = fn.func->fn(std::span<const Value>(direct, args.size()), cx_);
  if (!r) {
    node_ = node;
    Raise("error calling ", fn.name, ": ", r.error().Message());
  }
  result = *r;
  return true;
}

inline CallResult Exec::Call(const Callee& fn, std::span<const Value> in) {
  if (fn.method != nullptr) return fn.method->fn(fn.receiver, in, cx_);
  if (fn.func->builtin != Builtin::kNone) return CallBuiltin(fn.func->builtin, in, builtins_);
  return fn.func->fn(in, cx_);
}

inline bool Exec::ExactlyOf(const Value& v, const ParamSpec& spec) {
  // ValidateType may strip the interface from such a value, so it cannot count as exact.
  if (v.interface_type() != nullptr) return false;
  switch (spec.kind) {
    // Requiring kObject sends nil pointers and values of other kinds to the general path.
    case ParamSpec::Kind::kType: return v.kind() == Kind::kObject && v.type() == spec.type;
    case ParamSpec::Kind::kBasic:
      return v.type() == nullptr && v.basic() == spec.basic && v.kind() != Kind::kNil && v.IsValid();
    default: return false;
  }
}

inline bool Exec::CanBeNil(const ParamSpec* spec) {
  if (spec == nullptr) return true;
  switch (spec->kind) {
    case ParamSpec::Kind::kAny:
    case ParamSpec::Kind::kReflect: return true;
    case ParamSpec::Kind::kBasic: return false;
    case ParamSpec::Kind::kType: {
      const Type* t = spec->type;
      Type::Shape s = t->shape();
      return t->IsPointer() || s == Type::Shape::kList || s == Type::Shape::kMap || s == Type::Shape::kFunc ||
             s == Type::Shape::kInterface;
    }
  }
  return false;
}

std::string Exec::SpecName(const ParamSpec* spec) {
  switch (spec->kind) {
    case ParamSpec::Kind::kAny: return "interface {}";
    case ParamSpec::Kind::kReflect: return "reflect.Value";
    case ParamSpec::Kind::kBasic: return std::string(BasicName(spec->basic));
    case ParamSpec::Kind::kType: return spec->type->Name();
  }
  return "";
}

// For a kType spec the nil keeps its static type, through Through for an interface. Callers ask
// CanBeNil first, which turns kBasic away before spec->type is read.
inline Value Exec::ZeroOf(const ParamSpec* spec) {
  if (spec == nullptr || spec->kind == ParamSpec::Kind::kReflect) return Value();
  if (spec->kind == ParamSpec::Kind::kAny) return Value::Nil();
  const Type* t = spec->type;
  if (t->shape() == Type::Shape::kInterface) return Value::Nil().Through(t);
  return Value::Nil(t);
}

inline bool Exec::Assignable(const Value& v, const ParamSpec* spec) {
  switch (spec->kind) {
    case ParamSpec::Kind::kAny:
    case ParamSpec::Kind::kReflect: return true;
    case ParamSpec::Kind::kBasic:
      return v.interface_type() == nullptr && v.type() == nullptr && v.basic() == spec->basic &&
             v.kind() != Kind::kNil;
    case ParamSpec::Kind::kType: {
      const Type* t = spec->type;
      // Only the static interface type is compared here; ValidateType tries again with the
      // contents if this fails.
      if (v.interface_type() != nullptr) return v.interface_type() == t || t == &AnyInterface();
      if (t->shape() == Type::Shape::kInterface) {
        if (t == &AnyInterface()) return true;
        if (t == &ErrorInterface()) return v.type() != nullptr && v.type()->text() == Type::Text::kError;
        // A plain basic value carries no Type and is refused for these interfaces.
        return v.type() != nullptr;
      }
      return v.type() == t;
    }
  }
  return false;
}

// Fits a value to a parameter, or raises. A value that is not directly assignable gets three more
// chances, in this order: the contents of its interface, the target of its pointer, and its own
// address.
inline Value Exec::ValidateType(const Value& value_in, const ParamSpec* spec) {
  Value value = value_in;
  if (!value.IsValid()) {
    if (spec == nullptr) return Value();
    if (CanBeNil(spec)) return ZeroOf(spec);
    Raise("invalid value; expected ", SpecText{spec});
  }
  if (spec == nullptr) return value;
  if (spec->kind == ParamSpec::Kind::kReflect) return value;
  if (spec->kind == ParamSpec::Kind::kAny) {
    Value s = StripInterface(value);
    // The callee gets a proper nil instead of an invalid value when nothing is inside.
    return s.IsValid() ? s : Value::Nil();
  }
  if (!Assignable(value, spec)) {
    if (value.interface_type() != nullptr && value.kind() != Kind::kNil) {
      // An interface holding an int does not match an int parameter until it is unwrapped. The
      // unwrapped value is also what the pointer cases and the error message below work on.
      value = StripInterface(value);
      if (Assignable(value, spec)) return value;
    }
    const Type* vt = value.type();
    if (spec->kind == ParamSpec::Kind::kType && vt != nullptr && vt->IsPointer() &&
        vt->Pointee() == spec->type) {
      // Relabelling a nil pointer as its pointee would leave no object behind it, so this check
      // comes first.
      if (value.kind() == Kind::kNil) Raise("dereference of nil pointer of type ", SpecText{spec});
      return Value::Object(value.object(), spec->type);
    }
    if (spec->kind == ParamSpec::Kind::kType && vt != nullptr && spec->type->IsPointer() &&
        spec->type->Pointee() == vt && value.kind() == Kind::kObject && value.IsAddressable()) {
      return Value::Object(value.object(), spec->type);  // Go takes the address
    }
    Raise("wrong type for value; expected ", SpecText{spec}, "; got ", StaticTypeName(value));
  }
  // An interface parameter keeps the value's static interface type; other parameters get the bare
  // contents.
  if (spec->kind == ParamSpec::Kind::kType && spec->type->shape() == Type::Shape::kInterface) {
    return value;
  }
  return StripInterface(value);
}

// Works in two stages. Nodes that produce a value of their own type are evaluated and then passed
// to ValidateType; literals fall through and are built directly in the parameter's type, so 3 can
// become an int8 or a float64.
inline Value Exec::EvalArg(const Value& dot, const ParamSpec* spec, const Node* n) {
  node_ = n;
  switch (n->type) {
    case NodeType::kDot: return ValidateType(dot, spec);
    case NodeType::kNil:
      if (CanBeNil(spec)) return ZeroOf(spec);
      Raise("cannot assign nil to ", SpecText{spec});
    case NodeType::kField: {
      Value fast;
      if (FastOperand(dot, n, fast)) return ValidateType(fast, spec);
      // EvalField counts args[0] as the operand itself, so this one-element list means no
      // arguments, just as the empty lists below do.
      const Node* one[1] = {n};
      return ValidateType(EvalFieldNode(dot, static_cast<const FieldNode*>(n), one, nullptr), spec);
    }
    case NodeType::kVariable: {
      Value fast;
      if (FastOperand(dot, n, fast)) return ValidateType(fast, spec);
      return ValidateType(EvalVariableNode(dot, static_cast<const VariableNode*>(n), {}, nullptr), spec);
    }
    case NodeType::kPipe: return ValidateType(EvalPipeline(dot, static_cast<const PipeNode*>(n)), spec);
    case NodeType::kIdentifier: {
      auto* id = static_cast<const IdentifierNode*>(n);
      return ValidateType(EvalFunction(dot, id, id, {}, nullptr), spec);
    }
    case NodeType::kChain:
      return ValidateType(EvalChainNode(dot, static_cast<const ChainNode*>(n), {}, nullptr), spec);
    default: break;
  }
  if (spec == nullptr) Raise("can't handle ", NodeText{n}, " for an argument without type");
  Basic basic = Basic::kNone;
  const Type* named = nullptr;
  switch (spec->kind) {
    case ParamSpec::Kind::kAny:
    case ParamSpec::Kind::kReflect: return EvalEmptyInterface(dot, n);
    case ParamSpec::Kind::kBasic: basic = spec->basic; break;
    case ParamSpec::Kind::kType:
      if (spec->type == &AnyInterface()) return EvalEmptyInterface(dot, n);
      // A named basic type is built from its underlying kind but tagged with the named type. Other
      // shapes leave basic at kNone and end in the error at the bottom.
      if (spec->type->shape() == Type::Shape::kBasic) {
        basic = spec->type->underlying();
        named = spec->type;
      }
      break;
  }
  switch (basic) {
    case Basic::kBool: return EvalBool(n, named);
    case Basic::kComplex64:
    case Basic::kComplex128: return EvalComplex(n, basic);
    case Basic::kFloat32:
    case Basic::kFloat64: return EvalFloat(n, basic, named);
    case Basic::kInt:
    case Basic::kInt8:
    case Basic::kInt16:
    case Basic::kInt32:
    case Basic::kInt64: return EvalInteger(n, basic, named);
    case Basic::kString: return EvalString(n, named);
    case Basic::kUint:
    case Basic::kUint8:
    case Basic::kUint16:
    case Basic::kUint32:
    case Basic::kUint64:
    case Basic::kUintptr: return EvalUnsigned(n, basic, named);
    case Basic::kNone: break;
  }
  Raise("can't handle ", NodeText{n}, " for arg of type ", SpecText{spec});
}

inline Value Exec::EvalBool(const Node* n, const Type* named) {
  node_ = n;
  if (n->type == NodeType::kBool) return Value::Bool(static_cast<const BoolNode*>(n)->value, named);
  Raise("expected bool; found ", NodeText{n});
}

inline Value Exec::EvalString(const Node* n, const Type* named) {
  node_ = n;
  if (n->type == NodeType::kString) return Value::String(static_cast<const StringNode*>(n)->text, named);
  Raise("expected string; found ", NodeText{n});
}

// For 200 and 8 bits the shift is 56: bit 7 moves into the sign position and the arithmetic shift
// back gives -56. The left shift is done unsigned to avoid signed overflow. bits must be from 1 to
// 64.
inline int64_t Exec::SignExtend(int64_t i, int bits) {
  const unsigned shift = static_cast<unsigned>(64 - bits);
  return static_cast<int64_t>(static_cast<uint64_t>(i) << shift) >> shift;
}

inline Value Exec::EvalInteger(const Node* n, Basic b, const Type* named) {
  node_ = n;
  if (n->type == NodeType::kNumber && static_cast<const NumberNode*>(n)->is_int) {
    int64_t i = static_cast<const NumberNode*>(n)->i64;
    // A literal too large for the type wraps and raises nothing; int and int64 keep the value as
    // it is.
    switch (b) {
      case Basic::kInt8: i = SignExtend(i, 8); break;
      case Basic::kInt16: i = SignExtend(i, 16); break;
      case Basic::kInt32: i = SignExtend(i, 32); break;
      default: break;
    }
    return Value::Int(i, b, named);
  }
  Raise("expected integer; found ", NodeText{n});
}

inline Value Exec::EvalUnsigned(const Node* n, Basic b, const Type* named) {
  node_ = n;
  if (n->type == NodeType::kNumber && static_cast<const NumberNode*>(n)->is_uint) {
    uint64_t u = static_cast<const NumberNode*>(n)->u64;
    // Narrowing keeps the low bits, so 300 for a uint8 gives 44.
    switch (b) {
      case Basic::kUint8: u = static_cast<uint8_t>(u); break;
      case Basic::kUint16: u = static_cast<uint16_t>(u); break;
      case Basic::kUint32: u = static_cast<uint32_t>(u); break;
      default: break;
    }
    return Value::Uint(u, b, named);
  }
  Raise("expected unsigned integer; found ", NodeText{n});
}

inline Value Exec::EvalFloat(const Node* n, Basic b, const Type* named) {
  node_ = n;
  if (n->type == NodeType::kNumber && static_cast<const NumberNode*>(n)->is_float) {
    double f = static_cast<const NumberNode*>(n)->f64;
    // The value stays a double but is rounded to float precision, so 0.1 becomes about
    // 0.1000000015.
    if (b == Basic::kFloat32) f = static_cast<float>(f);
    return Value::Float(f, b, named);
  }
  Raise("expected float; found ", NodeText{n});
}

// node_ is not set here; EvalArg has already pointed it at n.
inline Value Exec::EvalComplex(const Node* n, Basic b) {
  if (n->type == NodeType::kNumber && static_cast<const NumberNode*>(n)->is_complex) {
    auto* num = static_cast<const NumberNode*>(n);
    return Value::Complex(num->re, num->im, b);
  }
  Raise("expected complex; found ", NodeText{n});
}

// No parameter type guides the choice here, so a number takes its type from its spelling through
// IdealConstant: 3 gives an int and 3.0 a float.
inline Value Exec::EvalEmptyInterface(const Value& dot, const Node* n) {
  node_ = n;
  switch (n->type) {
    case NodeType::kBool: return Value::Bool(static_cast<const BoolNode*>(n)->value);
    case NodeType::kDot: return dot;
    case NodeType::kField: return EvalFieldNode(dot, static_cast<const FieldNode*>(n), {}, nullptr);
    case NodeType::kIdentifier: {
      auto* id = static_cast<const IdentifierNode*>(n);
      return EvalFunction(dot, id, id, {}, nullptr);
    }
    case NodeType::kNil: Raise("evalEmptyInterface: nil (can't happen)");
    case NodeType::kNumber: return IdealConstant(static_cast<const NumberNode*>(n));
    case NodeType::kString: return Value::String(static_cast<const StringNode*>(n)->text);
    case NodeType::kVariable: return EvalVariableNode(dot, static_cast<const VariableNode*>(n), {}, nullptr);
    case NodeType::kPipe: return EvalPipeline(dot, static_cast<const PipeNode*>(n));
    default: break;
  }
  Raise("can't handle assignment of ", NodeText{n}, " to empty interface argument");
}

}  // namespace platform::text_template::internal
