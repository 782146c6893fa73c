#pragma once

#include <QString>

// Where the settings file of the tester and of labeller-cli is. Beside the program when that
// file can be written there: it exists and is writable, or it does not exist and
// the folder is writable (a build folder, a portable copy). Otherwise, as installed software
// keeps it, in the user's configuration folder (~/.config/labeller-tester/ on Linux), which
// starts, at its first write, as a copy of the file beside the program when there is one (a
// default an administrator installed for every user).
namespace settings {

class SettingsLocation
{
public:
    // programDir: the program's folder; fileName: the settings file's name there ("name.ini");
    // userDir: the user's configuration folder (empty: the platform's own).
    SettingsLocation(const QString &programDir, const QString &fileName,
                     const QString &userDir = {});
    // A file named on purpose (--settings): read and written there, whatever the rule says.
    static SettingsLocation exactly(const QString &path);

    // The file to read now: the user's file once it exists, until then the one beside the program.
    QString readPath() const;
    // The file to write: the user's file is made first, as a copy of the one beside the program
    // when there is one. Returns the path either way; a failed copy shows at the write itself.
    QString writePath() const;
    // Where the settings live, for the About box and --version.
    QString path() const { return m_perUser ? m_userFile : m_besideProgram; }
    bool isPerUser() const { return m_perUser; }

private:
    SettingsLocation() = default;

    QString m_besideProgram;
    QString m_userFile;
    bool m_perUser = false;
};

} // namespace settings
