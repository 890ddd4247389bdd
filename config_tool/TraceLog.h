#pragma once
// The trace log: "Log" + short date + ".log" in the current directory. Trace
// mode opens it; the received-AIS and GPS handlers write to it; the main
// window's close flushes and closes it.

#include <QDate>
#include <QString>
#include <string>

extern bool TraceLogOpen;
// "Log" + the date in the user's short format + ".log", with every character
// that a file name cannot hold replaced by "-".
QString TraceLogFileName(const QDate& date);
// Closes an open log first, then opens today's log for appending (creating it).
// On failure shows the error, leaves TraceLogOpen false and returns false.
bool TraceLogStart();
// Appends one received sentence as one line ending in CR LF (the CR it was
// handed over with is not written twice), written through at once, whole or
// not at all. A failed write closes the log, sets TraceLogOpen
// false and shows one error box.
void TraceLogWrite(const std::string& line);
// Flushes and closes the log if it is open; TraceLogOpen becomes false.
void TraceLogClose();
