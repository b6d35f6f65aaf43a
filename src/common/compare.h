#pragma once

#include "platform/base/error.h"
#include "src/common/node.h"

namespace tarnwatch::common {

// Whether two answers hold the same groups and nodes. Returns none when they
// do, else an error that describes the first difference. Both answers are
// sorted in place first. Err, Time and Command take no part.
platform::Error CompareDomDicts(Groups& first, Groups& second);

// Whether two nodes are equal field by field; addresses compare by their
// standard text, so both forms of one IPv4 address are equal.
platform::Error CompareNodes(const Node& first, const Node& second);

}  // namespace tarnwatch::common
