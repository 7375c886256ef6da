/*
 * Decides which format a path holds and supplies the names, suffixes and file dialog filters, all
 * from one table with a row per reader. detectVolumeFormat weighs evidence in a fixed order: a
 * sure sign in the first 1024 bytes, the signature of a foreign file, the file's name, and last a
 * weak sign. The probes supply the signs, and volumeFormatOfName the name. The table is built once
 * and never changes, so pointers and references to its rows stay valid and can be compared. A new
 * format needs a row there, with a probe and a header reader.
 */
#include "volume/formatregistry.h"

#include "volume/dicomfile.h"
#include "volume/fileaccess.h"
#include "volume/formatreaders.h"

#include <QFileInfo>

#include <cstring>

namespace {

// Signatures of files people open by mistake, and what to call them.
struct Lookalike
{
    // Where the signature starts, in bytes from the start of the file. The tar one ends at 257 + 5
    // = 262, well within the 1024 bytes detection reads.
    int offset;
    const char *magic;
    // Given explicitly because some signatures contain a NUL byte, where strlen would stop:
    // "II*\0" counts 4, not 3.
    int length;
    const char *kind;
};

const Lookalike lookalikes[] = {
    {0, "\x89PNG\r\n\x1a\n", 8, "a PNG image"},
    {0, "\xff\xd8\xff", 3, "a JPEG image"},
    {0, "GIF87a", 6, "a GIF image"},
    {0, "GIF89a", 6, "a GIF image"},
    {0, "II*\0", 4, "a TIFF image"},
    {0, "MM\0*", 4, "a TIFF image"},
    {0, "%PDF-", 5, "a PDF document"},
    {0, "PK\x03\x04", 4, "a ZIP archive"},
    {0, "PK\x05\x06", 4, "a ZIP archive"},
    {0, "\x1f\x8b", 2, "gzip-compressed data that holds no NIfTI volume"},
    {0, "BZh", 3, "bzip2-compressed data"},
    {0, "\xfd\x37zXZ\0", 6, "xz-compressed data"},
    {0, "7z\xbc\xaf\x27\x1c", 6, "a 7-Zip archive"},
    {0, "Rar!\x1a\x07", 6, "a RAR archive"},
    {257, "ustar", 5, "a tar archive"},
    {0, "\x7f\x45LF", 4, "a program"},
    {0, "\x89HDF\r\n\x1a\n", 8, "an HDF5 file"},
    {0, "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", 8, "a Microsoft Office document"},
    {0, "# vtk DataFile", 14, "a VTK file"},
    {0, "MATLAB 5.0 MAT-file", 19, "a MATLAB file"},
    {0, "<?xml", 5, "an XML document"},
    {0, "<!DOCTYPE html", 14, "a web page"},
    {0, "<html", 5, "a web page"},
};

QString lookalikeOf(const QByteArray &head)
{
    for (const Lookalike &l : lookalikes) {
        // The size check keeps the comparison inside a short head. Rows are tried in table order
        // and the first match names the file.
        if (head.size() >= l.offset + l.length &&
            std::memcmp(head.constData() + l.offset, l.magic, size_t(l.length)) == 0)
            return QLatin1String(l.kind);
    }
    return QString();
}

// The keys a MetaImage header starts with (ObjectType first, as ITK
// writes it, but any of its keys may come first).
bool startsLikeMetaImage(const QByteArray &head)
{
    // clang-format off
    static const char *const keys[] = {
        "objecttype", "objectsubtype", "ndims", "dimsize", "comment", "name", "id", "parentid",
        "transformtype", "elementtype", "elementspacing", "binarydata", "binarydatabyteordermsb",
        "elementbyteordermsb", "compresseddata", "headersize", "elementdatafile",
        "transformmatrix", "offset", "position", "origin", "anatomicalorientation",
        "elementsize", "elementnumberofchannels", "modality",
    };
    // clang-format on
    const int end = head.indexOf('\n');
    // Only the first line is examined, or the whole head when it has no line break. Trimming also
    // drops the carriage return of Windows line ends.
    const QByteArray line = (end < 0 ? head : head.left(end)).trimmed();
    const int equals = line.indexOf('=');
    // Refuses a line without an equals sign and one with nothing before it. "NDims = 3" has it at
    // index 6 and yields the key "ndims", which is in the list.
    if (equals <= 0)
        return false;
    const QByteArray key = line.left(equals).trimmed().toLower();
    for (const char *k : keys) {
        if (key == k)
            return true;
    }
    return false;
}

// Text: no NUL byte and hardly any other control character (raw voxels
// without a zero among their first bytes are still binary).
bool isText(const QByteArray &head)
{
    int control = 0;
    for (const char c : head) {
        const uchar u = uchar(c);
        if (u == 0)
            return false;
        // Tab, line breaks and form feed are normal in text. Bytes from 0x80 up are not counted,
        // so UTF-8 and Latin-1 text passes.
        if ((u < 0x20 && u != '\t' && u != '\n' && u != '\r' && u != '\f') || u == 0x7f)
            ++control;
    }
    // At most one byte in a hundred: 10 control characters pass in 1024 bytes, 11 do not, and
    // below 100 bytes a single one is too many. An empty head counts as text.
    return control * 100 <= head.size();
}

using Claim = VolumeFormatEntry::Claim;

// The probes: what each format's first bytes look like.
Claim caldrithProbe(const QByteArray &head, const QString &)
{
    // The section name may stand anywhere in the head, so comments or other lines can come before
    // it. The text test keeps binary data that happens to contain the name from being claimed.
    return isText(head) && head.contains("[CaldrithVolume]") ? Claim::Yes : Claim::No;
}

// Answers from the head when it is uncompressed. Gzip data is opened a second time through its
// path and inflated, as the head holds only compressed bytes; just a NIfTI magic inside makes that
// a sure claim. Compressed Analyze data has no magic and so depends on its name.
Claim niftiProbe(const QByteArray &head, const QString &path)
{
    bool swapped = false;
    const int version = formatreaders::niftiVersionOf(head, swapped);
    if (version > 0)
        return Claim::Yes;
    if (version < 0) // Analyze 7.5 has no magic: only its name tells
        return Claim::IfNamed;
    if (!head.startsWith("\x1f\x8b"))
        return Claim::No;
    QByteArray inflated;
    QString error;
    if (fileaccess::readInflatedHead(path, 1024, inflated, error) &&
        formatreaders::niftiVersionOf(inflated, swapped) > 0)
        return Claim::Yes;
    return Claim::IfNamed; // its reader says what is wrong with it
}

Claim nrrdProbe(const QByteArray &head, const QString &)
{
    return head.startsWith("NRRD000") ? Claim::Yes : Claim::No;
}

Claim metaImageProbe(const QByteArray &head, const QString &)
{
    return startsLikeMetaImage(head) ? Claim::Yes : Claim::No;
}

// The two answers differ in when they count: a preamble settles the format at once, while the weak
// claim is used only after foreign signatures and the file's name have had their say.
Claim dicomProbe(const QByteArray &head, const QString &)
{
    if (dicom::hasPreamble(head))
        return Claim::Yes;
    // A data set without preamble has no magic: only a likely first element.
    return dicom::looksLikeBareDataSet(head) ? Claim::Weak : Claim::No;
}

// The header readers as the table calls them.
template <bool (*read)(const QString &, VolumeMetaData &, QString &)>
bool headerOnly(const QString &path, VolumeMetaData &m, QString &error,
                const VolumeLoader::ReadOptions &)
{
    return read(path, m, error);
}

bool dicomHeader(const QString &path, VolumeMetaData &m, QString &error,
                 const VolumeLoader::ReadOptions &options)
{
    return formatreaders::readDicomSeries(path, m, error, options.cancelled, options.scanProgress,
                                          options.series);
}

QByteArray dicomVoxels(const VolumeMetaData &m, const VolumeLoader::CancelCheck &cancelled,
                       const VolumeLoader::Progress &progress, QString &error)
{
    return formatreaders::readDicomVoxels(m, cancelled, progress, error);
}

} // namespace

// The static is built on the first call, so code that runs during start-up can use it too. Row
// order matters: detection takes the first sure claim, the filters and the listing follow it, and
// a lookup by name returns the first row with a matching suffix.
const QVector<VolumeFormatEntry> &volumeFormatRegistry()
{
    using namespace formatreaders;
    static const QVector<VolumeFormatEntry> registry = {
        {VolumeFormat::Caldrith,
         "Caldrith volume",
         {".qzvolume"},
         caldrithProbe,
         headerOnly<readCaldrithHeader>,
         nullptr,
         false,
         completeCaldrithRecord,
         {{VolumeFormat::Caldrith, "Caldrith volume"}}},
        {VolumeFormat::Nifti1,
         "NIfTI",
         {".nii", ".nii.gz", ".hdr", ".img", ".hdr.gz", ".img.gz"},
         niftiProbe,
         headerOnly<readNiftiHeader>,
         nullptr,
         false,
         nullptr,
         {{VolumeFormat::Nifti1, "NIfTI-1"},
          {VolumeFormat::Nifti2, "NIfTI-2"},
          {VolumeFormat::Analyze, "Analyze 7.5"}}},
        {VolumeFormat::Nrrd,
         "NRRD",
         {".nrrd", ".nhdr"},
         nrrdProbe,
         headerOnly<readNrrdHeader>,
         nullptr,
         false,
         nullptr,
         {{VolumeFormat::Nrrd, "NRRD"}}},
        {VolumeFormat::MetaImage,
         "MetaImage",
         {".mha", ".mhd"},
         metaImageProbe,
         headerOnly<readMetaImageHeader>,
         nullptr,
         false,
         nullptr,
         {{VolumeFormat::MetaImage, "MetaImage"}}},
        {VolumeFormat::Dicom,
         "DICOM",
         {".dcm", ".dicom", ".ima", "dicomdir"},
         dicomProbe,
         dicomHeader,
         dicomVoxels,
         true,
         nullptr,
         {{VolumeFormat::Dicom, "DICOM series"}}},
    };
    return registry;
}

// Looks through shownAs, not the row's own format, because one reader can serve several: Nifti2
// and Analyze both lead to the NIfTI row.
const VolumeFormatEntry &volumeFormatEntry(VolumeFormat format)
{
    for (const VolumeFormatEntry &entry : volumeFormatRegistry()) {
        for (const auto &shown : entry.shownAs) {
            if (shown.first == format)
                return entry;
        }
    }
    // Each format passed in has to appear in some row's shownAs. Release builds treat this point
    // as impossible, so a format left out of the table would be undefined behaviour, not a
    // fallback.
    Q_UNREACHABLE();
    return volumeFormatRegistry().first();
}

QString volumeFormatName(VolumeFormat format)
{
    for (const auto &shown : volumeFormatEntry(format).shownAs) {
        if (shown.first == format)
            return QLatin1String(shown.second);
    }
    return QStringLiteral("unknown");
}

const VolumeFormatEntry *volumeFormatOfName(const QString &path)
{
    const QString name = QFileInfo(path).fileName().toLower();
    for (const VolumeFormatEntry &entry : volumeFormatRegistry()) {
        for (const QString &suffix : entry.suffixes) {
            // An entry with a leading dot is compared with the end of the name, one without it
            // with the whole name: "Brain.NII.GZ" matches ".nii.gz" and "DICOMDIR" matches
            // "dicomdir", but "old_dicomdir" does not. The name was lowercased above, so the
            // table's entries must be lowercase.
            if (suffix.startsWith(QLatin1Char('.')) ? name.endsWith(suffix) : name == suffix)
                return &entry;
        }
    }
    return nullptr;
}

QStringList suffixNames(const VolumeFormatEntry &entry)
{
    QStringList names;
    // Whole file names such as DICOMDIR are shown in capitals, as they are written on disk;
    // suffixes stay as the table has them.
    for (const QString &suffix : entry.suffixes)
        names << (suffix.startsWith(QLatin1Char('.')) ? suffix : suffix.toUpper());
    return names;
}

QStringList volumeFormatListing()
{
    QStringList lines;
    for (const VolumeFormatEntry &entry : volumeFormatRegistry())
        lines << QStringLiteral("%1: %2").arg(QLatin1String(entry.name),
                                              suffixNames(entry).join(QLatin1Char(' ')));
    return lines;
}

// For a file, each step runs only when those before it left the question open. A folder is decided
// by name or by readsFolders, without reading anything.
DetectedFormat detectVolumeFormat(const QString &path)
{
    using Claim = VolumeFormatEntry::Claim;
    DetectedFormat d;
    const QFileInfo info(path);
    const VolumeFormatEntry *named = volumeFormatOfName(path);
    // Caldrith stands in when the name tells nothing, so a format is set even for a path that
    // cannot be read.
    const VolumeFormat byName = named ? named->format : VolumeFormat::Caldrith;
    if (info.isDir()) {
        // A folder named as a format's file goes to that format's reader
        // (which says when it cannot read a folder).
        d.format = byName;
        for (const VolumeFormatEntry &entry : volumeFormatRegistry()) {
            if (entry.readsFolders && !named)
                d.format = entry.format;
        }
        return d;
    }
    QByteArray head;
    qint64 size = 0;
    QString error;
    if (!fileaccess::readHead(path, 1024, head, size, error)) {
        d.format = byName; // its reader says why it cannot be read
        return d;
    }
    QVector<Claim> claims;
    for (const VolumeFormatEntry &entry : volumeFormatRegistry()) {
        const Claim claim = entry.probe(head, path);
        // IfNamed counts only for the row the name points to. Gzip data without NIfTI inside goes
        // to the NIfTI reader as "a.nii.gz", but as "a.gz" it goes on to the signature table and
        // is refused as compressed data.
        if (claim == Claim::Yes || (claim == Claim::IfNamed && named == &entry)) {
            d.format = entry.format;
            return d;
        }
        // Each row passed over adds exactly one claim, so an index in claims is also the row's
        // index in the registry; the search for weak claims below relies on this.
        claims << claim;
    }
    // Comes before the name on purpose: a PNG renamed to "scan.nii" is refused with a telling
    // message instead of being handed to the NIfTI reader.
    if (const QString kind = lookalikeOf(head); !kind.isEmpty())
        return DetectedFormat{false, byName, kind};
    // A known suffix without a matching sign still goes to its reader, which can say what is wrong
    // with the header. An empty "a.nrrd" ends here too, so the empty file case below concerns only
    // unknown names.
    if (named) {
        d.format = byName;
        return d;
    }
    for (int i = 0; i < claims.size(); ++i) {
        if (claims.at(i) == Claim::Weak) {
            d.format = volumeFormatRegistry().at(i).format;
            return d;
        }
    }
    // Binary data nobody claimed is refused without a guess at its kind. Text that nobody claimed
    // keeps the defaults of d.
    if (size > 0 && !isText(head))
        d.readable = false;
    else if (size == 0)
        d = DetectedFormat{false, byName, QStringLiteral("an empty file")};
    return d;
}

VolumeFormat volumeFormatOf(const QString &path)
{
    // Drops the readable flag: a refused file still yields a format here.
    return detectVolumeFormat(path).format;
}

QString notAVolumeMessage(const QString &path, const QString &lookalike)
{
    const QString file = QLatin1Char('"') + path + QLatin1Char('"');
    if (lookalike.isEmpty())
        return QStringLiteral("%1 is not a volume file Caldrith reads: it is none of NIfTI, "
                              "NRRD, MetaImage, DICOM or a .qzvolume description (raw voxels "
                              "need a .qzvolume description that names them)")
            .arg(file);
    // Both values go into one arg call, which replaces them in a single pass, so a "%2" inside the
    // path is left alone.
    return QStringLiteral("%1 is not a volume file Caldrith reads (it looks like %2)")
        .arg(file, lookalike);
}

QStringList volumeFileFilters()
{
    QStringList all;
    QStringList each;
    for (const VolumeFormatEntry &entry : volumeFormatRegistry()) {
        QStringList patterns;
        // Suffixes become wildcards, "*.nii" for example, while DICOMDIR stays a full name. The
        // patterns are joined by spaces inside parentheses, the form Qt's file dialogs expect.
        for (const QString &name : suffixNames(entry))
            patterns << (name.startsWith(QLatin1Char('.')) ? QLatin1Char('*') + name : name);
        all << patterns;
        each << QStringLiteral("%1 (%2)").arg(QLatin1String(entry.name),
                                              patterns.join(QLatin1Char(' ')));
    }
    // The combined filter comes first, then one per format in registry order, and the unrestricted
    // one last, which lets a file with an unusual name be picked and recognised by its contents.
    return QStringList{QStringLiteral("All volumes (%1)").arg(all.join(QLatin1Char(' ')))} + each +
           QStringList{QStringLiteral("All files (*)")};
}
