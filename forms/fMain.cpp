#include "forms/fMain.h"

#include "ui_fMain.h"

#include "forms/Boxes.h"
#include "forms/Controls.h"
#include "forms/DownloadWindows.h"
#include "forms/fBoard.h"
#include "forms/Fonts.h"
#include "forms/fMonitor.h"
#include "forms/Placement.h"
#include "forms/PortChoiceDialog.h"
#include "forms/PortNotices.h"
#include "forms/ResultLines.h"
#include "forms/Station.h"
#include "forms/StatusPanel.h"
#include "printer/Commands.h"
#include "serial/TApdComPort.h"
#include "session/LineLog.h"
#include "session/LogFile.h"
#include "session/OpenAdvice.h"
#include "session/Outcome.h"
#include "session/ReconnectWatch.h"
#include "session/SessionLogger.h"
#include "settings/IniFile.h"
#include "settings/PortMap.h"
#include "settings/Setup.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QResizeEvent>
#include <QScreen>
#include <QShortcut>
#include <QToolButton>

// Puts the settings beside the program under its own name: tester.exe gives tester.ini. Only the
// last suffix is dropped, so bench.v2.exe gives bench.v2.ini.
settings::SettingsLocation TfrmMain::defaultSettings()
{
    const QFileInfo exe(QCoreApplication::applicationFilePath());
    return {exe.path(), exe.completeBaseName() + QStringLiteral(".ini")};
}

TfrmMain::TfrmMain(const QString &settingsPath, Clock clock, QWidget *parent)
    : QMainWindow(parent,
                  Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                      | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
    , ui(std::make_unique<Ui::TfrmMain>())
    , m_session(new PrinterSession(std::move(clock), this))
    , m_settings(settingsPath.isEmpty() ? defaultSettings()
                                        : settings::SettingsLocation::exactly(settingsPath))
{
    // The first of the session's listeners, so that each entry is written before anything shown
    // reacts to it.
    new SessionLogger(m_session, m_session->lineLog(), m_session);
    ui->setupUi(this);
    setFont(designFont(11));
    buildControls();
    buildStatusBar();

    m_session->setObjectName(QStringLiteral("session"));
    // Before the window's own handlers: the watch knows what was lost by the time they run.
    m_watch = new ReconnectWatch(m_session, this);
    TApdComPort *comPort = m_session->port();
    // Read at each Connect, wherever the file is by then.
    comPort->setPortLookup(
        [this](int comNumber) { return settings::portMap(m_settings.readPath())(comNumber); });
    comPort->setPortPrompt([this] { return askForPort(this); });
    m_downloadWindows = new DownloadWindows(m_session, this);
    followSession();
    followReconnectWatch();
    logBoxesShown(this, m_session->lineLog());
}

void TfrmMain::buildControls()
{
    for (int com = 1; com <= settings::kComPorts; ++com)
        ui->cboPort->addItem(tr("COM %1:").arg(com));
    for (QComboBox *list : {ui->cboBaud, ui->cboPort})
        list->setCurrentIndex(-1);
    ui->txtFormat->setValidator(new SingleLineValidator(ui->txtFormat));
    m_settingRows = addSettingRows(ui->settingRows, ui->btnStopAuto, settings::kPrinterSettings);
    for (QWidget *panel : {ui->Panel1, ui->pnlMain})
        fitButtonsToCaptions(panel);

    m_lines = std::make_unique<ResultLines>(this, ui->lblNotice, ui->lblResult);

    onClick(ui->btnConnect, &TfrmMain::btnConnectClick);
    onClick(ui->btnDisconnect, &TfrmMain::btnDisconnectClick);
    onClick(ui->btnPrintSingle, &TfrmMain::btnPrintSingleClick);
    onClick(ui->btnAutoPrint, &TfrmMain::btnAutoPrintClick);
    onClick(ui->btnStopAuto, &TfrmMain::btnStopAutoClick);
    onClick(ui->btnFiles, &TfrmMain::btnFilesClick);
    onClick(ui->btnSendFormat, &TfrmMain::btnSendFormatClick);
    // The speed and skip rows keep handlers of their own name; a setting added later is sent by
    // btnSetClick alone.
    const QHash<QByteArray, void (TfrmMain::*)()> namedHandlers{
        {"btnSetSpeed", &TfrmMain::btnSetSpeedClick}, {"Button1", &TfrmMain::Button1Click}};
    for (const SettingRow &row : m_settingRows) {
        if (const auto handler = namedHandlers.value(row.setting->buttonName))
            onClick(row.button, handler);
        else
            connect(row.button, &QAbstractButton::clicked, this,
                    [this, row] { guarded(this, [this, &row] { btnSetClick(row); }); });
    }
}

void TfrmMain::buildStatusBar()
{
    ui->StatusBar->setFont(QFont()); // the system's own status-bar font
    m_statusPanel = std::make_unique<StatusPanel>(ui->StatusBar);
    // Which device each COM number opens, chosen from the window rather than by editing files,
    // the line's board and the monitor's switch: at the status bar's right end, out of the way.
    QStatusBar *bar = ui->StatusBar;
    onClick(
        addStatusButton(bar, "btnPorts", tr("Ports..."), tr("Which device each COM port opens")),
        &TfrmMain::btnPortsClick);
    connect(addStatusButton(bar, "btnAbout", tr("About..."),
                            tr("The version, where the settings are kept, the licence")),
            &QToolButton::clicked, this, [this] { showAbout(this, m_settings.path()); });
    onClick(addStatusButton(bar, "btnStation", tr("Station..."),
                            tr("A test station: scan each unit, run a plan on it, PASS or FAIL")),
            &TfrmMain::btnStationClick);
    TfrmBoard::addButton(bar, this, m_settings.readPath());
    connect(addStatusButton(bar, "btnMonitor", tr("Monitor"),
                            tr("Line Monitor: everything on the line, decoded (Ctrl+L)")),
            &QToolButton::clicked, this, [this] { showMonitor(!m_monitor); });
    // From the monitor too, so that the same keys close it again.
    auto *monitorKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), this);
    monitorKey->setContext(Qt::ApplicationShortcut);
    connect(monitorKey, &QShortcut::activated, this, [this] { showMonitor(!m_monitor); });
}

void TfrmMain::followSession()
{
    connect(m_session, &PrinterSession::statusChanged, this,
            [this](int status, const QString &text) { m_statusPanel->show(text, status); });
    connect(m_session, &PrinterSession::errorOccurred, this,
            [this](const QString &text) { showErrorReport(this, text); });
    connect(m_session, &PrinterSession::portLost, this, [this](const QString &device) {
        showDeviceInUse({});
        guarded(this, [&] { comPortLost(device); });
    });
    connect(m_session, &PrinterSession::opened, this, [this](const QString &device, int baud) {
        showConnected(true);
        const QString port = ui->cboPort->currentIndex() >= 0
            ? ui->cboPort->currentText().remove(u':') + QStringLiteral(": ")
            : QString();
        showDeviceInUse(tr("%1%2 at %3 baud").arg(port, device).arg(baud));
        showResult(tr("connected to %1%2 at %3 baud").arg(port, device).arg(baud));
    });
    connect(m_session, &PrinterSession::closed, this, [this] { showDeviceInUse({}); });
    // A recording goes on with the monitor closed: its failure is the window's to tell.
    connect(m_session->recorder(), &LogRecorder::failed, this, [this](const QString &reason) {
        showResult(tr("recording to %1 stopped: %2")
                       .arg(QDir::toNativeSeparators(m_session->recorder()->path()), reason));
    });
    connect(m_session, &PrinterSession::messageSent, this, [this](PrinterSession::Sent kind) {
        if (kind == PrinterSession::Sent::AutoPrint && m_session->autoPrint())
            m_lines->showCount(autoPrintCount(++m_autoPrintLabels));
    });
    connect(m_session, &PrinterSession::downloadFinished, this,
            [this](const PrinterSession::DownloadReport &report) {
                const QString outcome = downloadOutcome(report);
                m_lostDownload
                    = report.end == PrinterSession::DownloadEnd::PortLost ? outcome : QString();
                using enum ResultLines::Tone;
                m_lines->showResult(outcome, downloadFailed(report) ? Fault : Plain, true);
            });
}

void TfrmMain::followReconnectWatch()
{
    connect(m_watch, &ReconnectWatch::reconnected, this, [this](const QString &device) {
        m_lines->hideNotice();
        showResult(portNotices::reconnected(device, m_watch->autoPrintBeforeLoss(), m_lostDownload),
                   m_lostDownload.isEmpty() ? ResultLines::Tone::Plain : ResultLines::Tone::Fault);
    });
    connect(m_watch, &ReconnectWatch::retrying, this, [this](const QString &reason) {
        m_lines->showNotice(portNotices::busy(m_watch->device(), reason));
    });
    connect(m_watch, &ReconnectWatch::differentDevice, this, [this](const QString &device) {
        m_lines->showNotice(portNotices::differentDevice(device));
    });
    connect(m_watch, &ReconnectWatch::ended, this, [this](const QString &reason) {
        if (reason.isEmpty())
            m_lines->hideNotice();
        else
            m_lines->showNotice(portNotices::gaveUp(m_watch->device(), reason));
    });
    // Another port or rate is the operator's own choice: what was lost is no longer wanted.
    for (QComboBox *list : {ui->cboPort, ui->cboBaud})
        connect(list, &QComboBox::currentIndexChanged, m_watch, &ReconnectWatch::stop);
}

// Stop the poll and close the port before any control is destroyed, so that no tick or data
// event can reach a control that is gone.
TfrmMain::~TfrmMain()
{
    m_session->close();
}

// Runs the handler inside guarded, because an exception must not leave a slot and travel through
// Qt's event loop. Handlers connected without this helper have to see to that themselves.
void TfrmMain::onClick(QAbstractButton *button, void (TfrmMain::*handler)())
{
    connect(button, &QAbstractButton::clicked, this,
            [this, handler] { guarded(this, [this, handler] { (this->*handler)(); }); });
}

QString TfrmMain::statusPanelText() const
{
    return m_statusPanel->text();
}

void TfrmMain::showResult(const QString &text, ResultLines::Tone tone)
{
    m_lines->showResult(text, tone);
}

void TfrmMain::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    m_lines->windowResized(event->size().height());
}

QString TfrmMain::autoPrintCount(int labels) const
{
    return (m_session->autoPrint() ? tr("Auto-Print on: %1") : tr("Auto-Print off: %1"))
        .arg(labelsSent(labels));
}

void TfrmMain::showAutoPrintCount(int labels)
{
    showResult(autoPrintCount(labels));
}

void TfrmMain::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (event->spontaneous())
        return; // restored from the taskbar, not shown
    if (!m_centred) {
        m_centred = true;
        centreOnScreen(this);
        m_firstPlace = geometry();
    }
    guarded(this, [this] { FormShow(); });
    m_lines->windowShown();
}

void TfrmMain::closeEvent(QCloseEvent *event)
{
    // The close is refused for now and asked for again when the download has ended; by then
    // nothing is downloading, so the second pass goes through to saving and accepting.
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
    const IniFile ini(m_settings.readPath());
    const auto setup = settings::Setup::read(ini);
    chooseStoredEntry(ui->cboPort, setup.port);
    chooseStoredEntry(ui->cboBaud, setup.baud);
    ui->txtFormat->setText(setup.formatFile);
    for (std::size_t i = 0; i < m_settingRows.size(); ++i)
        m_settingRows[i].restore(setup.printerSettings[qsizetype(i)]);
    const auto places = settings::Places::read(ini);
    m_monitorGeometry = places.monitor;
    m_windowSaved = !places.window.isEmpty();
    if (m_windowSaved)
        restoreGeometry(places.window);
    showMonitor(places.monitorOpen);
    // The window the operator starts in stays in front of a monitor brought back with it, also
    // where the screen is too small for the two side by side.
    if (m_monitor) {
        raise();
        activateWindow();
    }
}

void TfrmMain::FormClose()
{
    IniFile ini(m_settings.writePath());
    settings::Setup setup;
    // The list positions are stored, not their texts, so -1 stands for no choice and reordering a
    // list would change what a stored value means.
    setup.port = ui->cboPort->currentIndex();
    setup.baud = ui->cboBaud->currentIndex();
    setup.formatFile = ui->txtFormat->text();
    for (std::size_t i = 0; i < m_settingRows.size(); ++i)
        setup.printerSettings[qsizetype(i)] = m_settingRows[i].stored();
    setup.write(ini);
    settings::Places places;
    // As with the monitor: a window never moved or resized leaves the file untouched.
    if (geometry() != m_firstPlace || m_windowSaved) {
        places.window = saveGeometry();
        places.writeWindow(ini);
    }
    // A tester whose monitor was never opened leaves the file untouched.
    if (m_monitor)
        m_monitorGeometry = m_monitor->saveGeometry();
    // This return ends the method, so whatever must be saved in every case has to come before it.
    if (m_monitorGeometry.isEmpty())
        return;
    places.monitor = m_monitorGeometry;
    places.monitorOpen = bool(m_monitor);
    places.writeMonitor(ini);
}

TfrmMonitor *TfrmMain::monitor() const
{
    return m_monitor;
}

void TfrmMain::showMonitor(bool show)
{
    if (show == bool(m_monitor)) {
        if (m_monitor)
            m_monitor->activateWindow();
        return;
    }
    if (!show) {
        m_monitorGeometry = m_monitor->saveGeometry();
        m_monitor->close();
        return;
    }
    m_monitor = new TfrmMonitor(m_session, this);
    if (m_stationLocked)
        m_monitor->lockForStation();
    showMonitorWindow(m_monitor, m_monitorGeometry);
}

// Reads a recorded log into a LineLog of its own, apart from the session's live one. On failure it
// warns over the window that asked, or over this one when asking is null, and returns null; on
// success the new window takes the log over.
TfrmMonitor *TfrmMain::openRecord(const QString &path, QWidget *asking)
{
    auto record = std::make_unique<LineLog>();
    QString error;
    if (!record->readRecord(path, &error)) {
        showWarning(asking ? asking : this, tr("The record cannot be shown.\n%1").arg(error));
        return nullptr;
    }
    return showRecord(std::move(record), path);
}

TfrmMonitor *TfrmMain::showRecord(std::unique_ptr<LineLog> record, const QString &path)
{
    auto *window = new TfrmMonitor(std::move(record), path, this);
    showMonitorWindow(window, {});
    return window;
}

void TfrmMain::showMonitorWindow(TfrmMonitor *window, const QByteArray &saved)
{
    // The window itself is the connection's context, so the connection ends with it. A record
    // chosen in any monitor opens a further window and leaves that one as it was.
    connect(window, &TfrmMonitor::recordChosen, window,
            [this, window](const QString &path) { openRecord(path, window); });
    showBeside(window, this, ui->StatusBar, saved);
}

void TfrmMain::btnConnectClick()
{
    m_watch->stop();
    BusyButton connectButton(ui->btnConnect);
    const int comNumber = ui->cboPort->currentIndex() + 1;
    try {
        openChosenPort();
    } catch (const std::exception &error) {
        showResult(tr("not connected: %1").arg(QString::fromUtf8(error.what())));
        showPlainMessage(this, tr("Unable to open selected COM port"),
                         openFailureAdvice(error, comNumber, m_settings.path()));
        connectButton.enableAgain();
    }
}

void TfrmMain::openChosenPort()
{
    bool isNumber = false;
    const int baud = ui->cboBaud->currentText().toInt(&isNumber);
    m_session->open(ui->cboPort->currentIndex() + 1, isNumber ? baud : settings::kUnselectedBaud);
}

void TfrmMain::lockForStation(QWidget *panel)
{
    m_stationLocked = true;
    ui->Panel1->setEnabled(false);
    ui->pnlMain->setEnabled(false);
    ui->pnlMain->hide();
    // The bench's result line would count a plan's labels as Auto-Print's: the steps tell it.
    ui->lblResult->hide();
    ui->centralLayout->insertWidget(ui->centralLayout->indexOf(ui->pnlMain), panel, 1);
    panel->show();
    resize(size().expandedTo(sizeHint()));
    centreOnScreen(this);
    for (const char *name : {"btnPorts", "btnStation"})
        findChild<QWidget *>(QString::fromLatin1(name))->setEnabled(false);
    if (m_monitor)
        m_monitor->lockForStation();
}

void TfrmMain::showConnected(bool connected)
{
    ui->btnConnect->setEnabled(!connected);
    ui->btnDisconnect->setEnabled(connected);
    ui->pnlMain->setEnabled(connected && !m_stationLocked);
    ui->cboPort->setEnabled(!connected);
    ui->cboBaud->setEnabled(!connected);
    if (connected)
        m_lines->hideNotice();
}

// During a download it parks a call to itself and returns with nothing changed. Otherwise the
// session is closed first, and the controls follow.
void TfrmMain::btnDisconnectClick()
{
    if (deferUntilDownloadEnds([this] { btnDisconnectClick(); }))
        return;
    m_session->close();
    m_statusPanel->show(tr("COM Port Disconnected"));
    showConnected(false);
    showAutoPrintButtons(false);
}

// The device vanished under an open port (the component has closed it already): leave the
// window exactly as Disconnect does and say so in the one notice, which the next loss replaces
// and the reconnection takes away. No box: nobody need be there to press OK.
void TfrmMain::comPortLost(const QString &device)
{
    // The lambda holds its own copy of the device name, because the reference may be gone by the
    // time the download has ended.
    if (deferUntilDownloadEnds([this, device] { comPortLost(device); }))
        return;
    const QString port
        = ui->cboPort->currentIndex() >= 0 ? ui->cboPort->currentText().remove(u':') : QString();
    btnDisconnectClick();
    // The watch had its first look before this: a stranger may be at the path already.
    QString text = !m_watch->differentDevicePath().isEmpty()
        ? portNotices::differentDevice(m_watch->differentDevicePath())
        : portNotices::lost(port, device);
    // What counts is whether auto-print was on before the loss, as the watch recorded it. It is
    // switched off before the count is shown, so that the result line says "off" and keeps the
    // number of labels already sent.
    if (m_watch->autoPrintBeforeLoss()) {
        text += tr("\nAuto-Print was on: it stays off until you press Auto-Print again.");
        m_session->setAutoPrint(false);
        showAutoPrintCount(m_autoPrintLabels);
    }
    // The notice goes up only while the watch is running, because it is the watch's later signals
    // that replace it or take it down.
    if (m_watch->isWatching())
        m_lines->showNotice(text);
}

// A device chosen here is the operator's choice: a lost one is no longer waited for.
void TfrmMain::btnPortsClick()
{
    if (mapPorts(this, m_settings.writePath(), ui->cboPort->currentIndex() + 1))
        m_watch->stop();
}

void TfrmMain::btnStationClick()
{
    Station::choosePlan(this);
}

void TfrmMain::showDeviceInUse(const QString &description)
{
    m_statusPanel->setToolTip(description);
    ui->cboPort->setToolTip(description);
}

void TfrmMain::PrintLabel()
{
    if (m_session->printLabel()) {
        showResult(tr("label sent"));
        return;
    }
    showResult(tr("label not sent: the printer is not responding"));
    showWarning(this, tr("Printer NOT Responding\nCheck Cable"));
}

void TfrmMain::btnPrintSingleClick()
{
    BusyButton printSingle(ui->btnPrintSingle);
    // The guard gives the button back on every way out, also when PrintLabel throws to the guarded
    // caller.
    const auto enableAgain = qScopeGuard([&printSingle] { printSingle.enableAgain(); });
    PrintLabel();
}

void TfrmMain::btnAutoPrintClick()
{
    m_session->setAutoPrint(true);
    showAutoPrintButtons(true);
    // Each press of Auto-Print counts from zero, while stopping keeps the total for the result
    // line.
    m_autoPrintLabels = 0;
    showAutoPrintCount(0);
}

void TfrmMain::btnStopAutoClick()
{
    m_session->setAutoPrint(false);
    showAutoPrintButtons(false);
    showAutoPrintCount(m_autoPrintLabels);
}

// m_controlsLocked keeps the two print buttons disabled during a download, whatever the auto-print
// state. Stop depends on auto-print alone, so it can still be pressed then.
void TfrmMain::showAutoPrintButtons(bool autoPrintOn)
{
    ui->btnPrintSingle->setEnabled(!autoPrintOn && !m_controlsLocked);
    ui->btnAutoPrint->setEnabled(!autoPrintOn && !m_controlsLocked);
    ui->btnStopAuto->setEnabled(autoPrintOn);
}

void TfrmMain::btnSetSpeedClick()
{
    btnSetClick(settingRow("btnSetSpeed"));
}

void TfrmMain::Button1Click()
{
    btnSetClick(settingRow("Button1"));
}

// The name must belong to one of the rows: the assertion checks it in debug builds only. The
// returned reference points into m_settingRows, which is filled once in buildControls.
const SettingRow &TfrmMain::settingRow(const char *buttonName) const
{
    const auto found
        = std::find_if(m_settingRows.begin(), m_settingRows.end(), [&](const SettingRow &row) {
              return qstrcmp(row.setting->buttonName, buttonName) == 0;
          });
    Q_ASSERT(found != m_settingRows.end());
    return *found;
}

void TfrmMain::btnSetClick(const SettingRow &row)
{
    const printer::Command &command = row.setting->command;
    const QString argument = row.argument();
    const QString what = QLatin1String(command.what);
    // The command reports a refusal by returning false, and the reason is worked out below from
    // the kind of argument. The dereference further down relies on this success, since it converts
    // the same argument again.
    if (m_session->sendCommand(command, argument)) {
        // The argument as it went to the printer.
        showResult(
            tr("%1 %2 sent")
                .arg(what,
                     QString::fromLatin1(*printer::commandArgument(command, argument, nullptr))));
        return;
    }
    // A number is refused only when a list has none chosen; text only for a character that has
    // no byte.
    if (command.takesNumber()) {
        showResult(tr("no %1 chosen: nothing sent").arg(what));
        return;
    }
    showResult(tr("%1 not sent: only Latin-1 characters fit in a byte").arg(what));
    showWarning(this,
                tr("The %1 holds characters that cannot be sent to the printer: only "
                   "Latin-1 characters fit in a byte.\nNothing was sent.")
                    .arg(what));
}

void TfrmMain::btnFilesClick()
{
    if (const auto path = chooseFormatFile(this, ui->txtFormat->text(), m_openFolder))
        ui->txtFormat->setText(*path);
}

void TfrmMain::btnSendFormatClick()
{
    BusyButton sendFormat(ui->btnSendFormat);
    const auto enableAgain = qScopeGuard([&sendFormat] { sendFormat.enableAgain(); });
    SendFormatFile(ui->txtFormat->text());
}

void TfrmMain::SendFormatFile(const QString &path)
{
    // Events are handled while download() runs, so a second request can arrive before the first
    // has returned; it is dropped.
    if (m_session->isDownloading())
        return;
    showDownload(true);
    // The exception is held back so that the controls are unlocked before the error is shown, and
    // so that a failed download still reaches the parked step below.
    std::exception_ptr failure;
    try {
        m_session->download(path, *m_downloadWindows);
    } catch (...) {
        failure = std::current_exception();
    }
    // Controls back, then the error (once) and whatever waited for the end.
    showDownload(false);
    if (failure)
        guarded(this, [&] { std::rethrow_exception(failure); });
    // The member is emptied before the step runs, so the step can start or defer something of its
    // own without finding itself still parked.
    if (const auto then = std::exchange(m_afterDownload, {}))
        then();
}

void TfrmMain::showDownload(bool running)
{
    m_controlsLocked = running;
    // What would write to the printer, or change the file being sent.
    for (QWidget *control :
         std::initializer_list<QWidget *>{ui->btnSendFormat, ui->btnFiles, ui->txtFormat})
        control->setEnabled(!running);
    for (const SettingRow &row : m_settingRows)
        row.button->setEnabled(!running);
    // Called in both directions, since the lock was changed above: when the download ends, this
    // gives the print buttons back unless auto-print is on.
    showAutoPrintButtons(m_session->autoPrint());
}

// Returns true when the caller must stop and leave its work to the parked step. Only the first
// step is kept: if Disconnect is pressed and the window is then closed during the same download,
// the disconnect runs and the close is dropped. With no download running, nothing is stored and
// the caller goes on.
bool TfrmMain::deferUntilDownloadEnds(std::function<void()> then)
{
    if (!m_session->isDownloading())
        return false;
    if (!m_afterDownload)
        m_afterDownload = std::move(then);
    m_session->cancelDownload();
    return true;
}
