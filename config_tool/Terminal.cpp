/*
 * Shows raw traffic in a QPlainTextEdit as a fixed-size terminal. TerminalSetup runs once per
 * view: it sets colours, font and line limit, and keeps a view that sits at the bottom pinned
 * there when the scroll range grows. TerminalAdd appends coloured text, breaking it into lines at
 * kTerminalColumns itself and counting from the length of the current last line. It follows the
 * end only if the view was already at the bottom.
 */
#include "Terminal.h"

#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>

void TerminalSetup(QPlainTextEdit* view) {
    QPalette p = view->palette();
    // All three colour groups are set, so the colours stay the same when the window loses focus or
    // the view is disabled.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Base, kTerminalBackground);
        p.setColor(group, QPalette::Text, kTerminalReceived);
    }
    view->setPalette(p);
    view->setBackgroundVisible(false);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(view->font().pointSizeF());
    view->setFont(font);
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Past kTerminalLines blocks, the oldest lines are dropped.
    view->setMaximumBlockCount(kTerminalLines);
    // A view at the bottom stays there when the range grows later, for example
    // when a narrowed view gets its horizontal scroll bar after the text went in.
    QScrollBar* bar = view->verticalScrollBar();
    bar->setProperty("lastMaximum", bar->maximum());
    QObject::connect(bar, &QScrollBar::rangeChanged, view, [bar](int, int max) {
        const int was = bar->property("lastMaximum").toInt();
        bar->setProperty("lastMaximum", max);
        // For example, if the last maximum was 100 with the bar at 100 and the range grows to 120,
        // the view jumps to 120; if the bar is at 40, it stays there.
        if (bar->value() >= was && max > was) bar->setValue(max);
    });
}

void TerminalAdd(QPlainTextEdit* view, const QString& text, const QColor& colour) {
    QScrollBar* bar = view->verticalScrollBar();
    // Decided before inserting, because the insert grows the maximum.
    const bool follow = bar->value() >= bar->maximum();
    QTextCursor cursor(view->document());
    cursor.movePosition(QTextCursor::End);
    // The block length counts its own separator, hence minus 1; wrapping continues from the
    // partial last line.
    int column = cursor.block().length() - 1;
    QString lines;
    lines.reserve(text.size() + text.size() / kTerminalColumns + 1);
    for (QChar c : text) {
        if (c == QLatin1Char('\r')) continue;
        // With 158 columns already used, "abcd" puts "ab" at columns 159 and 160, then wraps and
        // starts the next line with "cd".
        if (c == QLatin1Char('\n') || column >= kTerminalColumns) {
            lines += QChar(QChar::ParagraphSeparator);
            column = 0;
            if (c == QLatin1Char('\n')) continue;
        }
        lines += c;
        ++column;
    }
    QTextCharFormat format;
    format.setForeground(colour);
    cursor.insertText(lines, format);
    if (follow) bar->setValue(bar->maximum());
}
