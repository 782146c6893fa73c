#include "forms/fLoading.h"

#include "ui_fLoading.h"

#include "forms/Controls.h"
#include "forms/Fonts.h"
#include "session/Outcome.h"

#include <QCloseEvent>

TfrmLoading::TfrmLoading(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , ui(std::make_unique<Ui::TfrmLoading>())
{
    ui->setupUi(this);
    setFont(designFont(16));
    for (QWidget *small :
         std::initializer_list<QWidget *>{ui->lblFrames, ui->btnCancel, ui->barProgress})
        small->setFont(designFont(11));
    ui->barProgress->setRange(0, 1000);
    fitButtonsToCaptions(this);
    connect(ui->btnCancel, &QPushButton::clicked, this, [this] {
        ui->btnCancel->setEnabled(false);
        Q_EMIT cancelRequested();
    });
}

TfrmLoading::~TfrmLoading() = default;

void TfrmLoading::setProgress(const PrinterSession::DownloadProgress &progress)
{
    ui->barProgress->setValue(permilleDone(progress));
    if (progress.framesAnswered != m_progress.framesAnswered)
        m_waiting.clear(); // the frame waited for was answered
    m_progress = progress;
    showFrames();
}

void TfrmLoading::setWaiting(int frame, qint64 waitedMs)
{
    m_waiting = waitedMs < PrinterSession::kSlowAnswer.count()
        ? QString()
        : tr("waiting for the answer to frame %1 (%2 s)").arg(frame).arg(waitedMs / 1000);
    showFrames();
}

// A time left would climb while the printer keeps a frame: what it waits for is said instead.
void TfrmLoading::showFrames()
{
    if (m_waiting.isEmpty())
        ui->lblFrames->setText(progressWords(m_progress));
    else
        ui->lblFrames->setText(framesAnsweredWords(m_progress) + QStringLiteral("; ") + m_waiting);
}

void TfrmLoading::closeEvent(QCloseEvent *event)
{
    hide();
    event->ignore();
}
