// libFuzzer target: parses the input as a template (with the test functions)
// and renders it over the small test data set; then renders every template it
// defines. Parse and execution errors are expected; crashes, sanitizer reports,
// stack overflows and runaway renderings are not.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/template/template.h"
#include "platform/template/test_data.h"

namespace {

using namespace platform::text_template;           // NOLINT(google-build-using-namespace)
using namespace platform::text_template::testing;  // NOLINT(google-build-using-namespace)

struct World {
  Inventory inventory = SampleInventory();
  Inventory inv2 = SampleInventory();
  Item pitem = SamplePItem();
  Data data = SampleData(&inv2, &pitem);
  FuncMap funcs = TestFunctions();
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  static const World* world = new World();
  std::string_view text(reinterpret_cast<const char*>(bytes), size);
  // The first byte picks the data; the rest is the template.
  Value root = DataRoot(world->data);
  if (!text.empty()) {
    switch (static_cast<unsigned char>(text[0]) % 4) {
      case 1: root = InventoryRoot(world->inventory); break;
      case 2: root = Value(); break;
      default: break;
    }
    text.remove_prefix(1);
  }
  auto t = Template::Parse("fuzz", text, world->funcs);
  if (!t) return 0;
  const ExecOptions bounds{.max_output = 1 << 20, .max_steps = 200000};
  std::string out;
  (void)t->Execute(out, root, bounds);
  for (const char* name : {"a", "b", "x"}) {
    if (t->Has(name)) {
      out.clear();
      (void)t->ExecuteTemplate(out, name, root, bounds);
    }
  }
  return 0;
}
