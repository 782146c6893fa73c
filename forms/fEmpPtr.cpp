#include "forms/fEmpPtr.h"

#include "ui_fEmpPtr.h"

#include "forms/EventWait.h"
#include "forms/Fonts.h"
#include "forms/fMain.h"
#include "printer/Protocol.h"
#include "serial/TApdComPort.h"

#include <QShowEvent>
#include <QTimer>

TfrmEmptyPtr::TfrmEmptyPtr(TApdComPort *port, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , ui(std::make_unique<Ui::TfrmEmptyPtr>())
    , m_port(port)
{
    ui->setupUi(this);
    setFont(designFont(11));
    ui->lblComment->setFont(designFont(16));

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(250);
    connect(Timer1, &QTimer::timeout, this, &TfrmEmptyPtr::Timer1Timer);

    m_wait = new EventWait(this);
    m_wait->wakeOn(port, &TApdComPort::triggerAvail);
    m_wait->wakeOn(port, &TApdComPort::portLost);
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
    const auto result = m_wait->until(
        [this] { return printer::isEmptyReply(PrinterStatus) || !m_port->isOpen(); });
    if (result == EventWait::Result::Done && printer::isEmptyReply(PrinterStatus))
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
