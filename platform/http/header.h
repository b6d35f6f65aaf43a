#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::http {

// The canonical form of a header name, as Go's
// textproto.CanonicalMIMEHeaderKey gives it: the first letter and every
// letter after a hyphen in upper case, the others in lower case
// ("content-type" becomes "Content-Type"). A name holding a space or another
// byte that is not allowed in a header name is returned unchanged.
std::string CanonicalHeaderKey(std::string_view name);

// A header name must be a non-empty token: letters, digits and
// !#$%&'*+-.^_`|~.
bool ValidHeaderName(std::string_view name);
// A header value may hold no control character but the tab: a line feed or a
// carriage return in it would end the header early.
bool ValidHeaderValue(std::string_view value);

// The headers of a request or response: each name, in canonical form, with
// its values in the order they were added. Names keep the order in which they
// first appeared.
class Header {
 public:
  struct Entry {
    std::string name;
    std::vector<std::string> values;
  };

  // Appends value to the values of name.
  void Add(std::string_view name, std::string_view value);
  // Makes value the only value of name.
  void Set(std::string_view name, std::string_view value);
  void Del(std::string_view name);

  // The first value of name, or "" when it has none.
  std::string_view Get(std::string_view name) const;
  // All values of name, in order.
  std::span<const std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const { return Find(name) != nullptr; }

  bool empty() const { return entries_.empty(); }
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }

 private:
  const Entry* Find(std::string_view name) const;
  Entry& FindOrAdd(std::string_view name);

  std::vector<Entry> entries_;
};

}  // namespace platform::http
