#pragma once

#include <string_view>
#include <tuple>

namespace platform::json {

// One member of a record as it appears in JSON: the key and where its value goes.
template <typename Record, typename Member>
struct Field {
  constexpr Field(std::string_view k, Member Record::*m) : key(k), member(m) {}

  std::string_view key;
  Member Record::*member;
};

// The members a record declares, in a static table of the record:
//
//   struct Port {
//     uint64_t port = 0;
//     std::string protocol;
//
//     static constexpr auto kJsonFields = platform::json::Fields(
//         platform::json::Field("port", &Port::port),
//         platform::json::Field("protocol", &Port::protocol));
//   };
//
// Keys are matched exactly (case matters); JSON members with other keys are
// ignored.
template <typename... Members>
struct FieldList {
  std::tuple<Members...> members;
};

template <typename... Members>
constexpr FieldList<Members...> Fields(Members... members) {
  return {{members...}};
}

// A type that can be decoded from a JSON object by its field table.
template <typename T>
concept Record = requires {
  T::kJsonFields.members;
};

}  // namespace platform::json
