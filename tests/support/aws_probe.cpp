// A small program over the AWS client layer, for the end-to-end tests: it
// loads the configuration and credentials as a client would, then fetches
// the credentials and sends one signed request to the EC2 endpoint, a given
// number of times.
//
//   aws_probe [--region R] [--count N] [--interval-ms M]
//
// Each round prints one line to standard output:
//   credentials AKID <expiry in Unix seconds or "never"> <status of the signed request> <source>
// or, when a step fails, "error: <message>" to standard error. A failed
// load prints "load: <message>" to standard error and exits with status 1.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/aws/default_config.h"
#include "platform/aws/endpoint.h"
#include "platform/aws/sigv4.h"
#include "platform/aws/uri_encode.h"

using namespace platform;
using namespace platform::aws;

namespace {

std::string SignedRequestStatus(const ClientSetup& setup, const Credentials& credentials) {
  Result<std::string> url = ServiceURL(setup.config, "EC2", "ec2");
  if (!url) return "no-endpoint";
  const std::pair<std::string, std::string> params[] = {{"Action", "DescribeInstances"},
                                                        {"Version", "2016-11-15"}};
  Result<http::Request> request = http::NewRequest("POST", *url, EncodeForm(params));
  if (!request) return "bad-request";
  request->header.Set("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
  if (Error err = Sign(*request, credentials, setup.config.region, "ec2", setup.runtime.SigningTime());
      err.Failed()) {
    std::fprintf(stderr, "error: %s\n", err.Message().c_str());
    return "unsigned";
  }
  request->timeout = std::chrono::seconds(10);
  Result<http::Response> response = setup.runtime.services->Do(*request);
  if (!response) {
    std::fprintf(stderr, "error: %s\n", response.error().Message().c_str());
    return "no-response";
  }
  return std::to_string(response->status_code);
}

}  // namespace

int main(int argc, char** argv) {
  LoadOptions options;
  int count = 1;
  int interval_ms = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--region") options.region = argv[i + 1];
    if (flag == "--count") count = std::stoi(argv[i + 1]);
    if (flag == "--interval-ms") interval_ms = std::stoi(argv[i + 1]);
  }
  Result<ClientSetup> setup = LoadDefaultConfig(Environment::FromProcess(), options);
  if (!setup) {
    std::fprintf(stderr, "load: %s\n", setup.error().Message().c_str());
    return 1;
  }
  for (int round = 0; round < count; ++round) {
    if (round > 0) std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms));
    Result<Credentials> credentials = setup->credentials->Get();
    if (!credentials) {
      std::fprintf(stderr, "error: %s\n", credentials.error().Message().c_str());
      std::fflush(stderr);
      continue;
    }
    const std::string expiry =
        credentials->expires ? std::to_string(Clock::to_time_t(*credentials->expires)) : std::string("never");
    const std::string status = SignedRequestStatus(*setup, *credentials);
    std::printf("credentials %s %s %s %s\n", credentials->access_key_id.c_str(), expiry.c_str(),
                status.c_str(), credentials->source.c_str());
    std::fflush(stdout);
  }
  return 0;
}
