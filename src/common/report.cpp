/*
 * Chooses a template text, parses it once and renders answers with it. InitReportTemplate takes
 * the text from the user's file or a built-in, parses it with the functions of ReportFunctions and
 * stores the result in a ReportTemplate. FillReport can then run repeatedly, handing ReportRoot's
 * view of the groups to the parsed engine. FormatIP and FormatReplace wrap their Append forms,
 * which the template functions call directly to write into a reused buffer.
 */
#include "src/common/report.h"

#include "platform/base/file.h"
#include "platform/base/quote.h"
#include "platform/base/utf8.h"
#include "src/common/report_binding.h"

namespace tarnwatch::common {

namespace {

// The built-in template for files. The one for standard output adds a
// "#BEGIN" line before it and an "#END" line after it.
constexpr std::string_view kFileTemplate =
    "# this was generated at: {{ .Time }}\n"
    "# using command: \"{{ .Command }}\"\n"
    "\n"
    "{{if .Err}}# node generation failed because an error occured: "
    "{{ FormatReplace (print .Err) \"\\n\" \"\\n# \" }}\n"
    "{{ else }}{{ range $i, $grp := .List }}{{if $i}}\n"
    "{{ end }}[{{ $grp.Name }}]\n"
    "{{ if not $grp.Nodes}}# this cluster is empty\n"
    "{{ else }}{{ range $j, $node := $grp.Nodes }}"
    "{{ $node.Name }} = {{ $node.Proto }}://{{ FormatIP $node.IP }}:{{ $node.Port }}\n"
    "{{ end }}{{ end }}{{ end }}{{end}}";

// The last element of a path, trailing slashes ignored; "/" for a path of
// slashes only.
std::string_view BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // A path of slashes has been cut down to "/" by now; without this return the code below would
  // give an empty name. For "a/b/" the loop leaves "a/b" and the result is "b".
  if (path == "/") return path;
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string BuiltInTemplate(bool for_stdout) {
  if (!for_stdout) return std::string(kFileTemplate);
  // A list of groups ends in a newline, so the one before "#END" leaves a blank line there. No
  // newline follows "#END".
  return "#BEGIN\n" + std::string(kFileTemplate) + "\n#END";
}

ReportTemplate::ReportTemplate(std::string out_path, std::string template_file,
                               platform::text_template::Template engine)
    : outPath(std::move(out_path)),
      templateFile(std::move(template_file)),
      templateEngine(std::move(engine)) {}

platform::Result<std::string> ReportTemplate::FillReport(const Groups& groups) const {
  std::string out;
  // Text is rendered into a local string, so a failure halfway drops what was already written.
  if (platform::Error e = templateEngine.Execute(out, ReportRoot(groups)); e.Failed())
    return platform::Fail(e);
  return out;
}

std::string ReportTemplate::String() const {
  return "{outPath: " + platform::Quote(outPath) + ", templateFile: " + platform::Quote(templateFile) + "}";
}

platform::Result<std::shared_ptr<ReportTemplate>> InitReportTemplate(std::string_view template_file,
                                                                     std::string_view out_path) {
  std::string name = "default";
  std::string text;
  if (!template_file.empty()) {
    // The base name is what template errors show: a/b/unknown.tpl reports as "unknown.tpl".
    name = std::string(BaseName(template_file));
    platform::Result<std::string> read = platform::ReadFile(std::string(template_file));
    if (!read.has_value()) return platform::Fail(read.error());
    text = std::move(*read);
  } else {
    text = BuiltInTemplate(out_path == "-");
  }
  // The functions have to be known at parse time, because an unknown function name is a parse
  // error. Unknown fields show up later, in FillReport.
  platform::Result<platform::text_template::Template> parsed =
      platform::text_template::Template::Parse(name, text, ReportFunctions());
  if (!parsed.has_value()) return platform::Fail(parsed.error());
  return std::make_shared<ReportTemplate>(std::string(out_path), std::string(template_file),
                                          std::move(*parsed));
}

void AppendFormatIP(std::string& out, const platform::net::IP& ip) {
  if (ip.IsV4()) {
    ip.AppendString(out);
    return;
  }
  out.push_back('[');
  ip.AppendString(out);
  out.push_back(']');
}

std::string FormatIP(const platform::net::IP& ip) {
  std::string out;
  AppendFormatIP(out, ip);
  return out;
}

void AppendFormatReplace(std::string& out, std::string_view subject, std::string_view old_text,
                         std::string_view new_text) {
  if (old_text.empty()) {
    // New text at the start and after every character (rune).
    out.append(new_text);
    while (!subject.empty()) {
      const auto b0 = static_cast<unsigned char>(subject[0]);
      // ASCII skips the decoder; a longer character is copied whole, so "é" is not split between
      // its two bytes.
      const size_t size = b0 < 0x80 ? 1 : static_cast<size_t>(platform::utf8::DecodeRune(subject).size);
      out.append(subject.substr(0, size));
      out.append(new_text);
      subject.remove_prefix(size);
    }
    return;
  }
  size_t from = 0;
  // The search resumes behind the match and looks at the subject alone, so matches don't overlap
  // and inserted text is not searched again. For "aaa" with "aa" to "b", the match at 0 moves from
  // to 2 and the remaining "a" gives "ba".
  for (size_t at = subject.find(old_text); at != std::string_view::npos; at = subject.find(old_text, from)) {
    out.append(subject.substr(from, at - from));
    out.append(new_text);
    from = at + old_text.size();
  }
  out.append(subject.substr(from));
}

std::string FormatReplace(std::string_view subject, std::string_view old_text, std::string_view new_text) {
  std::string out;
  AppendFormatReplace(out, subject, old_text, new_text);
  return out;
}

}  // namespace tarnwatch::common
