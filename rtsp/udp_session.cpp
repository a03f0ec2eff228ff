#include "rtsp/udp_session.h"

#include <sys/socket.h>
#include <syslog.h>

#include "rtp/rtp_constants.h"
#include "rtp/srtp_sender.h"
#include "rtsp/dizo_zezova.h"
#include "rtsp/rtsp_session.h"

UDPSession::UDPSession(RTSPSession* session)
    : MediaSession(session, session->rtsp().transport(0).ssrc, session->rtsp().transport(1).ssrc) {
  const TransportSpec& video = session->rtsp().transport(0);
  // PLAY is refused without both video sockets; this is the second check.
  if (video.rtpSocket && video.rtcpSocket)
    openTrack(video, &sockets_[0], videoRtpSink_, videoRtcpSink_, videoRtcp_, session->srtp(true));
  const TransportSpec& audio = session->rtsp().transport(1);
  if (audio.interleaved == 0 && audio.clientRtpPort != 0 && audio.rtpSocket && audio.rtcpSocket)
    openTrack(audio, &sockets_[2], audioRtpSink_, audioRtcpSink_, audioRtcp_, session->srtp(false));
  protectWith(session->srtp(true), session->srtp(false));
}

void UDPSession::openTrack(const TransportSpec& spec, std::shared_ptr<bindedSocket>* sockets,
                           std::unique_ptr<UDPSink>& rtpSink, std::unique_ptr<UDPSink>& rtcpSink,
                           std::unique_ptr<RTCP>& rtcp, SrtpSender* srtp) {
  RTSPSession* session = rtspSession();
  EventLoop& loop = session->server()->loop();
  const std::string& client = session->clientAddress();
  sockets[0] = spec.rtpSocket;
  sockets[1] = spec.rtcpSocket;
  rtpSink = std::make_unique<UDPSink>(loop, client, spec.clientRtpPort, spec.rtpSocket->fd.get(), false);
  rtcpSink = std::make_unique<UDPSink>(loop, client, spec.clientRtcpPort, spec.rtcpSocket->fd.get(), false);
  rtcp = std::make_unique<RTCP>(loop);
  // The destructor removes the receive callback first and deletes the handler
  // before its sink, so neither pointer outlives what it names.
  UDPSink* reports = rtcpSink.get();
  RTCP* handler = rtcp.get();
  rtcp->setSendCallback([reports, srtp](unsigned char* packet, unsigned int length, unsigned long long) {
    if (srtp == nullptr) return reports->send(packet, length);
    unsigned char secured[kSecuredReportBufferSize];
    const unsigned int securedLength = protectReport(*srtp, packet, length, secured);
    return securedLength != 0 ? reports->send(secured + kRtpHeadroom, securedLength) : MEDIA_SEND_FAILED;
  });
  rtcpSink->setReceiveCallback(
      [handler, session, srtp](unsigned char* packet, unsigned int length, unsigned long long) {
        // A report that does not authenticate is not the client's: it neither
        // counts nor keeps the session alive.
        if (srtp != nullptr && !srtp->unprotectRtcp(packet, length)) return MEDIA_EMPTY_UNIT;
        session->noteActivity();  // the client's reports keep its session alive
        const int status = handler->onReceive(packet, length);
        if (status == MEDIA_OK) session->server()->noteClientReport();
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

void UDPSession::countResult(int status, bool logAtLimit) {
  if (status == MEDIA_OK) {
    failures_.store(0);
    return;
  }
  if (status != MEDIA_SEND_FAILED || ++failures_ <= kMaximumFailures) return;
  if (logAtLimit) syslog(LOG_ERR, "[E] Send try maximum count reached. Close session.");
  // The loop thread then reads end-of-stream and closes the client session,
  // which stops this transport.
  if (rtspSession() != nullptr) shutdown(rtspSession()->socket(), SHUT_RDWR);
}

int UDPSession::sendVideo(PacketSpan packets, timeval& now) { return sendTrack(packets, true, now); }

int UDPSession::sendAudio(PacketSpan packets, timeval& now) { return sendTrack(packets, false, now); }

unsigned int UDPSession::writePackets(bool video, iovec* parts, unsigned int count, int& status, timeval& now) {
  int statuses[kBatchPackets];
  (video ? *videoRtpSink_ : *audioRtpSink_).send(parts, count, statuses, now);
  for (unsigned int k = 0; k < count; ++k) {
    countResult(statuses[k], video);
    status |= statuses[k];
  }
  // A datagram the kernel refused counts as sent: the client sees a loss.
  return count;
}
