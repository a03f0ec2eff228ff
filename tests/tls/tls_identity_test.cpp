// The server's key and certificate: made once with the right modes, reused,
// a user's pair taken as it is, and every broken pair reported in one line.
#include <dirent.h>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>

#include "tests/tls/tls_test_support.h"
#include "tls/tls_identity.h"

namespace {

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

size_t entries(const std::string& folder) {
  size_t count = 0;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) count += e->d_name[0] != '.' || (e->d_name[1] != '\0' && e->d_name[1] != '.');
    closedir(d);
  }
  return count;
}

unsigned modeOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

X509* readCert(const std::string& path) {
  BIO* in = BIO_new_file(path.c_str(), "r");
  X509* cert = in != nullptr ? PEM_read_bio_X509(in, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(in);
  return cert;
}

class TlsIdentityTest : public ::testing::Test {
 protected:
  bool load(TlsIdentity& identity, const TlsSubject& subject = testSubject()) {
    return loadOrCreateTlsIdentity(folder_.path(), subject, identity, error_);
  }
  TempFolder folder_;
  std::string error_;
};

TEST_F(TlsIdentityTest, MadeOnceThenReused) {
  TlsIdentity first;
  ASSERT_TRUE(load(first)) << error_;
  EXPECT_TRUE(first.created);
  EXPECT_EQ(first.certificateFile, folder_.file("rtsps_cert.pem"));
  EXPECT_EQ(first.keyFile, folder_.file("rtsps_key.pem"));
  EXPECT_EQ(modeOf(first.keyFile), 0600u);
  EXPECT_EQ(modeOf(first.certificateFile), 0644u);
  // 32 uppercase hex pairs joined by ':'.
  ASSERT_EQ(first.fingerprint.size(), 32u * 3 - 1);
  for (size_t i = 0; i < first.fingerprint.size(); ++i) {
    const char c = first.fingerprint[i];
    if (i % 3 == 2)
      EXPECT_EQ(c, ':');
    else
      EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << first.fingerprint;
  }
  const std::string cert = contents(first.certificateFile);
  const std::string key = contents(first.keyFile);

  TlsIdentity second;
  ASSERT_TRUE(load(second)) << error_;
  EXPECT_FALSE(second.created);
  EXPECT_EQ(second.fingerprint, first.fingerprint);
  EXPECT_EQ(contents(second.certificateFile), cert);
  EXPECT_EQ(contents(second.keyFile), key);
  EXPECT_EQ(entries(folder_.path()), 2u);  // no temporary file left behind
  TlsIdentity other;
  TempFolder otherFolder;
  ASSERT_TRUE(loadOrCreateTlsIdentity(otherFolder.path(), testSubject(), other, error_));
  EXPECT_NE(other.fingerprint, first.fingerprint);
}

TEST_F(TlsIdentityTest, NoWiderKeyModeUnderAnOpenUmask) {
  const mode_t old = umask(0);
  TlsIdentity identity;
  const bool ok = load(identity);
  umask(old);
  ASSERT_TRUE(ok) << error_;
  EXPECT_EQ(modeOf(identity.keyFile), 0600u);
  EXPECT_EQ(modeOf(identity.certificateFile), 0644u);
}

TEST_F(TlsIdentityTest, MadeCertificateNamesTheDevice) {
  TlsSubject subject = testSubject();
  subject.commonName = std::string(70, 'x');  // longer than a CN may be
  TlsIdentity identity;
  ASSERT_TRUE(load(identity, subject)) << error_;
  X509* cert = readCert(identity.certificateFile);
  ASSERT_NE(cert, nullptr);
  EXPECT_EQ(X509_get_version(cert), 2);  // v3
  char cn[128] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn);
  EXPECT_EQ(std::string(cn), std::string(64, 'x'));
  EXPECT_EQ(X509_check_host(cert, "doorcam.local", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_ip_asc(cert, "127.0.0.1", 0), 1);
  EXPECT_EQ(X509_check_ip_asc(cert, "::1", 0), 1);
  EXPECT_EQ(X509_check_ip_asc(cert, "127.0.0.2", 0), 0);
  // A positive 16-byte serial.
  BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
  EXPECT_EQ(BN_num_bytes(serial), 16);
  EXPECT_FALSE(BN_is_negative(serial));
  BN_free(serial);
  // From yesterday for 20 years.
  int days = 0, seconds = 0;
  ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, nullptr, X509_get0_notBefore(cert)), 1);
  EXPECT_LE(days * 86400 + seconds, -86000);
  ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, nullptr, X509_get0_notAfter(cert)), 1);
  EXPECT_GE(days, 20 * 365);
  EXPECT_EQ(X509_get_extension_flags(cert) & EXFLAG_CA, 0u);
  EXPECT_NE(X509_get_extended_key_usage(cert) & XKU_SSL_SERVER, 0u);
  EVP_PKEY* key = X509_get0_pubkey(cert);
  EXPECT_TRUE(EVP_PKEY_is_a(key, "EC"));
  char group[32] = {};
  size_t length = 0;
  EVP_PKEY_get_group_name(key, group, sizeof group, &length);
  EXPECT_STREQ(group, "prime256v1");
  X509_free(cert);
}

TEST_F(TlsIdentityTest, UserPairIsUsedAsItIs) {
  writeUserRsaPair(folder_.path(), 2048);
  const std::string cert = contents(folder_.file(kTlsCertificateName));
  const std::string key = contents(folder_.file(kTlsKeyName));
  TlsIdentity identity;
  ASSERT_TRUE(load(identity)) << error_;
  EXPECT_FALSE(identity.created);
  EXPECT_EQ(contents(identity.certificateFile), cert);
  EXPECT_EQ(contents(identity.keyFile), key);
  std::string error;
  EXPECT_NE(TlsServerContext::create(identity, error), nullptr) << error;
}

// A pair that cannot serve: false, one line naming the fault, nothing of the key.
struct BrokenPair {
  const char* name;
  void (*make)(const std::string& folder);
  const char* expected;  // in the error text
};

void writeGeneratedPair(const std::string& folder) {
  TlsIdentity identity;
  std::string error;
  ASSERT_TRUE(loadOrCreateTlsIdentity(folder, testSubject(), identity, error)) << error;
}

const BrokenPair kBrokenPairs[] = {
    {"CertificateOnly",
     [](const std::string& f) {
       writeGeneratedPair(f);
       unlink((f + "/rtsps_key.pem").c_str());
     },
     "rtsps_key.pem is missing"},
    {"KeyOnly",
     [](const std::string& f) {
       writeGeneratedPair(f);
       unlink((f + "/rtsps_cert.pem").c_str());
     },
     "rtsps_cert.pem is missing"},
    {"GarbageCertificate",
     [](const std::string& f) {
       writeGeneratedPair(f);
       put(f + "/rtsps_cert.pem", "-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n");
     },
     "rtsps_cert.pem: not a readable PEM certificate"},
    {"EmptyKey",
     [](const std::string& f) {
       writeGeneratedPair(f);
       put(f + "/rtsps_key.pem", "");
     },
     "rtsps_key.pem: not a readable unencrypted PEM private key"},
    {"EncryptedKey",
     [](const std::string& f) {
       writeGeneratedPair(f);
       BIO* in = BIO_new_file((f + "/rtsps_key.pem").c_str(), "r");
       EVP_PKEY* key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
       BIO_free(in);
       FILE* out = fopen((f + "/rtsps_key.pem").c_str(), "w");
       PEM_write_PKCS8PrivateKey(out, key, EVP_aes_128_cbc(), nullptr, 0, nullptr, const_cast<char*>("secret"));
       fclose(out);
       EVP_PKEY_free(key);
     },
     "rtsps_key.pem: not a readable unencrypted PEM private key"},
    {"MismatchedKey",
     [](const std::string& f) {
       writeGeneratedPair(f);
       TempFolder other;
       writeGeneratedPair(other.path());
       put(f + "/rtsps_key.pem", contents(other.file("rtsps_key.pem")));
     },
     "does not belong to the certificate"},
    {"RsaKeyTooSmall", [](const std::string& f) { writeUserRsaPair(f, 1024); }, "refused for TLS (ee key too small)"},
    {"Secp256k1Key",
     [](const std::string& f) {
       // A curve TLS does not sign with; the pair itself is sound.
       writeUserRsaPair(f, 2048);
       EVP_PKEY* key = EVP_EC_gen("secp256k1");
       BIO* in = BIO_new_file((f + "/rtsps_cert.pem").c_str(), "r");
       X509* cert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
       BIO_free(in);
       X509_set_pubkey(cert, key);
       X509_sign(cert, key, EVP_sha256());
       FILE* certOut = fopen((f + "/rtsps_cert.pem").c_str(), "w");
       PEM_write_X509(certOut, cert);
       fclose(certOut);
       FILE* keyOut = fopen((f + "/rtsps_key.pem").c_str(), "w");
       PEM_write_PrivateKey(keyOut, key, nullptr, nullptr, 0, nullptr, nullptr);
       fclose(keyOut);
       X509_free(cert);
       EVP_PKEY_free(key);
     },
     "key type EC cannot serve TLS"},
};

class TlsBrokenPairTest : public TlsIdentityTest, public ::testing::WithParamInterface<BrokenPair> {};

TEST_P(TlsBrokenPairTest, ReportedInOneLineAndLeftAlone) {
  GetParam().make(folder_.path());
  const std::string cert = contents(folder_.file(kTlsCertificateName));
  const std::string key = contents(folder_.file(kTlsKeyName));
  TlsIdentity identity;
  identity.fingerprint = "untouched";
  EXPECT_FALSE(load(identity));
  EXPECT_EQ(identity.fingerprint, "untouched");
  EXPECT_NE(error_.find(GetParam().expected), std::string::npos) << error_;
  EXPECT_EQ(error_.find('\n'), std::string::npos) << error_;
  EXPECT_EQ(error_.find("PRIVATE"), std::string::npos) << error_;
  // Nothing was made or overwritten.
  EXPECT_EQ(contents(folder_.file(kTlsCertificateName)), cert);
  EXPECT_EQ(contents(folder_.file(kTlsKeyName)), key);
}

INSTANTIATE_TEST_SUITE_P(Tls, TlsBrokenPairTest, ::testing::ValuesIn(kBrokenPairs),
                         [](const ::testing::TestParamInfo<BrokenPair>& param) { return param.param.name; });

TEST_F(TlsIdentityTest, UnwritableFolderReported) {
  TlsIdentity identity;
  EXPECT_FALSE(loadOrCreateTlsIdentity(folder_.file("absent"), testSubject(), identity, error_));
  EXPECT_NE(error_.find("cannot create a file in"), std::string::npos) << error_;
}

TEST_F(TlsIdentityTest, BadAddressForTheCertificateReported) {
  TlsSubject subject = testSubject();
  subject.ipAddresses.push_back("300.1.2.3");
  TlsIdentity identity;
  EXPECT_FALSE(load(identity, subject));
  EXPECT_NE(error_.find("300.1.2.3"), std::string::npos) << error_;
  EXPECT_EQ(entries(folder_.path()), 0u);
}

}  // namespace
