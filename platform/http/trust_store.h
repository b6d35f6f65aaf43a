#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "platform/base/error.h"

struct x509_store_st;  // OpenSSL's X509_STORE

namespace platform::http {

// The certificate authorities that a client trusts, and nothing else.
class TrustStore {
 public:
  // Every certificate of a PEM bundle: each "CERTIFICATE" block that decodes
  // and parses; other blocks, blocks that do not parse and text between
  // blocks are skipped, as Go's CertPool.AppendCertsFromPEM does. Fails when
  // not a single certificate can be taken from the bundle.
  static Result<TrustStore> FromPEM(std::string_view pem);

  // The certificates of several PEM bundles, each taken as FromPEM takes
  // one. Finding none is no failure here: the store then trusts no authority
  // at all, and every connection verified against it fails.
  static Result<TrustStore> FromPEMBundles(std::span<const std::string_view> bundles);

  // The number of certificates; one given twice counts once.
  size_t size() const { return count_; }

  // The OpenSSL store, shared by every connection of the clients using it.
  x509_store_st* store() const { return store_.get(); }

 private:
  TrustStore(std::shared_ptr<x509_store_st> store, size_t count) : store_(std::move(store)), count_(count) {}

  std::shared_ptr<x509_store_st> store_;
  size_t count_;
};

}  // namespace platform::http
