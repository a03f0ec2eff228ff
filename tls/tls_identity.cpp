#include "tls/tls_identity.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "common/atomic_file.h"

namespace {

template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;
using CtxPtr = std::unique_ptr<SSL_CTX, Deleter<SSL_CTX, SSL_CTX_free>>;
void freeNames(GENERAL_NAMES* names) { GENERAL_NAMES_free(names); }
using NamesPtr = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES, freeNames>>;

constexpr size_t kMaxCommonName = 64;  // the X.509 upper bound of a CN
constexpr int kValidDays = 20 * 365 + 5;

// OpenSSL's reason for the last error (a fixed text, no file contents), or `fallback`.
std::string lastReason(const char* fallback) {
  const unsigned long code = ERR_peek_last_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  ERR_clear_error();
  return reason != nullptr ? reason : fallback;
}

// An encrypted key is refused rather than asking for a passphrase.
int noPassphrase(char*, int, int, void*) { return -1; }

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The name cut to the 64 bytes a CN may hold, on a UTF-8 character boundary.
std::string commonNameOf(const std::string& name) {
  if (name.empty()) return "rtsps";
  size_t end = std::min(name.size(), kMaxCommonName);
  if (end < name.size())
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end);
}

bool addExtension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
  ExtPtr ext(X509V3_EXT_conf_nid(nullptr, ctx, nid, value));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

bool addAltNames(X509* cert, const TlsSubject& subject, std::string& error) {
  if (subject.dnsNames.empty() && subject.ipAddresses.empty()) return true;
  NamesPtr names(GENERAL_NAMES_new());
  if (!names) return false;
  for (const std::string& dns : subject.dnsNames) {
    GENERAL_NAME* name = GENERAL_NAME_new();
    ASN1_IA5STRING* text = ASN1_IA5STRING_new();
    if (name == nullptr || text == nullptr || ASN1_STRING_set(text, dns.data(), static_cast<int>(dns.size())) != 1) {
      GENERAL_NAME_free(name);
      ASN1_IA5STRING_free(text);
      return false;
    }
    GENERAL_NAME_set0_value(name, GEN_DNS, text);
    sk_GENERAL_NAME_push(names.get(), name);
  }
  for (const std::string& ip : subject.ipAddresses) {
    ASN1_OCTET_STRING* address = a2i_IPADDRESS(ip.c_str());
    if (address == nullptr) {
      ERR_clear_error();
      error = "not an IP address for the certificate: " + ip;
      return false;
    }
    GENERAL_NAME* name = GENERAL_NAME_new();
    if (name == nullptr) {
      ASN1_OCTET_STRING_free(address);
      return false;
    }
    GENERAL_NAME_set0_value(name, GEN_IPADD, address);
    sk_GENERAL_NAME_push(names.get(), name);
  }
  return X509_add1_ext_i2d(cert, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) == 1;
}

// A self-signed end-entity certificate for `key`. GnuTLS (FFmpeg, GStreamer)
// and OpenSSL clients accept it when the same file is their CA file: a trust
// anchor is taken as it is, and CA:FALSE keeps it from signing anything else.
X509Ptr makeCertificate(EVP_PKEY* key, const TlsSubject& subject, std::string& error) {
  X509Ptr cert(X509_new());
  if (!cert || X509_set_version(cert.get(), 2) != 1) return nullptr;

  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return nullptr;
  serial[0] = static_cast<unsigned char>((serial[0] & 0x7F) | 0x40);  // positive, all 16 bytes used
  BnPtr number(BN_bin2bn(serial, sizeof serial, nullptr));
  if (!number || BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert.get())) == nullptr) return nullptr;

  // ASN1_TIME_adj adds whole days on a broken-down date, so the end (past
  // 2038, a GeneralizedTime from 2050 on) needs no time_t beyond today.
  const time_t now = time(nullptr);
  if (ASN1_TIME_adj(X509_getm_notBefore(cert.get()), now, -1, 0) == nullptr ||
      ASN1_TIME_adj(X509_getm_notAfter(cert.get()), now, kValidDays, 0) == nullptr)
    return nullptr;

  X509_NAME* name = X509_get_subject_name(cert.get());
  const std::string cn = commonNameOf(subject.commonName);
  if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()),
                                 static_cast<int>(cn.size()), -1, 0) != 1) {
    error = "the device name is not usable as the certificate's CN (" + lastReason("bad name") + ")";
    return nullptr;
  }
  if (X509_set_issuer_name(cert.get(), name) != 1 || X509_set_pubkey(cert.get(), key) != 1) return nullptr;

  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  if (!addExtension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:FALSE") ||
      !addExtension(cert.get(), &ctx, NID_key_usage, "critical,digitalSignature") ||
      !addExtension(cert.get(), &ctx, NID_ext_key_usage, "serverAuth") ||
      !addExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash") ||
      !addAltNames(cert.get(), subject, error))
    return nullptr;
  if (X509_sign(cert.get(), key, EVP_sha256()) <= 0) return nullptr;
  return cert;
}

// Writes `data` to `path` whole (a crash leaves the old file or the new);
// `error` names what failed.
bool writeAtomically(const std::string& folder, const std::string& path, const BUF_MEM* data, mode_t mode,
                     std::string& error) {
  const AtomicWriteResult result = writeFileAtomically(path, data->data, data->length, mode);
  if (result.status == AtomicWriteStatus::NoTemporary)
    error = "cannot create a file in " + folder + ": " + strerror(result.error);
  else if (result.status == AtomicWriteStatus::Failed)
    error = "cannot write " + path + ": " + strerror(result.error);
  return result.status == AtomicWriteStatus::Written;
}

bool create(const std::string& folder, const TlsSubject& subject, const TlsIdentity& names, std::string& error) {
  KeyPtr key(EVP_EC_gen("P-256"));
  X509Ptr cert = key ? makeCertificate(key.get(), subject, error) : nullptr;
  BioPtr keyPem(BIO_new(BIO_s_secmem()));
  BioPtr certPem(BIO_new(BIO_s_mem()));
  if (!cert || !keyPem || !certPem ||
      PEM_write_bio_PrivateKey(keyPem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
      PEM_write_bio_X509(certPem.get(), cert.get()) != 1) {
    if (error.empty()) error = "cannot make the RTSPS key and certificate: " + lastReason("out of memory");
    ERR_clear_error();
    return false;
  }
  BUF_MEM* keyBytes = nullptr;
  BUF_MEM* certBytes = nullptr;
  BIO_get_mem_ptr(keyPem.get(), &keyBytes);
  BIO_get_mem_ptr(certPem.get(), &certBytes);
  // A failed write takes the key back; a power cut between the two renames
  // leaves one file, which the next start reports like a user's half pair.
  if (!writeAtomically(folder, names.keyFile, keyBytes, 0600, error) ||
      !writeAtomically(folder, names.certificateFile, certBytes, 0644, error)) {
    unlink(names.keyFile.c_str());
    return false;
  }
  return true;
}

X509Ptr readCertificate(const std::string& path, std::string& error) {
  BioPtr in(BIO_new_file(path.c_str(), "r"));
  X509Ptr cert(in ? PEM_read_bio_X509(in.get(), nullptr, noPassphrase, nullptr) : nullptr);
  if (!cert) error = path + ": not a readable PEM certificate (" + lastReason("unreadable") + ")";
  return cert;
}

KeyPtr readKey(const std::string& path, std::string& error) {
  BioPtr in(BIO_new_file(path.c_str(), "r"));
  KeyPtr key(in ? PEM_read_bio_PrivateKey(in.get(), nullptr, noPassphrase, nullptr) : nullptr);
  if (!key) error = path + ": not a readable unencrypted PEM private key (" + lastReason("unreadable") + ")";
  return key;
}

// Key types a TLS 1.2/1.3 server with ECDHE suites can sign with.
bool usableKeyType(EVP_PKEY* key) {
  if (EVP_PKEY_is_a(key, "RSA") || EVP_PKEY_is_a(key, "RSA-PSS") || EVP_PKEY_is_a(key, "ED25519") ||
      EVP_PKEY_is_a(key, "ED448"))
    return true;
  if (!EVP_PKEY_is_a(key, "EC")) return false;
  char group[64];
  size_t length = 0;
  if (EVP_PKEY_get_group_name(key, group, sizeof group, &length) != 1) return false;
  const std::string name(group, length);
  return name == "prime256v1" || name == "secp384r1" || name == "secp521r1";
}

bool load(const TlsIdentity& names, std::string& fingerprint, std::string& error) {
  X509Ptr cert = readCertificate(names.certificateFile, error);
  if (!cert) return false;
  KeyPtr key = readKey(names.keyFile, error);
  if (!key) return false;
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    ERR_clear_error();
    error = names.keyFile + " does not belong to the certificate in " + names.certificateFile;
    return false;
  }
  if (!usableKeyType(key.get())) {
    error = names.keyFile + ": key type " + EVP_PKEY_get0_type_name(key.get()) + " cannot serve TLS";
    return false;
  }
  // The TLS library's own checks (key size and digest against its security level).
  CtxPtr ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx || SSL_CTX_use_certificate(ctx.get(), cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx.get(), key.get()) != 1) {
    error = names.certificateFile + ": refused for TLS (" + lastReason("unusable") + ")";
    return false;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (X509_digest(cert.get(), EVP_sha256(), digest, &size) != 1) {
    error = names.certificateFile + ": no fingerprint (" + lastReason("digest failed") + ")";
    return false;
  }
  static const char kHex[] = "0123456789ABCDEF";
  fingerprint.clear();
  for (unsigned int i = 0; i < size; ++i) {
    if (i > 0) fingerprint += ':';
    fingerprint += kHex[digest[i] >> 4];
    fingerprint += kHex[digest[i] & 0x0F];
  }
  return true;
}

}  // namespace

bool loadOrCreateTlsIdentity(const std::string& folder, const TlsSubject& subject, TlsIdentity& out,
                             std::string& error) {
  ERR_clear_error();
  error.clear();
  TlsIdentity identity;
  identity.certificateFile = folder + "/" + kTlsCertificateName;
  identity.keyFile = folder + "/" + kTlsKeyName;
  const bool haveCert = exists(identity.certificateFile);
  const bool haveKey = exists(identity.keyFile);
  if (haveCert != haveKey) {
    error = (haveCert ? identity.keyFile : identity.certificateFile) + " is missing (the other file of the pair exists)";
    return false;
  }
  if (!haveCert) {
    if (!create(folder, subject, identity, error)) return false;
    identity.created = true;
  }
  if (!load(identity, identity.fingerprint, error)) return false;
  out = identity;
  return true;
}
