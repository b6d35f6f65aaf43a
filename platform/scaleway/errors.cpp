/*
 * Turns an HTTP response that reports a failure into an Error with one line of text. ResponseError
 * starts with the request and the status, then decodes the JSON body twice: once for the type and
 * message, and again in TypeDetails with the struct that fits the type. Each part is optional, so
 * a body that is not the expected JSON still yields an error with method, URL and status. The
 * structs hold what the text needs, and their kJsonFields tables tie the API's names to the
 * members.
 */
#include "platform/scaleway/errors.h"

#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/decode.h"

namespace platform::scaleway {

namespace {

// The members of the API's error bodies that the text shows; each type uses
// a few of them.
struct ArgumentDetail {
  std::string argument_name;
  std::string reason;
  std::string help_message;

  // Pairs the names in the API's JSON with the members they belong to. The quoted names are the
  // API's and must stay even if a member is renamed.
  static constexpr auto kJsonFields =
      json::Fields(json::Field("argument_name", &ArgumentDetail::argument_name),
                   json::Field("reason", &ArgumentDetail::reason),
                   json::Field("help_message", &ArgumentDetail::help_message));
};

struct PermissionDetail {
  std::string action;
  std::string resource;

  static constexpr auto kJsonFields = json::Fields(json::Field("action", &PermissionDetail::action),
                                                   json::Field("resource", &PermissionDetail::resource));
};

struct QuotaDetail {
  std::string resource;
  // Optional so that an absent number differs from zero: a current of 0 is shown as "has 0", an
  // absent one is left out.
  std::optional<uint64_t> quota;
  std::optional<uint64_t> current;

  static constexpr auto kJsonFields =
      json::Fields(json::Field("resource", &QuotaDetail::resource), json::Field("quota", &QuotaDetail::quota),
                   json::Field("current", &QuotaDetail::current));
};

struct RateLimit {
  // The window is shown only along with a quota; a quota without a window reads "limit 100".
  std::optional<uint64_t> quota;
  std::optional<uint64_t> window_seconds;

  static constexpr auto kJsonFields = json::Fields(json::Field("quota", &RateLimit::quota),
                                                   json::Field("window_seconds", &RateLimit::window_seconds));
};

// The type and message, which every error body has.
struct ErrorHead {
  std::string type;
  std::string message;

  static constexpr auto kJsonFields =
      json::Fields(json::Field("type", &ErrorHead::type), json::Field("message", &ErrorHead::message));
};

// Details of the types that list them; decoded apart from the head so that
// odd details (the API's own tests send a number as an argument name) leave
// the type and message readable.
template <typename Detail>
struct Details {
  // The element type varies with the error type: arguments, permissions or quotas.
  std::vector<Detail> details;

  static constexpr auto kJsonFields = json::Fields(json::Field("details", &Details::details));
};

// Shared by four types: not_found, locked and transient_state use the resource, its id and its
// state, precondition_failed the precondition and the help message.
struct ResourceBody {
  std::string resource;
  std::string resource_id;
  std::string current_state;
  std::string precondition;
  std::string help_message;

  static constexpr auto kJsonFields = json::Fields(json::Field("resource", &ResourceBody::resource),
                                                   json::Field("resource_id", &ResourceBody::resource_id),
                                                   json::Field("current_state", &ResourceBody::current_state),
                                                   json::Field("precondition", &ResourceBody::precondition),
                                                   json::Field("help_message", &ResourceBody::help_message));
};

struct AuthenticationBody {
  std::string method;
  std::string reason;

  static constexpr auto kJsonFields = json::Fields(json::Field("method", &AuthenticationBody::method),
                                                   json::Field("reason", &AuthenticationBody::reason));
};

// The limit is an object of its own in the body and may be absent as a whole. reset_at stays text
// and is shown as received.
struct RateBody {
  std::string help_message;
  std::optional<RateLimit> limit;
  std::optional<uint64_t> reset_seconds;
  std::string reset_at;

  static constexpr auto kJsonFields = json::Fields(
      json::Field("help_message", &RateBody::help_message), json::Field("limit", &RateBody::limit),
      json::Field("reset_seconds", &RateBody::reset_seconds), json::Field("reset_at", &RateBody::reset_at));
};

// The legacy Instance API's invalid_request_error: messages by field.
struct FieldsBody {
  // The map sorts by field name, so the text does not depend on the order in the body.
  std::map<std::string, std::vector<std::string>> fields;

  static constexpr auto kJsonFields = json::Fields(json::Field("fields", &FieldsBody::fields));
};

// Skips empty parts, so callers can pass members that may be unset: "" and "b" joined by ", " give
// "b". Nothing but empty parts gives "".
std::string Join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

// Argument "zone" with reason "constraint" and help "pick another" gives "zone does not respect a
// constraint: pick another". A reason not listed here is shown in parentheses as received.
std::string ArgumentText(const ArgumentDetail& d) {
  // One arm is a temporary, so the whole expression is one, copied from argument_name in the other
  // case. Binding it to a const reference keeps it alive to the end of the function.
  const std::string& name = d.argument_name.empty() ? std::string("an argument") : d.argument_name;
  std::string out;
  if (d.reason == "required") {
    out = name + " is required";
  } else if (d.reason == "format") {
    out = name + " has a wrong format";
  } else if (d.reason == "constraint") {
    out = name + " does not respect a constraint";
  } else if (d.reason == "unknown") {
    out = name + " is not a known argument";
  } else if (d.reason.empty()) {
    out = name + " is invalid";
  } else {
    out = name + " is invalid (" + d.reason + ")";
  }
  if (!d.help_message.empty()) out += ": " + d.help_message;
  return out;
}

// As the Go SDK words them: "invalid API key format or empty value".
std::string AuthenticationText(const AuthenticationBody& body) {
  std::string method;
  if (body.method == "api_key") {
    method = "API key";
  } else if (body.method == "jwt") {
    method = "JWT";
  } else {
    method = "credential";
  }
  if (body.reason == "invalid_argument") return "invalid " + method + " format or empty value";
  if (body.reason == "not_found") return method + " does not exist";
  if (body.reason == "expired") return method + " is expired";
  // Catches the remaining reasons, an empty one included. With an unknown method as well, the text
  // is "access is denied to credential".
  return "access is denied to " + method;
}

std::string ResourceText(const ResourceBody& body) { return Join({body.resource, body.resource_id}, " "); }

// The details of the body's type, or "" when it has none (or they do not
// decode).
template <typename T>
bool DecodeBody(std::string_view body, T& out) {
  // Callers use out only after true; on false they drop it and leave that part of the text away.
  return !json::Decode(body, out).Failed();
}

// Matches the type exactly and decodes the whole body again for it. "" stands for an unknown type,
// details that do not decode and details that are empty alike, and ResponseError then adds
// nothing.
std::string TypeDetails(std::string_view type, std::string_view body) {
  if (type == "invalid_arguments") {
    Details<ArgumentDetail> d;
    if (!DecodeBody(body, d)) return "";
    std::vector<std::string> parts;
    for (const ArgumentDetail& a : d.details) parts.push_back(ArgumentText(a));
    return Join(parts, "; ");
  }
  if (type == "permissions_denied") {
    Details<PermissionDetail> d;
    if (!DecodeBody(body, d)) return "";
    std::vector<std::string> parts;
    for (const PermissionDetail& p : d.details) parts.push_back(Join({p.action, p.resource}, " "));
    return Join(parts, ", ");
  }
  if (type == "quotas_exceeded") {
    Details<QuotaDetail> d;
    if (!DecodeBody(body, d)) return "";
    std::vector<std::string> parts;
    for (const QuotaDetail& q : d.details) {
      // Builds "servers has 10 of a quota of 10", leaving out whichever number is absent.
      std::string part = q.resource.empty() ? std::string("a resource") : q.resource;
      if (q.current) part += fmt::format(" has {}", *q.current);
      if (q.quota) part += fmt::format(" of a quota of {}", *q.quota);
      parts.push_back(std::move(part));
    }
    return Join(parts, "; ");
  }
  if (type == "denied_authentication") {
    AuthenticationBody d;
    if (!DecodeBody(body, d)) return "";
    return AuthenticationText(d);
  }
  if (type == "not_found" || type == "locked" || type == "transient_state") {
    ResourceBody d;
    if (!DecodeBody(body, d)) return "";
    std::string out = ResourceText(d);
    // Gives "server 12 is stopped", or "is stopped" without a resource. The std::string in the
    // middle makes both plus signs join strings; two literals could not be added.
    if (!d.current_state.empty()) out += (out.empty() ? "" : " ") + std::string("is ") + d.current_state;
    return out;
  }
  if (type == "precondition_failed") {
    ResourceBody d;
    if (!DecodeBody(body, d)) return "";
    return Join({d.precondition, d.help_message}, ": ");
  }
  if (type == "too_many_requests") {
    RateBody d;
    if (!DecodeBody(body, d)) return "";
    // The help message may be empty, and Join drops it then. A quota of 100, a window of 60 and a
    // reset of 12 give "limit 100 per 60s; reset in 12s".
    std::vector<std::string> parts = {d.help_message};
    if (d.limit && d.limit->quota) {
      parts.push_back(d.limit->window_seconds
                          ? fmt::format("limit {} per {}s", *d.limit->quota, *d.limit->window_seconds)
                          : fmt::format("limit {}", *d.limit->quota));
    }
    if (d.reset_seconds) parts.push_back(fmt::format("reset in {}s", *d.reset_seconds));
    if (!d.reset_at.empty()) parts.push_back("reset at " + d.reset_at);
    return Join(parts, "; ");
  }
  if (type == "invalid_request_error") {
    FieldsBody d;
    if (!DecodeBody(body, d)) return "";
    std::vector<std::string> parts;
    // The field "name" with two messages gives "name: too short, not unique"; semicolons separate
    // the fields.
    for (const auto& [field, messages] : d.fields) parts.push_back(field + ": " + Join(messages, ", "));
    return Join(parts, "; ");
  }
  return "";
}

}  // namespace

// A not_found body adds ": not_found", its message and then the resource after the status, each
// preceded by ": ".
Error ResponseError(std::string_view method, std::string_view url, const http::Response& response) {
  std::string text = fmt::format("{} {}: {}", method, url, response.Status());
  ErrorHead head;
  if (DecodeBody(response.body, head)) {
    // Needs the type just decoded, and is passed the same body so that a failure here costs the
    // details alone.
    const std::string details = TypeDetails(head.type, response.body);
    // The list type is written out because the pointers differ in constness, details being const,
    // and could not be deduced as one type. The strings outlive the loop, so pointers suffice.
    for (const std::string* part :
         std::initializer_list<const std::string*>{&head.type, &head.message, &details}) {
      if (!part->empty()) text += ": " + *part;
    }
  }
  // The status code goes along as a number, beside the status already in the text.
  return Error(std::move(text), response.status_code);
}

}  // namespace platform::scaleway
