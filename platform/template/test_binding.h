/*
 * Describes C++ records to the template engine through static type descriptors, and supplies
 * sample records and functions to render with them. A root value pairs the address of a caller's
 * record with its descriptor; field accessors then yield scalars, or addresses of members paired
 * with further descriptors, so a template walks down from Data or Groups to a single Node. Those
 * addresses point into the caller's records, which must therefore stay alive and unmoved while
 * values refer to them. Descriptors are function-local statics built on first use, and one that
 * wraps another calls its accessor, which builds the inner one first.
 */
#pragma once

// A binding of test data to the engine, for the tests, the benchmark and the
// fuzz target. It mirrors these Go declarations, against which the expected
// outputs of the tests were produced with Go 1.19:
//
//   type Node struct { Name, Proto string; Port uint64; IP net.IP }
//   type Group struct { Name string; Nodes []Node }
//   type Groups struct { List []Group; Err error; Time time.Time; Command string }
//   type Port uint16   // func (p Port) String() string { "port-%d" }
//   type Data struct { G *Groups; Node Node; PNode, NilNode *Node; Int int; ...}
//
// and shows how a caller binds records (StructType), lists (ListType), maps
// (MapType), an IP-like value (a list of bytes with a String text), an error
// (a pointer with an Error text), a time (String and methods) and functions.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "platform/base/time.h"
#include "platform/template/binding.h"
#include "platform/template/template.h"
#include "platform/template/value.h"

namespace platform::text_template::testing {

// ---------------------------------------------------------------- IP

// 0, 4 or 16 bytes, like Go's net.IP.
struct IP {
  uint8_t b[16] = {};
  // Number of leading bytes of b in use. Slice can also produce lengths other than 0, 4 and 16,
  // which Format handles separately.
  uint8_t len = 0;

  static IP V4(uint8_t a, uint8_t b2, uint8_t c, uint8_t d) {
    IP ip;
    ip.b[0] = a;
    ip.b[1] = b2;
    ip.b[2] = c;
    ip.b[3] = d;
    ip.len = 4;
    return ip;
  }
  // Stores 16-bit groups high byte first: 0x2001 becomes 0x20, 0x01. Pass eight groups at most,
  // since b holds 16 bytes and i is not checked. With fewer, the rest stays zero and the length is
  // still 16.
  static IP V6(std::initializer_list<uint16_t> groups) {
    IP ip;
    size_t i = 0;
    for (uint16_t g : groups) {
      ip.b[i++] = static_cast<uint8_t>(g >> 8);
      ip.b[i++] = static_cast<uint8_t>(g);
    }
    ip.len = 16;
    return ip;
  }
  // True for ::ffff:a.b.c.d, that is ten zero bytes, two 0xff bytes and then the IPv4 address in
  // bytes 12 to 15.
  bool IsV4Mapped() const {
    if (len != 16) return false;
    for (int i = 0; i < 10; ++i) {
      if (b[i] != 0) return false;
    }
    return b[10] == 0xff && b[11] == 0xff;
  }
  // Go's To4: the 4-byte form, or the empty address.
  IP To4() const {
    if (len == 4) return *this;
    if (IsV4Mapped()) return V4(b[12], b[13], b[14], b[15]);
    return IP();
  }
  // Go's net.IP.String into buf (at least 64 bytes); returns the length.
  size_t Format(char* buf) const {
    static const char hex[] = "0123456789abcdef";
    char* p = buf;
    if (len == 0) {
      constexpr std::string_view kNil = "<nil>";
      std::copy(kNil.begin(), kNil.end(), p);
      return kNil.size();
    }
    IP v4 = To4();
    if (v4.len == 4) {
      for (int i = 0; i < 4; ++i) {
        if (i > 0) *p++ = '.';
        // Writes the byte without leading zeros. The tens digit depends on v >= 10, not on being
        // nonzero, so the inner zero of 105 is kept: 1, then 105 / 10 % 10 = 0, then 5.
        unsigned v = v4.b[i];
        if (v >= 100) *p++ = static_cast<char>('0' + v / 100);
        if (v >= 10) *p++ = static_cast<char>('0' + v / 10 % 10);
        *p++ = static_cast<char>('0' + v % 10);
      }
      return static_cast<size_t>(p - buf);
    }
    // Any other length, as left by Slice, prints as a question mark and plain hex: the three bytes
    // 10, 0, 1 give ?0a0001.
    if (len != 16) {
      *p++ = '?';
      for (int i = 0; i < len; ++i) {
        *p++ = hex[b[i] >> 4];
        *p++ = hex[b[i] & 15];
      }
      return static_cast<size_t>(p - buf);
    }
    // Finds the longest run of zero groups as the byte range [e0, e1). The strict comparison keeps
    // the first of two equally long runs. For 2001:db8:0:0:0:0:0:2 the run is bytes 4 to 14.
    int e0 = -1, e1 = -1;
    for (int i = 0; i < 16; i += 2) {
      int j = i;
      while (j < 16 && b[j] == 0 && b[j + 1] == 0) j += 2;
      if (j > i && j - i > e1 - e0) {
        e0 = i;
        e1 = j;
        // Resumes after the run. The loop's own i += 2 also skips the group at j, which is known
        // to be nonzero or past the end.
        i = j;
      }
    }
    // A run of one group is two bytes long and is printed as 0, not shortened. Setting e0 to -1
    // means the loop below never matches it.
    if (e1 - e0 <= 2) e0 = e1 = -1;
    for (int i = 0; i < 16; i += 2) {
      // The run becomes a double colon and i jumps to the group after it. That group is printed in
      // the same pass, so no third colon is added: 2001:db8::2. If the run reaches byte 16 the
      // text ends here, which makes the all-zero address just a double colon.
      if (i == e0) {
        *p++ = ':';
        *p++ = ':';
        i = e1;
        if (i >= 16) break;
      } else if (i > 0) {
        *p++ = ':';
      }
      unsigned g = static_cast<unsigned>((b[i] << 8) | b[i + 1]);
      bool started = false;
      // Goes through the four hex digits from the top and drops leading zeros, so 0x0db8 prints as
      // db8. The shift == 0 test forces the last digit, so a zero group still prints as 0.
      for (int shift = 12; shift >= 0; shift -= 4) {
        unsigned d = (g >> shift) & 15;
        if (d != 0 || started || shift == 0) {
          *p++ = hex[d];
          started = true;
        }
      }
    }
    return static_cast<size_t>(p - buf);
  }
  void AppendString(std::string& out) const {
    // The longest text is eight groups of four digits with seven colons, 39 characters, which fits
    // in this buffer.
    char buf[64];
    out.append(buf, Format(buf));
  }
};

// Binds IP as a list of bytes that also has a text form. The text comes from Format, while Len,
// Index, Bytes and Slice work on the raw bytes, so a mapped address prints like IPv4 but still has
// length 16.
class IPType : public Type {
 public:
  IPType() : Type("net.IP", Shape::kList, Text::kString) {
    AddMethod("To4", {}, [this](const Value& self, std::span<const Value>, CallContext& cx) -> CallResult {
      // v4 is a local that ends with the call, so the result below is built on the pointer
      // returned by cx.New and not on the address of v4. When there is no 4-byte form the result
      // is a nil that keeps the net.IP type.
      IP v4 = self.As<IP>().To4();
      if (v4.len == 0) return Value::Nil(this);
      return Value::Object(cx.New(v4), this);
    });
    AddMethod("IsLoopback", {}, [](const Value& self, std::span<const Value>, CallContext&) -> CallResult {
      const IP& ip = self.As<IP>();
      // To4 makes the 127.x.x.x test cover mapped addresses as well. Otherwise only ::1 qualifies:
      // 16 bytes, the first 15 zero and the last one 1. With any other length lo starts false and
      // the loop does not run.
      IP v4 = ip.To4();
      if (v4.len == 4) return Value::Bool(v4.b[0] == 127);
      bool lo = ip.len == 16;
      for (int i = 0; lo && i < 15; ++i) lo = ip.b[i] == 0;
      return Value::Bool(lo && ip.b[15] == 1);
    });
    AddMethod("Equal", {{Param::Of(*this)}},
              [](const Value& self, std::span<const Value> a, CallContext&) -> CallResult {
                // A nil argument is handled before As is used on it, and equals only an address of
                // length 0.
                if (a[0].kind() == Kind::kNil) return Value::Bool(self.As<IP>().len == 0);
                IP x = self.As<IP>().To4(), y = a[0].As<IP>().To4();
                if (x.len == 4 && y.len == 4) return Value::Bool(std::memcmp(x.b, y.b, 4) == 0);
                const IP &p = self.As<IP>(), &q = a[0].As<IP>();
                return Value::Bool(p.len == q.len && std::memcmp(p.b, q.b, p.len) == 0);
              });
  }
  size_t Len(const Value& self) const override { return self.As<IP>().len; }
  // Does not check i, so the caller has to keep it below Len.
  Value Index(const Value& self, size_t i) const override {
    return Value::Uint(self.As<IP>().b[i], Basic::kUint8);
  }
  // Hands out a view of the record's own bytes, valid only as long as the IP it came from.
  bool Bytes(const Value& self, std::string_view& out) const override {
    const IP& ip = self.As<IP>();
    out = std::string_view(reinterpret_cast<const char*>(ip.b), ip.len);
    return true;
  }
  void AppendText(const Value& self, std::string& out) const override { self.As<IP>().AppendString(out); }
  Value Slice(const Value& self, size_t lo, size_t hi, CallContext& cx) const override {
    const IP& ip = self.As<IP>();
    IP s;
    std::memcpy(s.b, ip.b + lo, hi - lo);
    s.len = static_cast<uint8_t>(hi - lo);
    return Value::Object(cx.New(s), this);
  }
};

// ---------------------------------------------------------------- error

// Go's errors.New: a *errors.errorString whose struct has one unexported field.
struct ErrorString {
  std::string s;
};

inline const StructType<ErrorString>& ErrorStringType() {
  static const StructType<ErrorString> t(
      "errors.errorString", {{"s", [](const ErrorString& e) { return Value::String(e.s); }, false}});
  return t;
}

// A value of a pointer type holds the address of the pointee itself, not of a pointer variable.
// That is why AppendText can read the ErrorString directly with As.
class ErrorPtrType : public PointerType {
 public:
  ErrorPtrType() : PointerType(ErrorStringType(), Text::kError) {}
  void AppendText(const Value& self, std::string& out) const override { out += self.As<ErrorString>().s; }
};

inline const ErrorPtrType& ErrorType() {
  static const ErrorPtrType t;
  return t;
}

// A nil error, or the error seen through Go's `error` interface.
inline Value ErrorValue(const ErrorString* e) {
  // Both results pass through ErrorInterface, so a template sees a field of type error whether or
  // not an error is set. The nil carries no concrete type, unlike the typed nils used for node
  // pointers.
  if (e == nullptr) return Value::Nil().Through(&ErrorInterface());
  return Value::Object(e, &ErrorType()).Through(&ErrorInterface());
}

// ---------------------------------------------------------------- time

class TimeType : public Type {
 public:
  // Has the struct shape but binds no fields, so a template reaches the time through the methods
  // added here and through its text.
  TimeType() : Type("time.Time", Shape::kStruct, Text::kString) {
    AddMethod("Unix", {}, [](const Value& self, std::span<const Value>, CallContext&) -> CallResult {
      return Value::Int(self.As<platform::Time>().Unix(), Basic::kInt64);
    });
    AddMethod("IsZero", {}, [](const Value& self, std::span<const Value>, CallContext&) -> CallResult {
      return Value::Bool(self.As<platform::Time>().IsZero());
    });
    // The layout argument goes unchanged to platform::Time::Format, and cx.Text turns the result
    // into a value.
    AddMethod("Format", {{Param::Of(Basic::kString)}},
              [](const Value& self, std::span<const Value> a, CallContext& cx) -> CallResult {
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

// ---------------------------------------------------------------- the answer

struct Node {
  std::string Name;
  std::string Proto;
  uint64_t Port = 0;
  IP Addr;
};

struct Group {
  std::string Name;
  std::vector<Node> Nodes;
};

struct Groups {
  std::vector<Group> List;
  // Borrowed, not owned. A null pointer means no error, and ErrorValue turns it into a nil
  // interface.
  const ErrorString* Err = nullptr;
  platform::Time Time;
  std::string Command;
};

inline const IPType& IPTypeRef() {
  static const IPType t;
  return t;
}

inline const StructType<Node>& NodeType() {
  static const StructType<Node> t(
      "main.Node", {
                       {"Name", [](const Node& n) { return Value::String(n.Name); }},
                       {"Proto", [](const Node& n) { return Value::String(n.Proto); }},
                       {"Port", [](const Node& n) { return Value::Uint(n.Port); }},
                       {"IP", [](const Node& n) { return Value::Object(&n.Addr, &IPTypeRef()); }},
                   });
  return t;
}

inline const PointerType& NodePtrType() {
  static const PointerType t(NodeType());
  return t;
}

// Elements are exposed by address, so the vector must not be resized while values taken from it
// are in use.
inline const ListType<std::vector<Node>>& NodesType() {
  static const ListType<std::vector<Node>> t("[]main.Node",
                                             [](const Node& n) { return Value::Object(&n, &NodeType()); });
  return t;
}

inline const StructType<Group>& GroupType() {
  static const StructType<Group> t(
      "main.Group", {
                        {"Name", [](const Group& g) { return Value::String(g.Name); }},
                        {"Nodes", [](const Group& g) { return Value::Object(&g.Nodes, &NodesType()); }},
                    });
  return t;
}

inline const ListType<std::vector<Group>>& GroupListType() {
  static const ListType<std::vector<Group>> t("[]main.Group",
                                              [](const Group& g) { return Value::Object(&g, &GroupType()); });
  return t;
}

inline const StructType<Groups>& GroupsType() {
  static const StructType<Groups> t(
      "main.Groups", {
                         {"List", [](const Groups& g) { return Value::Object(&g.List, &GroupListType()); }},
                         {"Err", [](const Groups& g) { return ErrorValue(g.Err); }},
                         {"Time", [](const Groups& g) { return Value::Object(&g.Time, &TimeTypeRef()); }},
                         {"Command", [](const Groups& g) { return Value::String(g.Command); }},
                     });
  return t;
}

inline const PointerType& GroupsPtrType() {
  static const PointerType t(GroupsType());
  return t;
}

// The root of a rendering: a *main.Groups, as the daemon passes it.
inline Value GroupsRoot(const Groups& g) { return Value::Object(&g, &GroupsPtrType()); }

// FormatIP and FormatReplace, as the daemon adds them.
inline void AddDaemonFunctions(FuncMap& funcs) {
  // Formats into a stack buffer and copies into the rendering's memory:
  // nothing is allocated per call.
  funcs.Add("FormatIP", {{Param::Of(IPTypeRef())}},
            [](std::span<const Value> a, CallContext& cx) -> CallResult {
              // Nil is answered before As. An address that is not nil but has length 0 gives the
              // same text, because Format writes <nil> between the brackets added below.
              if (a[0].kind() == Kind::kNil) return cx.Text("[<nil>]");
              const IP& ip = a[0].As<IP>();
              // Room for the 64 bytes Format asks for, plus the two brackets.
              char buf[72];
              // Addresses with an IPv4 form, mapped ones included, are written bare. Others get
              // brackets, so that a port can follow: [2001:db8::2]:80.
              if (ip.To4().len == 4) return cx.Text(std::string_view(buf, ip.Format(buf)));
              buf[0] = '[';
              size_t n = 1 + ip.Format(buf + 1);
              buf[n++] = ']';
              return cx.Text(std::string_view(buf, n));
            });
  funcs.Add("FormatReplace",
            {{Param::Of(Basic::kString), Param::Of(Basic::kString), Param::Of(Basic::kString)}},
            [](std::span<const Value> a, CallContext& cx) -> CallResult {
              std::string_view s = a[0].AsString(), old = a[1].AsString(), repl = a[2].AsString();
              std::string out;
              // Handled apart because the search loop further down would find an empty pattern at
              // pos again and again without moving on.
              if (old.empty()) {
                // Go's strings.ReplaceAll: new before every rune and at the end.
                out += repl;
                for (size_t i = 0; i < s.size();) {
                  size_t n = 1;
                  // The lead byte gives the length of the UTF-8 sequence. ASCII and stray
                  // continuation bytes count as one. Replacing the empty pattern in "aé" with "-"
                  // gives "-a-é-".
                  auto c = static_cast<unsigned char>(s[i]);
                  if (c >= 0xF0) {
                    n = 4;
                  } else if (c >= 0xE0) {
                    n = 3;
                  } else if (c >= 0xC0) {
                    n = 2;
                  }
                  // Keeps a sequence cut off at the end of s from reaching past it.
                  n = std::min(n, s.size() - i);
                  out.append(s.substr(i, n));
                  out += repl;
                  i += n;
                }
                return cx.Text(out);
              }
              size_t pos = 0;
              // Copies the text before each match, then the replacement, and continues after the
              // match, so inserted text is not searched again. As the file template uses it,
              // "boom\nsecond line" becomes "boom\n# second line", which keeps the second line
              // inside the comment.
              for (;;) {
                size_t k = s.find(old, pos);
                if (k == std::string_view::npos) break;
                out.append(s.substr(pos, k - pos));
                out += repl;
                pos = k + old.size();
              }
              out.append(s.substr(pos));
              return cx.Text(out);
            });
}

// The built-in file template of the daemon, 460 bytes.
inline constexpr std::string_view kFileTemplate =
    "# this was generated at: {{ .Time }}\n"
    "# using command: \"{{ .Command }}\"\n"
    "\n"
    "{{if .Err}}# node generation failed because an error occured: {{ FormatReplace (print .Err) \"\\n\" "
    "\"\\n# \" "
    "}}\n"
    "{{ else }}{{ range $i, $grp := .List }}{{if $i}}\n"
    "{{ end }}[{{ $grp.Name }}]\n"
    "{{ if not $grp.Nodes}}# this cluster is empty\n"
    "{{ else }}{{ range $j, $node := $grp.Nodes }}{{ $node.Name }} = {{ $node.Proto }}://{{ FormatIP "
    "$node.IP }}:{{ "
    "$node.Port }}\n"
    "{{ end }}{{ end }}{{ end }}{{end}}";

// ---------------------------------------------------------------- Data

struct Data {
  // Borrowed, as is PNode. DataType turns a null pointer here into a typed nil.
  const Groups* G = nullptr;
  Node Node1;
  const Node* PNode = nullptr;
  int64_t Int = 42;
  int8_t I8 = -8;
  int64_t I64 = int64_t{1} << 40;
  int64_t Neg = -17;
  uint64_t Uint = 80;
  uint8_t U8 = 255;
  double Float = 3.5;
  // Widened to double this is about 0.10000000149, so the F32 accessor passes kFloat32 along to
  // record the narrower type.
  float F32 = 0.1f;
  std::string Str = "hello";
  // Two characters take two bytes each, so the text has 11 characters but 13 bytes.
  std::string Uni = "h\xc3\xa9llo w\xc3\xb6rld";
  std::string Empty;
  std::vector<std::string> Strs = {"a", "b", "c"};
  std::vector<int64_t> Ints = {1, 2, 3};
  std::vector<int64_t> NoInts;  // nil in Go
  std::string Bytes = "hi";
  // std::map iterates in key order, here one, three, two, whatever the order of this initializer.
  std::map<std::string, int64_t> Map = {{"one", 1}, {"two", 2}, {"three", 3}};
  std::map<std::string, std::string> SMap = {{"k", "v"}, {"a", "<b>"}};
  // Integer keys sort by number, giving 1, 2, 10, where text keys would give 1, 10, 2.
  std::map<int64_t, std::string> IMap = {{1, "one"}, {2, "two"}, {10, "ten"}};
  std::map<std::string, int64_t> EmptyMap;
  ErrorString ErrRec{"boom\nsecond line"};
  IP Addr = IP::V4(10, 0, 0, 1);
  IP Addr6 = IP::V6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 2});
  platform::Time Time;
  uint16_t Port = 8080;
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

// Presents a std::string as a list of bytes: "hi" has the elements 104 and 105.
class BytesType : public Type {
 public:
  BytesType() : Type("[]uint8", Shape::kList) {}
  size_t Len(const Value& self) const override { return self.As<std::string>().size(); }
  Value Index(const Value& self, size_t i) const override {
    // The cast keeps bytes from 0x80 up positive. Where char is signed, 0xc3 would otherwise be
    // read as -61.
    return Value::Uint(static_cast<unsigned char>(self.As<std::string>()[i]), Basic::kUint8);
  }
  bool Bytes(const Value& self, std::string_view& out) const override {
    out = self.As<std::string>();
    return true;
  }
};

inline const Type& BytesTypeRef() {
  static const BytesType t;
  return t;
}

inline const Type& StringIntMapType() {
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
  static const MapType<std::map<int64_t, std::string>> t(
      "map[int]string", Param::Of(Basic::kInt), [](const int64_t& k) { return Value::Int(k); },
      [](const std::string& v) { return Value::String(v); }, Value::String(""));
  return t;
}

// type Port uint16 with a String method.
class PortType : public Type {
 public:
  PortType() : Type("main.Port", Basic::kUint16, Text::kString) {}
  void AppendText(const Value& self, std::string& out) const override {
    out += "port-" + std::to_string(self.AsUint());
  }
};
inline const Type& PortTypeRef() {
  static const PortType t;
  return t;
}

// func(string) string: strings.ToUpper.
class UpperFuncType : public Type {
 public:
  UpperFuncType() : Type("func(string) string", Shape::kFunc) { sig_.params = {Param::Of(Basic::kString)}; }
  const Signature* FuncSignature() const override { return &sig_; }
  CallResult Invoke(const Value&, std::span<const Value> args, CallContext& cx) const override {
    // Reads args[0] without checking, so the caller must already have matched the arguments to
    // FuncSignature. Only the bytes a to z change, which leaves multi-byte characters as they are:
    // "héllo" gives "HéLLO".
    std::string s(args[0].AsString());
    for (char& c : s) {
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

// Declared ahead because DataType calls it while building its descriptor, before the definition
// below.
inline void AddDataMethods(Type& t);

inline const StructType<Data>& DataType() {
  // The lambda runs once, on the first call. The descriptor is allocated and never deleted, so the
  // reference stays valid even while other statics are destroyed at exit.
  static const StructType<Data>& t = *[] {
    auto* d = new StructType<Data>(
        "main.Data",
        {
            {"G",
             [](const Data& d) {
               // A null G still yields a value of type *main.Groups, only nil. PNode below follows
               // the same rule.
               return d.G ? Value::Object(d.G, &GroupsPtrType()) : Value::Nil(&GroupsPtrType());
             }},
            {"Node", [](const Data& d) { return Value::Object(&d.Node1, &NodeType()); }},
            {"PNode",
             [](const Data& d) {
               return d.PNode ? Value::Object(d.PNode, &NodePtrType()) : Value::Nil(&NodePtrType());
             }},
            {"NilNode", [](const Data&) { return Value::Nil(&NodePtrType()); }},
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
            {"IP", [](const Data& d) { return Value::Object(&d.Addr, &IPTypeRef()); }},
            {"IP6", [](const Data& d) { return Value::Object(&d.Addr6, &IPTypeRef()); }},
            {"Time", [](const Data& d) { return Value::Object(&d.Time, &TimeTypeRef()); }},
            {"Func", [](const Data& d) { return Value::Object(&d, &UpperFuncTypeRef()); }},
            {"Port", [](const Data& d) { return Value::Uint(d.Port, Basic::kUint16, &PortTypeRef()); }},
            {"secret", [](const Data& d) { return Value::Int(d.secret); }, false},
        });
    // Methods are added before the static reference is set, so no caller gets the descriptor
    // without them.
    AddDataMethods(*d);
    return d;
  }();
  return t;
}

inline const PointerType& DataPtrType() {
  static const PointerType t(DataType());
  return t;
}

inline Value DataRoot(const Data& d) { return Value::Object(&d, &DataPtrType()); }

// The methods of *Data.
inline void AddDataMethods(Type& t) {
  using A = std::span<const Value>;
  t.AddMethod("Method0", {}, [](const Value&, A, CallContext&) -> CallResult { return Value::String("M0"); });
  t.AddMethod("Method1", {{Param::Of(Basic::kInt)}}, [](const Value&, A a, CallContext&) -> CallResult {
    // Multiplies as unsigned because signed overflow is undefined in C++. Doubling 2^62 wraps to
    // the smallest int64, as it does in Go.
    return Value::Int(static_cast<int64_t>(static_cast<uint64_t>(a[0].AsInt()) * 2));
  });
  t.AddMethod("Method2", {{Param::Of(Basic::kString), Param::Of(Basic::kInt)}},
              [](const Value&, A a, CallContext& cx) -> CallResult {
                return cx.Text(std::string(a[0].AsString()) + "=" + std::to_string(a[1].AsInt()));
              });
  // Shows both outcomes of a call: true returns a failure made by Fail, false an ordinary string.
  t.AddMethod("MethodErr", {{Param::Of(Basic::kBool)}}, [](const Value&, A a, CallContext&) -> CallResult {
    if (a[0].AsBool()) return Fail(std::string("method failed"));
    return Value::String("ok");
  });
  // The trailing true marks the last parameter as repeating, so a holds one fixed string and then
  // any number more. The comma goes only between the repeated ones: x, a, b gives "xa,b".
  t.AddMethod("Variadic", {{Param::Of(Basic::kString), Param::Of(Basic::kString)}, true},
              [](const Value&, A a, CallContext& cx) -> CallResult {
                std::string s(a[0].AsString());
                for (size_t i = 1; i < a.size(); ++i) {
                  if (i > 1) s += ",";
                  s += a[i].AsString();
                }
                return cx.Text(s);
              });
  t.AddMethod("GetNode", {}, [](const Value& self, A, CallContext&) -> CallResult {
    const Data& d = self.As<Data>();
    // A null PNode gives a typed nil, just as the PNode field does.
    return d.PNode ? Value::Object(d.PNode, &NodePtrType()) : Value::Nil(&NodePtrType());
  });
  t.AddMethod("Pair", {{Param::Of(Basic::kUint64), Param::Of(Basic::kUint64)}},
              [](const Value&, A a, CallContext&) -> CallResult {
                // Puts the two arguments in different decimal places, so a swap would show: 3 and
                // 4 give 34, not 43.
                return Value::Uint(a[0].AsUint() * 10 + a[1].AsUint());
              });
}

// The test functions, with FormatIP and FormatReplace.
inline FuncMap TestFunctions() {
  FuncMap f;
  AddDaemonFunctions(f);
  using A = std::span<const Value>;
  f.Add("add", {{Param::Of(Basic::kInt), Param::Of(Basic::kInt)}}, [](A a, CallContext&) -> CallResult {
    // Go's int addition wraps around.
    return Value::Int(
        static_cast<int64_t>(static_cast<uint64_t>(a[0].AsInt()) + static_cast<uint64_t>(a[1].AsInt())));
  });
  f.Add("fail", {{Param::Of(Basic::kString)}},
        [](A a, CallContext&) -> CallResult { return Fail(std::string(a[0].AsString())); });
  // Accepts a value of any type and returns it through AnyInterface, like a Go function whose
  // result type is interface{}.
  f.Add("echo", {{Param::Any()}},
        [](A a, CallContext&) -> CallResult { return a[0].Through(&AnyInterface()); });
  f.Add("join", {{Param::Of(Basic::kString), Param::Of(Basic::kString)}, true},
        [](A a, CallContext& cx) -> CallResult {
          std::string s;
          // a[0] is the separator and the values start at 1. The separator "-" with a and b gives
          // "a-b", and a separator alone gives an empty text.
          for (size_t i = 1; i < a.size(); ++i) {
            if (i > 1) s += a[0].AsString();
            s += a[i].AsString();
          }
          return cx.Text(s);
        });
  f.Add("u64", {{Param::Of(Basic::kUint64)}},
        [](A a, CallContext&) -> CallResult { return Value::Uint(a[0].AsUint() + 1); });
  f.Add("nothing", {}, [](A, CallContext&) -> CallResult { return Value::Nil().Through(&AnyInterface()); });
  f.Add("node", {{Param::Of(NodeType())}},
        [](A a, CallContext&) -> CallResult { return Value::String(a[0].As<Node>().Name); });
  f.Add("pnode", {{Param::Of(NodePtrType())}}, [](A a, CallContext&) -> CallResult {
    // A nil *Node is a valid argument, so its kind is tested before the Node is read.
    if (a[0].kind() == Kind::kNil) return Value::String("nil");
    return Value::String(a[0].As<Node>().Name);
  });
  f.Add("anyerr", {{Param::Of(ErrorInterface())}}, [](A a, CallContext& cx) -> CallResult {
    Value v = a[0];
    // The nil test has to come first, because the text is fetched through the type of the value.
    // For the sample error, ErrorPtrType appends its message after the err: prefix.
    if (v.kind() == Kind::kNil) return Value::String("nil");
    std::string s = "err:";
    v.type()->AppendText(v, s);
    return cx.Text(s);
  });
  return f;
}

// The test data: two groups (api with two nodes, empty with none).
inline Groups SampleGroups() {
  Groups g;
  g.List = {Group{"api",
                  {Node{"node-a", "http", 80, IP::V4(10, 0, 0, 1)},
                   Node{"node-b", "http", 80, IP::V6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 2})}}},
            Group{"empty", {}}};
  // A fixed instant, the same as in SampleData, keeps rendered output the same from run to run.
  g.Time = platform::Time::FromUnix(1714564987, 518600000);
  g.Command = "/usr/local/bin/tarnwatch dns --group api --group empty";
  return g;
}

// Stores both pointers without taking ownership, so g and pnode must outlive the returned Data.
// Either may be null. Fields not set here keep the defaults from the struct.
inline Data SampleData(const Groups* g, const Node* pnode) {
  Data d;
  d.G = g;
  d.Node1 = Node{"web", "tcp", 443, IP::V4(192, 168, 1, 10)};
  d.PNode = pnode;
  d.Time = platform::Time::FromUnix(1714564987, 518600000);
  return d;
}

inline Node SamplePNode() {
  IP mapped = IP::V6({0, 0, 0, 0, 0, 0xffff, 0x0a00, 0x0009});
  return Node{"db", "udp", 5432, mapped};
}

}  // namespace platform::text_template::testing
