#include <QTest>
class TestIniFile : public QObject
{
    Q_OBJECT
};
QTEST_APPLESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
