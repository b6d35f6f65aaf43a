// Signing one EC2 DescribeInstances request with Signature Version 4: time
// per signature, and what it allocates (operator new, and OpenSSL's own
// allocations, which do not go through it).
//
//   build-release/bench/aws/bench_aws

#include <benchmark/benchmark.h>
#include <openssl/crypto.h>

#include <atomic>
#include <chrono>
#include <cstdlib>

#include "platform/aws/sigv4.h"
#include "tests/support/alloc_counter.h"

namespace {

std::atomic<long> g_openssl_allocations{0};

void* CountingMalloc(size_t n, const char* /*file*/, int /*line*/) {
  g_openssl_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n);  // NOLINT(cppcoreguidelines-no-malloc)
}
void* CountingRealloc(void* p, size_t n, const char* /*file*/, int /*line*/) {
  g_openssl_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::realloc(p, n);  // NOLINT(cppcoreguidelines-no-malloc)
}
void CountingFree(void* p, const char* /*file*/, int /*line*/) { std::free(p); }  // NOLINT

platform::http::Request DescribeInstances() {
  platform::http::Request request;
  request.method = "POST";
  request.url = "https://ec2.us-east-1.amazonaws.com/";
  request.header.Set("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
  request.body =
      "Action=DescribeInstances&Filter.1.Name=tag%3Aaws%3Aautoscaling%3AgroupName&Filter.1.Value.1=web"
      "&MaxResults=1000&Version=2016-11-15";
  return request;
}

platform::aws::Credentials TemporaryCredentials() {
  platform::aws::Credentials credentials;
  credentials.access_key_id = "ASIAIOSFODNN7EXAMPLE";
  credentials.secret_access_key = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
  // A session token has the length of a real one (about 1 kB for an instance role).
  credentials.session_token = std::string(1024, 'T');
  return credentials;
}

struct Counts {
  long allocations = 0;
  long bytes = 0;
  long openssl = 0;
};

Counts Now() {
  return {testsupport::Allocations(), testsupport::AllocatedBytes(),
          g_openssl_allocations.load(std::memory_order_relaxed)};
}

void Report(benchmark::State& state, const Counts& before, const Counts& after) {
  const auto per = [&](long n) { return static_cast<double>(n) / static_cast<double>(state.iterations()); };
  state.counters["allocations"] = per(after.allocations - before.allocations);
  state.counters["bytes_allocated"] = per(after.bytes - before.bytes);
  state.counters["openssl_allocations"] = per(after.openssl - before.openssl);
}

// A fresh request each time, as for a new call: the copy is outside the
// counts, but inside the time (see BM_CopyRequest).
void BM_SignDescribeInstances(benchmark::State& state) {
  const platform::http::Request unsigned_request = DescribeInstances();
  const platform::aws::Credentials credentials = TemporaryCredentials();
  const auto time = platform::aws::Clock::now();
  Counts counted;
  for (auto _ : state) {
    platform::http::Request request = unsigned_request;
    const Counts before = Now();
    platform::Error err = platform::aws::Sign(request, credentials, "us-east-1", "ec2", time);
    const Counts after = Now();
    counted.allocations += after.allocations - before.allocations;
    counted.bytes += after.bytes - before.bytes;
    counted.openssl += after.openssl - before.openssl;
    if (err.Failed()) state.SkipWithError(err.Message().c_str());
    benchmark::DoNotOptimize(request);
  }
  Report(state, Counts{}, counted);
}
BENCHMARK(BM_SignDescribeInstances);

// The same request signed again and again, as a retry does: the headers are
// there already and are replaced.
void BM_SignAgain(benchmark::State& state) {
  platform::http::Request request = DescribeInstances();
  const platform::aws::Credentials credentials = TemporaryCredentials();
  const auto time = platform::aws::Clock::now();
  if (platform::aws::Sign(request, credentials, "us-east-1", "ec2", time).Failed())
    state.SkipWithError("sign");
  const Counts before = Now();
  for (auto _ : state) {
    platform::Error err = platform::aws::Sign(request, credentials, "us-east-1", "ec2", time);
    if (err.Failed()) state.SkipWithError(err.Message().c_str());
    benchmark::DoNotOptimize(request);
  }
  Report(state, before, Now());
}
BENCHMARK(BM_SignAgain);

// The copy of the unsigned request that BM_SignDescribeInstances makes in
// its loop, to take from its time.
void BM_CopyRequest(benchmark::State& state) {
  const platform::http::Request unsigned_request = DescribeInstances();
  for (auto _ : state) {
    platform::http::Request request = unsigned_request;
    benchmark::DoNotOptimize(request);
  }
}
BENCHMARK(BM_CopyRequest);

}  // namespace

int main(int argc, char** argv) {
  // Before OpenSSL allocates anything.
  CRYPTO_set_mem_functions(CountingMalloc, CountingRealloc, CountingFree);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
