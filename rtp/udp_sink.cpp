#include "rtp/udp_sink.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <syslog.h>

#include <cerrno>
#include <cstring>

#include "rtp/rtp_constants.h"
#include "core/event_loop.h"
#include "core/log_limit.h"

UDPSink::UDPSink(EventLoop& loop, const std::string& clientAddress, uint16_t clientPort, int fd, bool ownsSocket)
    : loop_(loop), ownsSocket_(ownsSocket) {
  destination_.sin_family = AF_INET;
  destination_.sin_port = htons(clientPort);
  destination_.sin_addr.s_addr = inet_addr(clientAddress.c_str());
  setSocket(fd);
}

UDPSink::~UDPSink() {
  // Unregistered before owned_ closes it: the loop must never watch a closed descriptor.
  if (fd_ >= 0) loop_.removeSocket(fd_);
}

void UDPSink::setSocket(int fd) {
  if (fd_ >= 0) loop_.removeSocket(fd_);
  owned_.reset(ownsSocket_ ? fd : -1);
  fd_ = fd < 0 ? -1 : fd;
  if (fd_ >= 0) loop_.addSocket(fd_, [this, fd] { onReadable(fd); }, [this, fd] { onException(fd); });
}

int UDPSink::send(const unsigned char* data, unsigned int length) {
  timeval before{};
  gettimeofday(&before, nullptr);
  // Never blocks: a pump waiting on one client's full socket buffer would hold
  // up every other client and, holding the loop's lock shared, the loop.
  const ssize_t sent =
      sendto(fd_, data, length, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&destination_), sizeof destination_);
  if (sent >= 0 && static_cast<size_t>(sent) == length) {
    timeval after{};
    gettimeofday(&after, nullptr);
    const int32_t elapsed =
        static_cast<int32_t>((after.tv_usec - before.tv_usec) + 1000000L * (after.tv_sec - before.tv_sec));
    if (elapsed > kSlowSendUs) {
      static LogSite slowSends;
      logRemote(slowSends, LOG_WARNING, "[W] RTP: WARNING!! slow network! \n send time = %ld ", long{elapsed});
    }
    return MEDIA_OK;
  }
  if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)) {
    // The client does not take the stream as fast as it comes: this packet
    // is dropped, the next one may go out. Not a failure of the link.
    static LogSite dropped;
    logRemote(dropped, LOG_WARNING, "[W] RTP: socket buffer full, packet dropped (socket = %i)", fd_);
    return MEDIA_SEND_DROPPED;
  }
  static LogSite sendErrors(2);
  logRemote(sendErrors, LOG_ERR, "[E] send error!");
  logRemote(sendErrors, LOG_ERR, "[E] socket = %i", fd_);
  return MEDIA_SEND_FAILED;
}

int UDPSink::onReadable(int fd) {
  unsigned char datagram[kMaxReceivedDatagram];
  sockaddr_in source{};
  socklen_t sourceLength = sizeof source;
  const ssize_t received =
      recvfrom(fd, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&source), &sourceLength);
  // Only the client's own address and port may feed its RTCP handler: the
  // whole 16-byte address (padding included) must match.
  if (received < 0 || sourceLength != sizeof source || std::memcmp(&source, &destination_, sizeof source) != 0 ||
      !receiveCallback_)
    return 1;
  receiveCallback_(datagram, static_cast<unsigned int>(received), 0);
  return 1;
}

int UDPSink::onException(int) { return 0; }
