// One RTSP client connection, owned by the server's session table.
// Thread: the event-loop thread, with the loop's lock held exclusively.
#pragma once

#include <cstdint>
#include <string>

class DIZOZezova;

class RTSPSession {
 public:
  RTSPSession(int socket, std::string clientAddress, std::string serverAddress, uint16_t serverPort,
              DIZOZezova* server);
  ~RTSPSession();
  RTSPSession(const RTSPSession&) = delete;
  RTSPSession& operator=(const RTSPSession&) = delete;

  // Reads what the socket holds. Throws std::invalid_argument when the peer
  // closed or the read failed, std::runtime_error for a protocol failure; the
  // server closes the connection either way.
  void onReadable();

  int socket() const { return socket_; }
  const std::string& clientAddress() const { return clientAddress_; }
  const std::string& serverAddress() const { return serverAddress_; }
  uint16_t serverPort() const { return serverPort_; }
  DIZOZezova* server() const { return server_; }

 private:
  int socket_;
  std::string clientAddress_;
  std::string serverAddress_;
  uint16_t serverPort_;
  DIZOZezova* server_;
};
