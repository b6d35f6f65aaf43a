#pragma once

// Go's fmt over engine Values: what {{.}}, print, printf and println print.
// Arguments are Go `any` values: Value::Nil() without a Type (or a nil seen
// through an interface) is Go's nil interface.

#include <span>
#include <string>
#include <string_view>

#include "platform/template/value.h"

namespace platform::text_template::internal {

// fmt.Sprint, fmt.Sprintln and fmt.Sprintf, appending to out.
void Sprint(std::string& out, std::span<const Value> args);
void Sprintln(std::string& out, std::span<const Value> args);
void Sprintf(std::string& out, std::string_view format, std::span<const Value> args);
// fmt.Sprint of one argument.
void PrintOne(std::string& out, const Value& v);
// %s and %v of a reflect.Value (as Go's messages show values): an invalid
// value prints "<invalid reflect.Value>".
void PrintReflect(std::string& out, const Value& v, char verb);

// fmt's %#U: "U+0041 'A'".
std::string FormatUnicodeSharp(char32_t r);

// reflect's Type.String() of the value's dynamic type ("int", "main.Node").
std::string_view DynamicTypeName(const Value& v);
// The static type name: the interface type a value is seen through, if any.
std::string_view StaticTypeName(const Value& v);

// The value without its interface: Go's indirectInterface (a nil interface
// becomes invalid).
Value StripInterface(const Value& v);

}  // namespace platform::text_template::internal
