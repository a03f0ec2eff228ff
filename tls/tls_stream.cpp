#include "tls/tls_stream.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "tls/tls_server.h"

namespace {
// The most a record adds to its plaintext: header 5, explicit nonce 8 (TLS
// 1.2 AES-GCM), tag 16, inner content type 1 (TLS 1.3), with room to spare.
constexpr size_t kRecordOverhead = 64;
// Backlog room beyond the cap for what OpenSSL writes on its own while a
// backlog waits (alerts, key updates); a peer that makes it write more fails.
constexpr size_t kBacklogSlack = 4096;
constexpr size_t kBacklogCapacity = kTlsBacklogCap + kBacklogSlack;
// The backlog's first size: a handshake's flight, or a few answers. It grows
// (doubling) only while media needs more, so that a connection that never
// logs in holds a few KiB, not the cap.
constexpr size_t kInitialBacklog = 8 * 1024;
}  // namespace

// OpenSSL's write BIO of a stream: appends whatever OpenSSL writes to the
// stream's backlog, whole or not at all (so OpenSSL never has to retry a write).
struct TlsStreamBio {
  static int write(BIO* bio, const char* data, int size) {
    BIO_clear_retry_flags(bio);
    if (size <= 0) return 0;
    auto* stream = static_cast<TlsStream*>(BIO_get_data(bio));
    return stream->append(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(size)) ? size : -1;
  }
  static long control(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }
  static int create(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
  }
  // Made once, kept for the life of the process.
  static BIO_METHOD* method() {
    static BIO_METHOD* const made = [] {
      BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tls stream backlog");
      if (m != nullptr) {
        BIO_meth_set_write(m, write);
        BIO_meth_set_ctrl(m, control);
        BIO_meth_set_create(m, create);
      }
      return m;
    }();
    return made;
  }
};

TlsStream::TlsStream(TlsServerContext& context, int fd) : fd_(fd) {
  ssl_ = SSL_new(context.native());
  BIO* in = BIO_new_socket(fd, BIO_NOCLOSE);
  BIO_METHOD* method = TlsStreamBio::method();
  BIO* out = method != nullptr ? BIO_new(method) : nullptr;
  if (ssl_ == nullptr || in == nullptr || out == nullptr) {
    SSL_free(ssl_);
    BIO_free(in);
    BIO_free(out);
    ssl_ = nullptr;
    failure_ = "cannot make the TLS connection";
    ERR_clear_error();
    return;
  }
  BIO_set_data(out, this);
  SSL_set_bio(ssl_, in, out);
  SSL_set_accept_state(ssl_);
}

TlsStream::~TlsStream() { SSL_free(ssl_); }

bool TlsStream::ensureStaging() {
  if (!staging_) staging_.reset(new (std::nothrow) uint8_t[kTlsMaxRecordPlaintext]);
  return staging_ != nullptr;
}

bool TlsStream::append(const uint8_t* data, size_t size) {
  if (outEnd_ + size > outCapacity_ && outStart_ > 0) {
    std::memmove(out_.get(), out_.get() + outStart_, backlog());
    outEnd_ -= outStart_;
    outStart_ = 0;
  }
  if (outEnd_ + size > outCapacity_) {
    if (outEnd_ + size > kBacklogCapacity) return false;
    size_t capacity = std::max(outCapacity_, kInitialBacklog);
    while (capacity < outEnd_ + size) capacity *= 2;
    capacity = std::min(capacity, kBacklogCapacity);
    std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[capacity]);
    if (!grown) return false;
    if (outEnd_ != 0) std::memcpy(grown.get(), out_.get(), outEnd_);
    out_ = std::move(grown);
    outCapacity_ = capacity;
  }
  std::memcpy(out_.get() + outEnd_, data, size);
  outEnd_ += size;
  return true;
}

int TlsStream::push() {
  while (backlog() > 0) {
    // One call: a short send means the socket is full for now.
    const ssize_t n = ::send(fd_, out_.get() + outStart_, backlog(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      outStart_ += static_cast<size_t>(n);
      break;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    const int error = errno;
    failure_ = std::string("send: ") + strerror(error);
    errno = error;
    return -1;
  }
  if (backlog() == 0) outStart_ = outEnd_ = 0;
  return backlog() > 0 ? 1 : 0;
}

void TlsStream::fail(const char* what, int sslError) {
  const int error = errno;
  const unsigned long code = ERR_peek_last_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  if (reason != nullptr)
    failure_ = std::string(what) + ": " + reason;
  else if (sslError == SSL_ERROR_SYSCALL && error != 0)
    failure_ = std::string(what) + ": " + strerror(error);
  else
    failure_ = std::string(what) + ": failed";
  ERR_clear_error();
  errno = error;
}

int TlsStream::handshake() {
  if (ssl_ == nullptr) return -1;
  if (push() < 0) return -1;
  if (!sawFirstByte_) {
    // A plain RTSP (or HTTP) request on this port starts with a capital
    // letter; a TLS handshake record with 0x16.
    uint8_t first = 0;
    const ssize_t n = recv(fd_, &first, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
      failure_ = std::string("TLS handshake: ") + strerror(errno);
      return -1;
    }
    if (n == 0) {
      failure_ = "TLS handshake: connection closed before the handshake";
      return -1;
    }
    if (first >= 'A' && first <= 'Z') {
      failure_ = "TLS handshake: plain-text request on the TLS port";
      return -1;
    }
    sawFirstByte_ = true;
  }
  ERR_clear_error();
  const int result = SSL_do_handshake(ssl_);
  if (result == 1) {
    const int pushed = push();
    return pushed < 0 ? -1 : pushed == 0 ? 1 : 0;
  }
  const int error = SSL_get_error(ssl_, result);
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return push() < 0 ? -1 : 0;
  fail("TLS handshake", error);
  const std::string reason = failure_;
  push();  // the alert, if the socket takes it
  failure_ = reason;
  return -1;
}

ssize_t TlsStream::read(void* out, size_t length) {
  if (ssl_ == nullptr) {
    errno = EPROTO;
    return -1;
  }
  ERR_clear_error();
  size_t got = 0;
  const int result = SSL_read_ex(ssl_, out, length, &got);
  const int error = result == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, result);
  const int savedErrno = errno;
  if (error == SSL_ERROR_NONE || error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
    // OpenSSL may have answered something (a key update); a failed push shows
    // again at the next write or flush.
    if (backlog() > 0) push();
    if (error == SSL_ERROR_NONE) return static_cast<ssize_t>(got);
    errno = EAGAIN;
    return -1;
  }
  if (error == SSL_ERROR_ZERO_RETURN) return 0;
  // The socket failed (ECONNRESET, ...) rather than TLS: recv's errno.
  const bool socketError = error == SSL_ERROR_SYSCALL && savedErrno != 0 && ERR_peek_error() == 0;
  errno = savedErrno;
  fail("TLS read", error);
  if (socketError) {
    errno = savedErrno;
    return -1;
  }
  const std::string reason = failure_;
  push();  // the alert
  failure_ = reason;
  errno = EPROTO;
  return -1;
}

bool TlsStream::hasBuffered() const { return ssl_ != nullptr && SSL_has_pending(ssl_) == 1; }

ssize_t TlsStream::write(const iovec* parts, size_t count) {
  if (ssl_ == nullptr) {
    errno = EPROTO;
    return -1;
  }
  const int pushed = push();
  if (pushed != 0) {
    if (pushed > 0) errno = EAGAIN;
    return -1;
  }
  if (!ensureStaging()) {
    failure_ = "TLS write: out of memory";
    errno = ENOMEM;
    return -1;
  }
  ERR_clear_error();
  size_t taken = 0;
  size_t part = 0, offset = 0;  // the next plaintext byte
  while (part < count) {
    if (offset == parts[part].iov_len) {
      ++part;
      offset = 0;
      continue;
    }
    if (outEnd_ + kRecordOverhead >= kTlsBacklogCap) break;
    const size_t room = std::min(kTlsMaxRecordPlaintext, kTlsBacklogCap - outEnd_ - kRecordOverhead);
    const uint8_t* record = static_cast<const uint8_t*>(parts[part].iov_base) + offset;
    size_t size = parts[part].iov_len - offset;
    if (size >= room || part + 1 == count) {
      // One part fills the record: encrypt it where it lies.
      size = std::min(size, room);
      offset += size;
    } else {
      size = 0;
      while (size < room && part < count) {
        const size_t n = std::min(room - size, parts[part].iov_len - offset);
        std::memcpy(staging_.get() + size, static_cast<const uint8_t*>(parts[part].iov_base) + offset, n);
        size += n;
        offset += n;
        if (offset == parts[part].iov_len) {
          ++part;
          offset = 0;
        }
      }
      record = staging_.get();
    }
    size_t written = 0;
    const int result = SSL_write_ex(ssl_, record, size, &written);
    if (result != 1) {
      fail("TLS write", SSL_get_error(ssl_, result));
      errno = EPROTO;
      return -1;
    }
    taken += written;
  }
  if (push() < 0) return -1;
  return static_cast<ssize_t>(taken);
}

int TlsStream::flush() { return push(); }

void TlsStream::shutdown() {
  if (ssl_ == nullptr) return;
  ERR_clear_error();
  if (SSL_is_init_finished(ssl_)) SSL_shutdown(ssl_);
  ERR_clear_error();
  push();
}

std::string TlsStream::protocolAndCipher() const {
  if (ssl_ == nullptr) return "";
  return std::string(SSL_get_version(ssl_)) + " " + SSL_get_cipher_name(ssl_);
}
