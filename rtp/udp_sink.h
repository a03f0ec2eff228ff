// Sends datagrams from one server socket to one client address and port, and
// passes datagrams that arrive from exactly that address and port to a
// receive callback (the client's RTCP). The socket is connected to the client
// (a socket serves one client's port for its life): the kernel drops
// datagrams from anywhere else, and a port of the client that refused a
// datagram makes the next send fail, which counts as a drop.
//
// Threads: send runs on a pump thread (one sink per pump at a time); the
// socket handlers, setSocket, the callback setter and destruction run on the
// event-loop thread.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>

#include <cstdint>
#include <string>

#include "common/unique_fd.h"
#include "rtp/media_status.h"

class EventLoop;

class UDPSink {
 public:
  // Registers `fd` with `loop` at once (-1: no socket yet). When `ownsSocket`
  // is set the sink owns every descriptor it is given and closes it when it
  // is replaced or the sink goes; otherwise the descriptor belongs to someone
  // else (a bindedSocket) and is never closed here.
  UDPSink(EventLoop& loop, const std::string& clientAddress, uint16_t clientPort, int fd, bool ownsSocket);
  ~UDPSink();
  UDPSink(const UDPSink&) = delete;
  UDPSink& operator=(const UDPSink&) = delete;

  // Replaces the descriptor: the previous one (if any) is unregistered, then
  // closed if the sink owns it; the new one (unless -1) is registered and
  // connected to the client.
  void setSocket(int fd);
  // Called with (datagram, length, 0) for every datagram from the client.
  void setReceiveCallback(SendCallback callback) { receiveCallback_ = std::move(callback); }

  // One datagram to the client. MediaStatus::Ok when all of it went out, else
  // MediaStatus::SendFailed (logged).
  MediaStatus send(const unsigned char* data, unsigned int length);
  // `count` datagrams (at most kBatchPackets), datagram k gathered from
  // parts[2k] and parts[2k + 1], with as few system calls as the socket allows:
  // one while it takes them all. Where the kernel segments UDP (UDP_SEGMENT),
  // a run of datagrams of one size (the last may be shorter) is one message
  // that it cuts into them; a sink whose first segmented send is refused
  // sends single datagrams from then on. statuses[k] receives datagram k's
  // status as send would give it (failures logged the same way). `now` is the
  // time before the send and gets the time after it; a call slower than
  // kSlowSendUs is logged as a slow network.
  void send(const iovec* parts, unsigned int count, MediaStatus* statuses, timeval& now);

  // Event-loop handlers. onReadable takes one datagram; always returns 1.
  int onReadable(int fd);
  int onException(int fd);

  int fd() const { return fd_; }

 private:
  // Logs a send (one call) slower than kSlowSendUs.
  static void noteSendTime(const timeval& before, const timeval& after);
  // Control data of one segmented message: the segment size.
  struct SegmentControl {
    alignas(cmsghdr) unsigned char bytes[CMSG_SPACE(sizeof(uint16_t))];
  };
  // Fills messages for datagrams 0..count-1 of `parts`, a run of datagrams of
  // one size per message while segmentation is on; first[m] is the first
  // datagram of message m, first[result] == count. Returns the message count.
  unsigned int group(const iovec* parts, unsigned int count, mmsghdr* messages, unsigned int* first,
                     SegmentControl* controls);
  // Logs a datagram the socket refused with `error`; its media status.
  MediaStatus refused(int error);

  EventLoop& loop_;
  int fd_ = -1;  // sent from and registered; -1 when none
  UniqueFd owned_;  // fd_ when the sink owns it, else none
  sockaddr_in destination_{};
  bool ownsSocket_;
  bool connected_ = false;  // fd_ is connected to destination_: sends name no address
  bool segments_ = true;  // the kernel may cut runs (UDP_SEGMENT); the pump's only
  SendCallback receiveCallback_;  // event-loop thread only
};
