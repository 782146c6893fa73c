#include "printer/Commands.h"

#include "printer/Protocol.h"

#include <QHash>

namespace printer {

namespace {

constexpr char kCr = 0x0D;
constexpr char kEsc = 0x1B;
constexpr char kFf = 0x0C;
constexpr char kSi = 0x0F;
constexpr char kEtb = 0x17;
constexpr char kCan = 0x18;
constexpr char kUs = 0x1F;
bool isBlankOrControl(char c)
{
    return quint8(c) <= 0x20;
}

QByteArray trimmed(const QByteArray &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlankOrControl(text[begin]))
        ++begin;
    while (end > begin && isBlankOrControl(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

int DayOfYear(const QDate &date)
{
    return int(QDate(date.year(), 1, 1).daysTo(date)) + 1;
}

QString ZeroPad(int n, int width)
{
    return QStringLiteral("%1").arg(n, width, 10, QLatin1Char('0'));
}

QByteArray printLabelMessage(const QDateTime &now)
{
    const QDate today = now.date();
    const QString code = QString::number(today.year()).right(1) + ZeroPad(DayOfYear(today), 3)
        + QStringLiteral("  01") + ZeroPad(now.time().hour(), 2);
    return QByteArray(1, kStx) + kEsc + "E2" + kCan + code.toLatin1() + kCr + kUs + '1' + kEtb + kFf
        + kEtx;
}

QStringList commandValues(const Command &command)
{
    QStringList values;
    for (int value = command.least; command.takesNumber() && value <= command.most;
         value += command.step)
        values.append(QString::number(value));
    return values;
}

std::optional<QByteArray> commandArgument(const Command &command, const QString &text,
                                          QString *error)
{
    if (command.takesNumber()) {
        bool ok = false;
        const int value = text.toInt(&ok);
        if (ok && value >= command.least && value <= command.most
            && (value - command.least) % command.step == 0)
            return QByteArray::number(value);
        if (error)
            *error = QStringLiteral("the %1 is one of %2, not \"%3\"")
                         .arg(QLatin1String(command.what),
                              commandValues(command).join(QStringLiteral(", ")), text);
        return std::nullopt;
    }
    // A character that has no byte would go out as a wrong one.
    const std::optional<QByteArray> bytes = toWireText(text);
    if (!bytes) {
        if (error)
            *error = QStringLiteral("the %1 holds characters that are no byte of the printer's "
                                    "(only Latin-1 fits)")
                         .arg(QLatin1String(command.what));
        return std::nullopt;
    }
    return trimmed(*bytes);
}

QByteArray commandFrame(const Command &command, const QByteArray &argument)
{
    return QByteArray(1, kStx) + kSi + command.letter + argument + kEtx;
}

const Command *commandNamed(QStringView name)
{
    for (const Command &command : kCommands)
        if (name == QLatin1String(command.name))
            return &command;
    return nullptr;
}

const Command *commandOf(const QByteArray &bytes)
{
    if (bytes.size() < 4 || bytes[0] != kStx || bytes[1] != kSi || !bytes.endsWith(kEtx))
        return nullptr;
    for (const Command &command : kCommands)
        if (bytes[2] == command.letter)
            return &command;
    return nullptr;
}

std::optional<QByteArray> toWireText(const QString &text)
{
    for (QChar c : text) {
        if (c.unicode() > 0xFF)
            return std::nullopt;
    }
    return text.toLatin1();
}

bool isHexBytes(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        const bool hexDigit
            = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (i % 3 == 2 ? c != u' ' : !hexDigit)
            return false;
    }
    return text.isEmpty() || text.size() % 3 == 2;
}

std::optional<QByteArray> parseBytes(const QString &text, QString *error)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        *error = QStringLiteral("expected bytes in hex (\"05\") or text (\"\\x05\")");
        return std::nullopt;
    }
    if (isHexBytes(trimmed))
        return QByteArray::fromHex(trimmed.toLatin1());
    QByteArray bytes;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.unicode() > 0xFF) {
            *error = QStringLiteral("\"%1\" is no byte of the printer's; write it as \\xHH").arg(c);
            return std::nullopt;
        }
        if (c != u'\\') {
            bytes.append(char(c.unicode()));
            continue;
        }
        const QChar next = i + 1 < text.size() ? text.at(i + 1) : QChar();
        bool ok = false;
        if (next == u'x') {
            const int value = text.mid(i + 2, 2).toInt(&ok, 16);
            if (!ok || text.mid(i + 2, 2).size() != 2) {
                *error = QStringLiteral("expected two hex digits after \\x at %1").arg(i + 1);
                return std::nullopt;
            }
            bytes.append(char(value));
            i += 3;
            continue;
        }
        static const QHash<QChar, char> kEscapes{
            {u'r', '\r'}, {u'n', '\n'}, {u't', '\t'}, {u'\\', '\\'}};
        if (!kEscapes.contains(next)) {
            *error = QStringLiteral("expected \\xHH, \\r, \\n, \\t or \\\\ at %1").arg(i + 1);
            return std::nullopt;
        }
        bytes.append(kEscapes.value(next));
        ++i;
    }
    return bytes;
}

QString describeMessage(const QByteArray &bytes)
{
    if (bytes == QByteArray(1, kEnq))
        return QStringLiteral("status request");
    // The print-label message: STX ESC "E2" CAN, then the code at offsets 5 to 14.
    if (bytes.size() == 21 && bytes.startsWith(QByteArray(1, kStx) + kEsc + "E2" + kCan)
        && bytes.endsWith(kEtx))
        return QStringLiteral("print label: year digit %1, day %2, hour %3")
            .arg(QLatin1Char(bytes[5]))
            .arg(QString::fromLatin1(bytes.mid(6, 3)), QString::fromLatin1(bytes.mid(13, 2)));
    if (const Command *command = commandOf(bytes)) {
        const QString argument = QString::fromLatin1(bytes.mid(3, bytes.size() - 4));
        return QStringLiteral("set %1 %2")
            .arg(QLatin1String(command->what),
                 command->takesNumber() ? argument : QStringLiteral("\"%1\"").arg(argument));
    }
    return {};
}

QString hexBytes(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

QString readableBytes(const QByteArray &bytes)
{
    static const QHash<char, QString> kNames{
        {0x00, QStringLiteral("NUL")}, {kStx, QStringLiteral("STX")}, {kEtx, QStringLiteral("ETX")},
        {kEnq, QStringLiteral("ENQ")}, {0x0A, QStringLiteral("LF")},  {kFf, QStringLiteral("FF")},
        {kCr, QStringLiteral("CR")},   {kSi, QStringLiteral("SI")},   {kEtb, QStringLiteral("ETB")},
        {kCan, QStringLiteral("CAN")}, {0x1A, QStringLiteral("SUB")}, {kEsc, QStringLiteral("ESC")},
        {kUs, QStringLiteral("US")}};
    QString text;
    text.reserve(bytes.size());
    for (const char byte : bytes) {
        if (quint8(byte) >= 0x20 && quint8(byte) < 0x7F)
            text += QLatin1Char(byte);
        else if (const auto name = kNames.constFind(byte); name != kNames.cend())
            text += u'<' + *name + u'>';
        else
            text += QStringLiteral("<%1>").arg(quint8(byte), 2, 16, QLatin1Char('0')).toUpper();
    }
    return text;
}

} // namespace printer
