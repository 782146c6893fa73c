/*
 * Waits for the printer from inside a timer tick: showing the dialog starts Timer1, and its first
 * tick stops the timer and stays in the wait until the printer is empty, the port is closed or the
 * operator cancels. Events still arrive during that wait, so reject can be called in the middle of
 * it and then only cancels, leaving Timer1Timer to close the dialog.
 */
#include "forms/fEmpPtr.h"

#include "ui_fEmpPtr.h"

#include "forms/Controls.h"
#include "forms/Fonts.h"
#include "session/EventWait.h"
#include "session/PrinterSession.h"

#include <QShowEvent>
#include <QTimer>

TfrmEmptyPtr::TfrmEmptyPtr(PrinterSession *session, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , ui(std::make_unique<Ui::TfrmEmptyPtr>())
    , m_session(session)
{
    ui->setupUi(this);
    setFont(designFont(11));
    ui->lblComment->setFont(designFont(16));
    fitButtonsToCaptions(this);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    connect(Timer1, &QTimer::timeout, this, &TfrmEmptyPtr::Timer1Timer);

    m_wait = new EventWait(this);
    m_wait->wakeOn(session, &PrinterSession::statusChanged);
    m_wait->wakeOn(session, &PrinterSession::portLost);
    connect(ui->btnCancel, &QPushButton::clicked, this, &TfrmEmptyPtr::reject);
}

TfrmEmptyPtr::~TfrmEmptyPtr() = default;

void TfrmEmptyPtr::setComment(const QString &text)
{
    ui->lblComment->setText(text);
}

void TfrmEmptyPtr::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TfrmEmptyPtr::FormShow()
{
    Timer1->setInterval(100);
    Timer1->start();
}

void TfrmEmptyPtr::Timer1Timer()
{
    Timer1->stop();
    const auto result
        = m_wait->until([this] { return m_session->printerIsEmpty() || !m_session->isOpen(); });
    // Done also covers a port that closed, so the printer is asked again before accepting. The
    // qualified QDialog::reject goes past the override.
    if (result == EventWait::Result::Done && m_session->printerIsEmpty())
        accept();
    else
        QDialog::reject();
}

// Cancel, the close box and Escape give up the wait and the download with it.
void TfrmEmptyPtr::reject()
{
    Timer1->stop();
    if (m_wait->isRunning())
        m_wait->cancel(); // Timer1Timer closes the dialog once its wait has returned
    else
        QDialog::reject();
}
