#include "src/k8s/k8s_resolver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/failing_alloc.h"
#include "tests/support/test_support.h"

namespace tarnwatch::k8s {
namespace {

using platform::Error;
using platform::Result;
using platform::http::LineHandler;
using platform::http::PieceHandler;
using platform::http::Request;
using platform::http::Response;
using std::chrono::milliseconds;
using std::chrono::steady_clock;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// Well under a second: what "promptly" means for closing the source.
constexpr auto kPrompt = milliseconds(500);

// One request that the source made.
struct Call {
  bool streamed = false;
  std::string url;
  std::string authorization;

  bool operator==(const Call&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const Call& c) {
    return out << (c.streamed ? "Stream " : "Do ") << c.url << " [" << c.authorization << "]";
  }
};

// The API server as a test scripts it. Each request takes the next step, in
// order; with no step left, a request waits until it is canceled, as with a
// server that never answers. Cancel holds for good, as the real client's.
class Script {
 public:
  // What a step does: the handler is the stream's, or null for Do.
  using Run = std::function<Result<Response>(const LineHandler* on_line)>;

  // The next request is a listing (Do) answered with status and body.
  void Listing(int status, std::string body) {
    Add(false, [status, body = std::move(body)](const LineHandler*) -> Result<Response> {
      return Answer(status, body);
    });
  }
  // The next request, a listing or a watch, fails without a response.
  void Fails(bool streamed, std::string message) {
    Add(streamed, [message = std::move(message)](const LineHandler*) -> Result<Response> {
      return platform::Fail(message);
    });
  }
  // The next request is a watch (Stream) whose body is lines, as long as the
  // handler takes them; body_error says how it broke, if it did.
  void Watch(std::vector<std::string> lines, std::string body_error = "") {
    Add(true,
        [lines = std::move(lines),
         body_error = std::move(body_error)](const LineHandler* on_line) -> Result<Response> {
          for (const std::string& line : lines) {
            if (!(*on_line)(line)) break;
          }
          Response response = Answer(200, "");
          if (!body_error.empty()) response.body_error = Error(body_error);
          return response;
        });
  }
  // The next request is a watch that hands over lines, then stays idle until
  // it is canceled.
  void WatchThenIdle(std::vector<std::string> lines) {
    Add(true, [this, lines = std::move(lines)](const LineHandler* on_line) -> Result<Response> {
      for (const std::string& line : lines) {
        if (!(*on_line)(line)) return Answer(200, "");
      }
      WaitUntilCanceled();
      Response response = Answer(200, "");
      response.body_error = Error("request canceled");
      return response;
    });
  }
  // The next request is a watch that ends, without a line, once the test
  // calls Release.
  void WatchUntilReleased() {
    Add(true, [this](const LineHandler*) -> Result<Response> {
      std::unique_lock lock(mu_);
      changed_.wait(lock, [&] { return released_ > 0 || canceled_; });
      if (released_ > 0) --released_;
      return Answer(200, "");
    });
  }
  void Release() {
    const std::lock_guard lock(mu_);
    ++released_;
    changed_.notify_all();
  }
  void Add(bool streamed, Run run) {
    const std::lock_guard lock(mu_);
    steps_.push_back(Step{streamed, std::move(run)});
  }

  // Serves one request of the source, in the source's task.
  Result<Response> Serve(bool streamed, const Request& request, const LineHandler* on_line) {
    std::unique_lock lock(mu_);
    calls_.push_back(Call{streamed, request.url, std::string(request.header.Get("Authorization"))});
    changed_.notify_all();
    if (canceled_) return platform::Fail("request canceled");
    if (steps_.empty()) {
      changed_.wait(lock, [&] { return canceled_; });
      return platform::Fail("request canceled");
    }
    Step step = std::move(steps_.front());
    steps_.pop_front();
    lock.unlock();
    if (step.streamed != streamed) {
      ADD_FAILURE() << "the script expected " << (step.streamed ? "a watch" : "a listing") << ", not "
                    << request.url;
      return platform::Fail("unexpected request");
    }
    return step.run(on_line);
  }

  void Cancel() {
    const std::lock_guard lock(mu_);
    canceled_ = true;
    changed_.notify_all();
  }
  bool Canceled() {
    const std::lock_guard lock(mu_);
    return canceled_;
  }
  std::vector<Call> Calls() {
    const std::lock_guard lock(mu_);
    return calls_;
  }
  size_t StepsLeft() {
    const std::lock_guard lock(mu_);
    return steps_.size();
  }
  // Waits until the source has made count requests; false when it has not
  // within a few seconds.
  bool WaitForCalls(size_t count) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return calls_.size() >= count; });
  }

 private:
  struct Step {
    bool streamed;
    Run run;
  };

  static Response Answer(int status, std::string body) {
    Response response;
    response.proto = "HTTP/1.1";
    response.status_code = status;
    response.reason = status == 200 ? "OK" : "Internal Server Error";
    response.body = std::move(body);
    return response;
  }

  void WaitUntilCanceled() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return canceled_; });
  }

  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<Step> steps_;
  std::vector<Call> calls_;
  int released_ = 0;
  bool canceled_ = false;
};

// The source's HTTP layer, served by a script that the test keeps.
class ScriptedHTTP : public HTTPLayer {
 public:
  explicit ScriptedHTTP(std::shared_ptr<Script> script) : script_(std::move(script)) {}

  Result<Response> Do(const Request& request) override { return script_->Serve(false, request, nullptr); }
  Result<Response> Stream(const Request& request, const LineHandler& on_line) override {
    return script_->Serve(true, request, &on_line);
  }
  // A listing's answer, its body handed over in small pieces.
  Result<Response> StreamPieces(const Request& request, const PieceHandler& on_piece) override {
    Result<Response> response = script_->Serve(false, request, nullptr);
    if (!response.has_value()) return response;
    const std::string body = std::move(response->body);
    response->body.clear();
    constexpr size_t kPiece = 997;
    for (size_t at = 0; at < body.size(); at += kPiece) {
      if (!on_piece(*response, std::string_view(body).substr(at, kPiece))) break;
    }
    return response;
  }
  void Cancel() override { script_->Cancel(); }

 private:
  std::shared_ptr<Script> script_;
};

// An Endpoints object with one subset on port 80/TCP and one address per
// pod: pods are (ip, pod name) pairs.
std::string ObjectJSON(const std::string& name,
                       const std::vector<std::pair<std::string, std::string>>& pods) {
  std::string addresses;
  for (const auto& [ip, pod] : pods) {
    if (!addresses.empty()) addresses += ",";
    addresses.append(R"({"ip":")").append(ip).append(R"(","targetRef":{"kind":"Pod","name":")");
    addresses.append(pod).append(R"("}})");
  }
  return R"({"metadata":{"name":")" + name + R"("},"subsets":[{"addresses":[)" + addresses +
         R"(],"ports":[{"port":80,"protocol":"TCP"}]}]})";
}

std::string ListJSON(const std::string& resource_version, const std::vector<std::string>& objects) {
  std::string items;
  for (const std::string& o : objects) items += (items.empty() ? "" : ",") + o;
  return R"({"kind":"EndpointsList","metadata":{"resourceVersion":")" + resource_version + R"("},"items":[)" +
         items + "]}";
}

std::string EventLine(const std::string& type, const std::string& object) {
  return R"({"type":")" + type + R"(","object":)" + object + "}\n";
}

// The groups in their order, "name: pod=ip:port ..." a line, then the error.
std::string Text(const common::Groups& groups) {
  std::string out;
  for (const common::Group& g : groups.List) {
    out += g.Name + ":";
    for (const common::Node& n : g.Nodes)
      out += " " + n.Name + "=" + n.IP.String() + ":" + std::to_string(n.Port);
    out += "\n";
  }
  if (groups.Err.Failed()) out += "error: " + groups.Err.Message() + "\n";
  return out;
}

const std::string kList = "https://api.test/api/v1/namespaces/ns1/endpoints";

class K8SResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::WriteFile(dir / "namespace", "ns1");
    testsupport::WriteFile(dir / "token", "t0ken");
    testsupport::WriteFile(dir / "ca.crt", "the bundle");
  }

  // Configures the source with the scripted layer, as InitResolver would
  // with these options, and starts it.
  void Start(std::vector<std::string> options) {
    conf = common::NewGenConf("tarnwatch", "k8s");
    source = std::make_unique<K8SResolver>([this](std::string_view bundle) {
      bundle_seen = bundle;
      return Result<std::unique_ptr<HTTPLayer>>(std::make_unique<ScriptedHTTP>(script));
    });
    source->InitConfParser(*conf);
    std::vector<std::string> args = {"--token",  dir / "token",  "--namespace", dir / "namespace",
                                     "--cacert", dir / "ca.crt", "--server",    "https://api.test/",
                                     "--every",  "10ms"};
    args.insert(args.end(), options.begin(), options.end());
    ASSERT_FALSE(conf->Flags.Parse(args).Failed());
    if (conf->Port < 0) conf->Port = 80;
    conf->Host = "myhost";
    const Error e = source->CheckConf();
    ASSERT_FALSE(e.Failed()) << e.Message();
  }

  std::string Next() { return Text(source->Resolve()); }

  // Destroys the source; how long that took.
  steady_clock::duration Destroy() {
    const auto start = steady_clock::now();
    source.reset();
    return steady_clock::now() - start;
  }

  testsupport::TempDir dir;
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::string bundle_seen;
  std::unique_ptr<common::GenericConf> conf;  // outlives the source
  std::unique_ptr<K8SResolver> source;
};

TEST_F(K8SResolverTest, AListingGivesAnAnswer) {
  script->Listing(200, ListJSON("42", {ObjectJSON("web", {{"10.0.0.1", "web-a"}, {"10.0.0.2", "web-b"}}),
                                       ObjectJSON("other", {{"10.0.9.1", "x"}})}));
  ASSERT_NO_FATAL_FAILURE(Start({"--group", "web", "--group", "db"}));
  EXPECT_EQ(bundle_seen, "the bundle");
  EXPECT_EQ(source->ListAddress(), kList);
  EXPECT_EQ(Next(), "web: web-a=10.0.0.1:80 web-b=10.0.0.2:80\ndb:\n");
  // The watch follows, from the listing's resource version.
  ASSERT_TRUE(script->WaitForCalls(2));
  EXPECT_THAT(script->Calls(),
              ElementsAre(Call{false, kList, "bearer t0ken"},
                          Call{true, kList + "?watch=True&resourceVersion=42", "bearer t0ken"}));
}

TEST_F(K8SResolverTest, WatchEventsGiveAnswers) {
  script->Listing(200, ListJSON("7", {ObjectJSON("web", {{"10.0.0.1", "web-a"}})}));
  script->Watch({
      EventLine("ADDED", ObjectJSON("db", {{"10.0.1.1", "db-0"}})),
      EventLine("MODIFIED", ObjectJSON("web", {{"10.0.0.3", "web-c"}, {"10.0.0.4", "web-d"}})),
      EventLine("ERROR", R"({"kind":"Status","code":410})"),  // skipped: no answer
      EventLine("DELETED", ObjectJSON("db", {{"10.0.1.1", "db-0"}})),
      EventLine("MODIFIED", ObjectJSON("unwanted", {{"10.0.2.1", "u"}})),          // not kept, but an answer
      EventLine("ADDED", ObjectJSON("db", {{"10.0.1.2", "db-1"}})).substr(0, 30),  // no line feed: dropped
  });
  // The stream has ended: the next cycle lists again, and its answer replaces everything.
  script->Listing(200, ListJSON("9", {ObjectJSON("db", {{"10.0.1.5", "db-5"}})}));
  ASSERT_NO_FATAL_FAILURE(Start({"--group", "web", "--group", "db"}));
  EXPECT_EQ(Next(), "web: web-a=10.0.0.1:80\ndb:\n");
  EXPECT_EQ(Next(), "web: web-a=10.0.0.1:80\ndb: db-0=10.0.1.1:80\n");
  EXPECT_EQ(Next(), "web: web-c=10.0.0.3:80 web-d=10.0.0.4:80\ndb: db-0=10.0.1.1:80\n");
  EXPECT_EQ(Next(), "web: web-c=10.0.0.3:80 web-d=10.0.0.4:80\ndb:\n");
  EXPECT_EQ(Next(), "web: web-c=10.0.0.3:80 web-d=10.0.0.4:80\ndb:\n");
  EXPECT_EQ(Next(), "web:\ndb: db-5=10.0.1.5:80\n");
  ASSERT_TRUE(script->WaitForCalls(4));
  EXPECT_EQ(script->Calls()[3].url, kList + "?watch=True&resourceVersion=9");
}

TEST_F(K8SResolverTest, WithoutGroupTheHostDecides) {
  script->Listing(200, ListJSON("1", {ObjectJSON("mine", {{"10.0.0.1", "myhost"}, {"10.0.0.2", "peer"}}),
                                      ObjectJSON("other", {{"10.0.1.1", "pod"}})}));
  script->Watch({EventLine("MODIFIED", ObjectJSON("other", {{"10.0.1.1", "pod"}, {"10.0.1.2", "myhost"}})),
                 EventLine("DELETED", ObjectJSON("mine", {}))});
  ASSERT_NO_FATAL_FAILURE(Start({}));
  EXPECT_EQ(Next(), "mine: myhost=10.0.0.1:80 peer=10.0.0.2:80\n");
  EXPECT_EQ(Next(), "mine: myhost=10.0.0.1:80 peer=10.0.0.2:80\nother: pod=10.0.1.1:80 myhost=10.0.1.2:80\n");
  EXPECT_EQ(Next(), "other: pod=10.0.1.1:80 myhost=10.0.1.2:80\n");
}

TEST_F(K8SResolverTest, ALargeListingIsReadInPieces) {
  // Larger than the decoder's window: the objects are read a window at a
  // time, and the groups that the filter drops are not kept meanwhile.
  std::vector<std::string> objects;
  for (int i = 0; i < 3000; ++i) {
    const std::string ip = "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
    objects.push_back(ObjectJSON("svc-" + std::to_string(i), {{ip, i == 2999 ? "myhost" : "pod"}}));
  }
  objects.push_back(ObjectJSON("svc-7", {{"10.2.0.7", "myhost"}}));  // in the place of the first svc-7
  const std::string list = ListJSON("5", objects);
  ASSERT_GT(list.size(), 4 * platform::json::Decoder::kPieceWindow);
  script->Listing(200, list);
  ASSERT_NO_FATAL_FAILURE(Start({}));
  EXPECT_EQ(Next(), "svc-7: myhost=10.2.0.7:80\nsvc-2999: myhost=10.1.11.250:80\n");
}

TEST_F(K8SResolverTest, AListingThatFailsPastItsFirstWindowIsReadAgainWhole) {
  // By the time its fault arrives, the start of the body is gone: the
  // listing is asked for again and read whole, so that its error is the one
  // the whole body gives, and a good answer the second time counts.
  std::vector<std::string> objects;
  objects.reserve(2000);
  for (int i = 0; i < 2000; ++i) {
    objects.push_back(ObjectJSON("svc-" + std::to_string(i), {{"10.1.0.1", "pod"}}));
  }
  std::string bad = ListJSON("5", objects);
  const size_t port = bad.rfind("\"port\":80");
  ASSERT_GT(port, 2 * platform::json::Decoder::kPieceWindow);
  bad.replace(port, 9, "\"port\":-80");
  const std::string good = ListJSON("6", {ObjectJSON("svc-1", {{"10.0.0.1", "pod"}})});
  script->Listing(200, bad);
  script->Listing(200, bad);
  script->Listing(200, bad);
  script->Listing(200, good);
  ASSERT_NO_FATAL_FAILURE(Start({"--group", "svc-1"}));
  EXPECT_EQ(
      Next(),
      "svc-1:\nerror: json: cannot unmarshal number -80 into field items[1999].subsets[0].ports[0].port "
      "of type uint64\n");
  EXPECT_EQ(Next(), "svc-1: pod=10.0.0.1:80\n");
  ASSERT_TRUE(script->WaitForCalls(5));
  const std::vector<Call> calls = script->Calls();
  EXPECT_EQ(std::count_if(calls.begin(), calls.begin() + 4,
                          [](const Call& c) {
                            return c == Call{false, kList, "bearer t0ken"};
                          }),
            4);
  EXPECT_TRUE(calls[4].streamed);
}

TEST_F(K8SResolverTest, FailuresGiveAnswersWithTheError) {
  // Listings that fail: the named groups, empty, with the error.
  script->Listing(500, "etcdserver: request timed out");
  script->Fails(false, "Get \"https://api.test/\": dial tcp 10.0.0.1:443: connect: connection refused");
  script->Listing(200, "<html>bad gateway</html>");
  // A watch that cannot be opened: the listed groups with the error.
  script->Listing(200, ListJSON("1", {ObjectJSON("web", {{"10.0.0.1", "web-a"}})}));
  script->Fails(true, "Get \"https://api.test/\": connection reset by peer");
  // A watch that breaks: its events count, the break is no error.
  script->Listing(200, ListJSON("2", {ObjectJSON("web", {{"10.0.0.1", "web-a"}})}));
  script->Watch({EventLine("MODIFIED", ObjectJSON("web", {{"10.0.0.2", "web-b"}}))}, "unexpected EOF");
  script->Listing(200, ListJSON("3", {ObjectJSON("web", {{"10.0.0.3", "web-c"}})}));
  ASSERT_NO_FATAL_FAILURE(Start({"--group", "web", "--group", "db"}));

  EXPECT_EQ(
      Next(),
      "web:\ndb:\nerror: Instead of 200, server replied with 500:\n\nHTTP/1.1 500 Internal Server Error\n\n "
      "\"etcdserver: request timed out\"\n");
  EXPECT_EQ(
      Next(),
      "web:\ndb:\nerror: Get \"https://api.test/\": dial tcp 10.0.0.1:443: connect: connection refused\n");
  EXPECT_THAT(Next(), StartsWith("web:\ndb:\nerror: "));
  EXPECT_EQ(Next(), "web: web-a=10.0.0.1:80\ndb:\n");
  EXPECT_EQ(Next(),
            "web: web-a=10.0.0.1:80\ndb:\nerror: Get \"https://api.test/\": connection reset by peer\n");
  EXPECT_EQ(Next(), "web: web-a=10.0.0.1:80\ndb:\n");
  EXPECT_EQ(Next(), "web: web-b=10.0.0.2:80\ndb:\n");
  EXPECT_EQ(Next(), "web: web-c=10.0.0.3:80\ndb:\n");

  // No watch after a failed listing.
  std::vector<bool> streamed;
  for (const Call& c : script->Calls()) streamed.push_back(c.streamed);
  streamed.resize(8);  // the watch after the last listing may have begun
  EXPECT_THAT(streamed, ElementsAre(false, false, false, false, true, false, true, false));
}

TEST_F(K8SResolverTest, TheTokenIsReadBeforeEveryRequest) {
  script->Listing(200, ListJSON("1", {}));
  script->WatchUntilReleased();
  script->Listing(200, ListJSON("2", {}));
  script->WatchUntilReleased();
  ASSERT_NO_FATAL_FAILURE(Start({"--group", "web"}));
  EXPECT_EQ(Next(), "web:\n");
  ASSERT_TRUE(script->WaitForCalls(2));
  // A rotated token is used from the next request on.
  testsupport::WriteFile(dir / "token", "second");
  script->Release();
  EXPECT_EQ(Next(), "web:\n");
  ASSERT_TRUE(script->WaitForCalls(4));
  // A token file that has gone: the listing fails with its path, unsent.
  std::filesystem::remove(dir / "token");
  script->Release();
  EXPECT_EQ(Next(), "web:\nerror: Failed to read file: " + (dir / "token") + "\n");
  EXPECT_EQ(Next(), "web:\nerror: Failed to read file: " + (dir / "token") + "\n");
  std::vector<std::string> tokens;
  for (const Call& c : script->Calls()) tokens.push_back(c.authorization);
  EXPECT_THAT(tokens, ElementsAre("bearer t0ken", "bearer t0ken", "bearer second", "bearer second"));
}

TEST_F(K8SResolverTest, ExceptionsBecomeErrorAnswers) {
  // Thrown by the listing.
  script->Add(false, [](const LineHandler*) -> Result<Response> { throw std::bad_alloc(); });
  // Thrown by the watch after one event.
  script->Listing(200, ListJSON("1", {ObjectJSON("web", {{"10.0.0.1", "web-a"}})}));
  const std::system_error no_thread(std::make_error_code(std::errc::resource_unavailable_try_again),
                                    "thread");
  script->Add(true, [&no_thread](const LineHandler* on_line) -> Result<Response> {
    (*on_line)(EventLine("MODIFIED", ObjectJSON("web", {{"10.0.0.2", "web-b"}})));
    throw no_thread;
  });
  // Thrown while the source builds the groups of an event.
  script->Listing(200, ListJSON("2", {ObjectJSON("web", {{"10.0.0.1", "web-a"}})}));
  std::atomic<bool> handler_returned = false;
  script->Add(true, [&handler_returned](const LineHandler* on_line) -> Result<Response> {
    const std::string line = EventLine("MODIFIED", ObjectJSON("web", {{"10.0.0.3", "web-c"}}));
    testsupport::FailNextAllocation();
    const bool more = (*on_line)(line);
    testsupport::ClearAllocationFailure();
    EXPECT_FALSE(more) << "the failure ends the watch";
    handler_returned = true;
    Response response;
    response.status_code = 200;
    return response;
  });
  // And the task goes on.
  script->Listing(200, ListJSON("3", {ObjectJSON("web", {{"10.0.0.4", "web-d"}})}));
  ASSERT_NO_FATAL_FAILURE(Start({"--group", "web", "--group", "db"}));

  EXPECT_EQ(Next(), "web:\ndb:\nerror: out of memory\n");
  EXPECT_EQ(Next(), "web: web-a=10.0.0.1:80\ndb:\n");
  EXPECT_EQ(Next(), "web: web-b=10.0.0.2:80\ndb:\n");
  EXPECT_EQ(Next(), "web:\ndb:\nerror: " + std::string(no_thread.what()) + "\n");
  EXPECT_EQ(Next(), "web: web-a=10.0.0.1:80\ndb:\n");
  EXPECT_EQ(Next(), "web:\ndb:\nerror: out of memory\n");
  EXPECT_TRUE(handler_returned) << "the exception was caught in the source's line handler";
  EXPECT_EQ(Next(), "web: web-d=10.0.0.4:80\ndb:\n");
}

TEST_F(K8SResolverTest, ClosesWhileAListingWaits) {
  ASSERT_NO_FATAL_FAILURE(Start({"--group", "web"}));
  ASSERT_TRUE(script->WaitForCalls(1));  // no step: the listing waits for ever
  EXPECT_LT(Destroy(), kPrompt);
  EXPECT_TRUE(script->Canceled());
  EXPECT_EQ(script->Calls().size(), 1u);
}

TEST_F(K8SResolverTest, ClosesWhileTheWatchIsIdle) {
  script->Listing(200, ListJSON("1", {ObjectJSON("web", {{"10.0.0.1", "web-a"}})}));
  script->WatchThenIdle({EventLine("MODIFIED", ObjectJSON("web", {{"10.0.0.2", "web-b"}}))});
  ASSERT_NO_FATAL_FAILURE(Start({"--group", "web"}));
  EXPECT_EQ(Next(), "web: web-a=10.0.0.1:80\n");
  EXPECT_EQ(Next(), "web: web-b=10.0.0.2:80\n");
  ASSERT_EQ(script->StepsLeft(), 0u);
  EXPECT_LT(Destroy(), kPrompt);
  EXPECT_TRUE(script->Canceled());
  EXPECT_EQ(script->Calls().size(), 2u);
}

TEST_F(K8SResolverTest, ClosesWhileSleepingOutTheInterval) {
  script->Listing(500, "down");
  ASSERT_NO_FATAL_FAILURE(Start({"--group", "web", "--every", "1h"}));
  EXPECT_THAT(Next(), StartsWith("web:\nerror: Instead of 200"));
  // The next listing is an hour away.
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_LT(Destroy(), kPrompt);
  EXPECT_EQ(script->Calls().size(), 1u);
}

TEST_F(K8SResolverTest, ClosesWhileAnAnswerWaitsForResolve) {
  script->Listing(200, ListJSON("1", {ObjectJSON("web", {{"10.0.0.1", "web-a"}})}));
  ASSERT_NO_FATAL_FAILURE(Start({"--group", "web"}));
  ASSERT_TRUE(script->WaitForCalls(1));
  std::this_thread::sleep_for(milliseconds(50));  // the answer is offered, and nobody takes it
  EXPECT_LT(Destroy(), kPrompt);
  // The hand-over failed: no watch was opened.
  EXPECT_EQ(script->Calls().size(), 1u);
}

TEST_F(K8SResolverTest, ASourceThatDidNotStartCloses) {
  source = std::make_unique<K8SResolver>();
  EXPECT_LT(Destroy(), kPrompt);

  // A missing token file stops CheckConf before the task starts.
  conf = common::NewGenConf("tarnwatch", "k8s");
  source = std::make_unique<K8SResolver>();
  source->InitConfParser(*conf);
  const std::vector<std::string> args = {"--token", dir / "missing", "--namespace", dir / "namespace"};
  ASSERT_FALSE(conf->Flags.Parse(args).Failed());
  EXPECT_EQ(source->CheckConf().Message(), "Failed to read file: " + (dir / "missing"));
  EXPECT_LT(Destroy(), kPrompt);
}

TEST_F(K8SResolverTest, TheLayerIsMadeFromTheCertificateFile) {
  conf = common::NewGenConf("tarnwatch", "k8s");
  source = std::make_unique<K8SResolver>(
      [](std::string_view) -> Result<std::unique_ptr<HTTPLayer>> { return platform::Fail("no layer"); });
  source->InitConfParser(*conf);
  const std::vector<std::string> args = {"--token",         dir / "token", "--namespace",
                                         dir / "namespace", "--cacert",    dir / "ca.crt"};
  ASSERT_FALSE(conf->Flags.Parse(args).Failed());
  EXPECT_EQ(source->CheckConf().Message(), "no layer");

  // The production layer refuses a bundle without a certificate.
  source.reset();
  conf = common::NewGenConf("tarnwatch", "k8s");
  source = std::make_unique<K8SResolver>();
  source->InitConfParser(*conf);
  ASSERT_FALSE(conf->Flags.Parse(args).Failed());
  EXPECT_EQ(source->CheckConf().Message(), "couldn't parse certificate");
}

}  // namespace
}  // namespace tarnwatch::k8s
