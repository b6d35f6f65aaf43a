#pragma once

#include "platform/base/environment.h"

namespace platform::azure {

using platform::Environment;

}  // namespace platform::azure
