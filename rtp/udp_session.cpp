#include "rtp/udp_session.h"

#include <sys/socket.h>
#include <syslog.h>

#include "rtp/rtp_constants.h"
#include "rtp/srtp_sender.h"

UDPSession::UDPSession(ClientMedia& media, ClientLink& link, EventLoop& loop, const std::string& clientAddress,
                       const UdpTrackTarget& video, const UdpTrackTarget* audio)
    : MediaSession(media, &link), loop_(loop), clientAddress_(clientAddress) {
  // PLAY is refused without both video sockets; this is the second check.
  if (video.rtpSocket && video.rtcpSocket) openTrack(true, video, &sockets_[0], videoRtpSink_, videoRtcpSink_, videoRtcp_);
  if (audio != nullptr && audio->clientRtpPort != 0 && audio->rtpSocket && audio->rtcpSocket)
    openTrack(false, *audio, &sockets_[2], audioRtpSink_, audioRtcpSink_, audioRtcp_);
}

void UDPSession::openTrack(bool video, const UdpTrackTarget& target, std::shared_ptr<bindedSocket>* sockets,
                           std::unique_ptr<UDPSink>& rtpSink, std::unique_ptr<UDPSink>& rtcpSink,
                           std::unique_ptr<RTCP>& rtcp) {
  sockets[0] = target.rtpSocket;
  sockets[1] = target.rtcpSocket;
  rtpSink = std::make_unique<UDPSink>(loop_, clientAddress_, target.clientRtpPort, target.rtpSocket->fd.get(), false);
  rtcpSink = std::make_unique<UDPSink>(loop_, clientAddress_, target.clientRtcpPort, target.rtcpSocket->fd.get(), false);
  rtcp = std::make_unique<RTCP>(loop_, media().track(video).reports);
  // The destructor removes the receive callback first and deletes the handler
  // before its sink, so neither pointer outlives what it names.
  UDPSink* reports = rtcpSink.get();
  RTCP* handler = rtcp.get();
  SrtpSender* srtp = this->srtp(video);
  ClientLink* client = link();
  rtcp->setSendCallback([reports, srtp](unsigned char* packet, unsigned int length, unsigned long long) {
    if (srtp == nullptr) return reports->send(packet, length);
    unsigned char secured[kSecuredReportBufferSize];
    const unsigned int securedLength = protectReport(*srtp, packet, length, secured);
    return securedLength != 0 ? reports->send(secured + kRtpHeadroom, securedLength) : MediaStatus::SendFailed;
  });
  rtcpSink->setReceiveCallback([handler, client, srtp](unsigned char* packet, unsigned int length, unsigned long long) {
    // A report that does not authenticate is not the client's: it neither
    // counts nor keeps the session alive.
    if (srtp != nullptr && !srtp->unprotectRtcp(packet, length)) return MediaStatus::EmptyUnit;
    const MediaStatus status = handler->onReceive(packet, length);
    client->noteReport(isOk(status));
    return status;
  });
}

UDPSession::~UDPSession() {
  if (audioRtcpSink_) audioRtcpSink_->setReceiveCallback(nullptr);
  if (videoRtcpSink_) videoRtcpSink_->setReceiveCallback(nullptr);
  audioRtpSink_.reset();
  videoRtpSink_.reset();
  audioRtcp_.reset();
  videoRtcp_.reset();
  audioRtcpSink_.reset();
  videoRtcpSink_.reset();
}

void UDPSession::countResult(MediaStatus status, bool logAtLimit) {
  if (isOk(status)) {
    failures_.store(0);
    return;
  }
  if (status != MediaStatus::SendFailed || ++failures_ <= kMaximumFailures) return;
  if (logAtLimit) syslog(LOG_ERR, "[E] Send try maximum count reached. Close session.");
  // The loop thread then reads end-of-stream and closes the client session,
  // which stops this transport.
  if (link() != nullptr) link()->endConnection();
}

MediaStatus UDPSession::sendVideo(PacketSpan packets, timeval& now) { return sendTrack(packets, true, now); }

MediaStatus UDPSession::sendAudio(PacketSpan packets, timeval& now) { return sendTrack(packets, false, now); }

unsigned int UDPSession::writePackets(bool video, iovec* parts, unsigned int count, MediaStatus& status,
                                      timeval& now) {
  MediaStatus statuses[kBatchPackets];
  (video ? *videoRtpSink_ : *audioRtpSink_).send(parts, count, statuses, now);
  for (unsigned int k = 0; k < count; ++k) {
    countResult(statuses[k], video);
    status |= statuses[k];
  }
  // A datagram the kernel refused counts as sent: the client sees a loss.
  return count;
}
