// libFuzzer target: the texts the AWS layer reads from outside — the shared
// config and credentials files, EC2 and STS answers, error documents and the
// JSON of the credential endpoints. The first byte picks the reader. Checks
// that nothing crashes or leaks, that reading is repeatable, and that the
// file reader's results keep their own rules: keys in lower case, section
// names that a section may have.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/aws/api_error.h"
#include "platform/aws/config.h"
#include "platform/aws/credentials_json.h"
#include "platform/aws/ec2.h"
#include "platform/aws/shared_file.h"
#include "platform/aws/sts.h"

namespace {

using namespace platform::aws;

void Check(bool condition) {
  if (!condition) std::abort();
}

void CheckSections(const std::map<std::string, Properties, std::less<>>& sections) {
  for (const auto& [name, properties] : sections) {
    Check(ValidSectionName(name));
    for (const auto& [key, value] : properties) Check(key == LowerAscii(key));
  }
}

void SharedFile(std::string_view text, bool credentials_file) {
  SharedFiles once;
  ParseSharedFile(text, credentials_file, once);
  SharedFiles again;
  ParseSharedFile(text, credentials_file, again);
  Check(once.profiles == again.profiles && once.services == again.services &&
        once.sso_sessions == again.sso_sessions);
  CheckSections(once.profiles);
  CheckSections(once.services);
  CheckSections(once.sso_sessions);
}

void DescribeInstances(std::string_view text) {
  platform::Result<ec2::DescribeInstancesOutput> once = ec2::ParseDescribeInstances(text);
  platform::Result<ec2::DescribeInstancesOutput> again = ec2::ParseDescribeInstances(text);
  Check(once.has_value() == again.has_value());
  if (!once) return;
  Check(once->reservations.size() == again->reservations.size() && once->next_token == again->next_token);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 8) {
    case 0: SharedFile(text, false); break;
    case 1: SharedFile(text, true); break;
    case 2: DescribeInstances(text); break;
    case 3: (void)ParseQueryError(text); break;
    case 4: (void)ParseStsCredentials(text, "AssumeRole"); break;
    case 5: (void)ParseImdsCredentials(text); break;
    case 6:
      (void)ParseContainerCredentials(text);
      (void)ParseContainerError(text);
      break;
    case 7:
      (void)ParseProcessCredentials(text);
      (void)ParseSubProperties(text);
      break;
  }
  return 0;
}
