#pragma once

#include <QWidget>

class LineLog;
class PrinterSession;
class QCheckBox;
class QLabel;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;

// The line monitor: every byte on the line, when it went and what it means, beside the main
// window. It only watches the session; closed, it does not exist.
class TfrmMonitor : public QWidget
{
    Q_OBJECT

public:
    explicit TfrmMonitor(PrinterSession *session, QWidget *parent = nullptr);
    ~TfrmMonitor() override;

    LineLog *log() const { return m_log; }
    // Writes the whole log as text; false, with the reason shown, when it cannot.
    bool saveTo(const QString &path);
    bool startRecording(const QString &path);

private:
    void btnSaveClick();
    void btnRecordClick(bool on);
    void copySelection();
    void showDropped(qint64 dropped);

    LineLog *m_log = nullptr;
    QSortFilterProxyModel *m_visible = nullptr;
    QTableView *m_table = nullptr;
    QCheckBox *m_hidePoll = nullptr;
    QPushButton *m_pause = nullptr;
    QPushButton *m_record = nullptr;
    QLabel *m_dropped = nullptr;
};
