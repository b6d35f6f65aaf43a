/*
 * Keeps headers as a flat list of entries that is searched from the front by canonical name. Find,
 * FindOrAdd and Del canonicalize the name before comparing, so lookups ignore case for valid
 * names, while a name that is no token matches only byte for byte. Add and Set store what they are
 * given: the validity checks are separate calls.
 */
#include "platform/http/header.h"

#include <algorithm>

namespace platform::http {

namespace {

bool IsTokenByte(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds upper case onto lower: 'A' (0x41) becomes 'a' (0x61). Bytes from 0x80
  // up stay above 'z'.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string CanonicalHeaderKey(std::string_view name) {
  std::string key(name);
  if (!ValidHeaderName(name)) return key;
  bool upper = true;
  for (char& c : key) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Only a hyphen starts a new word; a digit uses up the first place, so "1a-2b" keeps its small
    // letters.
    upper = c == '-';
  }
  return key;
}

bool ValidHeaderName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return IsTokenByte(c); });
}

bool ValidHeaderValue(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    // Where char is signed, UTF-8 bytes would be negative and count as control characters without
    // this cast.
    const auto b = static_cast<unsigned char>(c);
    return (b < ' ' && b != '\t') || b == 0x7f;
  });
}

void Header::Add(std::string_view name, std::string_view value) {
  FindOrAdd(name).values.emplace_back(value);
}

void Header::Set(std::string_view name, std::string_view value) {
  Entry& entry = FindOrAdd(name);
  entry.values.assign(1, std::string(value));
}

void Header::Del(std::string_view name) {
  const std::string key = CanonicalHeaderKey(name);
  std::erase_if(entries_, [&](const Entry& e) { return e.name == key; });
}

std::string_view Header::Get(std::string_view name) const {
  const Entry* entry = Find(name);
  return entry && !entry->values.empty() ? std::string_view(entry->values.front()) : std::string_view();
}

// The span points into the entry, so a later Add, Set or Del can leave it dangling.
std::span<const std::string> Header::Values(std::string_view name) const {
  const Entry* entry = Find(name);
  return entry ? std::span<const std::string>(entry->values) : std::span<const std::string>();
}

const Header::Entry* Header::Find(std::string_view name) const {
  const std::string key = CanonicalHeaderKey(name);
  for (const Entry& e : entries_) {
    if (e.name == key) return &e;
  }
  return nullptr;
}

Header::Entry& Header::FindOrAdd(std::string_view name) {
  std::string key = CanonicalHeaderKey(name);
  for (Entry& e : entries_) {
    if (e.name == key) return e;
  }
  return entries_.emplace_back(Entry{std::move(key), {}});
}

}  // namespace platform::http
