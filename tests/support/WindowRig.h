#pragma once

#include "forms/fMain.h"
#include "support/ModalAnswerer.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <memory>

// The simulator of a rig, a base of its own so that it is there before the window and still there
// after it, as at the start and end of the program.
template<typename Sim> struct RigSimulator
{
    Sim sim;
};

// A tester wired to a simulated labeller, without the simulator (Rig and LineRig bring theirs):
// a settings file of its own in a temporary folder, whose COM 1 is the simulator's port.
class WindowRig
{
public:
    WindowRig(const WindowRig &) = delete;
    WindowRig &operator=(const WindowRig &) = delete;

    QString iniPath() const { return dir.filePath(QStringLiteral("tester.ini")); }

    template<typename T = QPushButton> T *control(const char *name) const
    {
        return window->findChild<T *>(QString::fromLatin1(name));
    }
    QPushButton *button(const char *name) const { return control<QPushButton>(name); }
    QComboBox *list(const char *name) const { return control<QComboBox>(name); }
    // Whether the operator can use the control now.
    bool usable(const char *name) const { return control<QWidget>(name)->isEnabled(); }
    // The control's own enabled flag, whatever its panel says.
    bool enabledFlag(const char *name) const
    {
        const QWidget *widget = control<QWidget>(name);
        return widget->isEnabledTo(widget->parentWidget());
    }

    // Clicks Connect; true when the port is open.
    bool connectPort();
    // The session's idea of the printer: -1 offline or awaited, else the last reply byte.
    int status() const { return window->session()->status(); }
    // Connects and waits until the printer's reply has set the status to status.
    bool connectAndHear(int status);
    bool pollRunning() const;
    // What is not as Disconnect leaves the window (Connect and the port's lists usable,
    // Disconnect and the main panel not, the port closed, no poll); empty when all is.
    QStringList notDisconnected() const;
    // The device in use as the status panel's tooltip says it, which the COM list's must repeat.
    QString deviceInUse() const;
    // Whether the download's progress window is up.
    static bool progressShown();
    // What a download left behind that a clean end does not, the session's and the window's:
    // empty once the poll goes again, the progress window is gone and Send Format can be used.
    QStringList downloadLeftovers() const;
    // Writes a format file in the rig's folder and puts its path into the format box.
    QString writeFormatFile(const QByteArray &content);
    // Creates the window and shows it (reading the settings file).
    void openWindow();
    void closeWindow();

    QTemporaryDir dir;
    ModalAnswerer answerer;
    TfrmMain::Clock clock;
    std::unique_ptr<TfrmMain> window;

protected:
    explicit WindowRig(TfrmMain::Clock clock);
    ~WindowRig();
    // Writes the settings file (COM 1 the port com1, then setup) and opens the window.
    void start(const QString &com1, const QByteArray &setup);
};
