/*
 * Shows how far a download has got from the figures its caller passes in: each update stores its
 * part of the text and showFrames joins the two, so neither setter wipes out the other's half.
 */
#include "forms/fLoading.h"

#include "ui_fLoading.h"

#include "forms/Controls.h"
#include "forms/Fonts.h"
#include "session/PrinterSession.h"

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

// For 3,000,000,000 bytes of 4,000,000,000 the bar stands at 750. An empty file shows as full,
// which also avoids dividing by zero.
void TfrmLoading::setProgress(qint64 bytesAnswered, qint64 fileSize, int framesAnswered)
{
    // Per mille, so files beyond 2 GB fit the bar's int range.
    ui->barProgress->setValue(
        fileSize > 0 ? int(qMin<qint64>(1000, bytesAnswered * 1000 / fileSize)) : 1000);
    if (framesAnswered != m_framesAnswered)
        m_waiting.clear(); // the frame waited for was answered
    m_framesAnswered = framesAnswered;
    showFrames();
}

void TfrmLoading::setWaiting(int frame, qint64 waitedMs)
{
    m_waiting = waitedMs < PrinterSession::kSlowAnswer.count()
        ? QString()
        : tr("waiting for the answer to frame %1 (%2 s)").arg(frame).arg(waitedMs / 1000);
    showFrames();
}

void TfrmLoading::showFrames()
{
    QString text = m_framesAnswered == 1 ? tr("1 frame answered")
                                         : tr("%1 frames answered").arg(m_framesAnswered);
    if (!m_waiting.isEmpty())
        text += QStringLiteral("; ") + m_waiting;
    ui->lblFrames->setText(text);
}

// Ignoring the event keeps the window from being closed, so later progress calls still have their
// labels and bar to write to.
void TfrmLoading::closeEvent(QCloseEvent *event)
{
    hide();
    event->ignore();
}
