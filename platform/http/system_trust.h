#pragma once

#include <optional>
#include <string_view>

#include "platform/base/error.h"
#include "platform/http/trust_store.h"

namespace platform::http {

// The authorities that a client given no trust store of its own trusts.
struct SystemTrust {
  // Absent when the environment says nothing: libcurl's own bundle file and
  // directory are used (on Debian /etc/ssl/certs/ca-certificates.crt and
  // /etc/ssl/certs, the same authorities as below).
  std::optional<TrustStore> store;
  // Set when not a single authority was found and a file or directory could
  // not be read for a reason other than not existing ("read /x: is a
  // directory"); the store is then empty.
  Error failure;
};

// The system's authorities, found as Go programs on Linux find them
// (crypto/x509), when SSL_CERT_FILE or SSL_CERT_DIR is set and not empty:
//
// - SSL_CERT_FILE replaces the list of bundle files of which the first that
//   can be read is used. A file that does not exist or holds no certificate
//   adds nothing; there is no fallback to the system's bundle.
// - SSL_CERT_DIR, a colon-separated list, replaces the system's certificate
//   directories. Every file in them is read, whatever its name, and each
//   certificate in it trusted: a directory prepared by c_rehash works, and so
//   does one of plain files. Symbolic links to a name in the same directory
//   (the hash links of c_rehash) are passed over, as their targets are read
//   anyway. A directory that does not exist adds nothing.
// - A variable left unset keeps the system's default for its half: with only
//   SSL_CERT_FILE set, the certificates of /etc/ssl/certs are trusted too.
//
// OpenSSL's tools too let each variable replace its half of the defaults,
// though they look only for hashed names in the directories. The variables
// are read at each call; the files once for each setting of them, the store
// being shared by every caller. Fails only when out of memory.
Result<SystemTrust> LoadSystemTrust();

// As LoadSystemTrust, with the values of SSL_CERT_FILE and SSL_CERT_DIR
// given; empty stands for unset.
Result<SystemTrust> LoadSystemTrust(std::string_view cert_file, std::string_view cert_dirs);

}  // namespace platform::http
