/*
 * Answers the vmConnecter and nicConnecter interfaces from memory, so that tests can list scale
 * sets without a network. A test fills one FakeAzure and shares it with a FakeVMs and a FakeNICs;
 * every request is noted in asked, then answered from the scale set of that name. Listings come
 * back as a ListPager that owns a copy of the configured pages, so one scale set can be listed
 * repeatedly. ExampleAnswer and Parse build typed values from JSON files and inline text.
 */
#pragma once

#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json/decode.h"
#include "src/azure/connecters.h"
#include "tests/support/test_support.h"

namespace tarnwatch::azure::fakes {

// The answer of one of the Azure REST API's published examples: its
// responses."200".body.
template <typename T>
struct Example {
  // Ok, Responses and Example mirror the nesting one struct per level, because each kJsonFields
  // table names only the keys of its own object.
  struct Ok {
    T body;
    static constexpr auto kJsonFields = platform::json::Fields(platform::json::Field("body", &Ok::body));
  };
  struct Responses {
    Ok ok;
    static constexpr auto kJsonFields = platform::json::Fields(platform::json::Field("200", &Responses::ok));
  };
  Responses responses;
  static constexpr auto kJsonFields =
      platform::json::Fields(platform::json::Field("responses", &Example::responses));
};

inline std::string FixturePath(const std::string& name) {
  const char* root =
      std::getenv("TARNWATCH_TEST_FIXTURES");  // NOLINT(concurrency-mt-unsafe): tests only read it
  // With the variable unset, vms.json becomes tests/fixtures/azure/vms.json, which resolves
  // against the working directory of the test run.
  return std::string(root == nullptr ? "tests/fixtures" : root) + "/azure/" + name;
}

// The 200 answer of an example file under tests/fixtures/azure.
template <typename T>
T ExampleAnswer(const std::string& name) {
  Example<T> example;
  const platform::Error err = platform::json::Decode(testsupport::ReadFile(FixturePath(name)), example);
  // The function has to return a T, so it cannot use gtest's ASSERT macros; aborting keeps a
  // broken fixture from passing as an empty answer.
  if (err.Failed()) std::abort();
  return example.responses.ok.body;
}

template <typename T>
T Parse(std::string_view json) {
  T out;
  if (platform::json::Decode(json, out).Failed()) std::abort();
  return out;
}

// A listing that serves pages (or errors) from a list.
template <typename Page>
class ListPager : public platform::azure::Pager<Page> {
 public:
  explicit ListPager(std::vector<platform::Result<Page>> pages) : pages_(pages.begin(), pages.end()) {}
  bool More() const override { return !pages_.empty(); }
  platform::Result<Page> NextPage() override {
    // Callers must see More() return true first: front() on an empty deque is undefined. The page
    // is moved out before pop_front() destroys its slot. An error entry is used up like a page, so
    // the listing can go on after it.
    platform::Result<Page> page = std::move(pages_.front());
    pages_.pop_front();
    return page;
  }

 private:
  std::deque<platform::Result<Page>> pages_;
};

// A scale set as the fake clients serve it.
struct FakeScaleSet {
  std::vector<platform::Result<VMPage>> vmPages;
  std::vector<platform::Result<NICPage>> nicPages;
  // Instance ID to its instance view; a missing one fails as Compute does.
  std::map<std::string, InstanceView> views;
  // Makes the listing call return null, which is a different case from a pager with no pages.
  bool noVMPager = false;
  bool noNICPager = false;
};

// Both clients over a set of scale sets, recording what was asked.
struct FakeAzure {
  std::map<std::string, FakeScaleSet> scaleSets;
  std::vector<std::string> asked;  // "vms web", "nics web", "view web 3"
  // Written by FakeVMs::NewListPager alone; the last call wins.
  std::string resourceGroupSeen;
};

class FakeVMs : public vmConnecter {
 public:
  explicit FakeVMs(std::shared_ptr<FakeAzure> azure) : azure_(std::move(azure)) {}

  std::unique_ptr<VMPager> NewListPager(std::string_view resourceGroup,
                                        std::string_view vmScaleSetName) override {
    azure_->asked.push_back("vms " + std::string(vmScaleSetName));
    azure_->resourceGroupSeen = resourceGroup;
    // operator[] adds an empty scale set for an unknown name, so such a listing has no pages
    // rather than an error.
    const FakeScaleSet& set = azure_->scaleSets[std::string(vmScaleSetName)];
    if (set.noVMPager) return nullptr;
    return std::make_unique<ListPager<VMPage>>(set.vmPages);
  }
  platform::Result<InstanceView> GetInstanceView(std::string_view, std::string_view vmScaleSetName,
                                                 std::string_view instanceID) override {
    azure_->asked.push_back("view " + std::string(vmScaleSetName) + " " + std::string(instanceID));
    const FakeScaleSet& set = azure_->scaleSets[std::string(vmScaleSetName)];
    const auto it = set.views.find(std::string(instanceID));
    if (it == set.views.end()) {
      return platform::Fail(
          platform::Error("GET https://management.azure.com/x: RESPONSE 404: 404 Not Found: ERROR "
                          "CODE: NotFound: The entity was not found in this Azure location.",
                          404));
    }
    return it->second;
  }

 private:
  std::shared_ptr<FakeAzure> azure_;
};

class FakeNICs : public nicConnecter {
 public:
  explicit FakeNICs(std::shared_ptr<FakeAzure> azure) : azure_(std::move(azure)) {}

  std::unique_ptr<NICPager> NewListVirtualMachineScaleSetNetworkInterfacesPager(
      std::string_view, std::string_view vmScaleSetName) override {
    azure_->asked.push_back("nics " + std::string(vmScaleSetName));
    const FakeScaleSet& set = azure_->scaleSets[std::string(vmScaleSetName)];
    if (set.noNICPager) return nullptr;
    return std::make_unique<ListPager<NICPage>>(set.nicPages);
  }

 private:
  std::shared_ptr<FakeAzure> azure_;
};

}  // namespace tarnwatch::azure::fakes
