/*
 * Encodes a DescribeInstances input as a form body, posts it signed, and turns the XML answer into
 * plain structs. Client::DescribeInstances drives this: it encodes the form once, hands Call a
 * lambda that produces a signed request, and parses the body that comes back. The two public
 * parsers differ only in how they load the document and share ReadDescribeInstances. Results own
 * their strings, so nothing in them points into the response or the XML tree.
 */
#include "platform/aws/ec2.h"

#include <pugixml.hpp>
#include <utility>

#include "platform/aws/call.h"
#include "platform/aws/endpoint.h"
#include "platform/aws/sigv4.h"
#include "platform/aws/uri_encode.h"
#include "platform/aws/xml.h"

namespace platform::aws::ec2 {

namespace {

// A non-empty body is what tells that a pair came before, so the first pair gets no "&" and
// callers may append in any number.
void AppendParam(std::string& body, std::string_view name, std::string_view value) {
  if (!body.empty()) body.push_back('&');
  AppendUriEncoded(body, name);
  body.push_back('=');
  AppendUriEncoded(body, value);
}

// The text of an element, or nothing when there is no such element.
std::optional<std::string> OptionalText(const pugi::xml_node& parent, std::string_view name) {
  const pugi::xml_node node = Child(parent, name);
  if (!node) return std::nullopt;
  // child_value() gives "" for an element without text, so <value/> becomes an empty string while
  // a missing element becomes nullopt.
  return std::string(node.child_value());
}

// The elements named "item" below a list element.
template <typename Each>
void ForEachItem(const pugi::xml_node& list, Each&& each) {
  for (pugi::xml_node item = list.first_child(); item; item = item.next_sibling()) {
    if (item.type() == pugi::node_element && LocalName(item) == "item") each(item);
  }
}

Instance ReadInstance(const pugi::xml_node& item) {
  Instance instance;
  instance.private_dns_name = OptionalText(item, "privateDnsName");
  instance.private_ip_address = OptionalText(item, "privateIpAddress");
  ForEachItem(Child(item, "tagSet"), [&](const pugi::xml_node& tag) {
    instance.tags.push_back(Tag{OptionalText(tag, "key"), OptionalText(tag, "value")});
  });
  return instance;
}

Result<DescribeInstancesOutput> ReadDescribeInstances(const pugi::xml_document& doc) {
  // The root's name is not checked: the members are what matters, and the
  // answers of EC2's other listings are built the same way.
  const pugi::xml_node root = doc.document_element();
  DescribeInstancesOutput output;
  ForEachItem(Child(root, "reservationSet"), [&](const pugi::xml_node& reservation) {
    // The reference r stays valid through the inner loop because reservations grows only when the
    // next outer item starts.
    Reservation& r = output.reservations.emplace_back();
    ForEachItem(Child(reservation, "instancesSet"),
                [&](const pugi::xml_node& instance) { r.instances.push_back(ReadInstance(instance)); });
  });
  output.next_token = OptionalText(root, "nextToken");
  return output;
}

}  // namespace

std::string EncodeDescribeInstances(const DescribeInstancesInput& input) {
  std::string body;
  AppendParam(body, "Action", "DescribeInstances");
  AppendParam(body, "Version", kApiVersion);
  for (size_t f = 0; f < input.filters.size(); ++f) {
    const Filter& filter = input.filters[f];
    // Indexes are shifted because the wire format counts from 1: filters[0] with two values gives
    // Filter.1.Name, Filter.1.Value.1 and Filter.1.Value.2.
    const std::string prefix = "Filter." + std::to_string(f + 1) + ".";
    AppendParam(body, prefix + "Name", filter.name);
    for (size_t v = 0; v < filter.values.size(); ++v) {
      AppendParam(body, prefix + "Value." + std::to_string(v + 1), filter.values[v]);
    }
  }
  if (input.max_results) AppendParam(body, "MaxResults", std::to_string(*input.max_results));
  // Tests for presence, not for content, so an empty token is still sent as "NextToken=".
  if (input.next_token) AppendParam(body, "NextToken", *input.next_token);
  return body;
}

Result<DescribeInstancesOutput> ParseDescribeInstances(std::string_view body) {
  pugi::xml_document doc;
  if (!ParseXml(body, doc)) return Fail("read the DescribeInstances response: not an XML document");
  return ReadDescribeInstances(doc);
}

Result<DescribeInstancesOutput> ParseDescribeInstancesInPlace(std::string& body) {
  pugi::xml_document doc;
  if (!ParseXmlInPlace(body, doc)) return Fail("read the DescribeInstances response: not an XML document");
  return ReadDescribeInstances(doc);
}

// The endpoint is read from setup_, not from the parameter, which has been moved from by then;
// this relies on setup_ being declared before endpoint_ in the class. A failed resolution does not
// stop construction: it is stored and reported by DescribeInstances.
Client::Client(ClientSetup setup)
    : setup_(std::move(setup)), endpoint_(ServiceURL(setup_.config, "EC2", "ec2")) {
  retry_.max_attempts = setup_.config.max_attempts;
}

Result<DescribeInstancesOutput> Client::DescribeInstances(const DescribeInstancesInput& input) {
  const std::string form = EncodeDescribeInstances(input);
  // Credentials, headers and signature are made inside the lambda, so each invocation gives a
  // request signed for the time it was passed; only the form is shared.
  auto build = [&](Clock::time_point signing_time) -> Result<http::Request> {
    // Reported from within build so that the error passes through Call and gets the same
    // "operation error EC2: DescribeInstances, " prefix as other failures.
    if (!endpoint_) {
      return Fail(
          Error::Wrap(endpoint_.error(), "failed to resolve service endpoint, endpoint rule error, "));
    }
    Result<Credentials> credentials = setup_.credentials->Get();
    if (!credentials) return Fail(Error::Wrap(credentials.error(), "get identity: get credentials: "));
    Result<http::Request> request = http::NewRequest("POST", RootURL(*endpoint_), form);
    if (!request) return request;
    request->header.Set("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
    // Signing comes last: a header changed after it could no longer be covered by the signature.
    if (Error err = Sign(*request, *credentials, setup_.config.region, "ec2", signing_time); err.Failed()) {
      return Fail(err);
    }
    return request;
  };
  Result<http::Response> response =
      Call(setup_.runtime, *setup_.runtime.services, retry_, {"EC2", "DescribeInstances"}, build,
           [](const http::Response& r) { return ParseQueryError(r.body); });
  if (!response) return Fail(response.error());
  // Parsing in place may overwrite the body, which is fine here because the response is not used
  // again.
  Result<DescribeInstancesOutput> output = ParseDescribeInstancesInPlace(response->body);
  // This error arises after Call has returned, so the operation prefix has to be added by hand.
  if (!output) return Fail(Error::Wrap(output.error(), "operation error EC2: DescribeInstances, "));
  return output;
}

}  // namespace platform::aws::ec2
