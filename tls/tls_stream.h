// One server-side TLS connection over a connected, non-blocking TCP socket
// that the stream does not own (the caller closes it after the stream is gone).
//
// OpenSSL reads the socket itself; everything it writes (handshake, records,
// alerts) lands in the stream's backlog, which the stream sends with one
// send() per call. The backlog starts at 8 KiB with the handshake and grows,
// doubling, only as far as the media a client plays needs, up to
// kTlsBacklogCap; the one-record staging buffer (16 KiB) comes with the first
// write(). A connection that never logs in holds a few KiB beside OpenSSL's
// own buffers.
//
// Thread: not thread-safe. The caller serialises every call on one stream
// (one thread, or under the caller's lock).
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class TlsServerContext;
typedef struct ssl_st SSL;

// Most encrypted bytes waiting for the socket. One write() of a media batch
// (64 packets of about 1.4 KB) fits in it with room to spare.
inline constexpr size_t kTlsBacklogCap = 128 * 1024;
// Most plaintext per TLS record.
inline constexpr size_t kTlsMaxRecordPlaintext = 16 * 1024;

class TlsStream {
 public:
  TlsStream(TlsServerContext& context, int fd);
  ~TlsStream();
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  // One non-blocking step of the handshake: 1 done (and every handshake byte
  // handed to the socket), 0 in progress (wait for POLLIN, and for POLLOUT
  // too while wantsWrite()), -1 failed (failure() tells why; a plain-text
  // request in place of a ClientHello fails with "TLS handshake: plain-text
  // request on the TLS port"). The caller closes a failed connection. After
  // 1, read() before waiting for POLLIN: the client's first request may have
  // left the socket together with its last handshake bytes (hasBuffered()).
  int handshake();
  bool wantsWrite() const { return backlog() > 0; }

  // Like recv(): >0 plaintext bytes; 0 when the peer closed (close_notify or
  // end of stream); -1 with errno EAGAIN when more bytes must arrive first;
  // -1 with errno EPROTO on a TLS error (failure() set), or with recv's errno
  // when the socket failed.
  ssize_t read(void* out, size_t length);
  // Plaintext, or records, already taken from the socket and not yet returned
  // by read(): read again before waiting for POLLIN.
  bool hasBuffered() const;

  // Like a non-blocking sendmsg(), once handshake() returned 1. First pushes
  // the backlog; when some of it remains, -1 with errno EAGAIN and nothing
  // taken. Otherwise encrypts the parts (records of at most
  // kTlsMaxRecordPlaintext) until they are all taken or the backlog would
  // pass kTlsBacklogCap, and hands all of this call's records to the socket
  // with one send(). Returns the plaintext bytes taken (possibly ending
  // inside a part; what the socket did not take stays in the backlog), or -1
  // with send's errno (EPIPE, ECONNRESET, ...) or EPROTO. Never raises SIGPIPE.
  ssize_t write(const iovec* parts, size_t count);

  // Pushes the backlog: 0 when it is empty afterwards, 1 while some remains
  // (wait for POLLOUT), -1 with send's errno on failure.
  int flush();
  size_t backlog() const { return outEnd_ - outStart_; }

  // Queues close_notify and pushes the backlog once (best effort); the caller
  // closes the socket afterwards.
  void shutdown();

  // Why the last handshake(), read() or write() failed: OpenSSL's reason, or
  // the socket's; never bytes from the peer.
  const std::string& failure() const { return failure_; }
  // "TLSv1.3 TLS_AES_128_GCM_SHA256" once the handshake is done.
  std::string protocolAndCipher() const;

 private:
  friend struct TlsStreamBio;
  bool append(const uint8_t* data, size_t size);  // from OpenSSL's write BIO
  int push();                                     // one send(): 0 empty, 1 some left, -1 failed
  void fail(const char* what, int sslError);      // sets failure_ from the error queue
  bool ensureStaging();

  SSL* ssl_ = nullptr;
  const int fd_;
  bool sawFirstByte_ = false;
  std::unique_ptr<uint8_t[]> staging_;  // one record's plaintext; made at the first write()
  std::unique_ptr<uint8_t[]> out_;      // the backlog, grown as needed up to the cap
  size_t outCapacity_ = 0;
  size_t outStart_ = 0, outEnd_ = 0;
  std::string failure_;
};
