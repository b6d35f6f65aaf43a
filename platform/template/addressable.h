#pragma once

// Go's addressability of values (reflect's CanAddr), which only the engine
// sets: elements of lists and fields reached through pointers are
// addressable, and Go passes their address where a pointer is expected.

#include "platform/template/value.h"

namespace platform::text_template {
// The engine's access to Value's private flag.
struct internal_access {
  static Value Addressable(Value v, bool a) {
    v.addressable_ = a;
    return v;
  }
  static void SetAddressable(Value& v, bool a) { v.addressable_ = a; }
};
}  // namespace platform::text_template

namespace platform::text_template::internal {

inline Value Addressable(const Value& v, bool a = true) { return internal_access::Addressable(v, a); }

}  // namespace platform::text_template::internal
