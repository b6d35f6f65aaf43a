#pragma once

// The resident memory of the benchmark's own process, from /proc.

#include <fstream>
#include <string>

namespace benchsupport {

// Resident set size and its peak so far, in bytes, from /proc/self/status.
struct Resident {
  double now = 0;
  double peak = 0;
};

inline Resident ReadResident() {
  std::ifstream status("/proc/self/status");
  Resident r;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) r.now = std::stod(line.substr(6)) * 1024;
    if (line.starts_with("VmHWM:")) r.peak = std::stod(line.substr(6)) * 1024;
  }
  return r;
}

// Makes the peak start again from the current resident set.
inline bool ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return clear.good();
}

}  // namespace benchsupport
