#pragma once

#include "printer/Protocol.h"

#include <QString>

#include <optional>

class QLabel;
class QStatusBar;

// The status bar's status panel: the printer's words in the colour of their class with its
// icon beside them (also the panel's accessible description), so that the class is not told by
// colour alone; the tester's own texts (Disconnected) plain. Its tooltip names the device in use.
class StatusPanel
{
public:
    // Adds the icon and the panel at the bar's left, the panel taking the room there is.
    explicit StatusPanel(QStatusBar *bar);

    QString text() const;
    // status: the reply byte or kNoReply the text stands for; none for the tester's own texts.
    void show(const QString &text, std::optional<int> status = std::nullopt);
    void setToolTip(const QString &text);

private:
    QLabel *m_icon = nullptr;
    QLabel *m_panel = nullptr;
    std::optional<printer::StatusClass> m_class; // of the text shown
};
