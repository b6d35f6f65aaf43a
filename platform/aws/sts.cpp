/*
 * Obtains temporary AWS credentials from STS, either by signing an AssumeRole request with
 * credentials from another source or by presenting a web identity token read from a file, without
 * a signature. Both Retrieve methods prepare the form parameters once, give Call a callback that
 * builds the HTTP request, and hand the XML reply to ParseStsCredentials. The endpoint, region and
 * attempt limit come from StsSettings, where an endpoint that could not be resolved stays stored
 * as an error until credentials are requested.
 */
#include "platform/aws/sts.h"

#include <fmt/format.h>

#include <pugixml.hpp>
#include <utility>
#include <vector>

#include "platform/aws/call.h"
#include "platform/aws/endpoint.h"
#include "platform/aws/sigv4.h"
#include "platform/aws/uri_encode.h"
#include "platform/aws/xml.h"
#include "platform/base/file.h"
#include "platform/base/time.h"
#include "platform/json/rfc3339.h"

namespace platform::aws {

namespace {

constexpr std::string_view kStsVersion = "2011-06-15";
constexpr std::string_view kFormType = "application/x-www-form-urlencoded; charset=utf-8";

// The name is the time since the clock's epoch in nanoseconds, as decimal digits: one second past
// the epoch gives "1000000000".
std::string DefaultSessionName(Clock::time_point now) {
  return std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count());
}

// The account of an ARN: its fifth field ("arn:aws:sts::123456789012:assumed-role/...").
std::string AccountOf(std::string_view arn) {
  // Each pass drops one field and its colon. For the ARN above, four passes remove "arn", "aws",
  // "sts" and the empty region, leaving "123456789012:assumed-role/...".
  for (int field = 0; field < 4; ++field) {
    const size_t colon = arn.find(':');
    // An ARN with fewer than four colons, or an empty one, yields an empty account instead of an
    // error.
    if (colon == std::string_view::npos) return {};
    arn.remove_prefix(colon + 1);
  }
  return std::string(arn.substr(0, arn.find(':')));
}

Result<http::Request> FormPost(const std::string& url,
                               const std::vector<std::pair<std::string, std::string>>& params) {
  Result<http::Request> request = http::NewRequest("POST", RootURL(url), EncodeForm(params));
  if (!request) return request;
  // Set here so that the header is already in place when AssumeRole signs the request.
  request->header.Set("Content-Type", kFormType);
  return request;
}

std::optional<ApiError> ParseStsError(const http::Response& response) {
  return ParseQueryError(response.body);
}

}  // namespace

StsSettings StsSettings::From(const Config& config) {
  StsSettings settings;
  settings.endpoint = ServiceURL(config, "STS", "sts");
  settings.region = config.region;
  settings.retry.max_attempts = config.max_attempts;
  return settings;
}

Result<Credentials> ParseStsCredentials(std::string_view body, std::string_view operation) {
  pugi::xml_document doc;
  const std::string what = fmt::format("read the {} response", operation);
  if (!ParseXml(body, doc)) return Fail(what + ": not an XML document");
  // The wrapper element is named after the operation, so "AssumeRole" looks for
  // "AssumeRoleResult"; the caller must pass the same name it sent as Action.
  const pugi::xml_node result = Child(doc.document_element(), std::string(operation) + "Result");
  const pugi::xml_node creds = Child(result, "Credentials");
  Credentials out;
  // pugixml returns empty text for a null node, so a missing key is caught by the emptiness check
  // below.
  out.access_key_id = Child(creds, "AccessKeyId").text().get();
  out.secret_access_key = Child(creds, "SecretAccessKey").text().get();
  out.session_token = Child(creds, "SessionToken").text().get();
  if (out.access_key_id.empty() || out.secret_access_key.empty())
    return Fail(what + ": it holds no credentials");
  // This view points into doc's own text, so it must not outlive doc.
  const std::string_view expiration = Child(creds, "Expiration").text().get();
  const std::optional<Time> expires = json::ParseRFC3339(expiration);
  if (!expires) return Fail(what + ": the expiration is not an RFC 3339 time");
  out.expires = SystemTimeFromUnix(expires->Unix());
  // The account is optional: without an ARN it stays empty and the credentials are still returned.
  out.account_id = AccountOf(Child(Child(result, "AssumedRoleUser"), "Arn").text().get());
  return out;
}

Result<Credentials> AssumeRoleProvider::Retrieve() {
  const Operation operation{"STS", "AssumeRole"};
  // Built outside the callback, so a generated session name stays the same however often the
  // request is rebuilt.
  std::vector<std::pair<std::string, std::string>> params = {
      {"Action", "AssumeRole"},
      {"Version", std::string(kStsVersion)},
      {"RoleArn", options_.role_arn},
      {"RoleSessionName",
       options_.session_name.empty() ? DefaultSessionName(runtime_.now()) : options_.session_name},
      {"DurationSeconds", std::to_string(options_.duration_seconds.value_or(900))},
  };
  if (!options_.external_id.empty()) params.emplace_back("ExternalId", options_.external_id);

  // Each invocation asks the source for credentials again and signs with the time it is given, so
  // a rebuilt request doesn't reuse an earlier signature.
  auto build = [&](Clock::time_point signing_time) -> Result<http::Request> {
    if (!settings_.endpoint) {
      return Fail(Error::Wrap(settings_.endpoint.error(),
                              "failed to resolve service endpoint, endpoint rule error, "));
    }
    Result<Credentials> source = source_->Get();
    if (!source) return Fail(Error::Wrap(source.error(), "get identity: get credentials: "));
    Result<http::Request> request = FormPost(*settings_.endpoint, params);
    if (!request) return request;
    // Signing comes last because the signature depends on the finished request.
    if (Error err = Sign(*request, *source, settings_.region, "sts", signing_time); err.Failed())
      return Fail(err);
    return request;
  };
  Result<http::Response> response =
      Call(runtime_, *runtime_.services, settings_.retry, operation, build, ParseStsError);
  if (!response) return Fail(response.error());
  Result<Credentials> credentials = ParseStsCredentials(response->body, "AssumeRole");
  // Parsing happens after Call has returned, so the operation prefix is added here.
  if (!credentials) return Fail(Error::Wrap(credentials.error(), "operation error STS: AssumeRole, "));
  credentials->source = "role " + options_.role_arn;
  return credentials;
}

Result<Credentials> WebIdentityProvider::Retrieve() {
  const Operation operation{"STS", "AssumeRoleWithWebIdentity"};
  // Checked before the callback exists, because the callback dereferences the endpoint
  // unconditionally.
  if (!settings_.endpoint) {
    return Fail(
        Error::Wrap(settings_.endpoint.error(),
                    "operation error STS: AssumeRoleWithWebIdentity, failed to resolve service endpoint, "
                    "endpoint rule error, "));
  }
  // The file is read on every Retrieve, so a replaced token is picked up by the next one, while
  // retries within this call resend the same token.
  Result<std::string> token = ReadFile(options_.token_file);
  if (!token) return Fail(Error::Wrap(token.error(), "failed to read web identity token file: "));
  const std::vector<std::pair<std::string, std::string>> params = {
      {"Action", "AssumeRoleWithWebIdentity"},
      {"Version", std::string(kStsVersion)},
      {"RoleArn", options_.role_arn},
      {"RoleSessionName",
       options_.session_name.empty() ? DefaultSessionName(runtime_.now()) : options_.session_name},
      {"WebIdentityToken", *token},
  };
  // The signing time is ignored: the token in the form identifies the caller, and no Sign step
  // follows.
  auto build = [&](Clock::time_point) { return FormPost(*settings_.endpoint, params); };
  // A copy, so the extra retryable code applies to this call alone and settings_ stays unchanged.
  RetryPolicy retry = settings_.retry;
  retry.also_retry_code = "InvalidIdentityToken";
  Result<http::Response> response =
      Call(runtime_, *runtime_.services, retry, operation, build, ParseStsError);
  if (!response) return Fail(response.error());
  Result<Credentials> credentials = ParseStsCredentials(response->body, "AssumeRoleWithWebIdentity");
  if (!credentials)
    return Fail(Error::Wrap(credentials.error(), "operation error STS: AssumeRoleWithWebIdentity, "));
  credentials->source = "web identity for role " + options_.role_arn;
  return credentials;
}

}  // namespace platform::aws
