#include "settings/IniFile.h"

#include "files/WholeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTemporaryFile>

#include <algorithm>

namespace {

const QByteArray kUtf8Bom("\xEF\xBB\xBF");
const QByteArray kUtf16LittleEndianBom("\xFF\xFE");
const QByteArray kUtf16BigEndianBom("\xFE\xFF");

// A carriage return counts as blank too: a file that ends in a lone CR must not read one way
// before a write adds the line feed after it and another way afterwards.
bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\r';
}

QStringView trimBlanks(QStringView s)
{
    while (!s.isEmpty() && isBlank(s.front()))
        s = s.mid(1);
    while (!s.isEmpty() && isBlank(s.back()))
        s.chop(1);
    return s;
}

bool sameName(QStringView a, QStringView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Whether the bytes are UTF-8 throughout; a sequence cut off at the end does not count.
bool isUtf8(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString decoded = decoder.decode(bytes); // decoding is what sets the error flag
    return !decoder.hasError();
}

// The name of a "[name]" line, or nothing for any other line.
std::optional<QString> sectionName(const QString &line)
{
    const QStringView trimmed = trimBlanks(line);
    if (!trimmed.startsWith(u'['))
        return std::nullopt;
    QStringView name = trimmed.mid(1);
    const qsizetype close = name.indexOf(u']');
    if (close >= 0)
        name = name.left(close);
    return trimBlanks(name).toString();
}

// The key of a "key=value" line, or nothing for comments and lines without "=".
std::optional<QString> keyName(const QString &line)
{
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0)
        return std::nullopt;
    const QStringView trimmed = trimBlanks(QStringView(line).left(eq));
    if (trimmed.startsWith(u';'))
        return std::nullopt;
    return trimmed.toString();
}

bool hasWriteBit(const QString &path)
{
    return QFileInfo(path).permissions() & QFileDevice::WriteOwner;
}

// Permission bits are not the whole story: Windows keeps rights in access lists that Qt does not
// read by default (Program Files takes no file from a user). So the file or the folder is tried
// too, leaving it as it was.
bool opensForWriting(const QString &file)
{
    QFile probe(file);
    return probe.open(QIODevice::ReadWrite | QIODevice::Append);
}

bool takesNewFile(const QString &folder)
{
    QTemporaryFile probe(folder + QStringLiteral("/.labeller-tester-XXXXXX"));
    return probe.open();
}

} // namespace

std::optional<int> parseIniInteger(QStringView text)
{
    text = trimBlanks(text);
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'-' || text.front() == u'+')) {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    int base = 10;
    if (text.startsWith(u'$')) {
        base = 16;
        text = text.mid(1);
    } else if (text.startsWith(u"0x", Qt::CaseInsensitive)) {
        base = 16;
        text = text.mid(2);
    }
    if (text.isEmpty())
        return std::nullopt;
    for (QChar c : text) {
        const bool digit = base == 10 ? c.isDigit() && c.unicode() < 128
                                      : QStringLiteral("0123456789abcdefABCDEF").contains(c);
        if (!digit)
            return std::nullopt;
    }
    bool ok = false;
    qint64 value = 0;
    if (base == 16) {
        // Hex is a 32-bit pattern: up to eight digits, and $FFFFFFFF is -1.
        if (text.size() > 8)
            return std::nullopt;
        value = static_cast<qint32>(text.toUInt(&ok, 16));
    } else {
        value = text.toLongLong(&ok, 10);
    }
    if (!ok)
        return std::nullopt;
    if (negative)
        value = -value;
    if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return static_cast<int>(value);
}

QString cleanIniText(QStringView raw)
{
    QStringView text = trimBlanks(raw);
    if (text.size() >= 2 && (text.front() == u'"' || text.front() == u'\'')
        && text.back() == text.front())
        text = text.mid(1, text.size() - 2);
    return text.left(IniFile::kMaxTextLength).toString();
}

IniFile::IniFile(QString path)
    : m_path(std::move(path))
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QByteArray content = file.readAll();
    if (content.startsWith(kUtf8Bom)) {
        m_bom = kUtf8Bom;
        content.remove(0, m_bom.size());
        m_encoding = isUtf8(content) ? Encoding::Utf8 : Encoding::Latin1;
    } else if (content.startsWith(kUtf16LittleEndianBom)
               || content.startsWith(kUtf16BigEndianBom)) {
        const bool little = content.startsWith(kUtf16LittleEndianBom);
        m_bom = content.first(2);
        m_encoding = little ? Encoding::Utf16LittleEndian : Encoding::Utf16BigEndian;
        QStringDecoder decoder(little ? QStringConverter::Utf16LE : QStringConverter::Utf16BE,
                               QStringConverter::Flag::Stateless);
        content = QString(decoder.decode(QByteArrayView(content).sliced(2))).toUtf8();
    } else {
        m_encoding = isUtf8(content) ? Encoding::Utf8 : Encoding::Latin1;
    }
    qsizetype start = 0;
    while (start < content.size()) {
        qsizetype end = content.indexOf('\n', start);
        Line line;
        if (end < 0) {
            line.text = content.mid(start);
            end = content.size();
        } else {
            line.text = content.mid(start, end - start);
            line.ending = "\n";
            if (line.text.endsWith('\r')) {
                line.text.chop(1);
                line.ending = "\r\n";
            }
            ++end;
        }
        m_lines.push_back(line);
        start = end;
    }
    for (const Line &line : m_lines) {
        if (!line.ending.isEmpty()) {
            m_newLine = line.ending;
            break;
        }
    }
}

std::optional<qsizetype> IniFile::findSection(QStringView section) const
{
    for (qsizetype i = 0; i < qsizetype(m_lines.size()); ++i) {
        const auto name = sectionName(decode(m_lines[i].text));
        if (name && sameName(*name, section))
            return i;
    }
    return std::nullopt;
}

IniFile::Entry IniFile::findKey(qsizetype sectionLine, QStringView key, qsizetype *insertAt) const
{
    qsizetype lastContent = sectionLine;
    for (qsizetype i = sectionLine + 1; i < qsizetype(m_lines.size()); ++i) {
        const QByteArray &text = m_lines[i].text;
        const QString decoded = decode(text);
        if (sectionName(decoded))
            break;
        if (!text.trimmed().isEmpty())
            lastContent = i;
        const auto name = keyName(decoded);
        if (name && sameName(*name, key))
            return {i, text.mid(text.indexOf('=') + 1)};
    }
    if (insertAt)
        *insertAt = lastContent + 1;
    return {};
}

std::optional<QByteArray> IniFile::rawValue(QStringView section, QStringView key) const
{
    const auto sectionLine = findSection(section);
    if (!sectionLine)
        return std::nullopt;
    const Entry entry = findKey(*sectionLine, key, nullptr);
    if (entry.line < 0)
        return std::nullopt;
    return entry.value;
}

int IniFile::readInteger(QStringView section, QStringView key, int defaultValue) const
{
    const auto raw = rawValue(section, key);
    if (!raw)
        return defaultValue;
    return parseIniInteger(cleanIniText(decode(*raw))).value_or(defaultValue);
}

QString IniFile::readString(QStringView section, QStringView key, const QString &defaultValue) const
{
    const auto raw = rawValue(section, key);
    return raw ? cleanIniText(decode(*raw)) : defaultValue;
}

void IniFile::writeInteger(QStringView section, QStringView key, int value)
{
    writeString(section, key, QString::number(value));
}

void IniFile::writeString(QStringView section, QStringView key, const QString &value)
{
    const auto refuse = [&](const char *why) {
        return SettingsTextError(
            QStringLiteral("Unable to write to %1: [%2] %3 %4")
                .arg(QFileInfo(m_path).absoluteFilePath(), section, key, QLatin1String(why))
                .toStdString());
    };
    for (const QStringView text : {section, key, QStringView(value)}) {
        if (text.contains(u'\r') || text.contains(u'\n'))
            throw refuse("holds a line break, which would split its line");
        if (m_encoding == Encoding::Latin1
            && std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() > 0xFF; }))
            throw refuse("holds characters beyond Latin-1, the character set of this file");
    }
    const std::vector<Line> before = m_lines;
    const QByteArray keyValue = encode(key) + '=' + encode(value);
    const auto sectionLine = findSection(section);
    if (!sectionLine) {
        if (!m_lines.empty() && m_lines.back().ending.isEmpty())
            m_lines.back().ending = m_newLine;
        m_lines.push_back({'[' + encode(section) + ']', m_newLine});
        m_lines.push_back({keyValue, m_newLine});
    } else {
        qsizetype insertAt = 0;
        const Entry entry = findKey(*sectionLine, key, &insertAt);
        if (entry.line >= 0) {
            Line &line = m_lines[entry.line];
            line.text = line.text.left(line.text.indexOf('=')).trimmed() + '=' + encode(value);
        } else {
            Line &previous = m_lines[insertAt - 1];
            if (previous.ending.isEmpty())
                previous.ending = m_newLine;
            m_lines.insert(m_lines.begin() + insertAt, {keyValue, m_newLine});
        }
    }
    // Latin-1 bytes that happen to spell UTF-8 would read as other text once the bytes that
    // made the file Latin-1 are gone: the file turns UTF-8 then, so that every value still
    // reads as it did.
    const Encoding encodingBefore = m_encoding;
    if (m_encoding == Encoding::Latin1 && isUtf8(content())) {
        for (Line &line : m_lines)
            line.text = QString::fromLatin1(line.text).toUtf8();
        m_encoding = Encoding::Utf8;
    }
    try {
        save();
    } catch (...) {
        m_lines = before;
        m_encoding = encodingBefore;
        throw;
    }
}

QString IniFile::decode(const QByteArray &bytes) const
{
    return m_encoding == Encoding::Latin1 ? QString::fromLatin1(bytes) : QString::fromUtf8(bytes);
}

QByteArray IniFile::encode(QStringView text) const
{
    return m_encoding == Encoding::Latin1 ? text.toLatin1() : text.toUtf8();
}

QByteArray IniFile::content() const
{
    QByteArray text;
    for (const Line &line : m_lines)
        text += line.text + line.ending;
    if (m_encoding != Encoding::Utf16LittleEndian && m_encoding != Encoding::Utf16BigEndian)
        return m_bom + text;
    QStringEncoder encoder(m_encoding == Encoding::Utf16LittleEndian ? QStringConverter::Utf16LE
                                                                     : QStringConverter::Utf16BE);
    return m_bom + QByteArray(encoder.encode(QString::fromUtf8(text)));
}

bool IniFile::isWritable(const QString &path)
{
    // A rename would replace even a read-only file, and root ignores permission bits
    // altogether: honour the read-only bits ourselves, the way Windows honours a read-only
    // attribute. A new file needs a folder that takes one.
    const QFileInfo file(path);
    if (file.exists())
        return file.isFile() && file.isWritable() && hasWriteBit(file.absoluteFilePath())
            && opensForWriting(file.absoluteFilePath());
    const QFileInfo folder(file.absolutePath());
    return folder.isDir() && folder.isWritable() && hasWriteBit(folder.absoluteFilePath())
        && takesNewFile(folder.absoluteFilePath());
}

void IniFile::save() const
{
    const QFileInfo info(m_path);
    const QString fullPath = info.absoluteFilePath();
    const QString failure = QStringLiteral("Unable to write to ") + fullPath;
    if (!isWritable(fullPath))
        throw SettingsError(failure.toStdString());
    // Where the folder takes no new file but the file itself is writable (a shared
    // installation), the file is written in place.
    if (const std::optional<QString> reason
        = files::writeWhole(fullPath, content(), files::Fallback::InPlace))
        throw SettingsError((failure + QStringLiteral(": ") + *reason).toStdString());
}
