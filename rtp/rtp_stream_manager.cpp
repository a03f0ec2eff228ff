#include "rtp/rtp_stream_manager.h"
