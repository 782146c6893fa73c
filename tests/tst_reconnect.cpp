/*
 * Checks how a lost printer port is recognised again, first as pure decisions and then on live
 * simulated printers. The table-driven tests hand made-up descriptions to sightLostDevice and
 * isSameAdapter, so those rules run with no device present. The later tests open a PrinterSession
 * on a SimLabeller, through a port lookup and sometimes a replaced survey, then hang the simulator
 * up or move its link and wait for ReconnectWatch to signal. Order matters there: links,
 * identities and lists are arranged before the hang-up, so that the watch's first look already
 * meets the situation under test.
 */
#include "serial/DeviceIdentity.h"
#include "serial/TApdComPort.h"
#include "session/PrinterSession.h"
#include "session/ReconnectWatch.h"
#include "sim/SimLabeller.h"
#include "support/Wire.h"

#include <QFile>
#include <QHash>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

// QTest keeps table cells as variants, so the types used with addColumn and QFETCH must be known
// to the meta-type system.
Q_DECLARE_METATYPE(DeviceDescription)
Q_DECLARE_METATYPE(UsbIdentity)
Q_DECLARE_METATYPE(QList<DeviceDescription>)
Q_DECLARE_METATYPE(Sighting::Kind)

namespace {

// Two FTDI adapters with serial numbers, and one cheap adapter without, in two sockets.
const UsbIdentity kOurs{0x0403, 0x6001, QStringLiteral("A10K3X7Q"), QStringLiteral("usb1/1-2"), 5};
// Same model and same socket as kOurs: apart from the plugging count, only the serial number tells
// the two apart.
const UsbIdentity kOther{0x0403, 0x6001, QStringLiteral("B77ZQ21P"), QStringLiteral("usb1/1-2"), 6};
const UsbIdentity kNoSerial{0x1a86, 0x7523, {}, QStringLiteral("usb1/1-3"), 3};
// Differs from kNoSerial in its socket and plugging count, so with no serial number to go by, the
// socket has to decide.
const UsbIdentity kNoSerialMoved{0x1a86, 0x7523, {}, QStringLiteral("usb1/1-4"), 4};

// The path doubles as the node, which describes a device opened directly; link and pseudoTerminal
// keep their defaults until a caller sets them.
DeviceDescription device(const QString &path, quint64 number,
                         std::optional<UsbIdentity> usb = std::nullopt, bool usable = true)
{
    return {path, path, number, usable, std::move(usb)};
}

// Keeps the path that was asked about but has no node and number 0, the number the real survey
// also gives for a link whose device has hung up.
DeviceDescription missing(const QString &path)
{
    return {path, {}, 0, false, std::nullopt};
}

DeviceDescription pseudoTerminal(const QString &path, quint64 number, bool usable = true)
{
    DeviceDescription pty = device(path, number, std::nullopt, usable);
    pty.pseudoTerminal = true;
    return pty;
}

// A link that leads to target's node; made is what tells it from a link made anew.
DeviceDescription linkTo(const QString &path, const DeviceDescription &target,
                         const QString &made = QStringLiteral("made first"))
{
    // Node, number, adapter, usability and the pseudo-terminal mark all come from the target; only
    // the path and the link's own mark differ. Two links to one device can therefore differ in
    // nothing but when they were made.
    DeviceDescription link = target;
    link.path = path;
    link.link = made;
    return link;
}

const QString kUsb0 = QStringLiteral("/dev/ttyUSB0");
const QString kUsb1 = QStringLiteral("/dev/ttyUSB1");
const QString kById = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_A10K3X7Q-if00-port0");
const QString kLink = QStringLiteral("/tmp/labeller");

// A session with a short poll, watched for a loss.
struct WatchedSession
{
    // At 100 ms a look, the 5000 ms waits below leave room for about fifty looks before a test
    // gives up.
    WatchedSession() { session.setPollInterval(100ms); }

    // Declared before watch, which takes its address: members are built in this order and
    // destroyed in reverse, so the watch goes first.
    PrinterSession session;
    ReconnectWatch watch{&session};
};

// Rows of lostDeviceIsSightedByTheRule: a pseudo-terminal's number goes to the next program that
// asks for one.
void addPseudoTerminalRows()
{
    using Kind = Sighting::Kind;
    // The rows fill the columns lost, atOldPath, listed, seenMissing, kind and device, in that
    // order. The caller must have added those columns before this runs.
    const DeviceDescription pty = pseudoTerminal(QStringLiteral("/dev/pts/3"), 0x8803);
    const DeviceDescription otherPty = pseudoTerminal(QStringLiteral("/dev/pts/5"), 0x8805);
    const QList<DeviceDescription> none;
    QTest::newRow("pseudo-terminal gone")
        << pty << missing(pty.path) << none << false << Kind::Missing << pty.path;
    QTest::newRow("pseudo-terminal there since the loss")
        << pty << pty << none << false << Kind::Unchanged << pty.path;
    // The same descriptions as in the row before, but the device was seen missing in between. An
    // equal number then proves nothing for a pseudo-terminal, so the result turns from Unchanged
    // to Stranger, where a built-in port would be Back.
    QTest::newRow("another program's pseudo-terminal at its node")
        << pty << pty << none << true << Kind::Stranger << pty.path;
    QTest::newRow("another program's pseudo-terminal behind its link")
        << linkTo(kLink, pty) << linkTo(kLink, pty) << none << true << Kind::Stranger << kLink;
    // The number changed from 0x8803 to 0x8805 while the link's mark stayed the same. Nobody
    // pointed the link at the new device, so it counts as a stranger.
    QTest::newRow("its link leads to another pseudo-terminal, not made anew")
        << linkTo(kLink, pty) << linkTo(kLink, otherPty) << none << false << Kind::Stranger
        << kLink;
    QTest::newRow("link made anew to another pseudo-terminal")
        << linkTo(kLink, pty) << linkTo(kLink, otherPty, QStringLiteral("made again")) << none
        << false << Kind::Back << kLink;
    // Equal number and seen missing, as in the Stranger row behind a link above; the new mark on
    // the link alone turns the result into Back.
    QTest::newRow("link made anew to a pseudo-terminal of the old number")
        << linkTo(kLink, pty) << linkTo(kLink, pty, QStringLiteral("made again")) << none << true
        << Kind::Back << kLink;
    QTest::newRow("link made anew, not yet usable")
        << linkTo(kLink, pty)
        << linkTo(kLink, pseudoTerminal(otherPty.path, otherPty.number, false),
                  QStringLiteral("made again"))
        << none << true << Kind::NotYetUsable << kLink;
    QTest::newRow("link to a pseudo-terminal that leads nowhere now")
        << linkTo(kLink, pty) << missing(kLink) << none << true << Kind::Missing << kLink;
}

} // namespace

// A slot whose name ends in _data fills the table for the slot named without it, which then runs
// once for each row.
class TestReconnect : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void lostDeviceIsSightedByTheRule_data();
    void lostDeviceIsSightedByTheRule();
    void adapterIsTheSameByItsIdentity_data();
    void adapterIsTheSameByItsIdentity();
    void deviceIsDescribedAsTheSystemSeesIt();
    void deviceIsDescribedOnlyForAWatch_data();
    void deviceIsDescribedOnlyForAWatch();
    void linkMadeAnewIsFollowed();
    void adapterIsFoundUnderANewNameAndNeverTakenForAnother();
};

void TestReconnect::lostDeviceIsSightedByTheRule_data()
{
    QTest::addColumn<DeviceDescription>("lost");
    QTest::addColumn<DeviceDescription>("atOldPath");
    QTest::addColumn<QList<DeviceDescription>>("listed");
    QTest::addColumn<bool>("seenMissing");
    QTest::addColumn<Sighting::Kind>("kind");
    QTest::addColumn<QString>("device");
    using Kind = Sighting::Kind;
    const DeviceDescription ours0 = device(kUsb0, 0xbc00, kOurs);
    const DeviceDescription ours1 = device(kUsb1, 0xbc01, kOurs);
    const DeviceDescription other0 = device(kUsb0, 0xbc00, kOther);

    QTest::newRow("adapter gone") << ours0 << missing(kUsb0) << QList<DeviceDescription>{} << false
                                  << Kind::Missing << kUsb0;
    // Nothing changed and no look found it gone, so the loss was not an unplugging: Unchanged, not
    // Back.
    QTest::newRow("adapter there since the loss")
        << ours0 << ours0 << QList{ours0} << false << Kind::Unchanged << kUsb0;
    QTest::newRow("adapter back on its node")
        << ours0 << ours0 << QList{ours0} << true << Kind::Back << kUsb0;
    // Path, node and number stay equal and no look found the adapter gone. Only the plugging
    // count, 5 before and 7 now, shows that it was away.
    DeviceDescription replugged = ours0;
    replugged.usb->plugging = 7;
    QTest::newRow("adapter plugged back on its node between two looks")
        << ours0 << replugged << QList{replugged} << false << Kind::Back << kUsb0;
    QTest::newRow("adapter back on a new node")
        << ours0 << missing(kUsb0) << QList{ours1} << true << Kind::Back << kUsb1;
    // An adapter with a serial number needs no earlier look that found it gone: its identity on
    // another node is proof enough.
    QTest::newRow("adapter on a new node before anyone saw it gone")
        << ours0 << missing(kUsb0) << QList{ours1} << false << Kind::Back << kUsb1;
    // The sighting already names the new node, kUsb1, although the device there cannot be opened
    // yet.
    QTest::newRow("adapter back, not yet usable")
        << ours0 << missing(kUsb0) << QList{device(kUsb1, 0xbc01, kOurs, false)} << true
        << Kind::NotYetUsable << kUsb1;
    // The node number 0xbc00 is the same as before, so a rule that went by path and number would
    // take this adapter for the lost one.
    QTest::newRow("another adapter on the old node")
        << ours0 << other0 << QList{other0} << true << Kind::Stranger << kUsb0;
    // The list outweighs the old path: a stranger sits on kUsb0, yet the answer is Back on kUsb1,
    // where the serial number matches.
    QTest::newRow("another adapter on the old node, ours on a new one")
        << ours0 << other0 << QList{other0, ours1} << true << Kind::Back << kUsb1;
    QTest::newRow("a built-in port on the old path is not ours either")
        << ours0 << device(kUsb0, 0x400) << QList<DeviceDescription>{} << true << Kind::Stranger
        << kUsb0;
    // Opened by its stable name: found again by that name, which follows the adapter.
    QTest::newRow("adapter back behind its by-id link")
        << linkTo(kById, ours0) << linkTo(kById, ours1) << QList{ours1} << true << Kind::Back
        << kById;

    const DeviceDescription port = device(QStringLiteral("/dev/ttyS0"), 0x440);
    QTest::newRow("no identity, gone") << port << missing(port.path) << QList<DeviceDescription>{}
                                       << false << Kind::Missing << port.path;
    QTest::newRow("no identity, there since the loss")
        << port << port << QList<DeviceDescription>{} << false << Kind::Unchanged << port.path;
    // With no identity to compare, the same path and number after an absence are accepted as the
    // same port.
    QTest::newRow("no identity, back after it was gone")
        << port << port << QList<DeviceDescription>{} << true << Kind::Back << port.path;
    QTest::newRow("no identity, back but not yet usable")
        << port << device(port.path, 0x440, std::nullopt, false) << QList<DeviceDescription>{}
        << true << Kind::NotYetUsable << port.path;
    // The link never went away, but it leads to another device now.
    QTest::newRow("link whose device changed")
        << linkTo(kLink, port) << linkTo(kLink, device(QStringLiteral("/dev/ttyS1"), 0x441))
        << QList<DeviceDescription>{} << false << Kind::Back << kLink;
    // The link's path is reported, not the node it used to lead to, because the link is what was
    // opened.
    QTest::newRow("link that leads nowhere now")
        << linkTo(kLink, port) << missing(kLink) << QList<DeviceDescription>{} << false
        << Kind::Missing << kLink;

    addPseudoTerminalRows();
}

void TestReconnect::lostDeviceIsSightedByTheRule()
{
    QFETCH(DeviceDescription, lost);
    QFETCH(DeviceDescription, atOldPath);
    QFETCH(QList<DeviceDescription>, listed);
    QFETCH(bool, seenMissing);
    QFETCH(Sighting::Kind, kind);
    QFETCH(QString, device);
    // All that the rule knows comes in through these four arguments, so a row can describe a state
    // that would be hard to bring about with real hardware.
    const Sighting seen = sightLostDevice(lost, atOldPath, listed, seenMissing);
    QCOMPARE(seen.kind, kind);
    QCOMPARE(seen.device, device);
}

void TestReconnect::adapterIsTheSameByItsIdentity_data()
{
    QTest::addColumn<UsbIdentity>("lost");
    QTest::addColumn<UsbIdentity>("found");
    QTest::addColumn<bool>("same");
    UsbIdentity oursElsewhere = kOurs;
    oursElsewhere.busPlace = QStringLiteral("usb2/2-1");
    // Keeps the serial number and socket of kOurs and changes only the product, showing that a
    // matching serial number is not enough by itself.
    UsbIdentity otherModel = kOurs;
    otherModel.productId = 0x6015;
    QTest::newRow("same serial number, another socket") << kOurs << oursElsewhere << true;
    QTest::newRow("another serial number, same socket") << kOurs << kOther << false;
    QTest::newRow("same serial number, another model") << kOurs << otherModel << false;
    QTest::newRow("no serial number, same socket") << kNoSerial << kNoSerial << true;
    QTest::newRow("no serial number, another socket") << kNoSerial << kNoSerialMoved << false;
    // With neither serial number nor socket there is nothing to compare, so this identity does not
    // match even an equal copy of itself.
    UsbIdentity nowhere = kNoSerial;
    nowhere.busPlace.clear();
    QTest::newRow("no serial number, no socket known") << nowhere << nowhere << false;
}

void TestReconnect::adapterIsTheSameByItsIdentity()
{
    QFETCH(UsbIdentity, lost);
    QFETCH(UsbIdentity, found);
    QFETCH(bool, same);
    QCOMPARE(lost.isSameAdapter(found), same);
    // Asked both ways round, since the answer must not depend on which of the two was lost.
    QCOMPARE(found.isSameAdapter(lost), same);
}

// A pseudo-terminal has a node and a number but no adapter; a link is followed to it, and a link
// that leads nowhere describes nothing.
void TestReconnect::deviceIsDescribedAsTheSystemSeesIt()
{
    SimLabeller first;
    SimLabeller second;
    QTemporaryDir dir;
    QString link = dir.filePath(QStringLiteral("com1"));
    first.setLink(link);
    const DeviceSurvey system = DeviceSurvey::system();

    const DeviceDescription viaLink = system.describe(link);
    QCOMPARE(viaLink.path, link);
    QCOMPARE(viaLink.node, first.devicePath());
    QVERIFY(viaLink.number != 0);
    QVERIFY(viaLink.usable);
    QVERIFY(!viaLink.usb);
    QVERIFY(viaLink.pseudoTerminal);
    QVERIFY(!viaLink.link.isEmpty());
    QVERIFY(system.describe(first.devicePath()).link.isEmpty());
    // A second look at an untouched link must give the same mark, or an unchanged link would be
    // taken for one made anew.
    QCOMPARE(system.describe(link).link, viaLink.link);
    // Made anew at the same path, it is told from the first.
    second.setLink(link);
    QVERIFY(!system.describe(link).link.isEmpty());
    QVERIFY(system.describe(link).link != viaLink.link);
    // Points the link at the first simulator again. Without this the link would still lead to the
    // second one after first hangs up, and the check that it describes nothing would fail.
    first.setLink(link);
    QCOMPARE(system.describe(first.devicePath()).number, viaLink.number);
    QVERIFY(system.describe(second.devicePath()).number != viaLink.number);
    // Pseudo-terminals can be described by path but are not listed, which is why the last test has
    // to supply a list of its own.
    for (const DeviceDescription &listed : system.listAll())
        QVERIFY2(listed.node != first.devicePath(), qPrintable(listed.node));

    first.hangUp();
    QVERIFY(!system.describe(link).exists());
    QCOMPARE(system.describe(link).number, quint64(0));
}

// A link left behind never goes missing; made anew to a printer while nobody looked, it leads to
// another device, which is opened.
void TestReconnect::deviceIsDescribedOnlyForAWatch_data()
{
    QTest::addColumn<int>("watch"); // 0: none, 1: made before the open, 2: after it
    QTest::newRow("no watch: nobody will look for it") << 0;
    QTest::newRow("a watch made before the open") << 1;
    QTest::newRow("a watch made after the open") << 2;
}

// Describing a device costs a look through the system's device tree; a command that ends with
// its port has no use for it.
void TestReconnect::deviceIsDescribedOnlyForAWatch()
{
    QFETCH(int, watch);
    SimLabeller sim;
    PrinterSession session;
    int described = 0;
    const DeviceSurvey system = DeviceSurvey::system();
    // Wraps the real description in a counter and passes the listing through unchanged, so
    // described counts the looks made by way of the port.
    session.port()->setSurvey({[&](const QString &path) {
                                   ++described;
                                   return system.describe(path);
                               },
                               system.listAll});
    session.port()->setPortLookup([&sim](int) { return sim.devicePath(); });
    // Optional, so that one test body can create the watch before the open, after it or not at
    // all.
    std::optional<ReconnectWatch> watcher;
    if (watch == 1)
        watcher.emplace(&session);
    session.open(1, 9600);
    QVERIFY(session.isOpen());
    if (watch == 2)
        watcher.emplace(&session);
    // One look is expected whether the watch came before or after the open. The describe call
    // further down goes to system directly and does not add to the count.
    QCOMPARE(described, watch == 0 ? 0 : 1);
    QCOMPARE(session.port()->opened().exists(), watch != 0);
    if (watch != 0)
        QCOMPARE(session.port()->opened().node, system.describe(sim.devicePath()).node);
}

// The link is moved to the second printer before the first hangs up, so a look at the path finds a
// device at any time. The watch has to notice that it is a different one, reopen the same path and
// report that path, not the node behind it.
void TestReconnect::linkMadeAnewIsFollowed()
{
    QTemporaryDir dir;
    QString link = dir.filePath(QStringLiteral("com1"));
    SimLabeller lost;
    lost.setLink(link);
    WatchedSession line;
    line.session.port()->setPortLookup([&link](int) { return link; });
    line.session.open(1, 9600);
    QSignalSpy reconnected(&line.watch, &ReconnectWatch::reconnected);

    SimLabeller found;
    found.setLink(link);
    lost.hangUp();
    QVERIFY(reconnected.wait(5000));
    QCOMPARE(reconnected.at(0).at(0).toString(), link);
    QVERIFY(line.session.isOpen());
    // The signal alone would not show which printer is on the line; an enquiry arriving at found
    // does. It may come after the signal, hence the retrying check.
    QTRY_VERIFY(found.countOf(kEnq) > 0);
}

// An adapter plugged back in comes back under whatever node the system gives it, while another
// adapter took its old one. The system's descriptions are stood in for: each simulated printer is
// an adapter of its own.
void TestReconnect::adapterIsFoundUnderANewNameAndNeverTakenForAnother()
{
    QTemporaryDir dir;
    QString ttyUsb0 = dir.filePath(QStringLiteral("ttyUSB0"));
    SimLabeller ours;
    SimLabeller other;
    ours.setLink(ttyUsb0);
    QHash<QString, UsbIdentity> adapters; // by node
    // Takes the real description and lays an adapter identity over it, looked up by node and not
    // by path. A link moved to another simulator thus changes identity with it.
    const auto describe = [&adapters](const QString &path) {
        DeviceDescription found = DeviceSurvey::system().describe(path);
        if (adapters.contains(found.node))
            found.usb = adapters.value(found.node);
        return found;
    };
    QStringList listedPaths;
    WatchedSession line;
    // Both functions hold references to adapters and listedPaths, so what the test changes later
    // shows at the watch's next look.
    line.session.port()->setSurvey({describe, [&] {
                                        QList<DeviceDescription> listed;
                                        for (const QString &path : std::as_const(listedPaths))
                                            listed.append(describe(path));
                                        return listed;
                                    }});
    // Must come before the open: the description taken then is what later sightings are compared
    // with, and without an identity in it ours could not be found under another name.
    adapters.insert(ours.devicePath(), kOurs);
    adapters.insert(other.devicePath(), kOther);
    line.session.port()->setPortLookup([&ttyUsb0](int) { return ttyUsb0; });
    line.session.open(1, 9600);
    QVERIFY(line.session.port()->opened().usb);
    QSignalSpy different(&line.watch, &ReconnectWatch::differentDevice);
    QSignalSpy reconnected(&line.watch, &ReconnectWatch::reconnected);

    // The other adapter takes the old node as ours goes.
    QFile::remove(ttyUsb0);
    other.setLink(ttyUsb0);
    listedPaths = QStringList{other.devicePath()};
    // Hung up last, once the old path leads to the other adapter and the list names only that one.
    // No look after the loss can find ours.
    ours.hangUp();
    QVERIFY(different.wait(5000));
    QCOMPARE(different.at(0).at(0).toString(), ttyUsb0);
    QVERIFY(!line.session.isOpen());
    // The stranger must not merely be refused in the end: not one enquiry may have reached it.
    QCOMPARE(other.countOf(kEnq), 0);

    // Ours is back, on a node of its own.
    ours.reopen();
    other.setLink(ttyUsb0); // ours took its link back on reopening
    // Identities are keyed by node, so the node ours has after reopening needs its entry before it
    // is listed; otherwise a look could see it without its serial number.
    adapters.insert(ours.devicePath(), kOurs);
    listedPaths.append(ours.devicePath());
    QVERIFY(reconnected.wait(5000));
    // The old path still leads to the other adapter, so the session must have moved to the node
    // where ours was found.
    QCOMPARE(reconnected.at(0).at(0).toString(), ours.devicePath());
    QCOMPARE(line.session.port()->device(), ours.devicePath());
    QTRY_VERIFY(ours.countOf(kEnq) > 0);
    QCOMPARE(other.countOf(kEnq), 0);
    // The other adapter held the old path to the end, through repeated looks, yet it was announced
    // just once.
    QCOMPARE(different.size(), 1);
}

// Runs the tests under a core application without a GUI; its event loop is what lets the polls and
// the awaited signals happen.
QTEST_GUILESS_MAIN(TestReconnect)
#include "tst_reconnect.moc"
