/*
 * Implements the function map and the template handle, both of which keep their contents behind a
 * pointer. Functions are registered first and copied, along with the text, into a program that is
 * then parsed. Rendering finds a tree by name and passes it to the executor; a successful run of
 * the top-level template leaves its size as a hint for the next one.
 */
#include "platform/template/template.h"

#include <map>
#include <utility>

#include "platform/base/quote.h"
#include "platform/template/exec.h"
#include "platform/template/funcs.h"
#include "platform/template/parse.h"
#include "platform/template/program.h"

namespace platform::text_template {

struct FuncMap::Rep {
  std::map<std::string, internal::FuncEntry, std::less<>> funcs;
};

FuncMap::FuncMap() : rep_(std::make_unique<Rep>()) {}
FuncMap::~FuncMap() = default;
// Copies the whole table, so a later Add to one map does not show in the other.
FuncMap::FuncMap(const FuncMap& other) : rep_(std::make_unique<Rep>(*other.rep_)) {}
FuncMap& FuncMap::operator=(const FuncMap& other) {
  if (this != &other) rep_ = std::make_unique<Rep>(*other.rep_);
  return *this;
}

FuncMap& FuncMap::Add(std::string name, const Signature& sig, Function fn) {
  internal::FuncEntry e;
  e.name = name;
  for (const Param& p : sig.params) e.params.push_back(internal::SpecOf(p));
  e.variadic = sig.variadic && !sig.params.empty();
  e.fn = std::move(fn);
  rep_->funcs.insert_or_assign(std::move(name), std::move(e));
  return *this;
}

const internal::FuncEntry* FuncMap::Find(std::string_view name) const {
  auto it = rep_->funcs.find(name);
  return it == rep_->funcs.end() ? nullptr : &it->second;
}

Template::Template(std::unique_ptr<internal::Program> prog) : prog_(std::move(prog)) {}
Template::Template(Template&&) noexcept = default;
Template& Template::operator=(Template&&) noexcept = default;
Template::~Template() = default;

Result<Template> Template::Parse(std::string_view name, std::string_view text, const FuncMap& funcs) {
  auto prog = std::make_unique<internal::Program>();
  prog->name = std::string(name);
  // The text must be in place before parsing, since the trees keep views into it. The program
  // stays at one heap address, so moving the Template leaves those views valid.
  prog->text = std::string(text);
  prog->funcs = funcs;
  if (Error e = internal::ParseProgram(*prog); e.Failed()) return Fail(std::move(e));
  return Template(std::move(prog));
}

Error Template::Execute(std::string& out, const Value& dot, const ExecOptions& options) const {
  auto it = prog_->templates.find(prog_->name);
  if (it == prog_->templates.end()) {
    return Error("template: " + prog_->name + ": " + Quote(prog_->name) +
                 " is an incomplete or empty template");
  }
  // Reserve what the previous rendering needed, so that a fresh output grows
  // once rather than doubling its way up.
  const size_t start = out.size();
  // Relaxed order is enough: the number guards no other data, and a stale one costs no more than a
  // reallocation or some spare memory.
  const size_t hint = prog_->size_hint.load(std::memory_order_relaxed);
  if (hint > 0 && out.capacity() < start + hint) out.reserve(start + hint + hint / 16);
  Error e = internal::ExecuteProgram(*prog_, it->second, out, dot, options);
  if (!e.Failed()) prog_->size_hint.store(out.size() - start, std::memory_order_relaxed);
  return e;
}

Error Template::ExecuteTemplate(std::string& out, std::string_view name, const Value& dot,
                                const ExecOptions& options) const {
  auto it = prog_->templates.find(name);
  if (it == prog_->templates.end()) {
    return Error("template: no template " + Quote(name) + " associated with template " + Quote(prog_->name));
  }
  // Leaves size_hint alone, as it describes renderings made through Execute.
  return internal::ExecuteProgram(*prog_, it->second, out, dot, options);
}

const std::string& Template::Name() const { return prog_->name; }

bool Template::Has(std::string_view name) const { return prog_->templates.contains(name); }

}  // namespace platform::text_template
