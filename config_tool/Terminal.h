#pragma once
// The terminal view of the raw traffic (trace mode): light text on a dark
// background, echoed frames in silver and received bytes in white. Like a
// terminal it wraps a line at a fixed number of columns and keeps a fixed
// number of lines, so a stream without line ends cannot grow it for ever. It
// follows the newest text unless the user has scrolled back.

#include <QColor>
#include <QString>

class QPlainTextEdit;

inline constexpr int kTerminalColumns = 160;
inline constexpr int kTerminalLines = 2000;
inline const QColor kTerminalBackground{0x10, 0x10, 0x10};
inline const QColor kTerminalEcho{0xC0, 0xC0, 0xC0};  // silver
inline const QColor kTerminalReceived{0xFF, 0xFF, 0xFF};

// Colours, fixed-pitch font, line limit.
void TerminalSetup(QPlainTextEdit* view);
// Adds `text` at the end in `colour`: CR is dropped, LF ends the line.
void TerminalAdd(QPlainTextEdit* view, const QString& text, const QColor& colour);
