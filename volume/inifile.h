#ifndef CALDRITH_INIFILE_H
#define CALDRITH_INIFILE_H

#include <QByteArray>
#include <QHash>
#include <QString>

// A reader for INI text that keeps every value as text. Files come from
// outside, so nothing in them may choose a type to deserialise (QSettings
// turns "@Variant(...)" and friends into objects); the syntax otherwise
// follows what QSettings reads and writes: [group] lines, key=value lines,
// ';' and '#' comment lines, ';' comments after a value, double-quoted parts
// and backslash escapes (\n, \t, \", \\, \xhhhh, \ooo). Commas stay part of
// the value instead of making a list.
class IniFile
{
public:
    // Parses the content. UTF-8, as editors write it; content that is not
    // valid UTF-8 is read as Latin-1.
    static IniFile parse(const QByteArray &content);

    bool hasGroup(const QString &group) const { return m_groups.contains(group); }
    bool contains(const QString &group, const QString &key) const;
    // The value of the last line that sets key in group; null when absent.
    QString value(const QString &group, const QString &key) const;

private:
    QHash<QString, QHash<QString, QString>> m_groups;
};

#endif
