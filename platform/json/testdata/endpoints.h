/*
 * Plain structs nested in one another, each with a static table that pairs JSON keys with the
 * members receiving their values. The table is what makes a struct satisfy the Record concept, so
 * decoding can go from a list or a watch event down to single addresses and ports without code for
 * each type. Inner records come before the outer ones that hold them by value.
 */
#pragma once

// Records in the shape of the Kubernetes core/v1 Endpoints objects, for the
// tests and the benchmark of the decoder.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/time.h"
#include "platform/json/fields.h"

namespace platform::json::testdata {

namespace j = platform::json;

// Has a member for the one key "run"; labels under other keys are dropped.
struct Labels {
  std::string run;

  // Even a single field is wrapped in Fields, because the Record concept looks for the members
  // tuple inside kJsonFields.
  static constexpr auto kJsonFields = j::Fields(j::Field("run", &Labels::run));
};

struct ObjectMeta {
  std::string name;
  // Named ns because namespace is a C++ keyword; the table maps it to the key "namespace".
  std::string ns;
  std::string self_link;
  std::string uid;
  // Held as text, not as a number, so the JSON value has to be a string.
  std::string resource_version;
  Time creation_timestamp;
  Labels labels;

  static constexpr auto kJsonFields =
      j::Fields(j::Field("name", &ObjectMeta::name), j::Field("namespace", &ObjectMeta::ns),
                j::Field("selfLink", &ObjectMeta::self_link), j::Field("uid", &ObjectMeta::uid),
                j::Field("resourceVersion", &ObjectMeta::resource_version),
                j::Field("creationTimestamp", &ObjectMeta::creation_timestamp),
                j::Field("labels", &ObjectMeta::labels));
};

// Has the same ns and resource_version spelling as ObjectMeta, but its own table: a record's keys
// come from its own kJsonFields alone.
struct ObjectReference {
  std::string kind;
  std::string ns;
  std::string name;
  std::string uid;
  std::string resource_version;

  static constexpr auto kJsonFields =
      j::Fields(j::Field("kind", &ObjectReference::kind), j::Field("namespace", &ObjectReference::ns),
                j::Field("name", &ObjectReference::name), j::Field("uid", &ObjectReference::uid),
                j::Field("resourceVersion", &ObjectReference::resource_version));
};

struct EndpointAddress {
  std::string ip;
  std::string node_name;
  ObjectReference target_ref;

  static constexpr auto kJsonFields =
      j::Fields(j::Field("ip", &EndpointAddress::ip), j::Field("nodeName", &EndpointAddress::node_name),
                j::Field("targetRef", &EndpointAddress::target_ref));
};

struct EndpointPort {
  // Initialized because an integer, unlike the strings, would otherwise be indeterminate when the
  // object has no "port" key.
  uint64_t port = 0;
  std::string protocol;

  static constexpr auto kJsonFields =
      j::Fields(j::Field("port", &EndpointPort::port), j::Field("protocol", &EndpointPort::protocol));
};

// Addresses and ports are separate lists, not pairs: two addresses with three ports stand for six
// endpoints.
struct EndpointSubset {
  std::vector<EndpointAddress> addresses;
  std::vector<EndpointPort> ports;

  static constexpr auto kJsonFields =
      j::Fields(j::Field("addresses", &EndpointSubset::addresses), j::Field("ports", &EndpointSubset::ports));
};

// Serves both as an element of EndpointsList::items and as the object of a WatchEvent, so a change
// to its table affects both.
struct Endpoints {
  std::string kind;
  std::string api_version;
  ObjectMeta metadata;
  std::vector<EndpointSubset> subsets;

  static constexpr auto kJsonFields =
      j::Fields(j::Field("kind", &Endpoints::kind), j::Field("apiVersion", &Endpoints::api_version),
                j::Field("metadata", &Endpoints::metadata), j::Field("subsets", &Endpoints::subsets));
};

// The metadata of the list itself, distinct from the ObjectMeta that each item carries.
struct ListMeta {
  std::string self_link;
  std::string resource_version;

  static constexpr auto kJsonFields = j::Fields(j::Field("selfLink", &ListMeta::self_link),
                                                j::Field("resourceVersion", &ListMeta::resource_version));
};

struct EndpointsList {
  std::string kind;
  std::string api_version;
  ListMeta metadata;
  std::vector<Endpoints> items;

  static constexpr auto kJsonFields =
      j::Fields(j::Field("kind", &EndpointsList::kind), j::Field("apiVersion", &EndpointsList::api_version),
                j::Field("metadata", &EndpointsList::metadata), j::Field("items", &EndpointsList::items));
};

// One line of a watch stream.
struct WatchEvent {
  // Kept as the text found in the JSON; it is not checked against a set of known event types here.
  std::string type;
  Endpoints object;

  static constexpr auto kJsonFields =
      j::Fields(j::Field("type", &WatchEvent::type), j::Field("object", &WatchEvent::object));
};

}  // namespace platform::json::testdata
