// The INI file: whatever the file held before, a value written reads back as the profile
// functions hand it back, an integer reads back as written, and every other line of the file
// still reads the same, in order. A value the file cannot hold is refused and leaves the file
// as it was.

#include "settings/IniFile.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QDir>
#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <cstdlib>
#include <vector>
#include <unistd.h>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Names a hand-edited file could hold: no brackets, "=", comment mark or line break, and not
// blank at either end.
bool usableName(const QString &name)
{
    if (name.isEmpty() || name.trimmed() != name || name.startsWith(u';'))
        return false;
    for (QChar c : name) {
        if (c == u'[' || c == u']' || c == u'=' || c == u'\r' || c == u'\n' || c == u'\t'
            || c.unicode() == 0 || c == QChar::ReplacementCharacter)
            return false;
    }
    return true;
}

// The lines of a file as text, without line endings or byte-order mark: UTF-16 after its mark,
// what is no UTF-16 as U+FFFD; else UTF-8, or Latin-1 when the bytes are not UTF-8.
QStringList linesOf(QByteArray content)
{
    QString text;
    if (content.startsWith("\xFF\xFE") || content.startsWith("\xFE\xFF")) {
        QStringDecoder utf16(content.startsWith("\xFF") ? QStringConverter::Utf16LE
                                                        : QStringConverter::Utf16BE,
                             QStringConverter::Flag::Stateless);
        text = QString::fromUtf8(QString(utf16.decode(QByteArrayView(content).sliced(2))).toUtf8());
    } else {
        if (content.startsWith("\xEF\xBB\xBF"))
            content.remove(0, 3);
        QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        text = utf8.decode(content);
        if (utf8.hasError())
            text = QString::fromLatin1(content);
    }
    QStringList lines = text.split(u'\n');
    for (QString &line : lines) {
        if (line.endsWith(u'\r'))
            line.chop(1);
    }
    return lines;
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// How many lines of a stay in b, in order (the longest common subsequence).
qsizetype commonLines(const QStringList &a, const QStringList &b)
{
    std::vector<qsizetype> row(size_t(b.size()) + 1, 0);
    for (const QString &line : a) {
        qsizetype diagonal = 0;
        for (qsizetype j = 0; j < b.size(); ++j) {
            const qsizetype above = row[size_t(j) + 1];
            row[size_t(j) + 1] = line == b[j] ? diagonal + 1 : std::max(above, row[size_t(j)]);
            diagonal = above;
        }
    }
    return row.back();
}

const QString &path()
{
    static const QString file
        = QDir::tempPath() + QStringLiteral("/fuzz_inifile_%1.ini").arg(::getpid());
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const QString section = QString::fromStdString(input.ConsumeRandomLengthString(12));
    const QString key = QString::fromStdString(input.ConsumeRandomLengthString(12));
    const QString value = QString::fromStdString(input.ConsumeRandomLengthString(300));
    const int number = input.ConsumeIntegral<int>();
    const std::string before = input.ConsumeRemainingBytesAsString();
    if (!usableName(section) || !usableName(key))
        return 0;

    QFile file(path());
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(before.data(), qint64(before.size()));
    file.close();

    try {
        IniFile(path()).writeString(section, key, value);
    } catch (const SettingsTextError &) {
        check(contentOf(path()) == QByteArray::fromStdString(before));
        return 0;
    }
    check(IniFile(path()).readString(section, key, QStringLiteral("\x01")) == cleanIniText(value));

    IniFile(path()).writeInteger(section, key, number);
    check(IniFile(path()).readInteger(section, key, number == 0 ? 1 : 0) == number);

    // Every line that was there still reads the same, in order, but the one that held the key.
    const QStringList now = linesOf(contentOf(path()));
    const QStringList old = linesOf(QByteArray::fromStdString(before));
    check(old.size() > 400 || old.size() - commonLines(old, now) <= 1);
    return 0;
}
