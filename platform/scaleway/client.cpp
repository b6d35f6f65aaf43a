/*
 * Builds a Scaleway API client from a list of options and sends its GET requests. NewClient
 * applies the options to one Settings, checks the outcome and fills in a transport if none was
 * given; after that the settings do not change. A request goes from RequestURL, which joins
 * address, path and sorted query, to GetResponse, which adds the headers, calls the transport and
 * turns a status outside 2xx into an error. GetResponse passes each error text through
 * WithoutSecret before returning it, so a new failure path there must do the same.
 */
#include "platform/scaleway/client.h"

#include <algorithm>

#include "platform/base/stdio.h"
#include "platform/base/utf8.h"
#include "platform/scaleway/errors.h"
#include "platform/scaleway/locality.h"
#include "platform/scaleway/url_syntax.h"

namespace platform::scaleway {

namespace {

// CheckUserAgent spells this number out in its error text, so the two change together.
constexpr size_t kMaxUserAgentSize = 512;

bool IsUpperOrDigit(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "SCW" and 17 upper-case letters or digits.
bool IsAccessKey(std::string_view key) {
  return key.size() == 20 && key.starts_with("SCW") &&
         std::all_of(key.begin() + 3, key.end(), IsUpperOrDigit);
}

// 8-4-4-4-12 hexadecimal digits, in either case.
bool IsUUID(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // A dash elsewhere fails as well, since it is not a hex digit.
    if (dash ? text[i] != '-' : !IsHex(text[i])) return false;
  }
  return true;
}

// A value between single quotes, or as a Go-quoted text when it holds bytes
// that would garble the message (control characters, bytes past ASCII).
std::string Shown(std::string_view value) {
  // A byte past ASCII fails the test whether char is signed (it is negative) or unsigned (it is
  // above 0x7f).
  const bool plain = std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
  if (plain) return "'" + std::string(value) + "'";
  std::string out = "\"";
  for (unsigned char c : value) {
    // Quotes and backslashes are escaped too, so the closing quote and each \x stay unambiguous; a
    // tab becomes \x09.
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    }
  }
  return out + "\"";
}

Error CheckCredential(const Settings& s) {
  if (!s.secret_key) return {};  // an access key alone is never sent
  // Unset and empty access keys give the same error once a secret key is set.
  const std::string access_key = s.access_key.value_or("");
  if (access_key.empty()) return Error("access key cannot be empty");
  if (!IsAccessKey(access_key)) {
    // Not quoted: a secret key given here by mistake would be shown.
    return Error("invalid access key format, expected SCWXXXXXXXXXXXXXXXXX format");
  }
  if (s.secret_key->empty()) return Error("secret key cannot be empty");
  if (!IsUUID(*s.secret_key)) return Error("invalid secret key format, expected a UUID");
  return {};
}

Error CheckID(const std::optional<std::string>& id, std::string_view name) {
  if (!id) return {};
  if (id->empty()) return Error(std::string(name) + " cannot be empty");
  if (!IsUUID(*id))
    return Error("invalid " + std::string(name) + " format " + Shown(*id) + ", expected a UUID");
  return {};
}

Error CheckUserAgent(std::string_view agent) {
  if (agent == kDefaultUserAgent) return {};
  if (agent.size() > kMaxUserAgentSize) return Error("invalid user agent: longer than 512 bytes");
  // Runs before the ASCII check so that broken encoding gets its own message: "agent\xff" fails
  // here, while "caf\xc3\xa9" is valid UTF-8 and fails below. The size tells a decoding error from
  // a U+FFFD that the text really holds, which takes three bytes.
  for (size_t i = 0; i < agent.size();) {
    const utf8::Decoded d = utf8::DecodeRune(agent.substr(i));
    if (d.rune == utf8::kRuneError && d.size == 1) return Error("invalid user agent: not valid UTF-8");
    i += static_cast<size_t>(d.size);
  }
  for (char c : agent) {
    if (c < 0x20 || c >= 0x7f)
      return Error("invalid user agent: only printable ASCII characters are allowed");
  }
  return {};
}

Error CheckSettings(const Settings& s) {
  if (Error err = CheckCredential(s); err.Failed()) return err;
  if (Error err = CheckID(s.default_organization_id, "default organization ID"); err.Failed()) return err;
  if (Error err = CheckID(s.default_project_id, "default project ID"); err.Failed()) return err;
  if (const auto& region = s.default_region) {
    if (region->empty()) return Error("default region cannot be empty");
    if (!IsRegion(*region)) {
      return Error("invalid default region format " + Shown(*region) +
                   ", available regions are: " + KnownRegionList());
    }
  }
  if (const auto& zone = s.default_zone) {
    if (zone->empty()) return Error("default zone cannot be empty");
    if (!IsZone(*zone)) {
      return Error("invalid default zone format " + Shown(*zone) +
                   ", available zones are: " + KnownZoneList());
    }
  }
  if (Error err = CheckUserAgent(s.user_agent); err.Failed()) return err;
  if (s.api_url.empty()) return Error("API URL cannot be empty");
  if (Error err = CheckURLSyntax(s.api_url); err.Failed()) {
    return Error("invalid API URL " + Shown(s.api_url) + ": " + err.Message());
  }
  // RequestURL appends the path as it is, so a path that starts with a slash would end up with
  // two.
  if (s.api_url.ends_with('/')) {
    return Error("invalid API URL " + Shown(s.api_url) + ", expected no trailing slash");
  }
  return {};
}

// The byte as Go's url.QueryEscape leaves it, or escaped.
void AppendQueryEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Unsigned, so that the shifts below index kHex with 0 to 15: byte 0xc3 gives %C3.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    }
  }
}

// Replaces every occurrence of secret in text, should a server ever echo it.
std::string WithoutSecret(std::string text, const std::optional<std::string>& secret) {
  // An empty text is found again wherever the search starts, so with an empty key the loop below
  // would never end.
  if (!secret || secret->empty()) return text;
  // Searches on from the start of the replacement, which a key that passed IsUUID cannot match, so
  // the loop ends.
  for (size_t at = text.find(*secret); at != std::string::npos; at = text.find(*secret, at)) {
    text.replace(at, secret->size(), "[secret key]");
  }
  return text;
}

}  // namespace

ClientOption WithProfile(Profile profile) {
  return [profile = std::move(profile)](Settings& s) {
    if (profile.secret_key) {
      // The two keys are replaced as a pair: without an access key in this profile the earlier one
      // is cleared, and CheckCredential then fails instead of joining keys of two profiles.
      s.access_key = profile.access_key.value_or("");
      s.secret_key = profile.secret_key;
    } else if (profile.access_key) {
      s.access_key = profile.access_key;
      s.secret_key.reset();
    }
    if (profile.api_url) s.api_url = *profile.api_url;
    // A profile that sets insecure to false undoes an earlier true.
    if (profile.insecure) s.insecure = *profile.insecure;
    if (profile.default_organization_id) s.default_organization_id = profile.default_organization_id;
    if (profile.default_project_id) s.default_project_id = profile.default_project_id;
    if (profile.default_region) s.default_region = profile.default_region;
    if (profile.default_zone) s.default_zone = profile.default_zone;
    if (profile.user_agent) s.user_agent = *profile.user_agent;
  };
}

ClientOption WithDefaultProjectID(std::string project_id) {
  return [project_id = std::move(project_id)](Settings& s) { s.default_project_id = project_id; };
}

ClientOption WithUserAgent(std::string user_agent) {
  return [user_agent = std::move(user_agent)](Settings& s) { s.user_agent = user_agent; };
}

ClientOption WithTransport(std::shared_ptr<Transport> transport) {
  return [transport = std::move(transport)](Settings& s) { s.transport = transport; };
}

std::string EncodeQuery(Query query) {
  // Stable, so that repeated keys keep the caller's order: tags=b, page=2, tags=a gives
  // page=2&tags=b&tags=a.
  std::stable_sort(query.begin(), query.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [key, value] : query) {
    // Empty just before the first pair, since each pair adds at least "=".
    if (!out.empty()) out += '&';
    AppendQueryEscaped(out, key);
    out += '=';
    AppendQueryEscaped(out, value);
  }
  return out;
}

Result<std::shared_ptr<Client>> NewClient(std::span<const ClientOption> options) {
  Settings settings;
  for (const ClientOption& option : options) option(settings);
  // Checked after the last option, so a bad value that a later option replaces is not reported.
  if (Error err = CheckSettings(settings); err.Failed()) return Fail(err);
  if (settings.insecure) {
    WriteStderrLine("warning: TLS certificates of the Scaleway API are not verified (insecure is set)");
  }
  // The insecure setting affects just the transport made here; one passed in is used as it is.
  if (!settings.transport) {
    Result<std::unique_ptr<http::ClientTransport>> transport = NewHttpTransport(settings.insecure);
    if (!transport) return Fail(transport.error());
    settings.transport = std::move(*transport);
  }
  // The constructor is private and open to this friend function, so std::make_shared could not
  // call it.
  return std::shared_ptr<Client>(new Client(std::move(settings)));
}

std::string Client::RequestURL(std::string_view path, Query query) const {
  std::string url = settings_.api_url;
  url += path;
  const std::string encoded = EncodeQuery(std::move(query));
  if (!encoded.empty()) url += "?" + encoded;
  return url;
}

Result<http::Response> Client::GetResponse(const std::string& url) {
  Result<http::Request> request = http::NewRequest("GET", url);
  if (!request) return Fail(Error(WithoutSecret(request.error().Message(), settings_.secret_key)));
  if (settings_.secret_key) request->header.Set("X-Auth-Token", *settings_.secret_key);
  if (!settings_.user_agent.empty()) request->header.Set("User-Agent", settings_.user_agent);
  request->header.Set("Accept", "application/json");

  Result<http::Response> response = settings_.transport->Do(*request);
  if (!response) {
    // A new error is built from the filtered text, and the code is handed over so that callers can
    // still tell failures apart.
    return Fail(
        Error(WithoutSecret(response.error().Message(), settings_.secret_key), response.error().Code()));
  }
  // Looked at before the status, so an answer whose body could not be read gives that error even
  // when its status is an error too.
  if (response->body_error.Failed()) {
    return Fail(Error(WithoutSecret(response->body_error.Message(), settings_.secret_key),
                      response->body_error.Code()));
  }
  if (response->status_code < 200 || response->status_code > 299) {
    const Error err = ResponseError("GET", url, *response);
    return Fail(Error(WithoutSecret(err.Message(), settings_.secret_key), err.Code()));
  }
  return response;
}

Result<std::string> Client::Get(std::string_view path, Query query) {
  Result<http::Response> response = GetResponse(RequestURL(path, std::move(query)));
  if (!response) return Fail(response.error());
  return std::move(response->body);
}

}  // namespace platform::scaleway
