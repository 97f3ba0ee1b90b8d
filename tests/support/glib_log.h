#ifndef VV_TESTS_SUPPORT_GLIB_LOG_H
#define VV_TESTS_SUPPORT_GLIB_LOG_H

// What GLib, GTK and gtkmm log in this process from warnings up, recorded from before the
// toolkit starts (by the GTK suites' main), so that a test can demand silence or find the
// message it provoked. Messages still go to stderr as GLib would print them.

#include <glib.h>

#include <string>
#include <vector>

void RecordGLibLog();

// The messages so far at any of `levels`, oldest first.
std::vector<std::string> LoggedMessages(
    GLogLevelFlags levels = static_cast<GLogLevelFlags>(G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL |
                                                        G_LOG_LEVEL_WARNING));
void ClearLoggedMessages();

// For a test that provokes criticals on purpose: while it lives they are recorded, but
// neither printed nor fatal.
class CriticalsExpected {
  public:
    CriticalsExpected();
    ~CriticalsExpected();
    CriticalsExpected(const CriticalsExpected&) = delete;
    CriticalsExpected& operator=(const CriticalsExpected&) = delete;

  private:
    GLogLevelFlags previousFatal_;
};

#endif
