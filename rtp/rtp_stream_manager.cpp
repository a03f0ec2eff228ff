#include "rtp/rtp_stream_manager.h"

#include <syslog.h>

MediaSession* RTPStreamManager::addUdpSession(RTSPSession*) { return nullptr; }

MediaSession* RTPStreamManager::addInterleavedSession(RTSPSession*) { return nullptr; }

void RTPStreamManager::stopSession(MediaSession*) { syslog(LOG_INFO, "[I] stopping by session!"); }

bool RTPStreamManager::hasSession(MediaSession*) const { return false; }
