/*
 * Turns the body of a token answer into an AccessToken, and a failed answer into one line of text
 * for messages. ParseTokenResponse decodes the body into a TokenDocument, whose NumberOrText
 * members keep the text of a number, and Seconds converts that text afterwards. So a JSON number
 * and a quoted one share one conversion, and a bad value gets an error that names its member.
 * DescribeTokenError decodes into an ErrorDocument and falls back to the bare status when that
 * fails. Nothing is kept between calls.
 */
#include "platform/azure/token_response.h"

#include <charconv>
#include <cmath>
#include <optional>

#include "platform/base/time.h"
#include "platform/json/decode.h"
#include "platform/json/rfc3339.h"

namespace platform::azure {

namespace {

using json::Field;
using json::Fields;

// A member that the endpoint writes either as a JSON number or as a text
// holding one ("3599" or 3599). Absent and null leave it empty.
struct NumberOrText {
  std::optional<std::string> text;
};

// Found by argument-dependent lookup from the JSON decoder's templates.
bool DecodeValue(simdjson::ondemand::value& v, NumberOrText& out, json::internal::Failure& f) {
  simdjson::ondemand::json_type type;
  if (simdjson::error_code e = v.type().get(type)) return f.Syntax(e);
  switch (type) {
    case simdjson::ondemand::json_type::number: {
      // The raw token can run on over the white space after the number. Seconds wants the whole
      // text consumed, so "3599 " would be refused if the tail stayed.
      std::string_view raw = v.raw_json_token();
      while (!raw.empty() &&
             (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\n' || raw.back() == '\r')) {
        raw.remove_suffix(1);
      }
      // The double only checks that the token is a valid number. The text is what is kept, so a
      // whole number reaches Seconds without being rounded through a double.
      double check = 0;
      if (simdjson::error_code e = v.get_double().get(check)) return f.Syntax(e);
      out.text = std::string(raw);
      return true;
    }
    case simdjson::ondemand::json_type::string: {
      std::string_view text;
      if (simdjson::error_code e = v.get_string().get(text)) return f.Syntax(e);
      // Copied, because the view points into the parser's buffer and the text must outlive the
      // decoding.
      out.text = std::string(text);
      return true;
    }
    case simdjson::ondemand::json_type::null: return true;
    case simdjson::ondemand::json_type::boolean: return f.Mismatch("bool", "number or numeric string");
    case simdjson::ondemand::json_type::array: return f.Mismatch("array", "number or numeric string");
    case simdjson::ondemand::json_type::object: return f.Mismatch("object", "number or numeric string");
  }
  return f.Mismatch("value", "number or numeric string");
}

struct TokenDocument {
  std::string access_token;
  NumberOrText expires_in;
  NumberOrText expires_on;
  NumberOrText refresh_in;

  static constexpr auto kJsonFields = Fields(
      Field("access_token", &TokenDocument::access_token), Field("expires_in", &TokenDocument::expires_in),
      Field("expires_on", &TokenDocument::expires_on), Field("refresh_in", &TokenDocument::refresh_in));
};

struct ErrorDocument {
  std::string error;
  std::string error_description;

  static constexpr auto kJsonFields = Fields(Field("error", &ErrorDocument::error),
                                             Field("error_description", &ErrorDocument::error_description));
};

// Whole seconds from a decimal number ("3599", "3599.0", "1.7e9"); nothing
// when the text is not a finite number.
std::optional<int64_t> Seconds(std::string_view text) {
  int64_t whole = 0;
  const char* end = text.data() + text.size();
  // Whole numbers are read exactly first. "1.7e9" stops here at the point, so p is not end and the
  // double below takes it as 1700000000.
  if (auto [p, ec] = std::from_chars(text.data(), end, whole); ec == std::errc() && p == end) return whole;
  double value = 0;
  if (auto [p, ec] = std::from_chars(text.data(), end, value); ec != std::errc() || p != end) {
    return std::nullopt;
  }
  // from_chars also accepts "inf" and "nan". The bound keeps the value well inside int64_t, where
  // the cast is defined; the cast drops the fraction, so 3599.7 gives 3599.
  if (!std::isfinite(value) || std::fabs(value) > 1e15) return std::nullopt;
  return static_cast<int64_t>(value);
}

// The first line of a text, without the carriage return of a CR LF.
std::string_view FirstLine(std::string_view text) {
  text = text.substr(0, text.find_first_of("\r\n"));
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

Result<AccessToken> ParseTokenResponse(std::string_view body, Clock::time_point received) {
  TokenDocument doc;
  if (Error err = json::Decode(body, doc); err.Failed()) {
    return Fail(Error::Wrap(err, "invalid token response: "));
  }
  if (doc.access_token.empty()) return Fail("invalid token response: it holds no access_token");
  AccessToken token;
  token.token = std::move(doc.access_token);
  // The number is tried first: "2023-11-15T00:13:20Z" yields 2023 with text left over, so Seconds
  // gives nothing and the time is parsed. An expires_on that reads as neither is an error even
  // when expires_in is there.
  if (doc.expires_on.text) {
    if (const std::optional<int64_t> epoch = Seconds(*doc.expires_on.text)) {
      token.expires_on = SystemTimeFromUnix(*epoch);
    } else if (const std::optional<Time> t = json::ParseRFC3339(*doc.expires_on.text)) {
      token.expires_on = SystemTimeFromUnix(t->Unix());
    } else {
      return Fail("invalid token response: expires_on is neither seconds since 1970 nor a time");
    }
  } else if (doc.expires_in.text) {
    const std::optional<int64_t> seconds = Seconds(*doc.expires_in.text);
    if (!seconds) return Fail("invalid token response: expires_in is not a number of seconds");
    token.expires_on = AddSeconds(received, *seconds);
  } else {
    return Fail("invalid token response: it gives neither expires_in nor expires_on");
  }
  if (doc.refresh_in.text) {
    const std::optional<int64_t> seconds = Seconds(*doc.refresh_in.text);
    if (!seconds) return Fail("invalid token response: refresh_in is not a number of seconds");
    // Zero or a negative number leaves refresh_on unset.
    if (*seconds > 0) token.refresh_on = AddSeconds(received, *seconds);
  }
  return token;
}

std::string DescribeTokenError(const http::Response& response) {
  std::string out = response.Status();
  ErrorDocument doc;
  // A body that does not decode, such as a proxy's HTML page, adds nothing to the status.
  if (json::Decode(response.body, doc).Failed()) return out;
  if (!doc.error.empty()) out += ": " + std::string(FirstLine(doc.error));
  if (const std::string_view line = FirstLine(doc.error_description); !line.empty()) {
    out += ": ";
    out += line;
  }
  return out;
}

}  // namespace platform::azure
