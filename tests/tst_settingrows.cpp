/*
 * Checks setting rows on a bare grid and in the whole window. A table with a list, a text and a
 * number editor goes through addSettingRows, and each stored value is restored, then read back as
 * a command argument and as file text. The other tests open the window through a Rig and look up
 * its rows by object name, for accessible names, tab order and what the Set buttons send. The
 * sending tests wait for a later marker or poll before they count what arrived.
 */
#include "forms/SettingRows.h"
#include "support/Rig.h"
#include "support/Wire.h"

#include <QAccessible>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>

namespace {

// A number stepped through a range, which none of the printer's commands is yet.
constexpr printer::Command kLevel{"level", "level", 'L', 0, 15, 1};

// A row of each kind of editor.
constexpr settings::PrinterSetting kEachEditor[] = {
    {.command = printer::kSpeed,
     .editor = settings::Editor::List,
     .key = u"List",
     .byDefault = "-1",
     .caption = "List",
     .captionName = "lblList",
     .editorName = "cboList",
     .buttonName = "btnList",
     .buttonAccessibleName = "Set list"},
    {.command = printer::kSkip,
     .editor = settings::Editor::Text,
     .key = u"Text",
     .byDefault = "",
     .caption = "Text",
     .captionName = "lblText",
     .editorName = "txtText",
     .buttonName = "btnText",
     .buttonAccessibleName = "Set text"},
    {.command = kLevel,
     .editor = settings::Editor::Number,
     .key = u"Number",
     .byDefault = "0",
     .caption = "Number",
     .captionName = "lblNumber",
     .editorName = "spnNumber",
     .buttonName = "btnNumber",
     .buttonAccessibleName = "Set number"},
};

} // namespace

// The rows of the main window that set the printer's settings, built from their table: what
// each kind of editor keeps, the names and places the window's rows keep, and their Set buttons.
class TestSettingRows : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls the slot with _data added to a test's name first, then runs the test once for
    // each row it made, so the two names must stay in step.
    void editorKeepsWhatTheFileSays_data();
    void editorKeepsWhatTheFileSays();
    void rowsKeepTheirNames_data();
    void rowsKeepTheirNames();
    void rowsFollowTheFormInTheTabOrder();
    void setSpeedSendsTheSelectedFrame_data();
    void setSpeedSendsTheSelectedFrame();
    void setSkipRefusesTextWithoutBytes();
};

void TestSettingRows::editorKeepsWhatTheFileSays_data()
{
    QTest::addColumn<int>("row"); // of kEachEditor
    QTest::addColumn<QString>("stored"); // as the file has it
    QTest::addColumn<QString>("argument"); // then shown, for the command
    QTest::addColumn<QString>("kept"); // as the file has it again

    // The file keeps a list's index while the command takes the entry's value: index 2 is stored
    // as 2 and sent as 60.
    QTest::newRow("list: an entry") << 0 << "2"
                                    << "60"
                                    << "2";
    // An index the list doesn't have selects nothing, so 5 gives no argument and goes back to the
    // file as -1.
    QTest::newRow("list: past its end") << 0 << "5"
                                        << ""
                                        << "-1";
    QTest::newRow("list: none") << 0 << "-1"
                                << ""
                                << "-1";
    QTest::newRow("text: as typed, blanks too") << 1 << " 250 "
                                                << " 250 "
                                                << " 250 ";
    QTest::newRow("text: empty") << 1 << ""
                                 << ""
                                 << "";
    QTest::newRow("number") << 2 << "7"
                            << "7"
                            << "7";
    // A number outside kLevel's range of 0 to 15 is pulled to the nearer end, so 99 becomes 15
    // and, in the next row, -3 becomes 0. The file then gets the changed number.
    QTest::newRow("number: past the most") << 2 << "99"
                                           << "15"
                                           << "15";
    QTest::newRow("number: below the least") << 2 << "-3"
                                             << "0"
                                             << "0";
}

void TestSettingRows::editorKeepsWhatTheFileSays()
{
    QFETCH(int, row);
    QFETCH(QString, stored);
    QFETCH(QString, argument);
    QFETCH(QString, kept);
    QWidget panel;
    auto *grid = new QGridLayout(&panel);
    const std::vector<SettingRow> rows = addSettingRows(grid, new QLineEdit(&panel), kEachEditor);
    QCOMPARE(rows.size(), std::size(kEachEditor));
    const SettingRow &setting = rows.at(std::size_t(row));
    setting.restore(stored);
    QCOMPARE(setting.argument(), argument);
    QCOMPARE(setting.stored(), kept);
    // A setting's place in the table is also its grid row, with the editor in column 1 and the
    // button in column 2.
    QCOMPARE(grid->itemAtPosition(row, 1)->widget(), setting.editor);
    QCOMPARE(grid->itemAtPosition(row, 2)->widget(), setting.button);
}

void TestSettingRows::rowsKeepTheirNames_data()
{
    QTest::addColumn<QByteArray>("control");
    QTest::addColumn<QString>("name"); // what assistive technology calls it
    QTest::addColumn<QString>("shown"); // a caption's text; empty for an editor

    QTest::newRow("speed caption") << QByteArray("Label4") << "Set Print Speed"
                                   << "Set Print Speed";
    // Both Set buttons show the same text, so the accessible name has to say which setting each
    // one sets.
    QTest::newRow("speed Set") << QByteArray("btnSetSpeed") << "Set print speed"
                               << "Set";
    QTest::newRow("skip caption") << QByteArray("Label5") << "Set Skip Distance"
                                  << "Set Skip Distance";
    QTest::newRow("skip distance") << QByteArray("txtSkip") << "Skip distance" << QString();
    QTest::newRow("skip Set") << QByteArray("Button1") << "Set skip distance"
                              << "Set";
}

// What a screen reader or a UI automation tool finds, as before the rows came from a table.
void TestSettingRows::rowsKeepTheirNames()
{
    QFETCH(QByteArray, control);
    QFETCH(QString, name);
    QFETCH(QString, shown);
    Rig rig;
    auto *widget = rig.control<QWidget>(control.constData());
    QVERIFY(widget);
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Name), name);
    // A line edit passes neither cast, so its shown text is not compared.
    if (auto *button = qobject_cast<QPushButton *>(widget))
        QCOMPARE(button->text(), shown);
    if (auto *caption = qobject_cast<QLabel *>(widget))
        QCOMPARE(caption->text(), shown);
}

// Tab goes through the form's controls and then each row's editor and Set button.
void TestSettingRows::rowsFollowTheFormInTheTabOrder()
{
    const QStringList order{"cboBaud",      "cboPort",     "btnConnect",    "btnDisconnect",
                            "txtFormat",    "btnFiles",    "btnSendFormat", "btnPrintSingle",
                            "btnAutoPrint", "btnStopAuto", "cboSpeed",      "btnSetSpeed",
                            "txtSkip",      "Button1"};
    Rig rig;
    QWidget *first = rig.control<QWidget>("cboBaud");
    QStringList chain;
    QWidget *widget = first;
    // The focus chain is a ring, so the walk ends back at cboBaud. It also holds widgets such as
    // labels, so names outside the list are passed over. A control missing from the chain leaves
    // the result short and fails the comparison.
    do {
        if (order.contains(widget->objectName()))
            chain.append(widget->objectName());
        widget = widget->nextInFocusChain();
    } while (widget != first);
    QCOMPARE(chain, order);
}

void TestSettingRows::setSpeedSendsTheSelectedFrame_data()
{
    QTest::addColumn<QByteArray>("setup");
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("60") << QByteArray("[Setup]\nSpeed=2\n") << QByteArray("\x02\x0FS60\x03");
    // With no Speed in the file nothing is selected, and the empty frame stands for no message at
    // all.
    QTest::newRow("nothing selected") << QByteArray() << QByteArray();
}

void TestSettingRows::setSpeedSendsTheSelectedFrame()
{
    QFETCH(QByteArray, setup);
    QFETCH(QByteArray, frame);
    Rig rig(setup);
    rig.sim.setSilent(true);
    QVERIFY(rig.connectPort());
    rig.button("btnSetSpeed")->click();
    rig.button("Button1")->click(); // a marker: everything before it has arrived when it has
    // The octal \017 is the same byte as \x0F in the speed frame. In hex it would run on into
    // D250, whose characters are all hex digits. The 250 is the skip distance used when the file
    // has none.
    QTRY_COMPARE(rig.sim.countOf("\x02\017D250\x03"), 1);
    // Taking away the polls and the marker leaves the speed frame, if there was one: with 4 polls,
    // S60 and D250 there are 6 messages, and 6 - 4 - 1 is 1.
    const qsizetype others = rig.sim.messages().size() - rig.sim.countOf(kEnq) - 1;
    QCOMPARE(others, frame.isEmpty() ? 0 : 1);
    if (!frame.isEmpty())
        QCOMPARE(rig.sim.countOf(frame), 1);
}

// A character that has no bytes to send brings up a warning, and nothing is sent, not even the 25
// in front of it.
void TestSettingRows::setSkipRefusesTextWithoutBytes()
{
    Rig rig;
    rig.sim.setSilent(true);
    QVERIFY(rig.connectPort());
    // The escaped bytes are the euro sign in UTF-8, spelled out so that the source's own encoding
    // doesn't matter.
    rig.control<QLineEdit>("txtSkip")->setText(QString::fromUtf8("25\xE2\x82\xAC"));
    // Arranged before the click, since a modal box holds the click up until it is answered.
    rig.answerer.press(QMessageBox::Ok);
    const qsizetype polls = rig.sim.countOf(kEnq);
    rig.button("Button1")->click();
    QCOMPARE(rig.answerer.boxes().size(), 1);
    QCOMPARE(rig.answerer.boxes().front().icon, QMessageBox::Warning);
    QTRY_VERIFY(rig.sim.countOf(kEnq) > polls); // a later write has arrived
    QCOMPARE(rig.sim.messages().size(), rig.sim.countOf(kEnq));
}

QTEST_MAIN(TestSettingRows)
#include "tst_settingrows.moc"
