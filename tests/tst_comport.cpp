/*
 * Opens a serial port component on a simulated labeller's device and follows the port's life:
 * choosing the device, opening and locking it, writing through a bounded queue, reading on data
 * events, then closing or losing it. init() gives each test a fresh simulator and a port whose
 * prompt answers with the simulator's path. Tests act from the simulator's side, or through a
 * second descriptor that plays another program, and watch the port's signals, counters and
 * exceptions. Received bytes can be read only while a data event is being handled, so tests pass
 * their reading code to nextEvent() or connect a handler.
 */
#include "serial/SerialError.h"
#include "serial/DeviceIdentity.h"
#include "serial/TApdComPort.h"
#include "settings/PortMap.h"
#include "sim/SimLabeller.h"
#include "support/Wire.h"

#include <QEventLoop>
#include <QFile>
#include <QSignalSpy>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Another program's own descriptor on the device, such as picocom or pyserial keep.
class OtherProgram
{
public:
    // O_NOCTTY keeps the device from becoming the test's controlling terminal, whose hang-up would
    // signal the process. O_NONBLOCK keeps the open from waiting for a carrier.
    explicit OtherProgram(const QString &device)
        : m_fd(::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK))
    {
        if (m_fd < 0)
            qFatal("cannot open the device as another program");
    }
    ~OtherProgram() { ::close(m_fd); }
    // A copy would close the same descriptor a second time.
    OtherProgram(const OtherProgram &) = delete;
    OtherProgram &operator=(const OtherProgram &) = delete;

    // The lock is given back at once: only whether it could be had matters.
    bool couldLock() const
    {
        // A flock lock belongs to the open file description, not to the process. This separate
        // open therefore conflicts with the port's lock although both live in one test program.
        // LOCK_NB makes the call fail at once instead of waiting.
        const bool locked = ::flock(m_fd, LOCK_EX | LOCK_NB) == 0;
        if (locked)
            ::flock(m_fd, LOCK_UN);
        return locked;
    }
    // Unlike couldLock(), this keeps the lock, until the destructor closes the descriptor.
    void lock() const
    {
        if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0)
            qFatal("cannot lock the device as another program");
    }

    termios settings() const
    {
        termios tio{};
        if (::tcgetattr(m_fd, &tio) != 0)
            qFatal("cannot read the line's settings as another program");
        return tio;
    }
    void setSettings(const termios &tio) const
    {
        // TCSANOW applies the settings at once, without waiting for output to drain.
        if (::tcsetattr(m_fd, TCSANOW, &tio) != 0)
            qFatal("cannot set the line's settings as another program");
    }
    bool hasDriverFlags() const
    {
        // Asks for the serial driver's flags. A device whose driver does not know the request
        // refuses it, and that refusal is the answer.
        serial_struct info{};
        return ::ioctl(m_fd, TIOCGSERIAL, &info) == 0;
    }

private:
    int m_fd = -1;
};

} // namespace

// The port component against a simulated labeller on a real pseudo-terminal.
class TestComPort : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void opensWithLineSettings_data();
    void opensWithLineSettings();
    void deviceFromPortMap_data();
    void deviceFromPortMap();
    void promptsWhenNoPortIsChosen();
    void secondOpenOfTheSameDeviceFails();
    void openFailureNamesCauseAndDevice_data();
    void openFailureNamesCauseAndDevice();
    void stableNameIsTheByIdLink_data();
    void stableNameIsTheByIdLink();
    void lockIsHeldUntilClosedOrLost_data();
    void lockIsHeldUntilClosedOrLost();
    void nothingSentAndNothingOldReadAtOpening();
    void closingLeavesTheLineAsItWasUsed_data();
    void closingLeavesTheLineAsItWasUsed();
    void opensWhereTheDriverRefusesLowLatency();

    void writeOnClosedPortFails();
    void outputQueueTakesAllOrNothing();

    void eventCountsEveryUnreadByte();
    void readInsideHandlerFollowsTheEvent();
    void readOutsideHandlerGetsNothing();
    void eventsAreNeverReentered();

    void lostDeviceIsReportedOnceAndClosed();

private:
    // Waits for the next data event and runs reader inside the handler.
    quint16 nextEvent(const std::function<void()> &reader = {});

    // Declared before the port, so that even plain destruction takes the port down first, in the
    // same order as cleanup().
    std::unique_ptr<SimLabeller> m_sim;
    std::unique_ptr<TApdComPort> m_port;
};

void TestComPort::init()
{
    m_sim = std::make_unique<SimLabeller>();
    // Tests here count exact bytes, and answers of the simulator's own would upset the counts.
    m_sim->setSilent(true);
    m_port = std::make_unique<TApdComPort>();
    // The path is asked for at each open, so a test can put in another prompt before opening.
    m_port->setPortPrompt([this] { return std::optional(m_sim->devicePath()); });
}

void TestComPort::cleanup()
{
    // The port goes while its device still exists. The other way round it would see the device
    // vanish and take the path for a lost one.
    m_port.reset();
    m_sim.reset();
}

// Returns the count that the event carried. The reader runs inside the signal's handler, while
// qWaitFor turns the event loop, because getChar() gives nothing outside it. With no event within
// 2 s the test is marked failed and 0 is returned.
quint16 TestComPort::nextEvent(const std::function<void()> &reader)
{
    quint16 count = 0;
    bool seen = false;
    const auto connection
        = connect(m_port.get(), &TApdComPort::triggerAvail, this, [&](TApdComPort *, quint16 n) {
              count = n;
              seen = true;
              if (reader)
                  reader();
          });
    const bool arrived = QTest::qWaitFor([&] { return seen; }, 2000);
    // The handler refers to local variables here, so it must be cut off before the function
    // returns. qFail does not leave the function, which is why this can come first for both
    // outcomes.
    disconnect(connection);
    if (!arrived)
        QTest::qFail("no data event came", __FILE__, __LINE__);
    return count;
}

void TestComPort::opensWithLineSettings_data()
{
    QTest::addColumn<int>("baud");
    QTest::newRow("19200") << 19200;
    QTest::newRow("9600") << 9600;
}

void TestComPort::opensWithLineSettings()
{
    QFETCH(int, baud);
    m_port->setBaud(baud);
    m_port->setOpen(true);
    QVERIFY(m_port->isOpen());
    // Read from the simulator's end, so the speed has to have reached the line and not just the
    // port's own property.
    QCOMPARE(m_sim->baud(), baud);
    QCOMPARE(m_port->device(), m_sim->devicePath());
    m_port->setOpen(false);
    QVERIFY(!m_port->isOpen());
}

void TestComPort::deviceFromPortMap_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("device");

    QTest::newRow("mapped") << QByteArray("[Ports]\nCOM2=/dev/ttyUSB0\n") << 2 << "/dev/ttyUSB0";
    // Section and key differ in case from the row above, and the blanks around the equals sign are
    // dropped.
    QTest::newRow("names ignore case")
        << QByteArray("[ports]\ncom3 = /dev/ttyACM1\n") << 3 << "/dev/ttyACM1";
    // A number without an entry falls back to the kernel's own port names, which count from 0:
    // COM1 is ttyS0 and, in the next row, COM8 is ttyS7.
    QTest::newRow("other port mapped")
        << QByteArray("[Ports]\nCOM2=/dev/ttyUSB0\n") << 1 << "/dev/ttyS0";
    QTest::newRow("no file entry") << QByteArray() << 8 << "/dev/ttyS7";
    // Saved by Notepad as "Unicode": UTF-16 after its byte-order mark.
    QTest::newRow("a Windows Unicode file")
        << QByteArray(QStringEncoder(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom)
                          .encode(u"[Ports]\r\nCOM2=/dev/ttyUSB0\r\n"))
        << 2 << "/dev/ttyUSB0";
}

void TestComPort::deviceFromPortMap()
{
    QFETCH(QByteArray, ini);
    QFETCH(int, number);
    QFETCH(QString, device);
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("map.ini")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(ini);
    // Closing writes out what is still buffered, so that portMap reads the whole file.
    file.close();
    m_port->setPortLookup(settings::portMap(file.fileName()));
    QCOMPARE(m_port->deviceFor(number), device);
}

void TestComPort::promptsWhenNoPortIsChosen()
{
    int asked = 0;
    // A prompt that returns nothing means that no device was chosen. The open then fails with an
    // exception after asking once, and the port stays closed.
    m_port->setPortPrompt([&]() -> std::optional<QString> {
        ++asked;
        return std::nullopt;
    });
    QVERIFY_THROWS_EXCEPTION(SerialError, m_port->setOpen(true));
    QCOMPARE(asked, 1);
    QVERIFY(!m_port->isOpen());

    m_port->setPortPrompt([&] { return std::optional(m_sim->devicePath()); });
    m_port->setOpen(true);
    QVERIFY(m_port->isOpen());

    m_port->setOpen(false);
    // The prompt set above would still give a good device, so this failure shows that it is no
    // longer used.
    m_port->setPromptForPort(false);
    QVERIFY_THROWS_EXCEPTION(SerialError, m_port->setOpen(true));
}

void TestComPort::secondOpenOfTheSameDeviceFails()
{
    m_port->setOpen(true);
    TApdComPort second;
    second.setPortPrompt([this] { return std::optional(m_sim->devicePath()); });
    // The port already open in this same process is enough to refuse the second one.
    QVERIFY_THROWS_EXCEPTION(SerialError, second.setOpen(true));
    QVERIFY(!second.isOpen());

    m_port->setOpen(false);
    second.setOpen(true); // free again once the first has let go
    QVERIFY(second.isOpen());
}

// The declaration below lets the enum travel through a test data column.
enum class Obstacle { Missing, AnotherTester, FlockHolder, NoAccess };
Q_DECLARE_METATYPE(Obstacle)

void TestComPort::openFailureNamesCauseAndDevice_data()
{
    QTest::addColumn<Obstacle>("obstacle");
    QTest::addColumn<SerialError::Cause>("cause");
    QTest::newRow("no such device") << Obstacle::Missing << SerialError::Cause::Missing;
    // This row and the next differ in who holds the device, another port component or a bare
    // flock, but both must come out as busy.
    QTest::newRow("open in another tester") << Obstacle::AnotherTester << SerialError::Cause::Busy;
    QTest::newRow("locked with flock by another program")
        << Obstacle::FlockHolder << SerialError::Cause::Busy;
    QTest::newRow("no rights to the device")
        << Obstacle::NoAccess << SerialError::Cause::Permission;
}

void TestComPort::openFailureNamesCauseAndDevice()
{
    QFETCH(Obstacle, obstacle);
    QFETCH(SerialError::Cause, cause);
    QTemporaryDir dir;
    QString device = m_sim->devicePath();
    // Both holders are declared outside the switch so that they live on, and keep the device
    // taken, until the port has tried to open it.
    TApdComPort anotherTester;
    std::optional<OtherProgram> other;
    switch (obstacle) {
    case Obstacle::Missing:
        device = QStringLiteral("/dev/no-such-labeller");
        break;
    case Obstacle::AnotherTester:
        anotherTester.setPortPrompt([&] { return std::optional(device); });
        anotherTester.setOpen(true);
        break;
    case Obstacle::FlockHolder:
        other.emplace(device);
        other->lock();
        break;
    case Obstacle::NoAccess: {
        // Permission bits do not stop root, so this case cannot be brought about there.
        if (::geteuid() == 0)
            QSKIP("root may open any device");
        device = dir.filePath(QStringLiteral("ttyNoAccess"));
        // A plain file will do: without any rights the open is refused before it matters what kind
        // of file it is.
        QFile file(device);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.setPermissions({}));
        break;
    }
    }
    m_port->setPortPrompt([&] { return std::optional(device); });
    // A try block instead of the throwing macro, because the exception's cause, device and text
    // are all examined. If nothing is thrown, QFAIL ends the test.
    try {
        m_port->setOpen(true);
        QFAIL("the port opened");
    } catch (const SerialError &error) {
        QCOMPARE(error.cause(), cause);
        QCOMPARE(error.device(), device);
        // The message has to name the device for the user. The word looked for further down lacks
        // its first letter so that it matches whether or not it is capitalised.
        QVERIFY2(QString::fromUtf8(error.what()).contains(device), error.what());
        // Held is busy, whatever QSerialPort calls it.
        if (cause == SerialError::Cause::Busy)
            QVERIFY2(!QString::fromUtf8(error.what()).contains(QStringLiteral("ermission")),
                     error.what());
    }
    QVERIFY(!m_port->isOpen());
}

void TestComPort::stableNameIsTheByIdLink_data()
{
    // Links in a by-id folder, each to the simulator's device or to another one.
    QTest::addColumn<QStringList>("toTheDevice");
    QTest::addColumn<QStringList>("toAnother");
    QTest::addColumn<QString>("expected"); // empty: the device itself
    QTest::newRow("a link to the device")
        << QStringList{"usb-Tarnwell_Labeller_0042-if00-port0"}
        << QStringList{"usb-FTDI_FT232R_A1B2-if00-port0"}
        << QStringLiteral("usb-Tarnwell_Labeller_0042-if00-port0");
    QTest::newRow("links to other devices only")
        << QStringList() << QStringList{"usb-FTDI_FT232R_A1B2-if00-port0"} << QString();
    QTest::newRow("empty folder") << QStringList() << QStringList() << QString();
}

void TestComPort::stableNameIsTheByIdLink()
{
    QFETCH(QStringList, toTheDevice);
    QFETCH(QStringList, toAnother);
    QFETCH(QString, expected);
    QTemporaryDir byId;
    // A second live device, so the links that must be ignored are not simply broken ones.
    const SimLabeller another;
    for (const QString &name : toTheDevice)
        QVERIFY(QFile::link(m_sim->devicePath(), byId.filePath(name)));
    for (const QString &name : toAnother)
        QVERIFY(QFile::link(another.devicePath(), byId.filePath(name)));
    // The link is chosen by what it points to, not by its name. With no link to the device, the
    // path given comes back unchanged.
    QCOMPARE(serial::stableDevicePath(m_sim->devicePath(), byId.path()),
             expected.isEmpty() ? m_sim->devicePath() : byId.filePath(expected));
}

void TestComPort::lockIsHeldUntilClosedOrLost_data()
{
    QTest::addColumn<bool>("lost");
    QTest::newRow("closed") << false;
    QTest::newRow("device lost") << true;
}

void TestComPort::lockIsHeldUntilClosedOrLost()
{
    QFETCH(bool, lost);
    // Opened before the tester sets TIOCEXCL, which would keep a non-root program out.
    const OtherProgram other(m_sim->devicePath());
    m_port->setOpen(true);
    QVERIFY(!other.couldLock());
    if (lost) {
        // The spy is in place before the hang-up, so the signal cannot slip by unseen.
        QSignalSpy lostSpy(m_port.get(), &TApdComPort::portLost);
        m_sim->hangUp();
        QVERIFY(lostSpy.wait(2000));
    } else {
        m_port->setOpen(false);
    }
    // After a loss nobody called setOpen(false), so the port must have let go of the lock by
    // itself.
    QVERIFY(other.couldLock());
}

// A byte that waited on the line before the port opened answers nothing asked on it: the first
// event brings what came after the opening, and the first thing on the wire is our own.
void TestComPort::nothingSentAndNothingOldReadAtOpening()
{
    m_sim->send("\x1C");
    m_port->setOpen(true);
    m_sim->send("\x11");
    // Had the waiting 0x1C survived, the count would be 2 and the first byte read 0x1C.
    QCOMPARE(nextEvent([this] { QCOMPARE(m_port->getChar(), '\x11'); }), quint16(1));
    QSignalSpy received(m_sim.get(), &SimLabeller::messageReceived);
    m_port->putString(kEnq);
    QVERIFY(received.wait(2000));
    // The first of all messages since the simulator was made, so anything sent by the opening
    // itself would stand here instead.
    QCOMPARE(m_sim->messages().first().bytes, kEnq);
}

void TestComPort::closingLeavesTheLineAsItWasUsed_data()
{
    // Flags to add to the line before the port opens, one column for each termios field that the
    // test sets.
    QTest::addColumn<uint>("inputFlags");
    QTest::addColumn<uint>("controlFlags");
    QTest::addColumn<uint>("localFlags");
    QTest::newRow("XON/XOFF, as the kernel has a fresh port")
        << uint(ICRNL | IXON) << 0U << uint(ICANON | ECHO | ISIG);
    QTest::newRow("XON/XOFF both ways") << uint(IXON | IXOFF) << 0U << 0U;
    QTest::newRow("RTS/CTS") << 0U << uint(CRTSCTS) << 0U;
}

// The driver runs each open on the settings the last close left, before the tester can change
// them: they must be the tester's own, with no flow control for the printer's 0x11 and 0x13 to
// work.
void TestComPort::closingLeavesTheLineAsItWasUsed()
{
    QFETCH(uint, inputFlags);
    QFETCH(uint, controlFlags);
    QFETCH(uint, localFlags);
    // Opened before the port and kept through its opening and closing, so the settings found and
    // the settings left are handled through one descriptor.
    const OtherProgram other(m_sim->devicePath());
    // The current settings are read first and the row's flags added to them, so everything else on
    // the line stays as it was found.
    termios found = other.settings();
    found.c_iflag |= inputFlags;
    found.c_cflag |= controlFlags;
    found.c_lflag |= localFlags;
    other.setSettings(found);

    m_port->setBaud(9600);
    m_port->setOpen(true);
    m_port->setOpen(false);
    const termios left = other.settings();
    // IXON would swallow the printer's 0x11 and 0x13 as flow control, and ICRNL would turn a
    // received 0x0D into 0x0A.
    QCOMPARE(left.c_iflag & (IXON | IXOFF | ICRNL), 0U);
    // CS8 alone among these bits means eight data bits, no parity, one stop bit and no RTS/CTS.
    QCOMPARE(left.c_cflag & (CRTSCTS | CSIZE | PARENB | CSTOPB), tcflag_t(CS8));
    // With ICANON input would wait for the end of a line, with ECHO the printer's bytes would go
    // back to it, and with ISIG some bytes would raise signals.
    QCOMPARE(left.c_lflag & (ICANON | ECHO | ISIG), 0U);
    QCOMPARE(::cfgetospeed(&left), speed_t(B9600));
}

// A pseudo-terminal has no driver flags to ask for low latency with: a refusal of the driver's,
// and no reason to refuse the port, at the first open or a later one.
void TestComPort::opensWhereTheDriverRefusesLowLatency()
{
    // Makes sure that the device really refuses, or the rest would prove nothing. The temporary
    // descriptor is closed again before the port opens.
    QVERIFY(!OtherProgram(m_sim->devicePath()).hasDriverFlags());
    for (int open = 1; open <= 2; ++open) {
        m_port->setOpen(true);
        // A new spy for each round, so first() below is the message of this opening and not of the
        // one before.
        QSignalSpy received(m_sim.get(), &SimLabeller::messageReceived);
        m_port->putString(kEnq);
        QVERIFY(received.wait(2000));
        QCOMPARE(received.first().first().toByteArray(), kEnq);
        m_port->setOpen(false);
        QVERIFY(!m_port->isOpen());
    }
}

void TestComPort::writeOnClosedPortFails()
{
    // The simulator's path is there to be had from the prompt, and still writing must fail instead
    // of opening the port.
    QVERIFY_THROWS_EXCEPTION(SerialError, m_port->putString("\x05"));
    QVERIFY(!m_port->isOpen()); // never an implicit open
}

void TestComPort::outputQueueTakesAllOrNothing()
{
    m_port->setOpen(true);
    QCOMPARE(m_port->outBuffFree(), TApdComPort::kOutputQueueSize);
    // Longer than the whole queue, so it is refused even though the queue is empty.
    QVERIFY_THROWS_EXCEPTION(SerialError, m_port->putString(QByteArray(4097, 'a')));
    m_port->putString({}); // does nothing

    // A printer that stops reading: the line's buffers fill, then the queue.
    const qint64 queued = stallUntilQueued(
        *m_sim, *m_port, [this](int bytes) { m_port->putString(QByteArray(bytes, 'a')); });
    const int free = m_port->outBuffFree();
    QVERIFY(free < TApdComPort::kOutputQueueSize);
    // One byte more than there is room for: the string is refused whole, not cut to fit. It has a
    // letter of its own so that any byte of it would be found later.
    QVERIFY_THROWS_EXCEPTION(SerialError, m_port->putString(QByteArray(free + 1, 'b')));
    m_port->putString(QByteArray(free, 'c')); // exactly fills it
    QCOMPARE(m_port->outBuffFree(), 0);
    // An empty string needs no room, so it is accepted even by a full queue.
    m_port->putString({});

    QSignalSpy received(m_sim.get(), &SimLabeller::messageReceived);
    m_sim->setReading(true);
    // These bytes arrive as one message each, so the number of signals equals the number of bytes
    // accepted: the a's queued before and the c's that filled the rest.
    QTRY_COMPARE(received.size(), queued + free);
    QCOMPARE(m_sim->countOf("b"), 0); // nothing of the refused string
    QCOMPARE(m_sim->countOf("c"), free);
    QTRY_COMPARE(m_port->outBuffFree(), TApdComPort::kOutputQueueSize);
}

// The event's count is everything not yet read, not just what is new: three come, one is read, one
// more comes, and the count is 3 again.
void TestComPort::eventCountsEveryUnreadByte()
{
    m_port->setOpen(true);
    m_sim->send("ABC");
    // The handler reads one byte; the other two stay and raise no event by themselves.
    QCOMPARE(nextEvent([this] { m_port->getChar(); }), quint16(3));
    QSignalSpy events(m_port.get(), &TApdComPort::triggerAvail);
    // Silence is the expected result here, so the test always spends these 150 ms.
    QVERIFY(!events.wait(150));

    m_sim->send("D");
    QCOMPARE(nextEvent(), quint16(3)); // B, C and the new D
    // No reader was passed to the last event, so its three bytes are still waiting.
    QCOMPARE(m_port->inBuffUsed(), 3);
}

void TestComPort::readInsideHandlerFollowsTheEvent()
{
    m_port->setOpen(true);
    m_sim->send("XYZ");
    QByteArray read;
    nextEvent([&] {
        for (int i = 0; i < 3; ++i)
            read += m_port->getChar();
        // The fourth read finds nothing left and throws; it does not wait for more data or return
        // a filler byte.
        QVERIFY_THROWS_EXCEPTION(SerialError, m_port->getChar());
    });
    QCOMPARE(read, QByteArray("XYZ"));
    QCOMPARE(m_port->inBuffUsed(), 0); // removed when the handler returned
}

// Bytes are read in their handler: outside it there is none, and what the handler left stays
// for the next event.
void TestComPort::readOutsideHandlerGetsNothing()
{
    m_port->setOpen(true);
    m_sim->send("12");
    nextEvent();
    QVERIFY_THROWS_EXCEPTION(SerialError, m_port->getChar());
    QCOMPARE(m_port->inBuffUsed(), 2);
    m_sim->send("3");
    // The two bytes left over and the new one make 3, and the oldest is read first.
    QCOMPARE(nextEvent([this] { QCOMPARE(m_port->getChar(), '1'); }), quint16(3));
}

void TestComPort::eventsAreNeverReentered()
{
    m_port->setOpen(true);
    // depth counts the handlers running at this moment and deepest keeps the highest value seen,
    // so a nested event would leave 2 there.
    int depth = 0;
    int deepest = 0;
    QList<quint16> counts;
    connect(m_port.get(), &TApdComPort::triggerAvail, this, [&](TApdComPort *cp, quint16 count) {
        ++depth;
        deepest = std::max(deepest, depth);
        counts.append(count);
        // Only the first event waits in a loop of its own. The 200 ms give the new data time to
        // arrive while this handler is still running.
        if (counts.size() == 1) {
            // More data comes while this handler pumps events, as a modal box would.
            m_sim->send("second");
            QEventLoop loop;
            QTimer::singleShot(200, &loop, &QEventLoop::quit);
            loop.exec();
        }
        // Reads as many bytes as the event announced. Those that came during the loop are left
        // over and must bring an event of their own afterwards.
        for (int i = 0; i < count; ++i)
            cp->getChar();
        --depth;
    });
    m_sim->send("first");
    QTRY_COMPARE(counts.size(), 2);
    QCOMPARE(deepest, 1);
    // "first" has 5 bytes and "second" 6. A count of 11 would mean that bytes already read were
    // counted again.
    QCOMPARE(counts, (QList<quint16>{5, 6}));
}

void TestComPort::lostDeviceIsReportedOnceAndClosed()
{
    m_port->setOpen(true);
    QSignalSpy lost(m_port.get(), &TApdComPort::portLost);
    m_sim->hangUp();
    QVERIFY(lost.wait(2000));
    // The port still knows its device's name after the loss, so a message to the user can give it.
    QCOMPARE(lost.first().first().toString(), m_port->device());
    // Closed without any call to setOpen(false).
    QVERIFY(!m_port->isOpen());
    QVERIFY(!lost.wait(300)); // once, not once per failed read
    QCOMPARE(lost.size(), 1);
}

QTEST_GUILESS_MAIN(TestComPort)
#include "tst_comport.moc"
