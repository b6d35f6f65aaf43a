#include "src/common/report.h"

#include "platform/base/quote.h"

namespace tarnwatch::common {

// Rendering arrives with the template engine; until then every output fails.
class CompiledReport {};

ReportTemplate::ReportTemplate(std::string out_path, std::string template_file,
                               std::unique_ptr<CompiledReport> engine)
    : outPath(std::move(out_path)),
      templateFile(std::move(template_file)),
      templateEngine(std::move(engine)) {}

ReportTemplate::~ReportTemplate() = default;

platform::Result<std::string> ReportTemplate::FillReport(const Groups&) const {
  return platform::Fail("templates are not available yet");
}

std::string ReportTemplate::String() const {
  return "{outPath: " + platform::Quote(outPath) + ", templateFile: " + platform::Quote(templateFile) + "}";
}

platform::Result<std::shared_ptr<ReportTemplate>> InitReportTemplate(std::string_view template_file,
                                                                     std::string_view out_path) {
  return std::make_shared<ReportTemplate>(std::string(out_path), std::string(template_file),
                                          std::make_unique<CompiledReport>());
}

}  // namespace tarnwatch::common
