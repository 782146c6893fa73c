#include "forms/fMain.h"

#include "ui_fMain.h"

#include "forms/Boxes.h"
#include "forms/EventWait.h"
#include "forms/Fonts.h"
#include "forms/fEmpPtr.h"
#include "forms/fLoading.h"
#include "forms/PortChoiceDialog.h"
#include "printer/Commands.h"
#include "printer/FormatFile.h"
#include "printer/Protocol.h"
#include "serial/TApdComPort.h"
#include "settings/IniFile.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QScreen>
#include <QTimer>

int PrinterStatus = 0;

namespace {

constexpr int kPollIntervalMs = 500;
constexpr std::chrono::seconds kReplyTimeout(5);
constexpr qint64 kProgressEveryMs = 100;
constexpr qint64 kSkipPerPass = qint64(8) * 1024 * 1024;
constexpr auto kSetup = u"Setup";

// The index an INI value selects in a list: out of range selects nothing.
int listIndex(int value, int count)
{
    return value >= 0 && value < count ? value : -1;
}

} // namespace

QString TfrmMain::defaultSettingsPath()
{
    const QFileInfo exe(QCoreApplication::applicationFilePath());
    return exe.path() + u'/' + exe.completeBaseName() + QStringLiteral(".ini");
}

TfrmMain::TfrmMain(QString settingsPath, Clock clock, QWidget *parent)
    : QMainWindow(parent,
                  Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                      | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
    , ui(std::make_unique<Ui::TfrmMain>())
    , m_settingsPath(std::move(settingsPath))
    , m_clock(std::move(clock))
{
    ui->setupUi(this);
    setFont(designFont(11));
    // Captions size to their text, as they would on the platform the layout was drawn for.
    for (QLabel *label : centralWidget()->findChildren<QLabel *>())
        label->adjustSize();
    ui->StatusBar->setFont(QFont()); // the system's own status-bar font
    for (QComboBox *list : {ui->cboBaud, ui->cboPort, ui->cboSpeed})
        list->setCurrentIndex(-1);

    m_statusPanel = new QLabel(ui->StatusBar);
    m_statusPanel->setObjectName(QStringLiteral("statusPanel"));
    // A long status text must not widen the window's minimum size at every reply.
    m_statusPanel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    ui->StatusBar->addWidget(m_statusPanel, 1);

    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    Timer->setInterval(kPollIntervalMs);
    Timer->setTimerType(Qt::PreciseTimer);
    connect(Timer, &QTimer::timeout, this, [this] { guarded(this, [this] { TimerTimer(); }); });

    comPort = new TApdComPort(this);
    comPort->setObjectName(QStringLiteral("comPort"));
    comPort->setPortMapFile(m_settingsPath);
    comPort->setPortPrompt([this] { return askForPort(this); });
    connect(comPort, &TApdComPort::triggerAvail, this, [this](TApdComPort *cp, quint16 count) {
        guarded(this, [&] { comPortTriggerAvail(cp, count); });
    });
    connect(comPort, &TApdComPort::portLost, this,
            [this](const QString &device) { guarded(this, [&] { comPortLost(device); }); });

    onClick(ui->btnConnect, &TfrmMain::btnConnectClick);
    onClick(ui->btnDisconnect, &TfrmMain::btnDisconnectClick);
    onClick(ui->btnPrintSingle, &TfrmMain::btnPrintSingleClick);
    onClick(ui->btnAutoPrint, &TfrmMain::btnAutoPrintClick);
    onClick(ui->btnStopAuto, &TfrmMain::btnStopAutoClick);
    onClick(ui->btnSetSpeed, &TfrmMain::btnSetSpeedClick);
    onClick(ui->Button1, &TfrmMain::Button1Click);
    onClick(ui->btnFiles, &TfrmMain::btnFilesClick);
    onClick(ui->btnSendFormat, &TfrmMain::btnSendFormatClick);

    OpenDialog = new QFileDialog(this, tr("Select Printer Format File"));
    OpenDialog->setObjectName(QStringLiteral("OpenDialog"));
    OpenDialog->setNameFilter(tr("Format Files (*.dwn)"));
    OpenDialog->setFileMode(QFileDialog::AnyFile); // the download checks that it exists
    OpenDialog->setAcceptMode(QFileDialog::AcceptOpen);
    OpenDialog->setOption(QFileDialog::DontUseNativeDialog);

    // Connected after the window's own handlers: when the wait wakes, PrinterStatus already
    // holds the reply.
    m_replyWait = new EventWait(this);
    m_replyWait->wakeOn(comPort, &TApdComPort::triggerAvail);
    m_replyWait->wakeOn(comPort, &TApdComPort::portLost);
}

// Stop the poll and close the port before any control is destroyed, so that no tick or data
// event can reach a control that is gone.
TfrmMain::~TfrmMain()
{
    Timer->stop();
    comPort->setOpen(false);
}

void TfrmMain::onClick(QAbstractButton *button, void (TfrmMain::*handler)())
{
    connect(button, &QAbstractButton::clicked, this,
            [this, handler] { guarded(this, [this, handler] { (this->*handler)(); }); });
}

QString TfrmMain::statusText() const
{
    return m_statusPanel->text();
}

void TfrmMain::setStatusText(const QString &text)
{
    m_statusPanel->setText(text);
}

void TfrmMain::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (event->spontaneous())
        return; // restored from the taskbar, not shown
    if (!m_centred) {
        m_centred = true;
        if (const QScreen *screen = this->screen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }
    guarded(this, [this] { FormShow(); });
}

void TfrmMain::closeEvent(QCloseEvent *event)
{
    if (deferUntilDownloadEnds([this] { close(); })) {
        event->ignore();
        return;
    }
    // A settings file that cannot be written is reported, but must not trap the operator in a
    // window that cannot be closed.
    guarded(this, [this] { FormClose(); });
    event->accept();
}

void TfrmMain::FormShow()
{
    ReplySeen = false;
    const IniFile ini(m_settingsPath);
    ui->cboPort->setCurrentIndex(
        listIndex(ini.readInteger(kSetup, u"Port", 0), ui->cboPort->count()));
    ui->cboBaud->setCurrentIndex(
        listIndex(ini.readInteger(kSetup, u"Baud", 0), ui->cboBaud->count()));
    ui->txtFormat->setText(ini.readString(kSetup, u"FormatFile", QString()));
    ui->cboSpeed->setCurrentIndex(
        listIndex(ini.readInteger(kSetup, u"Speed", 5), ui->cboSpeed->count()));
    ui->txtSkip->setText(ini.readString(kSetup, u"Skip", QStringLiteral("250")));
}

void TfrmMain::FormClose()
{
    IniFile ini(m_settingsPath);
    ini.writeInteger(kSetup, u"Port", ui->cboPort->currentIndex());
    ini.writeInteger(kSetup, u"Baud", ui->cboBaud->currentIndex());
    ini.writeString(kSetup, u"FormatFile", ui->txtFormat->text());
    ini.writeString(kSetup, u"Skip", ui->txtSkip->text());
    ini.writeInteger(kSetup, u"Speed", ui->cboSpeed->currentIndex());
}

void TfrmMain::btnConnectClick()
{
    ui->btnConnect->setEnabled(false);
    try {
        bool isNumber = false;
        const int baud = ui->cboBaud->currentText().toInt(&isNumber);
        comPort->setBaud(isNumber ? baud : 9600);
        comPort->setComNumber(ui->cboPort->currentIndex() + 1);
        comPort->setOpen(true);
        ui->btnDisconnect->setEnabled(true);
        ui->pnlMain->setEnabled(true);
        ui->cboPort->setEnabled(false);
        ui->cboBaud->setEnabled(false);
        AutoPrint = false;
        Timer->start();
    } catch (const std::exception &) {
        showPlainMessage(this, tr("Unable to open selected COM port"));
        ui->btnConnect->setEnabled(true);
    }
}

void TfrmMain::btnDisconnectClick()
{
    if (deferUntilDownloadEnds([this] { btnDisconnectClick(); }))
        return;
    Timer->stop();
    comPort->setOpen(false);
    setStatusText(tr("COM Port Disconnected"));
    ui->btnConnect->setEnabled(true);
    ui->btnDisconnect->setEnabled(false);
    ui->pnlMain->setEnabled(false);
    ui->cboPort->setEnabled(true);
    ui->cboBaud->setEnabled(true);
    showAutoPrintButtons(false);
}

// The device vanished under an open port (the component has closed it already): leave the
// window exactly as Disconnect does and tell the operator once.
void TfrmMain::comPortLost(const QString &device)
{
    if (deferUntilDownloadEnds([this, device] { comPortLost(device); }))
        return;
    const QString port = ui->cboPort->currentIndex() >= 0 ? ui->cboPort->currentText().remove(u':')
                                                          : tr("The COM port");
    btnDisconnectClick();
    showWarning(
        this,
        tr("%1 (%2) is no longer there.\nCheck the cable, then Connect again.").arg(port, device));
}

void TfrmMain::TimerTimer()
{
    Timer->stop();
    PrintedThisPoll = false;
    // The poll goes on even when this tick's write fails; the error still reaches the report.
    const auto restart = qScopeGuard([this] { Timer->start(); });
    comPort->putString(QByteArray(1, printer::kEnq));
    if (!ReplySeen) {
        setStatusText(tr("Printer offline"));
        PrinterStatus = printer::kNoReply;
    }
    ReplySeen = false;
}

void TfrmMain::comPortTriggerAvail(TApdComPort *cp, quint16 count)
{
    QByteArray reply;
    for (int i = 0; i < count; ++i)
        reply += cp->getChar();
    QString text;
    if (!reply.isEmpty()) {
        ReplySeen = true;
        PrinterStatus = quint8(reply.front());
        text = printer::statusText(quint8(PrinterStatus));
        if (printer::isReadyReply(PrinterStatus))
            applyAutoPrintRule();
    }
    setStatusText(text);
}

// At most one label per poll interval, and only in answer to an "Ok".
void TfrmMain::applyAutoPrintRule()
{
    if (AutoPrint && !PrintedThisPoll) {
        PrintedThisPoll = true;
        PrintLabel();
    }
}

void TfrmMain::PrintLabel()
{
    if (PrinterStatus == printer::kNoReply) {
        showWarning(this, tr("Printer NOT Responding\nCheck Cable"));
        return;
    }
    comPort->putString(printer::printLabelMessage(m_clock()));
}

void TfrmMain::btnPrintSingleClick()
{
    ui->btnPrintSingle->setEnabled(false);
    const auto enableAgain = qScopeGuard([this] { ui->btnPrintSingle->setEnabled(true); });
    PrintLabel();
}

void TfrmMain::btnAutoPrintClick()
{
    AutoPrint = true;
    showAutoPrintButtons(true);
}

void TfrmMain::btnStopAutoClick()
{
    AutoPrint = false;
    showAutoPrintButtons(false);
}

void TfrmMain::showAutoPrintButtons(bool autoPrintOn)
{
    ui->btnPrintSingle->setEnabled(!autoPrintOn && !m_downloading);
    ui->btnAutoPrint->setEnabled(!autoPrintOn && !m_downloading);
    ui->btnStopAuto->setEnabled(autoPrintOn);
}

void TfrmMain::btnSetSpeedClick()
{
    if (const auto frame = printer::speedFrame(ui->cboSpeed->currentIndex()))
        comPort->putString(*frame);
}

void TfrmMain::Button1Click()
{
    // The printer takes 8-bit text; a character that has no byte would go out as a wrong one.
    const auto text = printer::toWireText(ui->txtSkip->text());
    if (!text) {
        showWarning(this,
                    tr("The skip distance holds characters that cannot be sent to the "
                       "printer: only Latin-1 characters fit in a byte.\nNothing was sent."));
        return;
    }
    comPort->putString(printer::skipFrame(*text));
}

void TfrmMain::btnFilesClick()
{
    if (!ui->txtFormat->text().isEmpty())
        OpenDialog->selectFile(ui->txtFormat->text());
    if (OpenDialog->exec() == QDialog::Accepted && !OpenDialog->selectedFiles().isEmpty())
        ui->txtFormat->setText(QFileInfo(OpenDialog->selectedFiles().front()).absoluteFilePath());
}

void TfrmMain::btnSendFormatClick()
{
    SendFormatFile(ui->txtFormat->text());
}

void TfrmMain::SendFormatFile(const QString &path)
{
    if (m_downloading)
        return;
    m_downloading = true;
    m_stopAfterFrame = false;
    m_stopNow = false;
    lockForDownload(true);

    std::exception_ptr failure;
    try {
        const QFileInfo file(path);
        if (PrinterStatus == printer::kNoReply
            && showWarning(this, tr("Printer appears offline.  Ignore format download?"),
                           QMessageBox::Yes | QMessageBox::No)
                == QMessageBox::Yes) {
            // the operator chose not to download
        } else if (path.isEmpty() || !file.exists()) {
            showWarning(this, tr("Format File: ") + path + tr(" does NOT exist"));
        } else if (!file.isFile()) {
            showWarning(
                this, tr("Format File: %1 is not a regular file, so it cannot be sent.").arg(path));
        } else {
            bool empty = printer::isEmptyReply(PrinterStatus);
            if (!empty && !m_stopNow) {
                TfrmEmptyPtr dialog(comPort);
                dialog.setObjectName(QStringLiteral("frmEmptyPtr"));
                dialog.setComment(tr("Empty Labeller Please..."));
                dialog.move(geometry().center() - dialog.rect().center());
                m_emptyPtr = &dialog;
                empty = dialog.exec() == QDialog::Accepted;
            }
            if (empty && !m_stopNow) {
                TfrmLoading progress;
                progress.setObjectName(QStringLiteral("frmLoading"));
                connect(&progress, &TfrmLoading::cancelRequested, this,
                        [this] { m_stopAfterFrame = true; });
                progress.move(geometry().center() - progress.rect().center());
                progress.show();
                Timer->stop();
                sendFrames(progress, path);
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The end of every download, however it went: poll running again on a port that is still
    // there, controls back, then the error (once) and whatever waited for the end.
    if (comPort->isOpen())
        Timer->start();
    m_downloading = false;
    lockForDownload(false);
    if (failure)
        guarded(this, [&] { std::rethrow_exception(failure); });
    if (const auto then = std::exchange(m_afterDownload, {}))
        then();
}

void TfrmMain::sendFrames(TfrmLoading &progress, const QString &path)
{
    const std::unique_ptr<QFile> file = printer::openFormatFile(path);
    const qint64 size = file->size();
    printer::FormatFrameReader reader(*file, TApdComPort::kOutputQueueSize);
    int answered = 0;
    progress.setProgress(0, size, answered);
    // Redrawing the progress for every frame would cost more than sending it.
    QElapsedTimer sinceShown;
    sinceShown.start();
    while (!m_stopAfterFrame && !m_stopNow) {
        const auto frame = reader.next(kSkipPerPass);
        if (!frame && reader.atEnd())
            return;
        if (!frame) { // a long stretch between frames: show it, and keep the window usable
            progress.setProgress(reader.position(), size, answered);
            m_replyWait->letPendingEventsThrough();
            continue;
        }
        for (;;) {
            PrinterStatus = printer::kNoReply;
            comPort->putString(*frame);
            const auto result = m_replyWait->until(
                [] { return PrinterStatus != printer::kNoReply; }, kReplyTimeout);
            if (result == EventWait::Result::Cancelled)
                return;
            if (result == EventWait::Result::Done)
                break;
            if (showWarning(this, tr("Timeout Error, No Response"),
                            QMessageBox::Retry | QMessageBox::Cancel)
                    != QMessageBox::Retry
                || m_stopNow)
                return;
        }
        ++answered;
        if (sinceShown.elapsed() >= kProgressEveryMs) {
            progress.setProgress(reader.position(), size, answered);
            sinceShown.restart();
        }
    }
}

void TfrmMain::lockForDownload(bool locked)
{
    for (QWidget *control : std::initializer_list<QWidget *>{
             ui->btnSendFormat, ui->btnFiles, ui->txtFormat, ui->btnSetSpeed, ui->Button1})
        control->setEnabled(!locked);
    showAutoPrintButtons(AutoPrint);
}

bool TfrmMain::deferUntilDownloadEnds(std::function<void()> then)
{
    if (!m_downloading)
        return false;
    if (!m_afterDownload)
        m_afterDownload = std::move(then);
    m_stopNow = true;
    m_replyWait->cancel();
    if (m_emptyPtr)
        m_emptyPtr->reject();
    return true;
}
