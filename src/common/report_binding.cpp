/*
 * Describes the answer's records to the template engine, so that templates can read fields, call
 * methods and print values. A Value pairs a record's address with a type descriptor, and field
 * getters lead from Groups down through Group and Node to the address. Because records are read in
 * place, the Groups given to ReportRoot must stay alive and unchanged while rendering. Descriptors
 * are function-local statics: they are built on first use and keep one address, which the values
 * refer to. Results computed during a rendering are handed to its CallContext instead.
 */
#include "src/common/report_binding.h"

#include <span>
#include <string>

#include "platform/template/binding.h"
#include "src/common/report.h"

namespace tarnwatch::common {

namespace {

namespace tt = platform::text_template;
using platform::net::IP;
using tt::Basic;
using tt::CallContext;
using tt::CallResult;
using tt::Param;
using tt::Value;
using Args = std::span<const Value>;

// net.IP: a list of bytes that prints through its String method.
class IPType : public tt::Type {
 public:
  // The list shape lets templates use len and index on an address, while the string text form
  // makes it print as an address rather than as numbers.
  IPType() : Type("net.IP", Shape::kList, Text::kString) {
    AddMethod("To4", {}, [this](const Value& self, Args, CallContext& cx) -> CallResult {
      const IP v4 = self.As<IP>().To4();
      // An IPv6 address has no 4-byte form; To4 is then empty and the template gets a nil of this
      // same type, printed as "<nil>".
      if (v4.empty()) return Value::Nil(this);
      // v4 is a local, so the value must point at an object made through cx, not at v4 itself.
      return Value::Object(cx.New(v4), this);
    });
    AddMethod("To16", {}, [this](const Value& self, Args, CallContext& cx) -> CallResult {
      const IP v16 = self.As<IP>().To16();
      if (v16.empty()) return Value::Nil(this);
      return Value::Object(cx.New(v16), this);
    });
    AddMethod("IsLoopback", {}, [](const Value& self, Args, CallContext&) -> CallResult {
      return Value::Bool(self.As<IP>().IsLoopback());
    });
    AddMethod("IsPrivate", {}, [](const Value& self, Args, CallContext&) -> CallResult {
      return Value::Bool(self.As<IP>().IsPrivate());
    });
    AddMethod("Equal", {{Param::Of(*this)}}, [](const Value& self, Args a, CallContext&) -> CallResult {
      // A nil argument has no IP to read, so it is handled before As. It equals an address of zero
      // length.
      if (a[0].kind() == tt::Kind::kNil) return Value::Bool(self.As<IP>().empty());
      return Value::Bool(self.As<IP>().Equal(a[0].As<IP>()));
    });
  }
  size_t Len(const Value& self) const override { return self.As<IP>().size(); }
  Value Index(const Value& self, size_t i) const override {
    // The caller must keep i below Len. The kUint8 type makes an element a number, such as 10 for
    // the first byte of 10.0.0.1.
    return Value::Uint(self.As<IP>().bytes()[i], Basic::kUint8);
  }
  bool Bytes(const Value& self, std::string_view& out) const override {
    const std::span<const uint8_t> b = self.As<IP>().bytes();
    // The view refers to the bytes in place, so it must not outlive the address behind self.
    out = std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
    return true;
  }
  void AppendText(const Value& self, std::string& out) const override { self.As<IP>().AppendString(out); }
  Value Slice(const Value& self, size_t lo, size_t hi, CallContext& cx) const override {
    // The range is half open: lo 1 and hi 3 take two bytes, at 1 and 2. It needs lo <= hi <= Len.
    const std::span<const uint8_t> b = self.As<IP>().bytes().subspan(lo, hi - lo);
    // A slice that is not 4 or 16 bytes long has no address form of its own.
    return Value::Object(cx.New(IP::FromBytes(b)), this);
  }
};

// An error made from a message, as Go's errors.New makes one: a pointer to
// a record with one unexported field, printed through Error().
const tt::StructType<platform::Error>& ErrorRecordType() {
  static const tt::StructType<platform::Error> t(
      "errors.errorString",
      {{"s", [](const platform::Error& e) { return Value::String(e.Message()); }, false}});
  return t;
}

class ErrorPointerType : public tt::PointerType {
 public:
  // Err is modelled as a pointer to the record, which is why type messages say
  // "*errors.errorString". The text override prints the message instead of the record's field.
  ErrorPointerType() : PointerType(ErrorRecordType(), Text::kError) {}
  void AppendText(const Value& self, std::string& out) const override {
    out += self.As<platform::Error>().Message();
  }
};

class TimeType : public tt::Type {
 public:
  // The struct shape comes without a field list: templates reach the time through its methods and
  // its printed text.
  TimeType() : Type("time.Time", Shape::kStruct, Text::kString) {
    AddMethod("Unix", {}, [](const Value& self, Args, CallContext&) -> CallResult {
      return Value::Int(self.As<platform::Time>().Unix(), Basic::kInt64);
    });
    AddMethod("IsZero", {}, [](const Value& self, Args, CallContext&) -> CallResult {
      return Value::Bool(self.As<platform::Time>().IsZero());
    });
    AddMethod("Format", {{Param::Of(Basic::kString)}},
              [](const Value& self, Args a, CallContext& cx) -> CallResult {
                // Format's result is a temporary, so cx.Text has to take its characters into the
                // rendering's memory.
                return cx.Text(self.As<platform::Time>().Format(a[0].AsString()));
              });
  }
  void AppendText(const Value& self, std::string& out) const override {
    self.As<platform::Time>().AppendString(out);
  }
};

const IPType& IPTypeRef() {
  // Initialization of a local static is thread-safe in C++, so concurrent first renderings still
  // share one descriptor.
  static const IPType t;
  return t;
}
const ErrorPointerType& ErrorTypeRef() {
  static const ErrorPointerType t;
  return t;
}
const TimeType& TimeTypeRef() {
  static const TimeType t;
  return t;
}

const tt::StructType<Node>& NodeType() {
  static const tt::StructType<Node> t(
      "common.Node", {
                         {"Name", [](const Node& n) { return Value::String(n.Name); }},
                         {"Proto", [](const Node& n) { return Value::String(n.Proto); }},
                         {"Port", [](const Node& n) { return Value::Uint(n.Port); }},
                         {"IP", [](const Node& n) { return Value::Object(&n.IP, &IPTypeRef()); }},
                     });
  return t;
}

const tt::ListType<Nodes>& NodesType() {
  static const tt::ListType<Nodes> t("[]common.Node",
                                     [](const Node& n) { return Value::Object(&n, &NodeType()); });
  return t;
}

const tt::StructType<Group>& GroupType() {
  static const tt::StructType<Group> t(
      "common.Group", {
                          {"Name", [](const Group& g) { return Value::String(g.Name); }},
                          {"Nodes", [](const Group& g) { return Value::Object(&g.Nodes, &NodesType()); }},
                      });
  return t;
}

const tt::ListType<GroupSlice>& GroupSliceType() {
  static const tt::ListType<GroupSlice> t("[]common.Group",
                                          [](const Group& g) { return Value::Object(&g, &GroupType()); });
  return t;
}

Value ErrValue(const platform::Error& e) {
  // Without an error the field is a nil seen through the error interface, so {{if .Err}} is false
  // and argument checks still name the type "error".
  if (!e.Failed()) return Value::Nil().Through(&tt::ErrorInterface());
  // The value keeps the address of e, so e must be the Err field of the live answer and not a
  // temporary.
  return Value::Object(&e, &ErrorTypeRef()).Through(&tt::ErrorInterface());
}

const tt::StructType<Groups>& GroupsType() {
  static const tt::StructType<Groups> t(
      "common.Groups",
      {
          {"List", [](const Groups& g) { return Value::Object(&g.List, &GroupSliceType()); }},
          {"Err", [](const Groups& g) { return ErrValue(g.Err); }},
          {"Time", [](const Groups& g) { return Value::Object(&g.Time, &TimeTypeRef()); }},
          {"Command", [](const Groups& g) { return Value::String(g.Command); }},
      });
  return t;
}

const tt::PointerType& GroupsPointerType() {
  // Wrapping the struct in a pointer type makes the root print as "&{...}" and be named
  // "*common.Groups" in messages.
  static const tt::PointerType t(GroupsType());
  return t;
}

tt::FuncMap MakeFunctions() {
  tt::FuncMap funcs;
  // Results are built in a buffer of the rendering thread, reused from node
  // to node, and copied into the rendering's memory: no allocation per node.
  funcs.Add("FormatIP", {{Param::Of(IPTypeRef())}}, [](Args a, CallContext& cx) -> CallResult {
    thread_local std::string text;
    text.clear();
    // A nil argument is rendered as an empty address, which gives "[<nil>]" instead of an error.
    AppendFormatIP(text, a[0].kind() == tt::Kind::kNil ? IP() : a[0].As<IP>());
    return cx.Text(text);
  });
  funcs.Add("FormatReplace",
            {{Param::Of(Basic::kString), Param::Of(Basic::kString), Param::Of(Basic::kString)}},
            [](Args a, CallContext& cx) -> CallResult {
              thread_local std::string text;
              text.clear();
              // The order is subject, old, new. A pipeline supplies the last argument, so a piped
              // value becomes the new text and not the subject.
              AppendFormatReplace(text, a[0].AsString(), a[1].AsString(), a[2].AsString());
              return cx.Text(text);
            });
  return funcs;
}

}  // namespace

// Just the address is stored; the caller keeps ownership of groups.
Value ReportRoot(const Groups& groups) { return Value::Object(&groups, &GroupsPointerType()); }

const tt::FuncMap& ReportFunctions() {
  // Built once and then shared by every parse.
  static const tt::FuncMap funcs = MakeFunctions();
  return funcs;
}

}  // namespace tarnwatch::common
