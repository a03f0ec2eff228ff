// Sends datagrams from one server socket to one client address and port, and
// passes datagrams that arrive from exactly that address and port to a
// receive callback (the client's RTCP).
//
// Threads: send runs on a pump thread (one sink per pump at a time); the
// socket handlers, setSocket, the callback setter and destruction run on the
// event-loop thread.
#pragma once

#include <netinet/in.h>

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
  // closed if the sink owns it; the new one (unless -1) is registered.
  void setSocket(int fd);
  // Called with (datagram, length, 0) for every datagram from the client.
  void setReceiveCallback(SendCallback callback) { receiveCallback_ = std::move(callback); }

  // One datagram to the client. MEDIA_OK when all of it went out, else
  // MEDIA_SEND_FAILED (logged).
  int send(const unsigned char* data, unsigned int length);

  // Event-loop handlers. onReadable takes one datagram; always returns 1.
  int onReadable(int fd);
  int onException(int fd);

  int fd() const { return fd_; }

 private:
  EventLoop& loop_;
  int fd_ = -1;  // sent from and registered; -1 when none
  UniqueFd owned_;  // fd_ when the sink owns it, else none
  sockaddr_in destination_{};
  bool ownsSocket_;
  SendCallback receiveCallback_;  // event-loop thread only
};
