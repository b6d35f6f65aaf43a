#include "platform/http/system_trust.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/base/file.h"

namespace platform::http {

namespace {

// Go's defaults on Linux: the first of the bundle files that can be read,
// and every one of the directories.
constexpr std::string_view kCertFiles[] = {
    "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Gentoo
    "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL 6
    "/etc/ssl/ca-bundle.pem",                             // openSUSE
    "/etc/pki/tls/cacert.pem",                            // OpenELEC
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // CentOS, RHEL 7
    "/etc/ssl/cert.pem",                                  // Alpine
};
constexpr std::string_view kCertDirectories[] = {
    "/etc/ssl/certs",                // SLES
    "/etc/pki/tls/certs",            // Fedora, RHEL
    "/system/etc/security/cacerts",  // Android
};

// What was read, and the first failure worth reporting.
struct Collected {
  std::vector<std::string> bundles;
  Error failure;

  // A file or directory that does not exist is no failure.
  void Note(const Error& e) {
    if (!failure.Failed() && e.Code() != ENOENT) failure = e;
  }
};

void ReadBundleFile(const std::vector<std::string>& candidates, Collected& out) {
  for (const std::string& file : candidates) {
    Result<std::string> content = ReadFile(file);
    if (content) {
      out.bundles.push_back(std::move(*content));
      return;
    }
    out.Note(content.error());
  }
}

// A symbolic link to a name in its own directory, as c_rehash makes.
bool IsSameDirectoryLink(const std::filesystem::directory_entry& entry) {
  std::error_code ec;
  if (!entry.is_symlink(ec)) return false;
  const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), ec);
  return !ec && target.native().find('/') == std::string::npos;
}

void ReadDirectory(const std::string& dir, Collected& out) {
  std::vector<std::string> files;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!IsSameDirectoryLink(*it)) files.push_back(it->path());
  }
  if (ec) {
    // Go names the step that failed: listing a file that is no directory
    // fails when reading the entries, anything else when opening.
    out.Note(Error::System(ec.value() == ENOTDIR ? "readdirent" : "open", dir, ec.value()));
    return;
  }
  for (const std::string& file : files) {
    // Subdirectories and unreadable files add nothing, and are no failure.
    Result<std::string> content = ReadFile(file);
    if (content) out.bundles.push_back(std::move(*content));
  }
}

std::vector<std::string> SplitColons(std::string_view list) {
  std::vector<std::string> parts;
  for (size_t start = 0;;) {
    const size_t colon = list.find(':', start);
    std::string_view part = list.substr(start, colon - start);
    if (!part.empty()) parts.emplace_back(part);
    if (colon == std::string_view::npos) return parts;
    start = colon + 1;
  }
}

}  // namespace

Result<SystemTrust> LoadSystemTrust(std::string_view cert_file, std::string_view cert_dirs) {
  if (cert_file.empty() && cert_dirs.empty()) return SystemTrust{};
  Collected collected;
  ReadBundleFile(cert_file.empty() ? std::vector<std::string>(std::begin(kCertFiles), std::end(kCertFiles))
                                   : std::vector<std::string>{std::string(cert_file)},
                 collected);
  for (const std::string& dir :
       cert_dirs.empty() ? std::vector<std::string>(std::begin(kCertDirectories), std::end(kCertDirectories))
                         : SplitColons(cert_dirs)) {
    ReadDirectory(dir, collected);
  }

  const std::vector<std::string_view> bundles(collected.bundles.begin(), collected.bundles.end());
  Result<TrustStore> store = TrustStore::FromPEMBundles(bundles);
  if (!store) return Fail(store.error());
  SystemTrust trust{std::move(*store), Error()};
  if (trust.store->size() == 0) trust.failure = collected.failure;
  return trust;
}

Result<SystemTrust> LoadSystemTrust() {
  const char* file = std::getenv("SSL_CERT_FILE");  // NOLINT(concurrency-mt-unsafe): read-only use
  const char* dirs = std::getenv("SSL_CERT_DIR");   // NOLINT(concurrency-mt-unsafe): read-only use
  // Reading a directory of a few hundred certificates takes tens of
  // milliseconds and a store holds them all: every client of the process
  // shares the store made for the same settings.
  struct Cached {
    std::string file;
    std::string dirs;
    SystemTrust trust;
  };
  static std::mutex mu;
  static std::optional<Cached> cached;
  const std::lock_guard lock(mu);
  const std::string_view file_value = file != nullptr ? file : "";
  const std::string_view dirs_value = dirs != nullptr ? dirs : "";
  if (cached && cached->file == file_value && cached->dirs == dirs_value) return cached->trust;
  Result<SystemTrust> trust = LoadSystemTrust(file_value, dirs_value);
  if (!trust) return trust;
  cached = Cached{std::string(file_value), std::string(dirs_value), *trust};
  return trust;
}

}  // namespace platform::http
