#pragma once

#include <memory>
#include <string>
#include <utility>

#include "platform/azure/arm_client.h"
#include "platform/base/error.h"
#include "platform/json/decode.h"

namespace platform::azure {

// A paged listing: More is true before the first page, and afterwards while
// the last page fetched carried a non-empty nextLink.
template <typename Page>
class Pager {
 public:
  virtual ~Pager() = default;
  virtual bool More() const = 0;
  // The next page, or the request's error (after which More stays as it
  // was, so the page can be asked for again).
  virtual Result<Page> NextPage() = 0;
};

// A listing served by Resource Manager: the first page from a path and an
// api-version, then every nextLink fetched exactly as given. A page without
// items that carries a nextLink does not end the listing. Page is a record
// with a std::string nextLink member.
template <typename Page>
class ArmPager : public Pager<Page> {
 public:
  // what names the listing in decoding errors ("virtual machine scale set
  // VMs"); setup_error, when set, is returned by the first fetch instead of
  // sending anything (an empty path segment, say).
  ArmPager(std::shared_ptr<ArmClient> client, std::string path, std::string api_version, std::string what,
           Error setup_error = {})
      : client_(std::move(client)),
        path_(std::move(path)),
        api_version_(std::move(api_version)),
        what_(std::move(what)),
        setup_error_(std::move(setup_error)) {}

  bool More() const override { return first_ || !next_link_.empty(); }

  Result<Page> NextPage() override {
    if (setup_error_.Failed()) return Fail(setup_error_);
    Result<std::string> body = first_ ? client_->Get(path_, api_version_) : client_->GetURL(next_link_);
    if (!body) return Fail(body.error());
    Page page;
    if (const Error err = json::DecodeInPlace(*body, page); err.Failed()) {
      return Fail(Error::Wrap(err, "decoding a page of " + what_ + ": "));
    }
    first_ = false;
    next_link_ = page.nextLink;
    return page;
  }

 private:
  std::shared_ptr<ArmClient> client_;
  std::string path_;
  std::string api_version_;
  std::string what_;
  Error setup_error_;
  bool first_ = true;
  std::string next_link_;
};

}  // namespace platform::azure
