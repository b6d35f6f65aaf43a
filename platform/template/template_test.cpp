#include "platform/template/template.h"

#include <gtest/gtest.h>

#include "platform/template/test_binding.h"

namespace platform::text_template {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)

TEST(TemplateTest, BuiltinFileTemplateRendersAsGo) {
  FuncMap funcs;
  AddDaemonFunctions(funcs);
  auto t = Template::Parse("default", kFileTemplate, funcs);
  ASSERT_TRUE(t.has_value()) << t.error().Message();
  Groups g = SampleGroups();
  std::string out;
  ASSERT_FALSE(t->Execute(out, GroupsRoot(g)));
  EXPECT_EQ(out,
            "# this was generated at: 2024-05-01 12:03:07.5186 +0000 UTC\n"
            "# using command: \"/usr/local/bin/tarnwatch dns --group api --group empty\"\n"
            "\n"
            "[api]\n"
            "node-a = http://10.0.0.1:80\n"
            "node-b = http://[2001:db8::2]:80\n"
            "\n"
            "[empty]\n"
            "# this cluster is empty\n");
}

}  // namespace
}  // namespace platform::text_template
