/*
 * Puts a platform::http::Client behind the HTTPLayer interface, passing each call straight on and
 * its result back unchanged. The client is made first and then moved into the layer, which owns it
 * from there on.
 */
#include "src/k8s/http_layer.h"

#include <utility>

#include "platform/http/client.h"
#include "src/common/http_helpers.h"

namespace tarnwatch::k8s {

namespace {

class ClientLayer final : public HTTPLayer {
 public:
  explicit ClientLayer(platform::http::Client client) : client_(std::move(client)) {}

  platform::Result<platform::http::Response> Do(const platform::http::Request& request) override {
    return client_.Do(request);
  }
  platform::Result<platform::http::Response> Stream(const platform::http::Request& request,
                                                    const platform::http::LineHandler& on_line) override {
    return client_.Stream(request, on_line);
  }
  platform::Result<platform::http::Response> StreamPieces(
      const platform::http::Request& request, const platform::http::PieceHandler& on_piece) override {
    return client_.StreamPieces(request, on_piece);
  }
  // Takes no lock, since it has to reach the client while another thread is still inside a
  // request.
  void Cancel() override { client_.Cancel(); }

 private:
  platform::http::Client client_;
};

}  // namespace

platform::Result<std::unique_ptr<HTTPLayer>> NewClientLayer(std::string_view ca_bundle) {
  platform::Result<platform::http::Client> client = common::CreateHTTPClient(ca_bundle);
  // Without a client no layer is made: the caller gets the error of CreateHTTPClient.
  if (!client.has_value()) return platform::Fail(client.error());
  return std::make_unique<ClientLayer>(std::move(*client));
}

}  // namespace tarnwatch::k8s
