/*
 * Writes a settings file, opens the tester's window on it, then works that window through its
 * named widgets and its session. A derived rig calls start() first: window is null until then and
 * again after closeWindow(), and the helpers that reach a widget or the session dereference it
 * unchecked. openWindow() after closeWindow() reads the same file again, as a restart would.
 */
#include "support/WindowRig.h"

#include "forms/fLoading.h"
#include "printer/Protocol.h"
#include "serial/TApdComPort.h"
#include "support/Wire.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QTest>

WindowRig::WindowRig(TfrmMain::Clock clock)
    : clock(std::move(clock))
{ }

WindowRig::~WindowRig() = default;

void WindowRig::start(const QString &com1, const QByteArray &setup)
{
    QFile ini(iniPath());
    if (!ini.open(QIODevice::WriteOnly))
        qFatal("cannot write the test settings file");
    // setup begins while [Ports] is still the current section, so it can add port keys before a
    // section header of its own.
    ini.write("[Ports]\nCOM1=" + com1.toUtf8() + '\n' + setup);
    ini.close();
    openWindow();
}

void WindowRig::openWindow()
{
    window = std::make_unique<TfrmMain>(iniPath(), clock);
    window->show();
}

void WindowRig::closeWindow()
{
    // Destroying a widget sends no close event, so close() must come first for the window's
    // closing code to run.
    window->close();
    window.reset();
}

bool WindowRig::connectPort()
{
    button("btnConnect")->click();
    return window->session()->isOpen();
}

bool WindowRig::connectAndHear(int status)
{
    // When the port does not open, the wait is skipped. The parameter hides the method status(),
    // hence this->.
    return connectPort() && QTest::qWaitFor([this, status] { return this->status() == status; });
}

bool WindowRig::pollRunning() const
{
    return window->session()->isPolling();
}

QStringList WindowRig::notDisconnected() const
{
    QStringList differ;
    for (const char *name : {"btnConnect", "cboPort", "cboBaud"})
        if (!usable(name))
            differ.append(QStringLiteral("%1 cannot be used").arg(QLatin1String(name)));
    for (const char *name : {"btnDisconnect", "pnlMain"})
        if (usable(name))
            differ.append(QStringLiteral("%1 can be used").arg(QLatin1String(name)));
    if (pollRunning())
        differ.append(QStringLiteral("the poll runs"));
    if (window->session()->port()->isOpen())
        differ.append(QStringLiteral("the port is open"));
    return differ;
}

QString WindowRig::deviceInUse() const
{
    QString shown = control<QLabel>("statusPanel")->toolTip();
    if (list("cboPort")->toolTip() != shown)
        return QStringLiteral("the status panel and the COM list show different devices");
    return shown;
}

bool WindowRig::progressShown()
{
    // Hidden windows are in this list too, so existing is not enough.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<TfrmLoading *>(w) && w->isVisible())
            return true;
    return false;
}

QStringList WindowRig::downloadLeftovers() const
{
    // Without the :: the name would find this method, which takes no session.
    QStringList left = ::downloadLeftovers(*window->session());
    if (progressShown())
        left.append(QStringLiteral("the progress window is up"));
    if (!usable("btnSendFormat"))
        left.append(QStringLiteral("Send Format cannot be used"));
    return left;
}

QString WindowRig::writeFormatFile(const QByteArray &content)
{
    QString path = ::writeFormatFile(dir, content);
    control<QLineEdit>("txtFormat")->setText(path);
    return path;
}
