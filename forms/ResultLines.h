#pragma once

#include <QString>

class NoticeLabel;
class QLabel;
class QMainWindow;

// The lines under the main window's panels: the notice of a lost device while it is up, and
// the outcome of the last action with its time, which wraps up to three lines. The window grows
// by what they need beyond one line and gives that room back when they go; a height the
// operator sets by hand is the new base.
class ResultLines
{
public:
    // A result that tells of a fault is shown in the fault colour of the status panel, and its
    // accessible description says so, so that it is not told by colour alone.
    enum class Tone { Plain, Fault };

    ResultLines(QMainWindow *window, NoticeLabel *notice, QLabel *result);

    QString result() const;
    // Empty while no notice is up.
    QString notice() const;
    // A lasting result (a download's outcome) stays beside the counts that follow it.
    void showResult(const QString &text, Tone tone = Tone::Plain, bool lasting = false);
    // A running count, Auto-Print's labels: after the lasting result when that is the last one
    // shown, "ship.dwn: 40 of 40 frames answered in 3.1 s; Auto-Print on: 5 labels sent", so that
    // a printer kept busy does not wipe how the download went; alone otherwise.
    void showCount(const QString &text);
    void showNotice(const QString &text);
    void hideNotice();

    // The window's first show and every resize, the window system's or the operator's.
    void windowShown();
    void windowResized(int height);

private:
    void show(const QString &text, Tone tone);
    void fitHeight();

    QMainWindow *m_window = nullptr;
    NoticeLabel *m_notice = nullptr;
    QLabel *m_result = nullptr;
    QString m_description; // the result line's, as the form has it
    QString m_lasting; // the lasting result shown last, or empty once another result came
    Tone m_lastingTone = Tone::Plain;
    // The height last asked for (-1 before the window is shown), the height without the room
    // for the notice and a result of several lines, and that room now.
    int m_askedHeight = -1;
    int m_baseHeight = 0;
    int m_extraHeight = 0;
    bool m_fitting = false; // the lines change: the resizes that follow are not the operator's
};
