#pragma once

// A text-template engine with the semantics of Go's text/template (Go 1.19):
// the same language, the same printing (Go's fmt), the same error messages.
// See README.md for what is supported and what is not.
//
//   FuncMap funcs;
//   funcs.Add("label", {{Param::Of(kCodeType)}}, [](std::span<const Value> a, CallContext& cx) {
//     return CallResult(cx.Text(Label(a[0].As<Code>())));
//   });
//   Result<Template> t = Template::Parse("default", text, funcs);
//   if (!t) return t.error();        // "template: default:3: function "x" not defined"
//   std::string out;
//   if (Error e = t->Execute(out, Value::Object(&inventory, &kInventoryType)); e.Failed()) ...
//
// A parsed Template is immutable: it may be executed by several threads at
// once, each with its own output.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/template/value.h"

namespace platform::text_template {

namespace internal {
struct Program;
struct FuncEntry;
}  // namespace internal

// The caller's functions, known to the parser: a template that names a
// function that is neither here nor built in is refused when parsed. A name
// given here hides a built-in function of that name.
class FuncMap {
 public:
  FuncMap();
  ~FuncMap();
  FuncMap(const FuncMap&);
  FuncMap& operator=(const FuncMap&);

  // Adds (or replaces) the function name, which must be a Go identifier.
  // The engine checks the arguments against sig as Go checks a func's
  // parameters before fn runs.
  FuncMap& Add(std::string name, const Signature& sig, Function fn);

  const internal::FuncEntry* Find(std::string_view name) const;

 private:
  struct Rep;
  std::unique_ptr<Rep> rep_;
};

// Optional bounds on one rendering, for templates from untrusted sources. Go
// has neither; a template can ask for a lot of work (printf "%1000000d" in a
// loop, or templates that call each other twice at every level).
struct ExecOptions {
  size_t max_output = 0;   // bytes added to out; 0: no bound
  uint64_t max_steps = 0;  // template nodes walked; 0: no bound
};

class Template {
 public:
  // Parses text as the template called name, with the templates that it
  // defines ({{define}}, {{block}}). Errors read as Go's, for example
  // `template: name:3: unexpected "}" in operand` or
  // `template: name:1: function "x" not defined`.
  static Result<Template> Parse(std::string_view name, std::string_view text,
                                const FuncMap& funcs = FuncMap());

  Template(Template&&) noexcept;
  Template& operator=(Template&&) noexcept;
  ~Template();

  // Renders the template with dot as its data, appending to out. On an error
  // (Go's "template: name:1:2: executing ..." messages) out is left as it
  // was: nothing of a failed rendering is kept.
  Error Execute(std::string& out, const Value& dot, const ExecOptions& options = {}) const;
  // Renders the associated template of that name.
  Error ExecuteTemplate(std::string& out, std::string_view name, const Value& dot,
                        const ExecOptions& options = {}) const;

  const std::string& Name() const;
  // True when a template of that name was defined ({{define}}, {{block}}, or
  // the top-level one).
  bool Has(std::string_view name) const;

 private:
  explicit Template(std::unique_ptr<internal::Program> prog);
  std::unique_ptr<internal::Program> prog_;
};

}  // namespace platform::text_template
