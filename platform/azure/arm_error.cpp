/*
 * Turns a failed HTTP response into an Error with a one-line text. ArmResponseError relies on
 * ParseArmError, which decodes the body into an ErrorEnvelope and settles on one code and message,
 * with a response header as the last source of a code. Text taken from the body passes through
 * OneLine, and a body that does not decode is also cut by Shortened.
 */
#include "platform/azure/arm_error.h"

#include "platform/json/decode.h"

namespace platform::azure {

namespace {

struct ErrorBody {
  std::string code;
  std::string message;

  static constexpr auto kJsonFields =
      json::Fields(json::Field("code", &ErrorBody::code), json::Field("message", &ErrorBody::message));
};

// Holds the accepted shapes side by side, so one decode serves them all and ParseArmError picks by
// which code is non-empty.
struct ErrorEnvelope {
  ErrorBody error;
  ErrorBody odata_error;
  std::string code;
  std::string message;

  static constexpr auto kJsonFields = json::Fields(
      json::Field("error", &ErrorEnvelope::error), json::Field("odata.error", &ErrorEnvelope::odata_error),
      json::Field("code", &ErrorEnvelope::code), json::Field("message", &ErrorEnvelope::message));
};

// Line breaks and other control characters become single spaces, so that a
// message stays on one line of a log.
std::string OneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool blank = false;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      blank = true;
      continue;
    }
    // The space is written only once a printable character follows, so "a\r\nb" gives "a b", and
    // control characters at either end leave nothing.
    if (blank && !out.empty()) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

// The longest piece of a body that is not JSON quoted in an error.
constexpr size_t kMaxBodyText = 200;

std::string Shortened(std::string text) {
  if (text.size() <= kMaxBodyText) return text;
  // The size exceeds 200 here, so text[cut] is in range. If a three-byte character starts at 199,
  // byte 200 is a continuation byte, cut steps back to 199 and the whole character is dropped.
  size_t cut = kMaxBodyText;
  // Never cut a UTF-8 sequence in half.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text + "...";
}

}  // namespace

ArmErrorDetails ParseArmError(const http::Response& response) {
  ArmErrorDetails details;
  details.status = response.status_code;
  details.request_id = std::string(response.header.Get("X-Ms-Request-Id"));
  ErrorEnvelope envelope;
  if (!response.body.empty() && !json::Decode(response.body, envelope).Failed()) {
    for (const ErrorBody* body : {&envelope.error, &envelope.odata_error}) {
      if (!body->code.empty()) {
        details.code = body->code;
        details.message = OneLine(body->message);
        break;
      }
    }
    // The message is taken even when the top-level code is empty too, so it can appear beside a
    // code from the header.
    if (details.code.empty()) {
      details.code = envelope.code;
      details.message = OneLine(envelope.message);
    }
  } else {
    details.message = Shortened(OneLine(response.body));
  }
  if (details.code.empty()) details.code = std::string(response.header.Get("X-Ms-Error-Code"));
  return details;
}

Error ArmResponseError(std::string_view method, std::string_view url, const http::Response& response) {
  const ArmErrorDetails details = ParseArmError(response);
  std::string_view address = url;
  if (const size_t query = address.find('?'); query != std::string_view::npos)
    address = address.substr(0, query);
  std::string text = std::string(method) + " " + std::string(address) + ": RESPONSE " +
                     std::to_string(response.status_code) + ": " + response.Status() + ": ERROR CODE: ";
  // The message and request ID are left out when empty, but a missing code still gets a word, so
  // the text keeps its shape.
  text += details.code.empty() ? "UNAVAILABLE" : details.code;
  if (!details.message.empty()) text += ": " + details.message;
  if (!details.request_id.empty()) text += " (request ID " + details.request_id + ")";
  return Error(std::move(text), response.status_code);
}

}  // namespace platform::azure
