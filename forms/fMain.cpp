#include "forms/fMain.h"

#include "ui_fMain.h"

#include "forms/Boxes.h"
#include "forms/Controls.h"
#include "forms/Fonts.h"
#include "forms/fEmpPtr.h"
#include "forms/fLoading.h"
#include "forms/PortChoiceDialog.h"
#include "printer/Commands.h"
#include "serial/TApdComPort.h"
#include "settings/IniFile.h"
#include "settings/PortMap.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QScreen>

namespace {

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
    , m_session(new PrinterSession(std::move(clock), this))
    , m_settingsPath(std::move(settingsPath))
{
    ui->setupUi(this);
    setFont(designFont(11));
    // Captions size to their text, as they would on the platform the layout was drawn for.
    for (QLabel *label : centralWidget()->findChildren<QLabel *>())
        label->adjustSize();
    ui->StatusBar->setFont(QFont()); // the system's own status-bar font
    for (QComboBox *list : {ui->cboBaud, ui->cboPort, ui->cboSpeed})
        list->setCurrentIndex(-1);
    for (QLineEdit *box : {ui->txtFormat, ui->txtSkip})
        box->setValidator(new SingleLineValidator(box));

    m_statusPanel = new QLabel(ui->StatusBar);
    m_statusPanel->setObjectName(QStringLiteral("statusPanel"));
    // A long status text must not widen the window's minimum size at every reply.
    m_statusPanel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    ui->StatusBar->addWidget(m_statusPanel, 1);

    m_session->setObjectName(QStringLiteral("session"));
    TApdComPort *comPort = m_session->port();
    comPort->setPortLookup(settings::portMap(m_settingsPath));
    comPort->setPortPrompt([this] { return askForPort(this); });
    connect(m_session, &PrinterSession::statusChanged, this,
            [this](int, const QString &text) { setStatusText(text); });
    connect(m_session, &PrinterSession::errorOccurred, this,
            [this](const QString &text) { showErrorReport(this, text); });
    connect(m_session, &PrinterSession::portLost, this,
            [this](const QString &device) { guarded(this, [&] { comPortLost(device); }); });
    connect(m_session, &PrinterSession::downloadStarted, this, [this] {
        m_progress = std::make_unique<TfrmLoading>();
        m_progress->setObjectName(QStringLiteral("frmLoading"));
        connect(m_progress.get(), &TfrmLoading::cancelRequested, m_session,
                &PrinterSession::cancelDownload);
        m_progress->move(geometry().center() - m_progress->rect().center());
        m_progress->show();
    });
    connect(m_session, &PrinterSession::downloadProgress, this,
            [this](qint64 bytesRead, qint64 fileSize, int framesAnswered) {
                if (m_progress)
                    m_progress->setProgress(bytesRead, fileSize, framesAnswered);
            });
    connect(m_session, &PrinterSession::downloadFinished, this, [this] { m_progress.reset(); });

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
}

// Stop the poll and close the port before any control is destroyed, so that no tick or data
// event can reach a control that is gone.
TfrmMain::~TfrmMain()
{
    m_session->close();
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
    BusyButton connectButton(ui->btnConnect);
    try {
        bool isNumber = false;
        const int baud = ui->cboBaud->currentText().toInt(&isNumber);
        m_session->open(ui->cboPort->currentIndex() + 1, isNumber ? baud : 9600);
        ui->btnDisconnect->setEnabled(true);
        ui->pnlMain->setEnabled(true);
        ui->cboPort->setEnabled(false);
        ui->cboBaud->setEnabled(false);
    } catch (const std::exception &) {
        showPlainMessage(this, tr("Unable to open selected COM port"));
        connectButton.enableAgain();
    }
}

void TfrmMain::btnDisconnectClick()
{
    if (deferUntilDownloadEnds([this] { btnDisconnectClick(); }))
        return;
    m_session->close();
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

void TfrmMain::PrintLabel()
{
    if (!m_session->printLabel())
        showWarning(this, tr("Printer NOT Responding\nCheck Cable"));
}

void TfrmMain::btnPrintSingleClick()
{
    BusyButton printSingle(ui->btnPrintSingle);
    const auto enableAgain = qScopeGuard([&printSingle] { printSingle.enableAgain(); });
    PrintLabel();
}

void TfrmMain::btnAutoPrintClick()
{
    m_session->setAutoPrint(true);
    showAutoPrintButtons(true);
}

void TfrmMain::btnStopAutoClick()
{
    m_session->setAutoPrint(false);
    showAutoPrintButtons(false);
}

void TfrmMain::showAutoPrintButtons(bool autoPrintOn)
{
    ui->btnPrintSingle->setEnabled(!autoPrintOn && !m_downloadShown);
    ui->btnAutoPrint->setEnabled(!autoPrintOn && !m_downloadShown);
    ui->btnStopAuto->setEnabled(autoPrintOn);
}

void TfrmMain::btnSetSpeedClick()
{
    m_session->setSpeed(ui->cboSpeed->currentIndex());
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
    m_session->setSkipDistance(*text);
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
    BusyButton sendFormat(ui->btnSendFormat);
    const auto enableAgain = qScopeGuard([&sendFormat] { sendFormat.enableAgain(); });
    SendFormatFile(ui->txtFormat->text());
}

void TfrmMain::SendFormatFile(const QString &path)
{
    if (m_session->isDownloading())
        return;
    showDownload(true);
    std::exception_ptr failure;
    try {
        m_session->download(path, *this);
    } catch (...) {
        failure = std::current_exception();
    }
    // Controls back, then the error (once) and whatever waited for the end.
    showDownload(false);
    if (failure)
        guarded(this, [&] { std::rethrow_exception(failure); });
    if (const auto then = std::exchange(m_afterDownload, {}))
        then();
}

bool TfrmMain::ignoreDownloadWhileOffline()
{
    return showWarning(this, tr("Printer appears offline.  Ignore format download?"),
                       QMessageBox::Yes | QMessageBox::No)
        == QMessageBox::Yes;
}

void TfrmMain::cannotSendFile(FileProblem problem, const QString &path)
{
    showWarning(this,
                problem == FileProblem::Missing
                    ? tr("Format File: ") + path + tr(" does NOT exist")
                    : tr("Format File: %1 is not a regular file, so it cannot be sent.").arg(path));
}

bool TfrmMain::waitForEmptyPrinter()
{
    TfrmEmptyPtr dialog(m_session);
    dialog.setObjectName(QStringLiteral("frmEmptyPtr"));
    dialog.setComment(tr("Empty Labeller Please..."));
    dialog.move(geometry().center() - dialog.rect().center());
    m_emptyPtr = &dialog;
    return dialog.exec() == QDialog::Accepted;
}

bool TfrmMain::retryUnansweredFrame()
{
    return showWarning(this, tr("Timeout Error, No Response"),
                       QMessageBox::Retry | QMessageBox::Cancel)
        == QMessageBox::Retry;
}

void TfrmMain::showDownload(bool running)
{
    m_downloadShown = running;
    for (QWidget *control : std::initializer_list<QWidget *>{
             ui->btnSendFormat, ui->btnFiles, ui->txtFormat, ui->btnSetSpeed, ui->Button1})
        control->setEnabled(!running);
    showAutoPrintButtons(m_session->autoPrint());
}

bool TfrmMain::deferUntilDownloadEnds(std::function<void()> then)
{
    if (!m_session->isDownloading())
        return false;
    if (!m_afterDownload)
        m_afterDownload = std::move(then);
    m_session->cancelDownload();
    if (m_emptyPtr)
        m_emptyPtr->reject();
    return true;
}
