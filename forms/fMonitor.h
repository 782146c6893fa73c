#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class TfrmMonitor;
}

class LineLog;
class LineLogModel;
class PrinterSession;
class QTableView;
class TimelineView;

// The line monitor: a view of the session's line log, every byte on the line, when it went and
// what it means. Closing it loses nothing: the log and its recording belong to the session.
// Or a record read back from a file, shown the same way without what only a live line has:
// Send, Record, Clear, Pause, Follow.
class TfrmMonitor : public QWidget
{
    Q_OBJECT

public:
    explicit TfrmMonitor(PrinterSession *session, QWidget *parent = nullptr);
    // The log holds the record read from path, and is the window's from now on.
    TfrmMonitor(std::unique_ptr<LineLog> record, const QString &path, QWidget *parent = nullptr);
    ~TfrmMonitor() override;

    LineLogModel *model() const { return m_model; }
    TimelineView *timeline() const { return m_timeline; }
    QTableView *table() const;
    // Writes the whole log as text; false, with the reason shown, when it cannot.
    bool saveTo(const QString &path);
    bool startRecording(const QString &path);
    // A station's monitor watches: its Send is gone, for the plan says what goes to the printer,
    // and so is Record, for each unit's run is recorded into its reports.
    void lockForStation();

Q_SIGNALS:
    // Open: a record to be shown in a window of its own.
    void recordChosen(const QString &path);

private:
    // The parts of the window a live log and a record share.
    TfrmMonitor(PrinterSession *session, LineLog *log, QWidget *parent);
    void connectToSession();
    void btnOpenClick();
    void btnSaveClick();
    void btnRecordClick(bool on);
    void showRecording(bool on, const QString &path);
    void copySelection();
    void hidePollNoise(bool hide);
    void showDropped(qint64 dropped);
    // The entry's row, selected and in view: a mark clicked on the timeline.
    void selectEntry(qint64 seq);
    void btnExportClick();
    void showRawBytes(const QString &typed);
    void btnSendRawClick();

    std::unique_ptr<Ui::TfrmMonitor> ui;
    PrinterSession *m_session = nullptr; // none for a record
    LineLog *m_log = nullptr;
    LineLogModel *m_model = nullptr;
    TimelineView *m_timeline = nullptr;
    bool m_followBeforePause = false;
};
