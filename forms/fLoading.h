#pragma once

#include "session/PrinterSession.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace Ui {
class TfrmLoading;
}

// The progress window of a format download: the share of the file answered and the frames
// answered of the file's, which count the same thing, with the time left; what it waits for
// when a frame's answer is slow; and a Cancel that ends the download at once. Its close box only
// hides it.
class TfrmLoading : public QWidget
{
    Q_OBJECT

public:
    explicit TfrmLoading(QWidget *parent = nullptr);
    ~TfrmLoading() override;

    void setProgress(const PrinterSession::DownloadProgress &progress);
    // A frame's answer has been awaited waitedMs.
    void setWaiting(int frame, qint64 waitedMs);

Q_SIGNALS:
    void cancelRequested();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void showFrames();
    void paintSoon();
    void paintNow();
    void holdPainting(bool held);

    std::unique_ptr<Ui::TfrmLoading> ui;
    PrinterSession::DownloadProgress m_progress;
    QString m_waiting; // what a slow answer keeps waiting, or empty
    QTimer m_paint; // single shot: the bar and the words painted as they are now
    QElapsedTimer m_sincePainted;
};
