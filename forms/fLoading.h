#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class TfrmLoading;
}

// The progress window of a format download: bytes sent of the file, frames answered, and a
// Cancel that stops after the frame in flight. Its close box only hides it.
class TfrmLoading : public QWidget
{
    Q_OBJECT

public:
    explicit TfrmLoading(QWidget *parent = nullptr);
    ~TfrmLoading() override;

    void setProgress(qint64 bytesSent, qint64 fileSize, int framesAnswered);

Q_SIGNALS:
    void cancelRequested();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    std::unique_ptr<Ui::TfrmLoading> ui;
};
