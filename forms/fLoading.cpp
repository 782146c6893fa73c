#include "forms/fLoading.h"

#include "ui_fLoading.h"

#include "forms/Controls.h"
#include "forms/Fonts.h"
#include "forms/SteadyLabel.h"
#include "session/Outcome.h"

#include <QCloseEvent>

#include <algorithm>

namespace {

// As often as a person reads a count that moves: the download reports ten times a second.
constexpr qint64 kPaintEveryMs = 250;

} // namespace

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
    new SteadyLabel(ui->lblFrames, ui->framesRow);
    fitButtonsToCaptions(this);
    connect(ui->btnCancel, &QPushButton::clicked, this, [this] {
        ui->btnCancel->setEnabled(false);
        Q_EMIT cancelRequested();
    });
    m_paint.setSingleShot(true);
    connect(&m_paint, &QTimer::timeout, this, &TfrmLoading::paintNow);
}

TfrmLoading::~TfrmLoading() = default;

void TfrmLoading::setProgress(const PrinterSession::DownloadProgress &progress)
{
    paintSoon();
    ui->barProgress->setValue(permilleDone(progress));
    if (progress.framesAnswered != m_progress.framesAnswered)
        m_waiting.clear(); // the frame waited for was answered
    m_progress = progress;
    showFrames();
}

void TfrmLoading::setWaiting(int frame, qint64 waitedMs)
{
    paintSoon();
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

// The bar and the words are always what the download last told, for whoever reads them, but
// painted at most every kPaintEveryMs, both in one pass: painting them at every report was most
// of what a download on a slow line cost the window.
void TfrmLoading::paintSoon()
{
    holdPainting(true);
    if (m_paint.isActive())
        return;
    const qint64 since = m_sincePainted.isValid() ? m_sincePainted.elapsed() : kPaintEveryMs;
    m_paint.start(int(std::max<qint64>(0, kPaintEveryMs - since)));
}

void TfrmLoading::paintNow()
{
    holdPainting(false);
    m_sincePainted.start();
}

// Let go, each is repainted as it is now.
void TfrmLoading::holdPainting(bool held)
{
    for (QWidget *shown : std::initializer_list<QWidget *>{ui->barProgress, ui->lblFrames})
        shown->setUpdatesEnabled(!held);
}

// Ignoring the event keeps the window from being closed, so later progress calls still have their
// labels and bar to write to.
void TfrmLoading::closeEvent(QCloseEvent *event)
{
    hide();
    event->ignore();
}
