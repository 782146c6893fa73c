#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <stdexcept>
#include <vector>

// A failed write of the settings file; what() is the text the operator is shown.
class SettingsError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A section, key or value the file cannot hold as given, refused before anything is written:
// a line break would split its line and let a value write keys of its own.
class SettingsTextError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// An INI file that behaves like a Windows private-profile file, so a file written by hand or by
// a Windows program reads the same here. Reads never fail; every write goes straight to
// disk, and everything it does not touch (other sections, comments, blank lines, line endings)
// stays byte for byte.
class IniFile
{
public:
    explicit IniFile(QString path);

    const QString &path() const { return m_path; }

    int readInteger(QStringView section, QStringView key, int defaultValue) const;
    QString readString(QStringView section, QStringView key, const QString &defaultValue) const;

    // Both throw SettingsError("Unable to write to <full path>", and the system's reason after a
    // colon when a write failed) when the file cannot be written; the file then stays as it was,
    // and SettingsTextError when a name or the value holds a line break, or a character a
    // Latin-1 file cannot hold.
    void writeInteger(QStringView section, QStringView key, int value);
    void writeString(QStringView section, QStringView key, const QString &value);

    static constexpr qsizetype kMaxTextLength = 2047;

    // Whether save() can write a file at path: the file, or for a new one its folder, is
    // writable and has its owner's write bit, which save() honours even for root.
    static bool isWritable(const QString &path);

private:
    struct Line
    {
        QByteArray text; // without its line ending
        QByteArray ending;
    };
    struct Entry
    {
        qsizetype line = -1;
        QByteArray value;
    };

    std::optional<qsizetype> findSection(QStringView section) const;
    // The key's line inside the section starting at sectionLine, or where a new key goes.
    Entry findKey(qsizetype sectionLine, QStringView key, qsizetype *insertAt) const;
    std::optional<QByteArray> rawValue(QStringView section, QStringView key) const;
    QString decode(const QByteArray &bytes) const;
    QByteArray encode(QStringView text) const;
    QByteArray content() const;
    void save() const;

    // How the file's text is stored. Lines are held as UTF-8 for every encoding but Latin1.
    enum class Encoding {
        Utf8,
        // Not UTF-8: each byte is the Latin-1 character of its value, so a file a Windows
        // program wrote in its code page keeps every byte across a save.
        Latin1,
        // What Windows calls a Unicode file, told by its byte-order mark, as the profile
        // functions tell it; written back in the same encoding with the same mark. What is no
        // UTF-16 (an odd last byte, half a surrogate pair) reads as U+FFFD, and stays so.
        Utf16LittleEndian,
        Utf16BigEndian,
    };

    QString m_path;
    std::vector<Line> m_lines;
    QByteArray m_bom;
    QByteArray m_newLine = "\n";
    Encoding m_encoding = Encoding::Utf8;
};

// Integer text as the profile functions take it: decimal with an optional sign, or hexadecimal
// after "$" or "0x". Anything else, the empty text included, is no number.
std::optional<int> parseIniInteger(QStringView text);

// A text value as the profile functions hand it back: surrounding blanks and one pair of
// enclosing quotes removed, at most kMaxTextLength characters.
QString cleanIniText(QStringView raw);
