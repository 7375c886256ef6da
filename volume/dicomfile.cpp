/*
 * Reads the structure of a DICOM file and keeps the values of the tags the caller wants, together
 * with the place of the pixel data. readFile opens the file, checks its first bytes and runs a
 * Walker, which takes the byte order and the form of the headers from the meta group and then
 * walks the elements. dataSet and sequence call each other for nested items, all moving one shared
 * position forward. Source supplies the bytes through a small window. Afterwards the DataSet
 * methods turn the raw values into text, numbers or items.
 */
#include "volume/dicomfile.h"

#include "volume/fileaccess.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace dicom {

namespace {

// The 32-bit length with all bits set says that a delimiter ends the value, not a count of bytes.
constexpr qint64 undefinedLength = 0xffffffffLL;
// Bounds the recursion of dataSet and sequence, and with it the stack a file can use.
constexpr int maxDepth = 32;
constexpr qint64 maxElements = 1000000;
// A longer value is not read into memory, even when its tag is wanted.
constexpr qint64 maxKeptValue = 64 * 1024;
constexpr qint64 blockSize = 16 * 1024;

// Reads a file through a window of its bytes: element headers come one
// after another and are small, values that are not kept (pixel data above
// all) are skipped, never read.
class Source
{
public:
    // Borrows the descriptor: whoever opened it must keep it open as long as this is in use.
    Source(int fd, qint64 size)
        : m_fd(fd)
        , m_size(size)
    {
    }

    qint64 size() const { return m_size; }

    // count bytes at at; false when the file ends before them.
    bool get(qint64 at, qint64 count, char *out)
    {
        // Subtracts on the side of the file's size, as at + count could overflow.
        if (at < 0 || count < 0 || at > m_size - count)
            return false;
        if (at < m_start || at + count > m_start + m_block.size()) {
            // The window starts at the byte asked for and reaches forward, which suits headers
            // read in order. For 8 bytes at 1000 in a file of 5000 it holds the remaining 4000; in
            // a larger file, 16 KiB.
            m_block = fileaccess::allocate(std::min(std::max(blockSize, count), m_size - at));
            m_start = at;
            if (m_block.isNull() ||
                fileaccess::readAt(m_fd, m_block.data(), m_block.size(), at) != m_block.size()) {
                // An empty window makes the next call read again instead of using bytes that did
                // not arrive.
                m_block.clear();
                return false;
            }
        }
        std::memcpy(out, m_block.constData() + (at - m_start), size_t(count));
        return true;
    }

    // A failed read gives an empty array. The size is cut to an int, so callers bound count first.
    QByteArray bytes(qint64 at, qint64 count)
    {
        QByteArray value(int(count), Qt::Uninitialized);
        return get(at, count, value.data()) ? value : QByteArray();
    }

private:
    int m_fd;
    qint64 m_size;
    QByteArray m_block;
    qint64 m_start = 0;
};

// These have two reserved bytes and then a 4-byte length, so a 12-byte header; the others have a
// 2-byte length in a header of 8.
bool isLongForm(const QByteArray &vr)
{
    static const char *const vrs[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ",
                                      "SV", "UC", "UN", "UR", "UT", "UV"};
    return std::any_of(std::begin(vrs), std::end(vrs), [&](const char *v) { return vr == v; });
}

// The value representations of the standard; anything else means the file
// is not what it claims (or is not DICOM at all).
bool knownVr(const char *vr)
{
    static const char *const all = "AE AS AT CS DA DS DT FL FD IS LO LT OB OD OF OL OV OW PN "
                                   "SH SL SQ SS ST SV TM UC UI UL UN UR US UT UV";
    // Without this check two bytes could match across a space in the list.
    if (vr[0] < 'A' || vr[0] > 'Z' || vr[1] < 'A' || vr[1] > 'Z')
        return false;
    // Steps over a code and its space; after the last code no space follows, so a step of two
    // lands on the terminator.
    for (const char *p = all; *p; p += p[2] ? 3 : 2) {
        if (p[0] == vr[0] && p[1] == vr[1])
            return true;
    }
    return false;
}

// The value representation of the few binary elements this program reads,
// for files that do not name them (implicit VR).
QByteArray implicitVr(quint32 t)
{
    switch (t) {
    case tags::samplesPerPixel:
    case tags::rows:
    case tags::columns:
    case tags::bitsAllocated:
    case tags::bitsStored:
    case tag(0x0028, 0x0102): // High Bit
    case tags::pixelRepresentation:
        return QByteArrayLiteral("US");
    default:
        // Left empty, which makes DataSet::numbers read the value as decimal text.
        return QByteArray();
    }
}

class Walker
{
public:
    Walker(Source &source, const QSet<quint32> &wanted, File &file, QString &error)
        : m_source(source)
        , m_wanted(wanted)
        , m_file(file)
        , m_error(error)
    {
    }

    bool walk()
    {
        // A preamble of 128 bytes, whatever they hold, and then the four letters. Without them the
        // elements start at byte 0.
        char head[132];
        qint64 at = 0;
        if (m_source.get(0, 132, head) && std::memcmp(head + 128, "DICM", 4) == 0)
            at = 132;
        char first[2];
        // Group 0002 in little-endian order, the order the meta group has in every file.
        if (m_source.get(at, 2, first) && first[0] == 0x02 && first[1] == 0x00) {
            if (!walkMeta(at))
                return false;
            // Decides how the data set is read. A syntax not named below, such as those of
            // compressed pixels, leaves the defaults: explicit and little-endian.
            QByteArray syntax = m_file.meta.text(tags::transferSyntax).toLatin1();
            m_file.transferSyntax = syntax;
            if (syntax == "1.2.840.10008.1.2") {
                m_explicit = false;
            } else if (syntax == "1.2.840.10008.1.2.2") {
                m_bigEndian = true;
            } else if (syntax == "1.2.840.10008.1.2.1.99") {
                // Its lengths cannot be checked before it is inflated.
                return fail(QStringLiteral("its data set is deflated (transfer syntax "
                                           "1.2.840.10008.1.2.1.99), which Caldrith does not "
                                           "read"));
            }
        } else {
            // No meta group: a bare data set, explicit or implicit by element.
            m_guessVr = true;
        }
        m_file.explicitVr = m_explicit;
        m_file.bigEndian = m_bigEndian;
        m_file.data.bigEndian = m_bigEndian;
        // No end and not in an item: the top level, which runs to the end of the file.
        if (!dataSet(at, -1, false, 0, &m_file.data))
            return false;
        if (m_elements == 0)
            return fail(QStringLiteral("it holds no elements"));
        return true;
    }

private:
    struct Header
    {
        quint32 tag = 0;
        QByteArray vr; // empty: implicit
        qint64 length = 0;
        qint64 start = 0; // of the header
    };

    // The first reason is kept, being the closest to the cause. Returning false lets callers fail
    // and return in one statement.
    bool fail(const QString &why)
    {
        if (m_error.isEmpty())
            m_error = why;
        return false;
    }

    bool failAt(const Header &h, const QString &why)
    {
        return fail(
            QStringLiteral("element %1 at byte %2 %3").arg(tagText(h.tag)).arg(h.start).arg(why));
    }

    // Takes the most significant byte first: 28 00 in little-endian order is read from its second
    // byte and gives 0x0028.
    quint32 number(const uchar *b, int bytes, bool bigEndian) const
    {
        quint32 v = 0;
        for (int i = 0; i < bytes; ++i)
            v = v << 8 | b[bigEndian ? i : bytes - 1 - i];
        return v;
    }

    bool keep(quint32 t) const { return m_wanted.contains(t); }

    // The file meta group: always explicit little-endian. Its group length,
    // when given, must end exactly where the group does.
    bool walkMeta(qint64 &at)
    {
        qint64 groupEnd = -1;
        for (;;) {
            uchar b[12];
            Header h;
            h.start = at;
            // at moves only after the group is known, so that on return it stands at the first
            // element of the data set.
            if (!m_source.get(at, 8, reinterpret_cast<char *>(b)))
                return fail(QStringLiteral("its meta information ends early"));
            const quint32 group = number(b, 2, false);
            if (group != 0x0002) {
                if (!m_file.meta.contains(tags::transferSyntax))
                    return fail(QStringLiteral("its meta information names no transfer syntax"));
                if (groupEnd >= 0 && groupEnd != at)
                    return fail(QStringLiteral("its meta information's group length does not "
                                               "end where the group does"));
                return true;
            }
            h.tag = group << 16 | number(b + 2, 2, false);
            h.vr = QByteArray(reinterpret_cast<const char *>(b + 4), 2);
            if (!knownVr(h.vr.constData()))
                return failAt(h, QStringLiteral("has no value representation of the standard"));
            if (++m_elements > maxElements)
                return fail(QStringLiteral("it holds more than %1 elements").arg(maxElements));
            if (isLongForm(h.vr)) {
                if (!m_source.get(at + 8, 4, reinterpret_cast<char *>(b + 8)))
                    return fail(QStringLiteral("its meta information ends early"));
                h.length = number(b + 8, 4, false);
                at += 12;
            } else {
                h.length = number(b + 6, 2, false);
                at += 8;
            }
            // at is past the header here, so this compares the end of the value with the end of
            // the file.
            if (h.length == undefinedLength || at + h.length > m_source.size())
                return failAt(
                    h, QStringLiteral("declares %1 bytes, past the end of the file").arg(h.length));
            if (h.length <= maxKeptValue) {
                DataSet::Element e;
                e.tag = h.tag;
                e.vr = h.vr;
                e.value = m_source.bytes(at, h.length);
                // The length counts from behind this element's own 4-byte value. With that value
                // at byte 140 and a length of 190, the group ends at 140 + 4 + 190 = 334.
                if (h.tag == tag(0x0002, 0x0000) && h.length == 4 && e.value.size() == 4)
                    groupEnd =
                        at + 4 +
                        number(reinterpret_cast<const uchar *>(e.value.constData()), 4, false);
                m_file.meta.elements.push_back(e);
            }
            at += h.length;
        }
    }

    // One element's header at at: tag, value representation (explicit
    // files) and length; at moves past the header.
    bool header(qint64 &at, Header &h)
    {
        uchar b[12];
        h.start = at;
        if (!m_source.get(at, 8, reinterpret_cast<char *>(b)))
            return fail(QStringLiteral("it ends within an element's header at byte %1").arg(at));
        if (++m_elements > maxElements)
            return fail(QStringLiteral("it holds more than %1 elements").arg(maxElements));
        // Group and element are two 16-bit numbers, each in the file's byte order, so they are
        // read apart and then joined.
        h.tag = number(b, 2, m_bigEndian) << 16 | number(b + 2, 2, m_bigEndian);
        h.vr.clear();
        // These have no value representation even in explicit files, so this comes before that is
        // looked for.
        if (h.tag >> 16 == 0xfffe) { // items and delimiters: a 4-byte length
            h.length = number(b + 4, 4, m_bigEndian);
            at += 8;
            return true;
        }
        const char *vr = reinterpret_cast<const char *>(b + 4);
        // In a bare data set each element decides for itself: two letters of a known code make it
        // explicit, anything else is taken as part of a 4-byte length. When the transfer syntax
        // says explicit, an unknown code is an error instead.
        if (m_guessVr ? knownVr(vr) : m_explicit) {
            h.vr = QByteArray(vr, 2);
            if (!knownVr(vr))
                return failAt(h, QStringLiteral("has no value representation of the standard"));
            if (isLongForm(h.vr)) {
                if (!m_source.get(at + 8, 4, reinterpret_cast<char *>(b + 8)))
                    return fail(
                        QStringLiteral("it ends within an element's header at byte %1").arg(at));
                h.length = number(b + 8, 4, m_bigEndian);
                at += 12;
            } else {
                h.length = number(b + 6, 2, m_bigEndian);
                at += 8;
            }
        } else {
            h.length = number(b + 4, 4, m_bigEndian);
            at += 8;
        }
        return true;
    }

    // Zero bytes (or fewer than a header's) after the last element, as some
    // writers leave them, end the data set.
    bool paddingFrom(qint64 at)
    {
        // Asked only after an element has been read, so a file of nothing but zeros is not taken
        // for an empty data set.
        char b[4];
        return m_elements > 0 && (m_source.size() - at < 8 ||
                                  (m_source.get(at, 4, b) && std::memcmp(b, "\0\0\0\0", 4) == 0));
    }

    // Looks for the item tag (fffe,e000) in the file's byte order without moving on.
    bool startsWithItem(qint64 at)
    {
        char b[4];
        return m_source.get(at, 4, b) &&
               std::memcmp(b, m_bigEndian ? "\xff\xfe\xe0\x00" : "\xfe\xff\x00\xe0", 4) == 0;
    }

    // Elements up to end, or (end < 0) up to an item delimiter (inside an
    // item) or the end of the file (at the top).
    bool dataSet(qint64 &at, qint64 end, bool inItem, int depth, DataSet *into)
    {
        // Checked on entry, before anything at this level is read.
        if (depth > maxDepth)
            return fail(QStringLiteral("its sequences nest deeper than %1").arg(maxDepth));
        const qint64 limit = end < 0 ? m_source.size() : end;
        while (at < limit) {
            // Only the top level may end in padding; inside an item the same bytes are read as an
            // element.
            if (depth == 0 && !inItem && paddingFrom(at))
                return true;
            Header h;
            if (!header(at, h))
                return false;
            if (h.tag >> 16 == 0xfffe) {
                // Only an item of unknown length ends with a delimiter; items
                // and sequence delimiters belong in sequences.
                if (inItem && end < 0 && h.tag == tag(0xfffe, 0xe00d) && h.length == 0)
                    return true;
                return failAt(h, QStringLiteral("is an item or delimiter outside a sequence"));
            }
            // into is null within a sequence nobody asked for: it is still walked and checked, but
            // nothing of it is kept.
            const bool wanted = into && keep(h.tag);
            DataSet::Element *element = nullptr;
            if (wanted) {
                into->elements.push_back(DataSet::Element());
                // The pointer holds for this round only, since the next push_back may move the
                // elements. Nested calls add to the element's own items and leave it valid.
                element = &into->elements.back();
                element->tag = h.tag;
                element->vr = h.vr.isEmpty() ? implicitVr(h.tag) : h.vr;
            }
            const bool explicitSequence = h.vr == "SQ";
            // Pixel data within an item, such as that of an icon, must not replace the image's
            // own.
            const bool pixels = h.tag == tags::pixelData && depth == 0 && !inItem;
            if (h.length == undefinedLength) {
                if ((h.tag >> 16) == 0x7fe0 && !explicitSequence) {
                    const qint64 start = at;
                    int count = 0;
                    if (!fragments(at, count))
                        return false;
                    if (pixels) {
                        // The range starts at the first fragment's item header and takes in the
                        // closing delimiter, because fragments moves at past it.
                        m_file.pixelOffset = start;
                        m_file.pixelLength = at - start;
                        m_file.encapsulated = true;
                        m_file.fragments = count;
                    }
                } else if (explicitSequence || h.vr.isEmpty()) {
                    if (!sequence(at, -1, depth, wanted ? &element->items : nullptr))
                        return false;
                } else {
                    return failAt(h, QStringLiteral("has an undefined length, which only "
                                                    "sequences and pixel data may have"));
                }
                continue;
            }
            if (at + h.length > limit)
                return failAt(
                    h, QStringLiteral("declares %1 bytes, past the end of %2")
                           .arg(h.length)
                           .arg(end < 0 ? QStringLiteral("the file") : QStringLiteral("its item")));
            // A sequence of known length is walked into (implicit VR: when
            // its value starts with an item).
            if (explicitSequence ||
                (h.vr.isEmpty() && !pixels && h.length >= 8 && startsWithItem(at))) {
                if (!sequence(at, at + h.length, depth, wanted ? &element->items : nullptr))
                    return false;
                continue;
            }
            if (pixels) {
                // Only the place is noted; the pixels themselves are not read here.
                m_file.pixelOffset = at;
                m_file.pixelLength = h.length;
            } else if (wanted && h.length <= maxKeptValue) {
                element->value = m_source.bytes(at, h.length);
            }
            at += h.length;
        }
        // Its delimiter would have returned from within the loop.
        if (end < 0 && inItem)
            return fail(QStringLiteral("an item of undefined length has no end"));
        // A nested sequence of undefined length is bounded by the file and not by this item, so it
        // can carry at beyond end.
        return end < 0 || at == end ? true : fail(QStringLiteral("an item's elements overrun it"));
    }

    // Items up to end, or (end < 0) up to the sequence delimiter.
    bool sequence(qint64 &at, qint64 end, int depth, QVector<DataSet> *items)
    {
        // Without an end the loop stops at the delimiter, or fails when no further header can be
        // read.
        while (end < 0 || at < end) {
            Header h;
            if (!header(at, h))
                return false;
            if (h.tag == tag(0xfffe, 0xe0dd)) {
                if (end < 0 && h.length == 0)
                    return true;
                return failAt(h, QStringLiteral("ends a sequence of defined length"));
            }
            if (h.tag != tag(0xfffe, 0xe000))
                return failAt(h, QStringLiteral("stands in a sequence where an item belongs"));
            DataSet *item = nullptr;
            if (items) {
                items->push_back(DataSet());
                item = &items->back();
                // Items are read for numbers by themselves later, so each carries the byte order.
                item->bigEndian = m_bigEndian;
            }
            // inItem is set only for items of undefined length, where a delimiter is due. Items of
            // known length are told by their end and by a depth above 0.
            if (h.length == undefinedLength) {
                if (!dataSet(at, -1, true, depth + 1, item))
                    return false;
                continue;
            }
            const qint64 itemEnd = at + h.length;
            if (itemEnd > (end < 0 ? m_source.size() : end))
                return failAt(h, QStringLiteral("is an item longer than its sequence"));
            if (!dataSet(at, itemEnd, false, depth + 1, item))
                return false;
        }
        // Reached only with a known end, which the last item has to meet exactly.
        return at == end ? true : fail(QStringLiteral("a sequence's items overrun it"));
    }

    // Encapsulated pixel data: items of compressed bytes up to the sequence
    // delimiter.
    bool fragments(qint64 &at, int &count)
    {
        // Every item is counted, also the first, which by the standard holds the offset table and
        // no pixels. The bytes themselves are skipped.
        for (;;) {
            Header h;
            if (!header(at, h))
                return false;
            if (h.tag == tag(0xfffe, 0xe0dd))
                return h.length == 0 ? true : failAt(h, QStringLiteral("has a length"));
            if (h.tag != tag(0xfffe, 0xe000) || h.length == undefinedLength ||
                at + h.length > m_source.size())
                return failAt(h, QStringLiteral("is not a fragment of the pixel data within "
                                                "the file"));
            at += h.length;
            ++count;
        }
    }

    Source &m_source;
    // Held by reference, like the others here, so the caller's objects must outlive the walk.
    const QSet<quint32> &m_wanted;
    File &m_file;
    QString &m_error;
    bool m_explicit = true;
    bool m_bigEndian = false;
    bool m_guessVr = false;
    // Counted over the meta group and all levels of nesting together, so the limit bounds the work
    // for the whole file.
    qint64 m_elements = 0;
};

// Values are padded to an even length, with a space or a zero byte: "1.2.3" and a zero byte give
// "1.2.3". In front only spaces are dropped.
QByteArray unpadded(const QByteArray &value)
{
    int end = value.size();
    while (end > 0 && (value[end - 1] == ' ' || value[end - 1] == '\0'))
        --end;
    int start = 0;
    while (start < end && value[start] == ' ')
        ++start;
    return value.mid(start, end - start);
}

} // namespace

QString tagText(quint32 t)
{
    // Four hexadecimal digits each: 0x00280010 becomes "(0028,0010)".
    return QStringLiteral("(%1,%2)")
        .arg(t >> 16, 4, 16, QLatin1Char('0'))
        .arg(t & 0xffff, 4, 16, QLatin1Char('0'));
}

const DataSet::Element *DataSet::find(quint32 t) const
{
    // When a tag occurs twice, the first one counts. The pointer holds until the elements change.
    for (const Element &e : elements) {
        if (e.tag == t)
            return &e;
    }
    return nullptr;
}

QString DataSet::text(quint32 t) const
{
    const Element *e = find(t);
    if (!e)
        return QString();
    // An absent element and an empty one both come out as empty text.
    return QString::fromLatin1(unpadded(e->value));
}

QList<double> DataSet::numbers(quint32 t) const
{
    QList<double> result;
    const Element *e = find(t);
    if (!e)
        return result;
    const QByteArray &v = e->value;
    // Bytes left over at the end are ignored: five bytes of 16-bit numbers give two.
    const auto binary = [&](int size, auto decode) {
        for (int i = 0; i + size <= v.size(); i += size)
            result << decode(v.constData() + i);
    };
    const auto load = [this](const char *p, auto zero) {
        decltype(zero) x;
        // Copied out, because a value's bytes need not be aligned for the number's type.
        std::memcpy(&x, p, sizeof x);
        return bigEndian ? qFromBigEndian(x) : qFromLittleEndian(x);
    };
    if (e->vr == "US") {
        binary(2, [&](const char *p) { return double(load(p, quint16())); });
    } else if (e->vr == "SS") {
        binary(2, [&](const char *p) { return double(load(p, qint16())); });
    } else if (e->vr == "UL") {
        binary(4, [&](const char *p) { return double(load(p, quint32())); });
    } else if (e->vr == "SL") {
        binary(4, [&](const char *p) { return double(load(p, qint32())); });
    } else if (e->vr == "FL" || e->vr == "FD") {
        const int size = e->vr == "FL" ? 4 : 8;
        binary(size, [&](const char *p) {
            if (size == 4) {
                // The byte order is put right on the bits as an integer, which are then copied
                // into the floating-point number.
                const quint32 bits = load(p, quint32());
                float f;
                std::memcpy(&f, &bits, 4);
                return double(f);
            }
            const quint64 bits = load(p, quint64());
            double d;
            std::memcpy(&d, &bits, 8);
            return d;
        });
    } else {
        // Several decimal numbers are separated by backslashes. One part that is no finite number
        // voids the whole list, so a caller does not get values at shifted places; an empty value
        // also gives an empty list.
        for (const QByteArray &part : unpadded(v).split('\\')) {
            bool ok = false;
            const double n = part.trimmed().toDouble(&ok);
            if (!ok || !std::isfinite(n))
                return QList<double>();
            result << n;
        }
    }
    // Binary floating-point values can hold infinity or NaN, which the branches above let through.
    for (const double n : qAsConst(result)) {
        if (!std::isfinite(n))
            return QList<double>();
    }
    return result;
}

double DataSet::number(quint32 t, double fallback) const
{
    const QList<double> n = numbers(t);
    // Several values also give the fallback, as none of them can stand for the element.
    return n.size() == 1 ? n.first() : fallback;
}

QVector<DataSet> DataSet::items(quint32 t) const
{
    const Element *e = find(t);
    return e ? e->items : QVector<DataSet>();
}

bool readFile(const QString &path, const QSet<quint32> &wanted, File &file, QString &error)
{
    // Starts from an empty result, so nothing of an earlier file remains. After a failure it may
    // be filled in part.
    file = File();
    file.path = path;
    fileaccess::FileHandle handle;
    QString detail;
    switch (fileaccess::openRegularFile(path, handle, detail)) {
    case fileaccess::Opened::Ok:
        break;
    case fileaccess::Opened::Failed:
        error = QStringLiteral("it could not be opened (%1)").arg(detail);
        return false;
    case fileaccess::Opened::NotRegular:
        error = QStringLiteral("it is %1, not a regular file").arg(detail);
        return false;
    }
    file.size = handle.size;
    Source source(handle.fd, handle.size);
    // Enough for the preamble and the letters after it, and no more than the file has, as a read
    // beyond its end would fail.
    QByteArray head = source.bytes(0, std::min<qint64>(handle.size, 136));
    if (!hasPreamble(head) && !looksLikeBareDataSet(head)) {
        error = QStringLiteral("it is not a DICOM file");
        return false;
    }
    QString why;
    Walker walker(source, wanted, file, why);
    if (!walker.walk()) {
        error = QStringLiteral("it does not hold together: %1").arg(why);
        return false;
    }
    return true;
}

bool hasPreamble(const QByteArray &head)
{
    return head.size() >= 132 && head.mid(128, 4) == "DICM";
}

bool looksLikeBareDataSet(const QByteArray &head)
{
    if (head.size() < 8)
        return false;
    const uchar *b = reinterpret_cast<const uchar *>(head.constData());
    const int group = b[0] | b[1] << 8;
    const int element = b[2] | b[3] << 8;
    // A bare data set is expected to open with a low element of group 0002 or 0008, in
    // little-endian order.
    if ((group != 0x0002 && group != 0x0008) || element > 0x00ff)
        return false;
    const bool explicitVr = knownVr(reinterpret_cast<const char *>(b + 4));
    const quint32 implicitLength =
        quint32(b[4]) | quint32(b[5]) << 8 | quint32(b[6]) << 16 | quint32(b[7]) << 24;
    // The bytes 08 00 05 00 43 53 pass because 43 53 is the code CS. The bytes 08 00 00 00 04 00
    // 00 00 pass as an implicit length of 4; a length of 1024 or more is taken as chance.
    return explicitVr || implicitLength < 1024;
}

} // namespace dicom
