#!/usr/bin/env python3
"""Macro benchmark of the azure source: one --once pass of the daemon over
one scale set of 1,000 VMs (10 pages of 100 VMs, 10 pages of 100 network
interfaces, 1,000 instance views), served by a local Entra ID and Resource
Manager stand-in over TLS on loopback (the source takes https endpoints
only; a certificate authority made by openssl is trusted through
SSL_CERT_FILE). The records have the shapes of the Compute 2022-11-01 and
Network 2018-10-01 examples in tests/fixtures/azure. Prints wall and CPU
time per pass and the peak memory of the daemon (median of 10 runs), and the
JSON decoded per second of CPU.

  bench/azure/pass_bench.py BINARY [RUNS]
"""

import copy
import json
import os
import re
import statistics
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from support import stand_in  # noqa: E402

FIXTURES = os.path.join(HERE, "..", "..", "tests", "fixtures", "azure", "azure-rest-api-specs")
PAGES = 10
PER_PAGE = 100
SUB = "5b7b9e4c-8f41-4c2e-9a36-0d3f1c6e2a71"
RG = "bench-rg"
VMSS = "web"
TENANT = "72f988bf-86f1-41af-91ab-2d7cd011db47"
CLIENT_ID = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9"
JSON = "application/json; charset=utf-8"


def example(path):
    with open(os.path.join(FIXTURES, path)) as f:
        return json.load(f)["responses"]["200"]["body"]


def vm_id(n):
    return ("/subscriptions/%s/resourceGroups/%s/providers/Microsoft.Compute/virtualMachineScaleSets/%s/"
            "virtualMachines/%d" % (SUB, RG.upper(), VMSS, n))


def vm(n):
    """A scale set VM as Compute lists it (2022-11-01), filled in."""
    rg_id = "/subscriptions/%s/resourceGroups/%s" % (SUB, RG)
    return {
        "name": "%s_%d" % (VMSS, n), "id": vm_id(n), "type": "Microsoft.Compute/virtualMachineScaleSets/virtualMachines",
        "location": "westeurope", "tags": {"team": "platform", "env": "prod"}, "instanceId": str(n),
        "sku": {"name": "Standard_D2s_v3", "tier": "Standard"}, "zones": [str(n % 3 + 1)],
        "properties": {
            "latestModelApplied": True, "modelDefinitionApplied": "VirtualMachineScaleSet",
            "vmId": "%08x-1c2d-4e5f-8a9b-%012x" % (n, n),
            "hardwareProfile": {"vmSize": "Standard_D2s_v3"},
            "storageProfile": {
                "imageReference": {"publisher": "Canonical", "offer": "0001-com-ubuntu-server-jammy",
                                   "sku": "22_04-lts-gen2", "version": "latest",
                                   "exactVersion": "22.04.202311010"},
                "osDisk": {"osType": "Linux", "name": "%s_%s_OsDisk_1_%032x" % (VMSS, n, n),
                           "createOption": "FromImage", "caching": "ReadWrite",
                           "managedDisk": {"storageAccountType": "Premium_LRS",
                                           "id": rg_id + "/providers/Microsoft.Compute/disks/%s_%d_OsDisk" % (VMSS, n)},
                           "diskSizeGB": 30, "deleteOption": "Delete"},
                "dataDisks": []},
            "osProfile": {"computerName": "%s%06d" % (VMSS, n), "adminUsername": "azureuser",
                          "linuxConfiguration": {"disablePasswordAuthentication": True,
                                                 "ssh": {"publicKeys": [{"path": "/home/azureuser/.ssh/authorized_keys",
                                                                         "keyData": "ssh-rsa AAAAB3NzaC1yc2E" + "A" * 360}]},
                                                 "provisionVMAgent": True, "enableVMAgentPlatformUpdates": False},
                          "secrets": [], "allowExtensionOperations": True, "requireGuestProvisionSignal": True},
            "networkProfile": {"networkInterfaces": [{"id": vm_id(n) + "/networkInterfaces/web-nic"}]},
            "networkProfileConfiguration": {"networkInterfaceConfigurations": [{
                "name": "web-nic", "properties": {"primary": True, "enableAcceleratedNetworking": False,
                                                  "dnsSettings": {"dnsServers": []},
                                                  "ipConfigurations": [{"name": "ipconfig1", "properties": {
                                                      "subnet": {"id": rg_id + "/providers/Microsoft.Network/"
                                                                 "virtualNetworks/vnet/subnets/default"},
                                                      "privateIPAddressVersion": "IPv4"}}]}}]},
            "provisioningState": "Succeeded"}}


def nic(template, n):
    record = copy.deepcopy(template)
    record["name"] = "web-nic"
    record["id"] = vm_id(n).replace(RG.upper(), RG) + "/networkInterfaces/web-nic"
    record["properties"]["virtualMachine"] = {"id": vm_id(n)}
    record["properties"]["ipConfigurations"][0]["properties"]["privateIPAddress"] = "10.0.%d.%d" % (
        n // 250, n % 250 + 1)
    record["properties"]["macAddress"] = "00-0D-3A-00-%02X-%02X" % (n // 256, n % 256)
    return record


def pages(records, base, path, version):
    out = []
    for p in range(PAGES):
        body = {"value": records[p * PER_PAGE:(p + 1) * PER_PAGE]}
        if p + 1 < PAGES:
            body["nextLink"] = "%s%s?api-version=%s&$skiptoken=%d" % (base, path, version, p + 1)
        out.append(json.dumps(body, indent=2).encode())
    return out


class EntraAndArm(stand_in.Handler):
    """Tokens for any client; the pages and the instance view that the
    server holds."""

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.answer(json.dumps({"token_type": "Bearer", "expires_in": 3599, "ext_expires_in": 3599,
                                "access_token": "bench-token"}).encode(), JSON)

    def do_GET(self):
        server = self.server
        path = self.path.split("?")[0].lower()
        match = re.search(r"\$skiptoken=(\d+)", self.path)
        number = int(match.group(1)) if match else 0
        if path.endswith("/instanceview"):
            self.answer(server.view, JSON)
        elif path.endswith("/virtualmachines"):
            self.answer(server.vm_pages[number], JSON)
        elif path.endswith("/networkinterfaces"):
            self.answer(server.nic_pages[number], JSON)
        else:
            self.send_error(404)


def main():
    binary = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        ca, context = stand_in.make_tls(tmp)
        server = stand_in.Server(EntraAndArm, context)
        base = server.url
        scale_set = "/subscriptions/%s/resourceGroups/%s/providers/Microsoft.Compute/virtualMachineScaleSets/%s" % (
            SUB, RG, VMSS)
        nic_template = example("network-2018-10-01/NetworkInterfaceList.json")["value"][0]
        view = example("compute-2022-11-01/VirtualMachineScaleSetVM_Get_InstanceViewAutoPlacedOnDedicatedHostGroup.json")
        server.vm_pages = pages([vm(n) for n in range(PAGES * PER_PAGE)], base, scale_set + "/virtualMachines",
                                "2022-11-01")
        server.nic_pages = pages([nic(nic_template, n) for n in range(PAGES * PER_PAGE)], base,
                                 scale_set + "/networkInterfaces", "2018-10-01")
        server.view = json.dumps(view, indent=2).encode()
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "SSL_CERT_FILE": ca,
            "AZURE_AUTHORITY_HOST": base + "/",
            "AZURE_RESOURCE_MANAGER_ENDPOINT": base,
            "AZURE_TENANT_ID": TENANT,
            "AZURE_CLIENT_ID": CLIENT_ID,
            "AZURE_CLIENT_SECRET": "bench-secret",
            "AZURE_SUBSCRIPTION_ID": SUB,
            "AZURE_BASE_GROUP_NAME": RG,
        }
        out = os.path.join(tmp, "out.cfg")
        args = [binary, "azure", "--once", "--nodefile", out, "--group", VMSS]
        runs = stand_in.run_daemon(args, env, stand_in.runs_argument(), server)
        with open(out) as f:
            lines = f.read().count("\n")
        server.shutdown()
    size, requests, connections = runs[-1].served
    cpu = statistics.median(run.cpu for run in runs)
    print("served per pass: %d requests on %d connections, %.2f MB of JSON (VM page %.0f kB, NIC page %.0f kB, "
          "instance view %d B); output %d lines" % (requests, connections, size / 1e6, len(server.vm_pages[0]) / 1e3, len(server.nic_pages[0]) / 1e3,
                               len(server.view), lines))
    print("wall per pass: %.0f ms" % (statistics.median(run.wall for run in runs) * 1000))
    print("CPU per pass:  %.0f ms (%.1f MB/s of JSON)" % (cpu * 1000, size / 1e6 / cpu))
    print("peak RSS:      %.1f MB" % statistics.median(run.peak for run in runs))


if __name__ == "__main__":
    main()
