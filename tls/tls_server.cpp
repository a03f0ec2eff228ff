#include "tls/tls_server.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace {

// ECDHE only (forward secrecy), AEAD only; AES-GCM first, then ChaCha20-Poly1305.
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char* kTls13Ciphers = "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";

int noPassphrase(char*, int, int, void*) { return -1; }

}  // namespace

std::unique_ptr<TlsServerContext> TlsServerContext::create(const TlsIdentity& identity, std::string& error) {
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  const char* step = "cannot make the TLS context";
  bool ok = ctx != nullptr;
  if (ok) {
    SSL_CTX_set_default_passwd_cb(ctx, noPassphrase);
    ok = SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 &&
         SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) == 1 &&
         SSL_CTX_set_cipher_list(ctx, kTls12Ciphers) == 1 && SSL_CTX_set_ciphersuites(ctx, kTls13Ciphers) == 1 &&
         SSL_CTX_set_num_tickets(ctx, 0) == 1;
  }
  if (ok) {
    // An end of stream without close_notify reads as a close: RTSP messages
    // carry their own lengths, so a cut one is seen without the alert.
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION | SSL_OP_CIPHER_SERVER_PREFERENCE |
                                 SSL_OP_NO_TICKET | SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    // Records are read ahead in one recv() each time; TlsStream::hasBuffered tells the caller.
    SSL_CTX_set_read_ahead(ctx, 1);
    // Kernel TLS (SSL_OP_ENABLE_KTLS) would go here, moving the record
    // encryption into send(). It needs the kernel's "tls" ULP, which the
    // development machine lacks, so it is neither used nor measured; TlsStream
    // writes its records itself.
    step = "cannot use the certificate or key";
    ok = SSL_CTX_use_certificate_chain_file(ctx, identity.certificateFile.c_str()) == 1 &&
         SSL_CTX_use_PrivateKey_file(ctx, identity.keyFile.c_str(), SSL_FILETYPE_PEM) == 1 &&
         SSL_CTX_check_private_key(ctx) == 1;
  }
  if (!ok) {
    const unsigned long code = ERR_peek_last_error();
    const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
    error = std::string(step) + " (" + (reason != nullptr ? reason : "unknown reason") + ")";
    ERR_clear_error();
    SSL_CTX_free(ctx);
    return nullptr;
  }
  return std::unique_ptr<TlsServerContext>(new TlsServerContext(ctx));
}

TlsServerContext::~TlsServerContext() { SSL_CTX_free(ctx_); }
