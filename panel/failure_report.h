#ifndef VV_PANEL_FAILURE_REPORT_H
#define VV_PANEL_FAILURE_REPORT_H

#include <glib.h>

#include "camera/i2c_transport.h"

// The one way a handler reports a failed command: the message as a format, printed only on a
// failed status, with the status as its argument (messages without %x leave it unused).
inline void ReportFailure(unsigned char status, const char* message) {
    if (status != kStatusOk) {
        g_print(message, status);
    }
}

#endif
