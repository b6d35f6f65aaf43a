#pragma once

#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace platform::flags {

// The value behind an option whose kind the option set does not know, such
// as a list that grows by one element each time the option is given. The
// caller owns it; the option set only calls it.
class Value {
 public:
  virtual ~Value() = default;

  // Takes one occurrence of the option; the returned error's text becomes the
  // reason in "invalid value ...: REASON".
  virtual Error Set(std::string_view text) = 0;

  // The current value as text. Read once when the option is registered: that
  // text is the default shown in the listing.
  virtual std::string String() const = 0;

  // A bool flag is switched on by its bare name ("-x" calls Set("true")) and
  // takes a value only after "=", never from the next word.
  virtual bool IsBoolFlag() const { return false; }

  // What String() gives for a value of this type that was never set. The
  // listing leaves out a default equal to it.
  virtual std::string ZeroString() const { return {}; }
};

}  // namespace platform::flags
