#pragma once

#include <pugixml.hpp>
#include <string>
#include <string_view>

namespace platform::aws {

// Parses an XML response body into doc. False when it is not well-formed.
// pugixml builds the tree without recursion, so deep nesting costs memory
// only, bounded by the body's size; the readers below walk fixed paths.
bool ParseXml(std::string_view body, pugi::xml_document& doc);

// As ParseXml, but the document is built in body itself, which it changes
// and which must outlive it: no copy of a page of megabytes.
bool ParseXmlInPlace(std::string& body, pugi::xml_document& doc);

// The element's name without its namespace prefix: AWS services answer with
// a default namespace that changes with the API version.
std::string_view LocalName(const pugi::xml_node& node);

// The first child element with the local name, or an empty node.
pugi::xml_node Child(const pugi::xml_node& parent, std::string_view local_name);

}  // namespace platform::aws
