// The interfaces of rtp_session_hooks.h have no code of their own; this file
// gives the module its library.
#include "client_core/media/rtp_session_common/rtp_session_hooks.h"
