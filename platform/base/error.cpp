/*
 * Builds error records and reads them back. Each way of making an error fills one Rep and stores
 * it as const, which lets copies and wrappers point at the same record. A null pointer stands for
 * no error, and the readers answer it with an empty text, no cause or code 0.
 */
#include "platform/base/error.h"

#include <cstring>

namespace platform {

struct Error::Rep {
  std::string message;
  Error cause;
  int code = 0;
};

Error::Error(std::string message) : rep_(std::make_shared<const Rep>(Rep{std::move(message), Error(), 0})) {}

Error::Error(std::string message, int code)
    : rep_(std::make_shared<const Rep>(Rep{std::move(message), Error(), code})) {}

Error Error::Wrap(const Error& cause, std::string_view before, std::string_view after) {
  std::string text;
  text.reserve(before.size() + cause.Message().size() + after.size());
  text.append(before).append(cause.Message()).append(after);
  Error e;
  e.rep_ = std::make_shared<const Rep>(Rep{std::move(text), cause, 0});
  return e;
}

Error Error::System(std::string_view op, std::string_view path, int errnum) {
  std::string text;
  text.append(op).append(" ").append(path).append(": ").append(SystemReason(errnum));
  Error e;
  e.rep_ = std::make_shared<const Rep>(Rep{std::move(text), Error(), errnum});
  return e;
}

const std::string& Error::Message() const {
  // Message() returns a reference, so the none case needs a string that outlives the call.
  static const std::string empty;
  return rep_ ? rep_->message : empty;
}

Error Error::Cause() const { return rep_ ? rep_->cause : Error(); }

int Error::Code() const { return rep_ ? rep_->code : 0; }

std::string SystemReason(int errnum) {
  char buf[256];
  // GNU strerror_r returns a pointer that may or may not be buf.
  std::string reason = strerror_r(errnum, buf, sizeof buf);
  // The range test touches ASCII capitals alone and does not depend on the locale.
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  return reason;
}

}  // namespace platform
