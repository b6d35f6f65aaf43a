#pragma once

#include "platform/base/environment.h"

namespace platform::aws {

using platform::Environment;

}  // namespace platform::aws
