#pragma once

#include <concepts>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/http/client.h"
#include "platform/http/request.h"
#include "platform/http/response.h"
#include "platform/json/decode.h"

namespace tarnwatch::common {

// A client whose TLS connections are verified against the certificates of
// one PEM bundle only. "couldn't parse certificate" when the bundle holds
// none.
platform::Result<platform::http::Client> CreateHTTPClient(std::string_view ca_bundle);

// A GET request for url, with "Authorization: bearer TOKEN" when token is not
// empty; the token is used exactly as given.
platform::Result<platform::http::Request> CreateHTTPReq(std::string_view url, std::string_view token);

// The error for an answer other than 200: the status, the status line, every
// header line and the body quoted on one line.
platform::Error UnexpectedStatus(const platform::http::Response& response);

// What is wrong with an answer that is meant to be a 200 with its whole
// body: its status, as UnexpectedStatus says, or how its body broke. No
// error for a good answer.
platform::Error AnswerError(const platform::http::Response& response);

// What sends a request and reads the whole answer as platform::http::Client
// does: the client itself, or a layer in front of it.
template <typename C>
concept HTTPSender = requires(C& client, const platform::http::Request& request) {
  { client.Do(request) } -> std::same_as<platform::Result<platform::http::Response>>;
};

// Sends request and returns its answer when it is a 200 whose body was read
// whole; any other status is an error made by UnexpectedStatus.
template <HTTPSender Sender>
platform::Result<platform::http::Response> ReadOKAnswer(Sender& client,
                                                        const platform::http::Request& request) {
  platform::Result<platform::http::Response> response = client.Do(request);
  if (!response.has_value()) return response;
  if (platform::Error e = AnswerError(*response); e.Failed()) return platform::Fail(e);
  return response;
}

// Sends request and decodes a 200 answer's JSON body into target, with the
// given decoder when there is one (it keeps its buffers from one call to the
// next). Any other status is an error made by UnexpectedStatus.
template <typename T, HTTPSender Sender>
platform::Error FillJSONObject(T& target, Sender& client, const platform::http::Request& request,
                               platform::json::Decoder* decoder = nullptr) {
  platform::Result<platform::http::Response> response = ReadOKAnswer(client, request);
  if (!response.has_value()) return response.error();
  if (decoder != nullptr) return decoder->DecodeInPlace(response->body, target);
  return platform::json::DecodeInPlace(response->body, target);
}

}  // namespace tarnwatch::common
