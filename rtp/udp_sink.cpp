#include "rtp/udp_sink.h"

#include <arpa/inet.h>
#include <netinet/udp.h>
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
  // Connected, a send names no address and the kernel keeps the route instead
  // of looking it up on every call (a tenth of a cold send). The kernel then
  // also drops what comes from anyone but the client, as onReadable does.
  // Port 0 stays unconnected so that its sends are refused.
  connected_ = fd_ >= 0 && destination_.sin_port != 0 &&
               connect(fd_, reinterpret_cast<const sockaddr*>(&destination_), sizeof destination_) == 0;
}

MediaStatus UDPSink::send(const unsigned char* data, unsigned int length) {
  timeval before{};
  gettimeofday(&before, nullptr);
  // Never blocks: a pump waiting on one client's full socket buffer would hold
  // up every other client and, holding the loop's lock shared, the loop.
  const ssize_t sent = connected_ ? ::send(fd_, data, length, MSG_DONTWAIT)
                                  : sendto(fd_, data, length, MSG_DONTWAIT,
                                           reinterpret_cast<const sockaddr*>(&destination_), sizeof destination_);
  if (sent >= 0 && static_cast<size_t>(sent) == length) {
    timeval after{};
    gettimeofday(&after, nullptr);
    noteSendTime(before, after);
    return MediaStatus::Ok;
  }
  return refused(sent < 0 ? errno : 0);
}

void UDPSink::noteSendTime(const timeval& before, const timeval& after) {
  const int32_t elapsed =
      static_cast<int32_t>((after.tv_usec - before.tv_usec) + 1000000L * (after.tv_sec - before.tv_sec));
  if (elapsed > kSlowSendUs) {
    static LogSite slowSends;
    logRemote(slowSends, LOG_WARNING, "[W] RTP: WARNING!! slow network! \n send time = %ld ", long{elapsed});
  }
}

MediaStatus UDPSink::refused(int error) {
  if (error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS || error == ECONNREFUSED) {
    // The client does not take the stream as fast as it comes, or (on a
    // connected socket) its port refused an earlier datagram: this packet
    // is dropped, the next one may go out. Not a failure of the link.
    static LogSite dropped;
    logRemote(dropped, LOG_WARNING, "[W] RTP: socket buffer full, packet dropped (socket = %i)", fd_);
    return MediaStatus::SendDropped;
  }
  static LogSite sendErrors(2);
  logRemote(sendErrors, LOG_ERR, "[E] send error!");
  logRemote(sendErrors, LOG_ERR, "[E] socket = %i", fd_);
  return MediaStatus::SendFailed;
}

unsigned int UDPSink::group(const iovec* parts, unsigned int count, mmsghdr* messages, unsigned int* first,
                            SegmentControl* controls) {
  const auto length = [parts](unsigned int k) { return parts[2 * k].iov_len + parts[2 * k + 1].iov_len; };
  unsigned int m = 0;
  for (unsigned int k = 0; k < count; ++m) {
    const size_t size = length(k);
    unsigned int n = 1;
    if (segments_ && size <= kUdpMaxSegmentSize) {
      size_t total = size;
      while (k + n < count && n < kUdpMaxSegments && length(k + n) <= size &&
             total + length(k + n) <= kUdpMaxSegmentedBytes) {
        total += length(k + n);
        if (length(k + n++) < size) break;  // a shorter datagram ends the run
      }
    }
    msghdr& message = messages[m].msg_hdr;
    message = msghdr{};
    if (!connected_) {
      message.msg_name = &destination_;
      message.msg_namelen = sizeof destination_;
    }
    message.msg_iov = const_cast<iovec*>(parts + 2 * k);
    message.msg_iovlen = 2 * n;
    messages[m].msg_len = 0;
    if (n > 1) {
      message.msg_control = controls[m].bytes;
      message.msg_controllen = sizeof controls[m].bytes;
      cmsghdr* control = CMSG_FIRSTHDR(&message);
      control->cmsg_level = SOL_UDP;
      control->cmsg_type = UDP_SEGMENT;
      control->cmsg_len = CMSG_LEN(sizeof(uint16_t));
      const uint16_t segment = static_cast<uint16_t>(size);
      std::memcpy(CMSG_DATA(control), &segment, sizeof segment);
    }
    first[m] = k;
    k += n;
  }
  first[m] = count;
  return m;
}

void UDPSink::send(const iovec* parts, unsigned int count, MediaStatus* statuses, timeval& now) {
  if (count > kBatchPackets) count = kBatchPackets;
  mmsghdr messages[kBatchPackets];
  unsigned int first[kBatchPackets + 1];
  SegmentControl controls[kBatchPackets];
  const unsigned int used = group(parts, count, messages, first, controls);
  unsigned int done = 0;
  while (done < used) {
    // Never blocks, as send. The kernel stops at the first message it
    // refuses and reports the ones before; asked again, it names the refusal.
    const int sent = sendmmsg(fd_, messages + done, used - done, MSG_DONTWAIT);
    const int error = errno;
    timeval after{};
    gettimeofday(&after, nullptr);
    const timeval before = now;
    now = after;
    if (sent <= 0) {
      const unsigned int from = first[done];
      if (messages[done].msg_hdr.msg_controllen != 0 && (error == EINVAL || error == EIO || error == ENOPROTOOPT)) {
        // No segmentation here (an old kernel, no checksum offload on the
        // way, a path MTU below the run's size): single datagrams from now on.
        segments_ = false;
        send(parts + 2 * from, count - from, statuses + from, now);
        return;
      }
      // The whole message is refused; its datagrams share the status.
      const MediaStatus status = refused(error);
      for (unsigned int k = from; k < first[done + 1]; ++k) statuses[k] = status;
      ++done;
      continue;
    }
    noteSendTime(before, after);
    for (unsigned int j = done; j < done + static_cast<unsigned int>(sent); ++j) {
      size_t total = 0;
      for (unsigned int k = first[j]; k < first[j + 1]; ++k) total += parts[2 * k].iov_len + parts[2 * k + 1].iov_len;
      const MediaStatus status = messages[j].msg_len == total ? MediaStatus::Ok : refused(0);
      for (unsigned int k = first[j]; k < first[j + 1]; ++k) statuses[k] = status;
    }
    done += static_cast<unsigned int>(sent);
  }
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
