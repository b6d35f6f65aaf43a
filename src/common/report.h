#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/template/template.h"
#include "src/common/node.h"

namespace tarnwatch::common {

// One output: its path ("-" for standard output), the user's template file
// (empty for a built-in template) and the template parsed once at start-up.
class ReportTemplate {
 public:
  ReportTemplate(std::string out_path, std::string template_file, platform::text_template::Template engine);

  const std::string& GetOutputPath() const { return outPath; }
  const std::string& GetTemplateFile() const { return templateFile; }

  // Renders the answer; on an error nothing of the rendering is returned.
  platform::Result<std::string> FillReport(const Groups& groups) const;

  // {outPath: "...", templateFile: "..."}
  std::string String() const;

 private:
  std::string outPath;
  std::string templateFile;
  platform::text_template::Template templateEngine;
};

// Reads and parses the template file, or takes a built-in template when
// template_file is empty: the one with #BEGIN/#END lines for standard output
// ("-"), the plain one for files.
platform::Result<std::shared_ptr<ReportTemplate>> InitReportTemplate(std::string_view template_file,
                                                                     std::string_view out_path);

// The built-in template text: for standard output, or for files.
std::string BuiltInTemplate(bool for_stdout);

// The two template functions added to the language.
// FormatIP: dotted decimal for IPv4 (either form), "[text]" for IPv6.
std::string FormatIP(const platform::net::IP& ip);
void AppendFormatIP(std::string& out, const platform::net::IP& ip);
// Every occurrence of old in subject, left to right, replaced by new; an
// empty old inserts new at the start and after every character.
std::string FormatReplace(std::string_view subject, std::string_view old_text, std::string_view new_text);
void AppendFormatReplace(std::string& out, std::string_view subject, std::string_view old_text,
                         std::string_view new_text);

}  // namespace tarnwatch::common
