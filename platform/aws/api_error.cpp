/*
 * Turns a failed AWS response into a code, a message and a request ID, and into one line of text.
 * ParseQueryError reads the body, and DescribeResponseError joins its result with the status and
 * the ID that RequestIdHeader finds.
 */
#include "platform/aws/api_error.h"

#include <fmt/format.h>

#include <pugixml.hpp>

#include "platform/aws/xml.h"

namespace platform::aws {

std::optional<ApiError> ParseQueryError(std::string_view body) {
  pugi::xml_document doc;
  if (!ParseXml(body, doc)) return std::nullopt;
  const pugi::xml_node root = doc.document_element();
  pugi::xml_node error;
  pugi::xml_node request_id;
  if (LocalName(root) == "Response") {
    error = Child(Child(root, "Errors"), "Error");
    request_id = Child(root, "RequestID");
  } else if (LocalName(root) == "ErrorResponse") {
    error = Child(root, "Error");
    request_id = Child(root, "RequestId");
  }
  // Covers an unknown root, such as html, as well as a known envelope with no Error element.
  if (!error) return std::nullopt;
  ApiError out;
  // A missing child reads as an empty string, so an error without a Code is still returned.
  out.code = Child(error, "Code").text().get();
  out.message = Child(error, "Message").text().get();
  out.request_id = request_id.text().get();
  return out;
}

std::string RequestIdHeader(const http::Response& response) {
  for (const char* name : {"X-Amzn-Requestid", "X-Amz-Request-Id"}) {
    if (std::string_view id = response.header.Get(name); !id.empty()) return std::string(id);
  }
  return {};
}

std::string DescribeResponseError(const http::Response& response, const std::optional<ApiError>& error) {
  std::string request_id = RequestIdHeader(response);
  // The header takes precedence; the ID in the body only fills in for it.
  if (request_id.empty() && error) request_id = error->request_id;
  std::string text =
      fmt::format("https response error StatusCode: {}, RequestID: {}, ", response.status_code, request_id);
  if (error) {
    text += fmt::format("api error {}: {}", error->code, error->message);
  } else {
    text += "the body is not an AWS error response";
  }
  return text;
}

}  // namespace platform::aws
