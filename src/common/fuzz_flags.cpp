// libFuzzer target: the input, split at NUL bytes and line feeds, is the
// command line after the program name (the source word, then the options),
// read by InitResolver with the generic options and a source's own. Checks
// what a configuration that is built must satisfy, and that a command line
// refused by the option parser writes its message and then the listing.
//
// Nothing runs: --postupdate only looks for its executable. Template files
// are read only from a temporary directory that holds a good template "t"
// and a bad one "bad": "@/" in the input stands for that directory, and a
// command line whose --nodefile names a template elsewhere is only parsed.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/flags/flagset.h"
#include "src/common/conf.h"

namespace {

using tarnwatch::common::GenericConf;
using tarnwatch::common::Groups;

// A source with options of its own, as the real ones have; its check passes.
class Source : public tarnwatch::common::Resolver {
 public:
  platform::Error CheckConf() override { return {}; }
  void InitConfParser(GenericConf& gconf) override {
    gconf.Flags.StringVar(&server_, "server", "https://kubernetes.default.svc/", "where to contact the API");
    gconf.Flags.StringVar(&token_, "token", "/var/run/secrets/token", "path to the `token` file");
    gconf.Flags.SetOutput([this](std::string_view text) { output += text; });
  }
  Groups Resolve() override { return {}; }

  std::string output;

 private:
  std::string server_;
  std::string token_;
};

// The templates' directory, with a slash at the end.
const std::string* templates = nullptr;

void RemoveTemplates() {
  std::error_code ignored;
  std::filesystem::remove_all(*templates, ignored);
}

// Whether a --nodefile value ("[TEMPLATE:]OUTPUT") names no template, or one
// in the templates' directory.
bool TemplateInPlace(std::string_view value) {
  const size_t colon = value.find(':');
  if (colon == std::string_view::npos || colon == 0) return true;
  const std::string_view name = value.substr(0, colon);
  return name.starts_with(*templates) && name.find("..") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string dir = (std::filesystem::temp_directory_path() / "fuzz_flags.XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) abort();
  templates = new std::string(dir + "/");
  std::atexit(RemoveTemplates);
  std::ofstream(*templates + "t") << "{{range .List}}{{.Name}}\n{{end}}";
  std::ofstream(*templates + "bad") << "{{range .List}";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::string input(reinterpret_cast<const char*>(bytes), size);
  for (size_t at = input.find("@/"); at != std::string::npos; at = input.find("@/", at + templates->size())) {
    input.replace(at, 2, *templates);
  }
  std::vector<std::string> args;
  for (size_t start = 0; start <= input.size();) {
    size_t end = input.find_first_of(std::string_view("\0\n", 2), start);
    if (end == std::string::npos) end = input.size();
    args.push_back(input.substr(start, end - start));
    start = end + 1;
  }
  const std::string word = args.front();
  const std::span<const std::string> options = std::span<const std::string>(args).subspan(1);

  // The options alone, and the listing that goes with them.
  Source parsing;
  std::unique_ptr<GenericConf> parsed = tarnwatch::common::NewGenConf("tarnwatch", word);
  parsing.InitConfParser(*parsed);
  parsed->Flags.PrintUsage();
  const std::string usage = std::move(parsing.output);
  parsing.output.clear();
  const platform::Error parse_error = parsed->Flags.Parse(options);
  if (platform::flags::IsHelpRequested(parse_error)) {
    if (parsing.output != usage) abort();
  } else if (parse_error.Failed()) {
    if (parsing.output != parse_error.Message() + "\n" + usage) abort();
  } else if (!parsing.output.empty()) {
    abort();
  }
  for (const std::string& value : parsed->nodefiles) {
    if (!TemplateInPlace(value)) return 0;
  }

  Source source;
  platform::Result<std::unique_ptr<GenericConf>> made =
      tarnwatch::common::InitResolver(source, "tarnwatch", args);
  if (!made.has_value()) {
    if (made.error().Message().empty()) abort();
    if (parse_error.Failed() && made.error().Message() != parse_error.Message()) abort();
    return 0;
  }
  if (parse_error.Failed() || !source.output.empty()) abort();
  const GenericConf& conf = **made;
  if (conf.Port < 0 || conf.Port > 65535 || conf.Interval <= platform::Duration(0)) abort();
  if (conf.ipv4 && conf.ipv6) abort();
  const int64_t family = conf.ipv4   ? tarnwatch::common::kIPv4Only
                         : conf.ipv6 ? tarnwatch::common::kIPv6Only
                                     : tarnwatch::common::kAnyFamily;
  if (conf.AddressFamily != family) abort();
  if (conf.nodefiles.empty() || conf.Reports.size() != conf.nodefiles.size()) abort();
  if (conf.Cmds.size() != conf.cmdLines.size() || !conf.Flags.Args().empty()) abort();
  for (const tarnwatch::common::Cmd& cmd : conf.Cmds) {
    if (cmd.Path.empty()) abort();
  }
  const std::vector<std::string>& groups = conf.SearchGroups.Values();
  for (size_t i = 0; i < groups.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (groups[i] == groups[j]) abort();
    }
  }
  return 0;
}
