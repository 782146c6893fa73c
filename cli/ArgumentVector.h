#pragma once

#include <QByteArray>
#include <QFile>
#include <QStringList>

#include <vector>

// A program and its arguments as exec and posix_spawn take them: each word in the file system's
// encoding, and a null-ended list of pointers to them. Not copied: the pointers point into it.
class ArgumentVector
{
public:
    ArgumentVector(const QString &program, const QStringList &arguments)
    {
        m_words.push_back(QFile::encodeName(program));
        for (const QString &argument : arguments)
            m_words.push_back(QFile::encodeName(argument));
        m_pointers.reserve(m_words.size() + 1);
        for (QByteArray &word : m_words)
            m_pointers.push_back(word.data());
        m_pointers.push_back(nullptr);
    }
    ArgumentVector(const ArgumentVector &) = delete;
    ArgumentVector &operator=(const ArgumentVector &) = delete;

    const char *program() const { return m_pointers.front(); }
    char *const *argv() const { return m_pointers.data(); }

private:
    std::vector<QByteArray> m_words;
    std::vector<char *> m_pointers;
};
