/*
 * Assembles small DICOM files in memory and writes them to disk as test input. Each call on a
 * builder encodes one element and appends it to a single byte buffer, and file() puts the preamble
 * and the meta group in front of that buffer. Nothing sorts or checks the elements, so callers add
 * them in ascending tag order. On top of this, dicomSlice fills a builder with one 16-bit image,
 * and writeDicomExport writes a tree of such images and then the DICOMDIR that lists them.
 */
#include "common/dicombuilder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

namespace {

QByteArray le16(quint16 v)
{
    QByteArray b(2, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

QByteArray le32(quint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

// These value representations have two reserved bytes and a 32-bit length in explicit encoding.
// Any other gets a 16-bit length, so its value must stay below 64 KiB.
bool longForm(const char *vr)
{
    const QByteArray v(vr);
    return v == "OB" || v == "OW" || v == "SQ" || v == "UN" || v == "UT" || v == "OF";
}

// Encodes tag, representation, length and value; implicit encoding leaves the representation out
// and always has a 32-bit length. A US value takes 4 + 2 + 2 + 2 = 10 bytes when explicit. The
// value is not padded here, so it should arrive with an even length.
QByteArray element(quint16 group, quint16 element, const char *vr, const QByteArray &value,
                   bool explicitVr = true)
{
    QByteArray out = le16(group) + le16(element);
    if (!explicitVr)
        return out + le32(quint32(value.size())) + value;
    out += QByteArray(vr, 2);
    if (longForm(vr))
        out += le16(0) + le32(quint32(value.size()));
    else
        out += le16(quint16(value.size()));
    return out + value;
}

// Item headers carry no representation in either encoding, so sequences and pixel fragments can
// share this.
QByteArray item(const QByteArray &content)
{
    return le16(0xfffe) + le16(0xe000) + le32(quint32(content.size())) + content;
}

} // namespace

DicomBuilder::DicomBuilder(const QByteArray &transferSyntax)
    : m_syntax(transferSyntax)
{
}

DicomBuilder &DicomBuilder::add(quint16 group, quint16 el, const char *vr, const QByteArray &value)
{
    // This UID is Implicit VR Little Endian; with any other syntax the elements are written as
    // explicit little endian.
    m_data += element(group, el, vr, value, m_syntax != "1.2.840.10008.1.2");
    return *this;
}

// DICOM values have even length: UIDs are filled up with a NUL, other text with a space. "7.7.7"
// thus becomes 6 bytes.
DicomBuilder &DicomBuilder::text(quint16 group, quint16 el, const char *vr, const QString &value)
{
    QByteArray v = value.toLatin1();
    if (v.size() % 2)
        v += QByteArray(vr) == "UI" ? '\0' : ' ';
    return add(group, el, vr, v);
}

DicomBuilder &DicomBuilder::us(quint16 group, quint16 el, quint16 value)
{
    return add(group, el, "US", le16(value));
}

// The items are data sets already encoded, and must use the same syntax as this builder. The
// sequence's length is known, so no delimiter follows.
DicomBuilder &DicomBuilder::sequence(quint16 group, quint16 el, const QList<QByteArray> &items)
{
    QByteArray content;
    for (const QByteArray &i : items)
        content += item(i);
    return add(group, el, "SQ", content);
}

DicomBuilder &DicomBuilder::pixels(const QByteArray &bytes)
{
    return add(0x7fe0, 0x0010, "OW", bytes);
}

// Encapsulated pixel data has an undefined length, so the delimiter at the end is what closes it.
// The header is written in explicit form whatever the syntax. The first item is read as the offset
// table, hence the empty one before the fragments.
DicomBuilder &DicomBuilder::fragments(const QList<QByteArray> &fragments)
{
    QByteArray out = le16(0x7fe0) + le16(0x0010) + "OB" + le16(0) + le32(0xffffffff);
    out += item(QByteArray()); // the basic offset table, empty
    for (const QByteArray &f : fragments)
        out += item(f);
    out += le16(0xfffe) + le16(0xe0dd) + le32(0);
    m_data += out;
    return *this;
}

DicomBuilder &DicomBuilder::raw(const QByteArray &bytes)
{
    m_data += bytes;
    return *this;
}

QByteArray DicomBuilder::file(const QByteArray &sopClass) const
{
    // Pads here rather than in m_syntax, which add compares with the unpadded UID.
    const auto uid = [](QByteArray v) { return v.size() % 2 ? v + '\0' : v; };
    // The meta group is explicit little endian whatever the data set uses. Every file gets the
    // same instance UID, so images differ only in their other elements.
    QByteArray meta = element(0x0002, 0x0001, "OB", QByteArray("\0\1", 2)) +
                      element(0x0002, 0x0002, "UI", uid(sopClass)) +
                      element(0x0002, 0x0003, "UI", uid("1.2.3.4.5.6.7")) +
                      element(0x0002, 0x0010, "UI", uid(m_syntax));
    // The group length counts the bytes after its own element, so meta has to be complete first.
    return QByteArray(128, '\0') + "DICM" +
           element(0x0002, 0x0000, "UL", le32(quint32(meta.size()))) + meta + m_data;
}

// Replaces an existing file; the folder must already exist.
bool DicomBuilder::write(const QString &path, const QByteArray &sopClass) const
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           f.write(file(sopClass)) == file(sopClass).size();
}

// Empty options leave their element out altogether instead of writing it without a value. The
// calls follow tag order, and a new element has to go in at its place.
DicomBuilder dicomSlice(const DicomSliceOptions &s)
{
    DicomBuilder b;
    if (!s.date.isEmpty())
        b.text(0x0008, 0x0021, "DA", s.date);
    b.text(0x0008, 0x0060, "CS", s.modality).text(0x0008, 0x103e, "LO", s.description);
    if (!s.echo.isEmpty())
        b.text(0x0018, 0x0086, "IS", s.echo);
    b.text(0x0020, 0x000e, "UI", s.seriesUid);
    if (!s.seriesNumber.isEmpty())
        b.text(0x0020, 0x0011, "IS", s.seriesNumber);
    if (!s.acquisition.isEmpty())
        b.text(0x0020, 0x0012, "IS", s.acquisition);
    // Backslashes separate the numbers of a DS value: z = 3 gives the position 0\0\3. The
    // orientation is the plain x and y axes, so z is the distance along the slice normal.
    b.text(0x0020, 0x0013, "IS", QString::number(s.instance))
        .text(0x0020, 0x0032, "DS", QStringLiteral("0\\0\\%1").arg(s.z))
        .text(0x0020, 0x0037, "DS", QStringLiteral("1\\0\\0\\0\\1\\0"));
    if (!s.temporal.isEmpty())
        b.text(0x0020, 0x0100, "IS", s.temporal);
    b.us(0x0028, 0x0002, 1)
        .text(0x0028, 0x0004, "CS", QStringLiteral("MONOCHROME2"))
        .us(0x0028, 0x0010, quint16(s.rows))
        .us(0x0028, 0x0011, quint16(s.columns))
        .text(0x0028, 0x0030, "DS", QStringLiteral("0.5\\0.5"))
        .us(0x0028, 0x0100, 16)
        .us(0x0028, 0x0101, 16)
        .us(0x0028, 0x0102, 15)
        .us(0x0028, 0x0103, 1);
    QByteArray pixels;
    // The pixels are declared as signed, and the cast keeps the bit pattern: -1000 becomes 0xfc18,
    // stored as 18 fc.
    for (int i = 0; i < s.columns * s.rows; ++i)
        pixels += le16(quint16(s.value));
    return b.pixels(pixels);
}

// Two echoes of three slices give six images. Stops at the first failure and leaves what was
// already written.
bool writeDicomExport(const QString &root, int echoes, int slices)
{
    QList<QByteArray> records;
    for (int e = 1; e <= echoes; ++e) {
        for (int z = 0; z < slices; ++z) {
            DicomSliceOptions image;
            // All echoes share one series UID, and instance numbers start again at 1 in each, so
            // the echo number is what separates two images at the same position.
            image.seriesUid = QStringLiteral("7.7.7");
            image.description = QStringLiteral("T2");
            image.echo = QString::number(e);
            image.z = z;
            image.instance = z + 1;
            image.value = qint16(100 * e);
            const QString id = QStringLiteral("DICOM\\P1\\S1\\E%1Z%2").arg(e).arg(z);
            // Replaces in a copy, because the directory record below needs the id with its
            // backslashes, the separator of DICOM file IDs.
            const QString path =
                root + QLatin1Char('/') + QString(id).replace(QLatin1Char('\\'), QLatin1Char('/'));
            if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !dicomSlice(image).write(path))
                return false;
            records << DicomBuilder()
                           .text(0x0004, 0x1430, "CS", QStringLiteral("IMAGE"))
                           .text(0x0004, 0x1500, "CS", id)
                           .dataSet();
        }
    }
    return DicomBuilder()
        .sequence(0x0004, 0x1220, records)
        .write(root + QStringLiteral("/DICOMDIR"), "1.2.840.10008.1.3.10");
}
