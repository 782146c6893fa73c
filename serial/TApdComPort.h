#pragma once

#include "serial/DeviceIdentity.h"
#include "serial/SystemPort.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class QThread;

#include <atomic>
#include <functional>
#include <optional>

// The serial port as the window sees it: a numbered COM port opened at a baud rate with fixed
// line settings (8N1, no flow control, DTR and RTS raised), a bounded output queue, a byte-wise
// read and one data-available event at a time. Built on SystemPort; every operation runs on
// the thread that owns it, except while its descriptor is lent (see PortLoan). Failures throw
// SerialError.
class TApdComPort : public QObject
{
    Q_OBJECT

public:
    static constexpr int kOutputQueueSize = 4096;
    static constexpr int kInputBufferSize = 8192;

    // Asks the operator for a device when no port number is chosen; nothing means cancelled.
    using PortPrompt = std::function<std::optional<QString>()>;

    explicit TApdComPort(QObject *parent = nullptr);
    ~TApdComPort() override;

    int baud() const { return m_baud; }
    void setBaud(int baud) { m_baud = baud; }

    // 1 for COM1 up to 8 for COM8; 0 means no port chosen.
    int comNumber() const { return m_comNumber; }
    void setComNumber(int number) { m_comNumber = number; }

    void setPromptForPort(bool on) { m_promptForPort = on; }
    void setPortPrompt(PortPrompt prompt) { m_portPrompt = std::move(prompt); }

    // The device a COM number stands for; an empty answer means the system's own name for it.
    using PortLookup = std::function<QString(int comNumber)>;
    void setPortLookup(PortLookup lookup) { m_portLookup = std::move(lookup); }
    QString deviceFor(int comNumber) const { return deviceFor(comNumber, m_portLookup); }
    static QString deviceFor(int comNumber, const PortLookup &lookup);
    // The device currently or last opened.
    QString device() const { return m_device; }
    // What the system said of that device when it opened: which adapter it is, if any. Asked of
    // the system only once someone has said they will look for the device when it is lost (the
    // adapter cannot be asked once it has gone); empty until then.
    const DeviceDescription &opened() const { return m_opened; }
    // Describes the device open now, and every device opened from now on, for opened().
    void describeOpened();
    // Where descriptions of devices come from; the system's own unless a test says otherwise.
    const DeviceSurvey &survey() const { return m_survey; }
    void setSurvey(DeviceSurvey survey) { m_survey = std::move(survey); }

    bool isOpen() const { return m_port.isOpen(); }
    void setOpen(bool open);
    // Opens device itself, whatever the COM number stands for: a lost device found again under
    // another name.
    void openDevice(const QString &device);

    // Queues all of bytes or, when they do not fit the free room of the output queue, none.
    void putString(const QByteArray &bytes);
    // Inside the data-available handler the k-th call returns the k-th byte of that event;
    // outside it there is none to read.
    char getChar();
    int inBuffUsed() const;
    // Reads now what the driver has received, so that it is announced by received() before
    // anything is written after it; delivered through triggerAvail from the event loop as usual.
    void takeWaiting();
    int outBuffFree() const;

    // Waits until everything written has gone out on the line, so that closing (which discards
    // output not yet sent) loses nothing. For a program that ends right after writing.
    void drain(int timeoutMs);

    // The borrower found the device gone: closed, and announced as any loss. On the owning
    // thread, once the loan has ended.
    void markLost();

Q_SIGNALS:
    // Bytes read from the driver, at once and in order, stamped on the steady clock (ns): what
    // answers what is decided by the order of these and the writes, not by triggerAvail.
    void received(const QByteArray &bytes, qint64 atNs);
    // Raised once for each look at the line that brought new bytes; count is every unread byte.
    // The next one waits until the handler has returned.
    void triggerAvail(TApdComPort *cp, quint16 count);
    // The device went away under an open port (cable pulled, far end hung up). The port is
    // closed already; this comes once per loss.
    void portLost(const QString &device);

private:
    friend class PortLoan;

    // Lends the open port's descriptor to a thread that reads and writes it directly: the port
    // stops watching it until resume(). Bytes already received are delivered first. Throws
    // SerialError when output is still queued and does not go out.
    qintptr lendTo(QThread *borrower);
    // On the borrowing thread, when it is done with the descriptor.
    void giveBackTo(QThread *owner);
    // On the owning thread once the borrower has given it back: watched and delivered again,
    // first the bytes the borrower took from the driver and left unread (read at atNs).
    void resume(const QByteArray &unread, qint64 atNs);

    void open(); // the device the COM number stands for, or the one the prompt gives
    void close();
    void takeArrivals();
    void arrive(const QByteArray &bytes, qint64 atNs);
    void scheduleDelivery();
    void deliver();
    void onLost(const QString &reason);
    void announceLoss(); // closes the port and says it is lost, once a loss

    SystemPort m_port;
    int m_baud = 9600;
    int m_comNumber = 0;
    bool m_promptForPort = true;
    PortPrompt m_portPrompt;
    PortLookup m_portLookup;
    QString m_device;
    DeviceSurvey m_survey = DeviceSurvey::system();
    DeviceDescription m_opened;
    bool m_describing = false; // describeOpened() was called

    QByteArray m_input;
    bool m_fresh = false; // bytes arrived since the last event
    bool m_deliveryQueued = false;
    bool m_holdDelivery = false; // takeWaiting() reads; the event loop delivers
    bool m_inHandler = false;
    qsizetype m_handlerRead = 0; // bytes the running handler has read
    bool m_watching = false; // open and not yet lost
    bool m_lent = false;
    bool m_drained = false; // everything written has left the driver
};

// The open port's descriptor lent to another thread for as long as the loan lives, the one way
// to lend it. Made on the port's thread: the bytes received so far are delivered, what is queued
// goes out, and the port stops watching the descriptor. The borrower reads and writes the
// descriptor directly and calls giveBack() on its own thread when done, before it ends. The loan's
// end, back on the port's thread, has the port watched and delivering again.
class PortLoan
{
public:
    // Throws SerialError when the port is not open or its queued output does not go out.
    PortLoan(TApdComPort &port, QThread *borrower);
    ~PortLoan();
    PortLoan(const PortLoan &) = delete;
    PortLoan &operator=(const PortLoan &) = delete;

    qintptr descriptor() const { return m_descriptor; }
    // unread: bytes the borrower took from the driver and never used (serial::BlockingLine's
    // takeUnread()), received by the port as though it had read them itself.
    void giveBack(const QByteArray &unread = {});

private:
    TApdComPort &m_port;
    QThread *m_owner = nullptr;
    QThread *m_borrower = nullptr;
    qintptr m_descriptor = -1;
    QByteArray m_unread; // written by the borrower before m_givenBack
    qint64 m_unreadAtNs = 0;
    std::atomic<bool> m_givenBack = false; // written by the borrower, read by the owner
};
