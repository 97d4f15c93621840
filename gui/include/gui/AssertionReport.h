#pragma once

#include <string>

namespace Tarvoline::Zelk {

inline constexpr char kAssertionAlertTitle[] = "Assertion";

// The thread on which an assertion report may ask the user: the application's constructor
// records its own.
void recordAssertionReportThread();

// Reports a failed assertion and says whether the caller should stop ("Break", true) or go on
// ("Continue", false).
// - On the recorded thread, while the application exists, the user is asked: a modal window
//   "Assertion" with the message and the buttons "Break" and "Continue", run in a nested event
//   loop. A window closed without a button counts as "Break".
// - On any other thread "*** <message>" goes to the standard error stream; the answer is "Break".
// Reports are serialised by one process-wide mutex. A report made while another one is in
// progress (from the window's own event loop, or from another thread meanwhile) is answered
// "Break" at once, without waiting and without a second window; its message still goes to the
// standard error stream, so that none is lost.
bool reportAssertion(const std::string& message);

}  // namespace Tarvoline::Zelk
