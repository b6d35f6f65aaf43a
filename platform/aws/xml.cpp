/*
 * Parses XML with pugixml and finds elements by name whatever their namespace prefix. Both parsers
 * use the same options and read the bytes as UTF-8, so a tree looks the same whichever one built
 * it.
 */
#include "platform/aws/xml.h"

namespace platform::aws {

namespace {

// Entities decoded, text kept as written (no trimming); a text of blanks
// only is kept too.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_ws_pcdata_single;

}  // namespace

bool ParseXml(std::string_view body, pugi::xml_document& doc) {
  return doc.load_buffer(body.data(), body.size(), kParseOptions, pugi::encoding_utf8);
}

bool ParseXmlInPlace(std::string& body, pugi::xml_document& doc) {
  return doc.load_buffer_inplace(body.data(), body.size(), kParseOptions, pugi::encoding_utf8);
}

std::string_view LocalName(const pugi::xml_node& node) {
  const std::string_view name = node.name();
  const size_t colon = name.rfind(':');
  // "ns:Item" gives "Item", and a name without a colon is returned whole. The view points into the
  // document, which must outlive it.
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

pugi::xml_node Child(const pugi::xml_node& parent, std::string_view local_name) {
  for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element && LocalName(child) == local_name) return child;
  }
  return {};
}

}  // namespace platform::aws
