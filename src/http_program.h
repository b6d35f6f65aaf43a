#pragma once

#include <span>
#include <string>

#include "platform/base/error.h"

namespace tarnwatch {

// The sources that speak HTTP (k8s and the clouds) run in a program of
// their own, installed beside the daemon, so that the daemon as most run it
// (the dns source) maps neither libcurl nor TLS and their dependencies.
//
// The program's place relative to the running binary, fixed at build time:
// "../libexec/tarnwatch/tarnwatch-http" in an installation. Fails only when
// the system does not tell where the running binary is.
platform::Result<std::string> HttpProgramPath();

// Replaces this process by the HTTP program with the same arguments (args[0]
// included) and environment: the process keeps its PID, as a service
// manager or a container runtime expects. Call it before any thread starts.
// Returns only on failure: "the WORD source runs in PATH, which cannot be
// started: REASON".
platform::Error ExecHttpProgram(std::span<const std::string> args);

}  // namespace tarnwatch
