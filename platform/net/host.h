#pragma once

#include <sys/socket.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/net/ip.h"

namespace platform::net {

// The address of an AF_INET or AF_INET6 socket address (4 or 16 bytes);
// nothing for other families or null.
std::optional<IP> IPFromSockaddr(const sockaddr* sa);

// Appends ip to list unless an equal address is there already.
void AppendOnce(std::vector<IP>& list, const IP& ip);

// The machine's host name, as the kernel reports it.
Result<std::string> Hostname();

// The addresses assigned to the machine's network interfaces, loopback
// included, each once, in the order the system lists them.
Result<std::vector<IP>> InterfaceAddrs();

// Every IPv4 and IPv6 address of a host name, through the system's resolver
// (getaddrinfo: hosts file and DNS as the system is configured), each address
// once, in the resolver's order. IPv4 addresses have 4 bytes.
//
// Errors read "lookup NAME: REASON". Code() of the error is the resolver's
// EAI_* value; IsNotFound() tells a name that does not exist, or has no
// address, from a failure of the resolver itself.
Result<std::vector<IP>> LookupHost(std::string_view name);
bool IsNotFound(const Error& lookup_error);

// The error of a lookup of name that failed with the EAI_* value code, as
// LookupHost reports it: "lookup NAME: no such host" for a name that does
// not exist or has no address, else the resolver's text of code.
Error LookupError(std::string_view name, int code);

}  // namespace platform::net
