#pragma once

#include "platform/template/template.h"
#include "platform/template/value.h"
#include "src/common/node.h"

namespace tarnwatch::common {

// How templates see an answer: the root is a *common.Groups whose fields and
// values print and behave as Go users expect (an IP is a net.IP with
// String, To4, To16, IsLoopback, IsPrivate and Equal; Err an error; Time a
// time.Time with String, Unix, IsZero and Format). Records are read in
// place, never copied.
platform::text_template::Value ReportRoot(const Groups& groups);

// The template functions added to the language: FormatIP and FormatReplace.
const platform::text_template::FuncMap& ReportFunctions();

}  // namespace tarnwatch::common
