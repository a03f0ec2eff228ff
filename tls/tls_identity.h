// The RTSPS server's key and certificate: files in one folder, made once (an
// ECDSA P-256 key and a self-signed certificate) and reused on every start.
// A pair the user put there is used as it is and never overwritten.
//
// Thread: any; the functions keep no state.
#pragma once

#include <string>
#include <vector>

// What a made certificate names: CN and the subjectAltName entries.
struct TlsSubject {
  std::string commonName;                // the device's name (cut to 64 bytes; empty: "rtsps")
  std::vector<std::string> dnsNames;     // e.g. "doorcam.local"
  std::vector<std::string> ipAddresses;  // IPv4 or IPv6 text, e.g. "192.168.1.20"
};

struct TlsIdentity {
  std::string certificateFile;  // <folder>/rtsps_cert.pem (PEM, chain allowed)
  std::string keyFile;          // <folder>/rtsps_key.pem (PEM, unencrypted)
  // SHA-256 of the (first) certificate's DER as `openssl x509 -fingerprint
  // -sha256` prints it: uppercase hex pairs joined by ':'.
  std::string fingerprint;
  bool created = false;  // true when this call made the pair
};

// File names inside the folder.
inline constexpr const char* kTlsCertificateName = "rtsps_cert.pem";
inline constexpr const char* kTlsKeyName = "rtsps_key.pem";

// Loads the pair from `folder`, or makes it when neither file exists: the key
// is written with mode 0600 (from its creation on), the certificate 0644,
// each through a temporary file in the folder, fsync and rename. False when
// only one of the two exists, when either cannot be read or parsed, when they
// do not belong together, or when the key cannot serve TLS (type, curve or
// size): `error` then holds one line that names the file and the reason
// (never key material), and `out` is left unchanged.
bool loadOrCreateTlsIdentity(const std::string& folder, const TlsSubject& subject, TlsIdentity& out,
                             std::string& error);
