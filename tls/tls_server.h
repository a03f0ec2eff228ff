// The server side's TLS settings with the server's key and certificate, shared
// by every RTSPS connection (TlsStream).
//
// Thread: any. Built once; connections may be created from several threads.
#pragma once

#include <memory>
#include <string>

#include "tls/tls_identity.h"

typedef struct ssl_ctx_st SSL_CTX;

// TLS 1.2 and 1.3; on TLS 1.2 only ECDHE with AES-GCM or ChaCha20-Poly1305.
// No renegotiation, no compression, no session resumption (no tickets, no
// session cache), the server's cipher order.
class TlsServerContext {
 public:
  // Null with one line in `error` when the files cannot be used.
  static std::unique_ptr<TlsServerContext> create(const TlsIdentity& identity, std::string& error);
  ~TlsServerContext();
  TlsServerContext(const TlsServerContext&) = delete;
  TlsServerContext& operator=(const TlsServerContext&) = delete;

  SSL_CTX* native() const { return ctx_; }

 private:
  explicit TlsServerContext(SSL_CTX* ctx) : ctx_(ctx) {}
  SSL_CTX* ctx_;
};
