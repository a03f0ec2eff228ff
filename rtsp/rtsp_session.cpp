#include "rtsp/rtsp_session.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

RTSPSession::RTSPSession(int socket, std::string clientAddress, std::string serverAddress,
                         uint16_t serverPort, DIZOZezova* server)
    : socket_(socket),
      clientAddress_(std::move(clientAddress)),
      serverAddress_(std::move(serverAddress)),
      serverPort_(serverPort),
      server_(server) {}

RTSPSession::~RTSPSession() = default;

void RTSPSession::onReadable() {
  char scratch[2000];
  const ssize_t n = recv(socket_, scratch, sizeof scratch, 0);
  if (n <= 0) throw std::invalid_argument(std::string("error reading socket") + std::strerror(errno));
}
