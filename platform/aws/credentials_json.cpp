/*
 * Turns the JSON answers of three credential sources into Credentials, and a container endpoint's
 * error body into an ApiError. Each credentials parser decodes into its own document struct,
 * copies the members over, and has RequireKeys check the result before SetExpiry fills in the
 * expiry. The metadata and process parsers first check a Code or a Version. The source member
 * stays empty here, so a caller that wants it in messages has to set it.
 */
#include "platform/aws/credentials_json.h"

#include <fmt/format.h>
#include <strings.h>

#include "platform/base/quote.h"
#include "platform/base/time.h"
#include "platform/json/decode.h"
#include "platform/json/rfc3339.h"

namespace platform::aws {

namespace {

using json::Field;
using json::Fields;

struct ImdsDocument {
  std::string Code;
  std::string AccessKeyId;
  std::string SecretAccessKey;
  std::string Token;
  std::string Expiration;

  static constexpr auto kJsonFields =
      Fields(Field("Code", &ImdsDocument::Code), Field("AccessKeyId", &ImdsDocument::AccessKeyId),
             Field("SecretAccessKey", &ImdsDocument::SecretAccessKey), Field("Token", &ImdsDocument::Token),
             Field("Expiration", &ImdsDocument::Expiration));
};

struct ContainerDocument {
  std::string AccessKeyId;
  std::string SecretAccessKey;
  std::string Token;
  std::string Expiration;
  std::string AccountId;

  static constexpr auto kJsonFields =
      Fields(Field("AccessKeyId", &ContainerDocument::AccessKeyId),
             Field("SecretAccessKey", &ContainerDocument::SecretAccessKey),
             Field("Token", &ContainerDocument::Token), Field("Expiration", &ContainerDocument::Expiration),
             Field("AccountId", &ContainerDocument::AccountId));
};

struct ContainerErrorDocument {
  std::string code;
  std::string message;

  static constexpr auto kJsonFields = Fields(Field("code", &ContainerErrorDocument::code),
                                             Field("message", &ContainerErrorDocument::message));
};

struct ProcessDocument {
  // Output without a Version keeps this 0 and so fails the check for 1.
  int64_t Version = 0;
  std::string AccessKeyId;
  std::string SecretAccessKey;
  std::string SessionToken;
  std::string Expiration;
  std::string AccountId;

  static constexpr auto kJsonFields = Fields(
      Field("Version", &ProcessDocument::Version), Field("AccessKeyId", &ProcessDocument::AccessKeyId),
      Field("SecretAccessKey", &ProcessDocument::SecretAccessKey),
      Field("SessionToken", &ProcessDocument::SessionToken),
      Field("Expiration", &ProcessDocument::Expiration), Field("AccountId", &ProcessDocument::AccountId));
};

// Decoding errors name a member's path or an offset, never a value.
template <typename Document>
Error DecodeDocument(std::string_view body, Document& doc) {
  if (Error err = json::Decode(body, doc); err.Failed()) return Error::Wrap(err, "invalid JSON document: ");
  return {};
}

// Changes out only after the text has parsed. Empty text is an error here, so callers whose
// documents may lack an expiry test for that first. The expiry is set in whole seconds, and a date
// beyond the clock's range, such as one in 4042, comes out as the clock's maximum.
Error SetExpiry(std::string_view text, Credentials& out) {
  const std::optional<Time> expires = json::ParseRFC3339(text);
  if (!expires) return Error("the Expiration is not an RFC 3339 time");
  out.expires = SystemTimeFromUnix(expires->Unix());
  return {};
}

Error RequireKeys(const Credentials& c) {
  if (c.access_key_id.empty()) return Error("the document has no AccessKeyId");
  if (c.secret_access_key.empty()) return Error("the document has no SecretAccessKey");
  return {};
}

}  // namespace

Result<Credentials> ParseImdsCredentials(std::string_view body) {
  ImdsDocument doc;
  if (Error err = DecodeDocument(body, doc); err.Failed()) return Fail(err);
  // Checked before the keys, so that an answer holding nothing but a Code is reported by that Code
  // and not as a missing AccessKeyId.
  if (strcasecmp(doc.Code.c_str(), "Success") != 0) {
    return Fail("the metadata service answered with Code " + Quote(doc.Code));
  }
  Credentials out{doc.AccessKeyId, doc.SecretAccessKey, doc.Token, {}, {}, {}};
  if (Error err = RequireKeys(out); err.Failed()) return Fail(err);
  // Not optional, unlike in the other two parsers: instance role keys are temporary, and without
  // an expiry CredentialsCache would keep them for good.
  if (Error err = SetExpiry(doc.Expiration, out); err.Failed()) return Fail(err);
  return out;
}

Result<Credentials> ParseContainerCredentials(std::string_view body) {
  ContainerDocument doc;
  if (Error err = DecodeDocument(body, doc); err.Failed()) return Fail(err);
  Credentials out{doc.AccessKeyId, doc.SecretAccessKey, doc.Token, doc.AccountId, {}, {}};
  if (Error err = RequireKeys(out); err.Failed()) return Fail(err);
  // Without an Expiration the member stays unset, which CredentialsCache takes as keys that never
  // need to be fetched again.
  if (!doc.Expiration.empty()) {
    if (Error err = SetExpiry(doc.Expiration, out); err.Failed()) return Fail(err);
  }
  return out;
}

std::optional<ApiError> ParseContainerError(std::string_view body) {
  ContainerErrorDocument doc;
  // One of the two members is enough: {"message":"slow down"} gives an ApiError with an empty
  // code, while {} gives nothing.
  if (json::Decode(body, doc).Failed() || (doc.code.empty() && doc.message.empty())) return std::nullopt;
  return ApiError{std::move(doc.code), std::move(doc.message), {}};
}

Result<Credentials> ParseProcessCredentials(std::string_view body) {
  ProcessDocument doc;
  if (Error err = DecodeDocument(body, doc); err.Failed()) return Fail(err);
  if (doc.Version != 1) return Fail(fmt::format("the output's Version is {}, not 1", doc.Version));
  Credentials out{doc.AccessKeyId, doc.SecretAccessKey, doc.SessionToken, doc.AccountId, {}, {}};
  if (Error err = RequireKeys(out); err.Failed()) return Fail(err);
  if (!doc.Expiration.empty()) {
    if (Error err = SetExpiry(doc.Expiration, out); err.Failed()) return Fail(err);
  }
  return out;
}

}  // namespace platform::aws
