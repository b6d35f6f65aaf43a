#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "platform/base/error.h"
#include "platform/http/client.h"
#include "platform/http/line_splitter.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace tarnwatch::k8s {

// What the Kubernetes source asks of HTTP, and nothing more: the four calls
// of platform::http::Client that it makes, with their documented behaviour.
// In production a Client serves them (NewClientLayer); a test may script them.
class HTTPLayer {
 public:
  virtual ~HTTPLayer() = default;

  // Sends request and reads the whole response (Client::Do).
  virtual platform::Result<platform::http::Response> Do(const platform::http::Request& request) = 0;
  // Sends request and hands the body to on_line one line at a time, until the
  // body ends or on_line returns false (Client::Stream).
  virtual platform::Result<platform::http::Response> Stream(const platform::http::Request& request,
                                                            const platform::http::LineHandler& on_line) = 0;
  // Sends request and hands the body to on_piece as it arrives, until the
  // body ends or on_piece returns false (Client::StreamPieces).
  virtual platform::Result<platform::http::Response> StreamPieces(
      const platform::http::Request& request, const platform::http::PieceHandler& on_piece) = 0;
  // Ends the exchange in progress in another thread, promptly, and makes
  // every later one fail at once (Client::Cancel). Any thread may call it.
  virtual void Cancel() = 0;
};

// Makes a source's layer from the content of its --cacert file.
using HTTPLayerFactory =
    std::function<platform::Result<std::unique_ptr<HTTPLayer>>(std::string_view ca_bundle)>;

// The production layer: a platform::http::Client that trusts the certificates
// of ca_bundle only (common::CreateHTTPClient, with its errors).
platform::Result<std::unique_ptr<HTTPLayer>> NewClientLayer(std::string_view ca_bundle);

}  // namespace tarnwatch::k8s
