#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/time.h"
#include "platform/json/decode.h"
#include "platform/json/fields.h"

// The members of the Kubernetes core API's Endpoints objects that the source
// reads. Members other than these are ignored when decoding; the Unused ones
// are declared so that a document where they do not fit is refused, but
// their values are not kept.
namespace tarnwatch::k8s {

using platform::json::Field;
using platform::json::Fields;
using UnusedText = platform::json::Unused<std::string>;

struct Labels {
  UnusedText Run;
  static constexpr auto kJsonFields = Fields(Field("run", &Labels::Run));
};

struct Metadata {
  std::string Name;
  UnusedText Namespace;
  UnusedText SelfLink;
  UnusedText UID;
  UnusedText ResourceVersion;
  platform::json::Unused<platform::Time> CreationTimestamp;
  k8s::Labels Labels;

  static constexpr auto kJsonFields =
      Fields(Field("name", &Metadata::Name), Field("namespace", &Metadata::Namespace),
             Field("selfLink", &Metadata::SelfLink), Field("uid", &Metadata::UID),
             Field("resourceVersion", &Metadata::ResourceVersion),
             Field("creationTimestamp", &Metadata::CreationTimestamp), Field("labels", &Metadata::Labels));
};

struct TargetRef {
  UnusedText Kind;
  UnusedText Namespace;
  std::string Name;
  UnusedText UID;
  UnusedText ResourceVersion;

  static constexpr auto kJsonFields =
      Fields(Field("kind", &TargetRef::Kind), Field("namespace", &TargetRef::Namespace),
             Field("name", &TargetRef::Name), Field("uid", &TargetRef::UID),
             Field("resourceVersion", &TargetRef::ResourceVersion));
};

struct EndpointAddress {
  std::string IP;
  UnusedText NodeName;
  k8s::TargetRef TargetRef;

  static constexpr auto kJsonFields =
      Fields(Field("ip", &EndpointAddress::IP), Field("nodeName", &EndpointAddress::NodeName),
             Field("targetRef", &EndpointAddress::TargetRef));
};

struct EndpointPort {
  uint64_t Port = 0;
  std::string Protocol;

  static constexpr auto kJsonFields =
      Fields(Field("port", &EndpointPort::Port), Field("protocol", &EndpointPort::Protocol));
};

struct Subset {
  std::vector<EndpointAddress> Addresses;
  std::vector<EndpointPort> Ports;

  static constexpr auto kJsonFields =
      Fields(Field("addresses", &Subset::Addresses), Field("ports", &Subset::Ports));
};

struct Item {
  k8s::Metadata Metadata;
  std::vector<Subset> Subsets;

  static constexpr auto kJsonFields =
      Fields(Field("metadata", &Item::Metadata), Field("subsets", &Item::Subsets));
};

struct ListMetadata {
  UnusedText SelfLink;
  std::string ResourceVersion;

  static constexpr auto kJsonFields = Fields(Field("selfLink", &ListMetadata::SelfLink),
                                             Field("resourceVersion", &ListMetadata::ResourceVersion));
};

// The answer to the list request.
struct EndpointsList {
  UnusedText Kind;
  UnusedText APIVersion;
  ListMetadata Metadata;
  std::vector<Item> Items;

  static constexpr auto kJsonFields =
      Fields(Field("kind", &EndpointsList::Kind), Field("apiVersion", &EndpointsList::APIVersion),
             Field("metadata", &EndpointsList::Metadata), Field("items", &EndpointsList::Items));
};

// The answer to the list request as the source reads it: the objects are
// handed one by one to Items.sink as they are decoded instead of being kept
// (see ListedGroups in groups.h). It refuses and accepts the same
// documents as EndpointsList.
struct EndpointsListing {
  UnusedText Kind;
  UnusedText APIVersion;
  ListMetadata Metadata;
  platform::json::Each<Item> Items;

  static constexpr auto kJsonFields =
      Fields(Field("kind", &EndpointsListing::Kind), Field("apiVersion", &EndpointsListing::APIVersion),
             Field("metadata", &EndpointsListing::Metadata), Field("items", &EndpointsListing::Items));
};

struct Object {
  UnusedText Kind;
  UnusedText APIVersion;
  k8s::Metadata Metadata;
  std::vector<Subset> Subsets;

  static constexpr auto kJsonFields =
      Fields(Field("kind", &Object::Kind), Field("apiVersion", &Object::APIVersion),
             Field("metadata", &Object::Metadata), Field("subsets", &Object::Subsets));
};

// One event of the watch stream.
struct Endpoints {
  std::string Type;
  k8s::Object Object;

  static constexpr auto kJsonFields =
      Fields(Field("type", &Endpoints::Type), Field("object", &Endpoints::Object));
};

}  // namespace tarnwatch::k8s
