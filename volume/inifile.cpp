#include "volume/inifile.h"

#include <QTextCodec>

namespace {

QString decodeText(const QByteArray &content)
{
    QByteArray bytes = content;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    QTextCodec *utf8 = QTextCodec::codecForMib(106);
    QTextCodec::ConverterState state;
    const QString text = utf8->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars == 0 && state.remainingChars == 0)
        return text;
    // Files written by editors set to Latin-1 are read as Latin-1.
    return QString::fromLatin1(bytes);
}

int hexValue(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// Decodes the escape whose backslash is at raw[i - 1]; advances i past it.
QString decodeEscape(const QString &raw, int &i)
{
    if (i >= raw.size())
        return QString(); // a lone backslash at the end
    const QChar c = raw.at(i++);
    switch (c.unicode()) {
    case 'a':
        return QString(QChar(7));
    case 'b':
        return QString(QChar(8));
    case 'f':
        return QString(QChar(12));
    case 'n':
        return QStringLiteral("\n");
    case 'r':
        return QStringLiteral("\r");
    case 't':
        return QStringLiteral("\t");
    case 'v':
        return QString(QChar(11));
    case 'x': {
        uint code = 0;
        int digits = 0;
        for (int h; digits < 4 && i < raw.size() && (h = hexValue(raw.at(i))) >= 0; ++i, ++digits)
            code = code * 16 + uint(h);
        return digits == 0 ? QStringLiteral("x") : QString(QChar(ushort(code)));
    }
    default:
        break;
    }
    if (c >= QLatin1Char('0') && c <= QLatin1Char('7')) {
        uint code = uint(c.unicode() - '0');
        for (int digits = 1; digits < 3 && i < raw.size() && raw.at(i) >= QLatin1Char('0') &&
                             raw.at(i) <= QLatin1Char('7');
             ++i, ++digits)
            code = code * 8 + uint(raw.at(i).unicode() - '0');
        return QString(QChar(ushort(code)));
    }
    return QString(c); // \" \' \? \\ and anything else stand for themselves
}

// One value as QSettings writes it after the "=", decoded: quotes, escapes
// and a trailing comment handled, surrounding white space dropped.
QString decodeValue(const QString &raw)
{
    QString out;
    int significant = 0; // length of out up to its last quoted or non-space character
    bool inQuotes = false;
    for (int i = 0; i < raw.size();) {
        const QChar c = raw.at(i++);
        if (c == QLatin1Char('"')) {
            inQuotes = !inQuotes;
            significant = out.size();
        } else if (c == QLatin1Char('\\')) {
            out += decodeEscape(raw, i);
            significant = out.size();
        } else if (!inQuotes && c == QLatin1Char(';')) {
            break; // a comment runs to the end of the line
        } else if (!inQuotes && c.isSpace()) {
            if (significant > 0)
                out += c; // inner white space; dropped again if nothing follows
        } else {
            out += c;
            significant = out.size();
        }
    }
    out.truncate(significant);
    // QSettings doubles a leading '@' so that the text is not read as a
    // typed value; here it is only ever text, so one '@' goes again.
    if (out.startsWith(QLatin1String("@@")))
        out.remove(0, 1);
    return out;
}

} // namespace

IniFile IniFile::parse(const QByteArray &content)
{
    IniFile ini;
    const QString text = decodeText(content);
    QString group = QStringLiteral("General");
    for (const QStringRef &rawLine : text.splitRef(QLatin1Char('\n'))) {
        const QStringRef line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) ||
            line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            const int end = line.indexOf(QLatin1Char(']'));
            group = line.mid(1, end < 0 ? -1 : end - 1).trimmed().toString();
            ini.m_groups[group]; // a group without keys exists too
            continue;
        }
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0)
            continue; // neither a key nor a group: nothing QSettings would read either
        const QString key = line.left(equals).trimmed().toString();
        ini.m_groups[group].insert(key, decodeValue(line.mid(equals + 1).toString()));
    }
    return ini;
}

bool IniFile::contains(const QString &group, const QString &key) const
{
    const auto it = m_groups.constFind(group);
    return it != m_groups.constEnd() && it->contains(key);
}

QString IniFile::value(const QString &group, const QString &key) const
{
    const auto it = m_groups.constFind(group);
    return it == m_groups.constEnd() ? QString() : it->value(key);
}
