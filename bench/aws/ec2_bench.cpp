// Reading EC2 DescribeInstances pages: 1,000 full instance descriptions a
// page (about 5 MB, each instance as EC2 describes it, network interfaces
// and all), from bytes to instances with their names, addresses and tags.
// Prints the throughput in bytes per second.
//
//   build-release/bench/aws/bench_aws_ec2

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>

#include "platform/aws/ec2.h"

namespace {

// One instance item as EC2 sends it, with the fields that vary per instance
// left as {n}, {a}, {b} and {group}.
constexpr std::string_view kInstance = R"(                <item>
                    <instanceId>i-{n:08x}</instanceId>
                    <imageId>ami-29674340</imageId>
                    <instanceState>
                        <code>16</code>
                        <name>running</name>
                    </instanceState>
                    <privateDnsName>ip-10-0-{a}-{b}.ec2.internal</privateDnsName>
                    <dnsName/>
                    <reason/>
                    <keyName>cloud-ops</keyName>
                    <amiLaunchIndex>0</amiLaunchIndex>
                    <productCodes/>
                    <instanceType>m5.large</instanceType>
                    <launchTime>2024-03-16T09:17:41.000Z</launchTime>
                    <placement>
                        <availabilityZone>us-east-1a</availabilityZone>
                        <groupName/>
                        <tenancy>default</tenancy>
                    </placement>
                    <monitoring>
                        <state>disabled</state>
                    </monitoring>
                    <subnetId>subnet-5fd9d412</subnetId>
                    <vpcId>vpc-61dcd30e</vpcId>
                    <privateIpAddress>10.0.{a}.{b}</privateIpAddress>
                    <sourceDestCheck>true</sourceDestCheck>
                    <groupSet>
                        <item>
                            <groupId>sg-495a9926</groupId>
                            <groupName>default</groupName>
                        </item>
                    </groupSet>
                    <architecture>x86_64</architecture>
                    <rootDeviceType>ebs</rootDeviceType>
                    <rootDeviceName>/dev/xvda</rootDeviceName>
                    <blockDeviceMapping>
                        <item>
                            <deviceName>/dev/xvda</deviceName>
                            <ebs>
                                <volumeId>vol-0a12{n:08x}</volumeId>
                                <status>attached</status>
                                <attachTime>2024-03-16T09:17:42.000Z</attachTime>
                                <deleteOnTermination>true</deleteOnTermination>
                            </ebs>
                        </item>
                    </blockDeviceMapping>
                    <virtualizationType>hvm</virtualizationType>
                    <clientToken>3b8c-{n}</clientToken>
                    <tagSet>
                        <item>
                            <key>Name</key>
                            <value>web-{n}</value>
                        </item>
                        <item>
                            <key>aws:autoscaling:groupName</key>
                            <value>{group}</value>
                        </item>
                        <item>
                            <key>aws:ec2launchtemplate:id</key>
                            <value>lt-0f4e2a6b1c9d8e7f6</value>
                        </item>
                        <item>
                            <key>aws:ec2launchtemplate:version</key>
                            <value>7</value>
                        </item>
                    </tagSet>
                    <hypervisor>xen</hypervisor>
                    <networkInterfaceSet>
                        <item>
                            <networkInterfaceId>eni-{n:08x}</networkInterfaceId>
                            <subnetId>subnet-5fd9d412</subnetId>
                            <vpcId>vpc-61dcd30e</vpcId>
                            <description/>
                            <ownerId>123456789098</ownerId>
                            <status>in-use</status>
                            <macAddress>02:21:e4:{a:02x}:{b:02x}:5b</macAddress>
                            <privateIpAddress>10.0.{a}.{b}</privateIpAddress>
                            <privateDnsName>ip-10-0-{a}-{b}.ec2.internal</privateDnsName>
                            <sourceDestCheck>true</sourceDestCheck>
                            <groupSet>
                                <item>
                                    <groupId>sg-495a9926</groupId>
                                    <groupName>default</groupName>
                                </item>
                            </groupSet>
                            <attachment>
                                <attachmentId>eni-attach-{n:08x}</attachmentId>
                                <deviceIndex>0</deviceIndex>
                                <status>attached</status>
                                <attachTime>2024-03-16T09:17:41.000Z</attachTime>
                                <deleteOnTermination>true</deleteOnTermination>
                            </attachment>
                            <privateIpAddressesSet>
                                <item>
                                    <privateIpAddress>10.0.{a}.{b}</privateIpAddress>
                                    <privateDnsName>ip-10-0-{a}-{b}.ec2.internal</privateDnsName>
                                    <primary>true</primary>
                                </item>
                            </privateIpAddressesSet>
                            <ipv6AddressesSet/>
                            <interfaceType>interface</interfaceType>
                        </item>
                    </networkInterfaceSet>
                    <ebsOptimized>false</ebsOptimized>
                    <enaSupport>true</enaSupport>
                    <cpuOptions>
                        <coreCount>1</coreCount>
                        <threadsPerCore>2</threadsPerCore>
                    </cpuOptions>
                    <capacityReservationSpecification>
                        <capacityReservationPreference>open</capacityReservationPreference>
                    </capacityReservationSpecification>
                    <hibernationOptions>
                        <configured>false</configured>
                    </hibernationOptions>
                    <metadataOptions>
                        <state>applied</state>
                        <httpTokens>required</httpTokens>
                        <httpPutResponseHopLimit>2</httpPutResponseHopLimit>
                        <httpEndpoint>enabled</httpEndpoint>
                    </metadataOptions>
                    <enclaveOptions>
                        <enabled>false</enabled>
                    </enclaveOptions>
                    <platformDetails>Linux/UNIX</platformDetails>
                    <usageOperation>RunInstances</usageOperation>
                    <privateDnsNameOptions>
                        <hostnameType>ip-name</hostnameType>
                        <enableResourceNameDnsARecord>false</enableResourceNameDnsARecord>
                        <enableResourceNameDnsAAAARecord>false</enableResourceNameDnsAAAARecord>
                    </privateDnsNameOptions>
                    <maintenanceOptions>
                        <autoRecovery>default</autoRecovery>
                    </maintenanceOptions>
                    <currentInstanceBootMode>legacy-bios</currentInstanceBootMode>
                </item>
)";

// A page of count instances in reservations of ten, spread over 20 groups.
std::string Page(int first, int count) {
  std::string page =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DescribeInstancesResponse "
      "xmlns=\"http://ec2.amazonaws.com/doc/2016-11-15/\">\n    "
      "<requestId>59dbff89-35bd-4eac-99ed-be587EXAMPLE</requestId>\n    <reservationSet>\n";
  for (int n = first; n < first + count; ++n) {
    if ((n - first) % 10 == 0) {
      page += fmt::format(
          "        <item>\n            <reservationId>r-{:08x}</reservationId>\n            "
          "<ownerId>123456789098</ownerId>\n            <groupSet/>\n            <instancesSet>\n",
          n);
    }
    page += fmt::format(fmt::runtime(kInstance), fmt::arg("n", n), fmt::arg("a", (n / 250) % 256),
                        fmt::arg("b", n % 250 + 1), fmt::arg("group", fmt::format("asg-{:02}", n % 20)));
    if ((n - first) % 10 == 9) page += "            </instancesSet>\n        </item>\n";
  }
  page +=
      "    </reservationSet>\n    "
      "<nextToken>eyJ2IjoiMSIsImMiOiJ0b2tlbiJ9</nextToken>\n</DescribeInstancesResponse>\n";
  return page;
}

void BM_ReadPage(benchmark::State& state) {
  const std::string page = Page(0, 1000);
  size_t instances = 0;
  for (auto _ : state) {
    platform::Result<platform::aws::ec2::DescribeInstancesOutput> out =
        platform::aws::ec2::ParseDescribeInstances(page);
    if (!out) state.SkipWithError(out.error().Message().c_str());
    instances = 0;
    for (const auto& r : out->reservations) instances += r.instances.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
  state.counters["page_bytes"] = static_cast<double>(page.size());
  state.counters["instances"] = static_cast<double>(instances);
}
BENCHMARK(BM_ReadPage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
