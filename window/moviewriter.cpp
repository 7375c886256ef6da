/*
 * Turns a run of images into an MP4, WebM or GIF through FFmpeg, or into numbered PNG files
 * through Qt. The calls go open(), write() for each frame, finish(); open() sets up either a
 * temporary folder or an FFmpeg container, and the other two branch on which exists. Encoded
 * packets run from encode() through the muxer and writePacket() into a QSaveFile, which takes its
 * final name on commit. A failed write() leaves the movie open, while a failure in finish()
 * discards what is pending.
 */
#include "window/moviewriter.h"

#include "window/gifpalette.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("MovieWriter", text);
}

QString avError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromLocal8Bit(text);
}

// FFmpeg writes through these into the temporary file, and seeks back in it
// (MP4 puts its index at the end and patches sizes at the start).
int writePacket(void *opaque, uint8_t *data, int size)
{
    auto *file = static_cast<QSaveFile *>(opaque);
    // A short write counts as an I/O error, so a full disk reaches the caller as a failed FFmpeg
    // call.
    return file->write(reinterpret_cast<const char *>(data), size) == size ? size : AVERROR(EIO);
}

int64_t seekFile(void *opaque, int64_t offset, int whence)
{
    auto *file = static_cast<QSaveFile *>(opaque);
    // FFmpeg asks for the size through the seek callback; this must answer without moving the
    // position.
    if (whence & AVSEEK_SIZE)
        return file->size();
    // The offset is made absolute, as QSaveFile seeks from the start only: SEEK_END with -10 in a
    // file of 100 bytes goes to 90.
    qint64 to = offset;
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
        break;
    case SEEK_CUR:
        to += file->pos();
        break;
    case SEEK_END:
        to += file->size();
        break;
    default:
        return AVERROR(EINVAL);
    }
    return file->seek(to) ? to : AVERROR(EIO);
}

} // namespace

struct MovieWriter::Private
{
    Format format = Format::Mp4;
    QString fileName;
    Settings settings;
    // Also the index of the next frame, from which its time stamp or file name is made. release()
    // leaves it alone, so framesWritten() still answers after finish().
    int frames = 0;
    std::unique_ptr<QTemporaryDir> folder; // a PNG sequence's frames until finished
    std::unique_ptr<QSaveFile> file;
    AVFormatContext *container = nullptr;
    AVIOContext *io = nullptr;
    AVCodecContext *codec = nullptr;
    // Owned by the container and freed with it.
    AVStream *stream = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *packet = nullptr;
    SwsContext *scaler = nullptr;

    ~Private() { release(); }
    bool headerWritten = false; // and the trailer not yet

    // Can be called at any stage of set-up and more than once, since each pointer is null until
    // made and null again afterwards. The trailer must come first: writing it still needs the
    // container, io and the open file.
    void release()
    {
        // A movie left unfinished still ends its container, whose muxer
        // holds what it has not written until then (into the temporary
        // file, discarded below).
        if (container && headerWritten)
            av_write_trailer(container);
        headerWritten = false;
        sws_freeContext(scaler);
        scaler = nullptr;
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_free_context(container); // its pb is ours, freed below
        container = nullptr;
        stream = nullptr;
        if (io) {
            // Freed through io, not through the pointer first allocated, because FFmpeg may have
            // replaced the buffer meanwhile.
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        file.reset(); // discarded unless committed
        folder.reset();
    }
    bool openEncoder(QString *error);
    // Sends a frame (null: the end) and writes the packets that come out.
    bool encode(AVFrame *input, QString *error);
    void fillGifFrame(const QImage &image);
    std::unique_ptr<GifPalette> gifPalette; // made from the first frame
};

std::optional<MovieWriter::Format> MovieWriter::formatOf(const QString &fileName)
{
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix == QLatin1String("mp4"))
        return Format::Mp4;
    if (suffix == QLatin1String("webm"))
        return Format::WebM;
    if (suffix == QLatin1String("gif"))
        return Format::Gif;
    if (suffix == QLatin1String("png"))
        return Format::PngSequence;
    return std::nullopt;
}

QString MovieWriter::unknownFormatText(const QString &fileName)
{
    return tr("unknown movie format \"%1\" (use .mp4, .webm, .gif or .png)")
        .arg(QFileInfo(fileName).suffix());
}

QString MovieWriter::sequenceFileName(const QString &fileName, int index)
{
    // Numbers start at 1 and have at least four digits: index 0 of "out/brain.png" gives
    // "out/brain_0001.png", index 9999 gives "out/brain_10000.png".
    const QFileInfo info(fileName);
    return info.dir().filePath(QStringLiteral("%1_%2.%3")
                                   .arg(info.completeBaseName())
                                   .arg(index + 1, 4, 10, QLatin1Char('0'))
                                   .arg(info.suffix()));
}

MovieWriter::MovieWriter()
    : d(std::make_unique<Private>())
{
}

MovieWriter::~MovieWriter() = default;

int MovieWriter::framesWritten() const
{
    return d->frames;
}

void MovieWriter::cancel()
{
    d->release();
    d->frames = 0;
}

bool MovieWriter::open(const QString &fileName, const Settings &settings, QString *error)
{
    // Opening again drops an unfinished movie and sets the frame count back to 0.
    cancel();
    // The encoders' own reports of every movie are not the user's business;
    // their errors come back through the calls.
    av_log_set_level(AV_LOG_ERROR);
    const std::optional<Format> format = formatOf(fileName);
    if (!format) {
        *error = unknownFormatText(fileName);
        return false;
    }
    // Written as a negated comparison so that a NaN frame rate is refused too.
    if (settings.size.isEmpty() || !(settings.framesPerSecond > 0.0) ||
        settings.framesPerSecond > 1000.0) {
        *error = tr("a movie needs a size and a frame rate above 0 and at most 1000");
        return false;
    }
    d->format = *format;
    d->fileName = fileName;
    d->settings = settings;
    d->settings.quality = std::clamp(settings.quality, 1, 100);
    if (d->format == Format::PngSequence) {
        const QFileInfo info(fileName);
        // Made beside the target, so that finish() can move the frames by renaming them within one
        // file system.
        d->folder = std::make_unique<QTemporaryDir>(
            info.dir().filePath(QStringLiteral(".%1-XXXXXX").arg(info.fileName())));
        if (!d->folder->isValid()) {
            *error = tr("cannot write in %1: %2").arg(info.dir().path(), d->folder->errorString());
            d->release();
            return false;
        }
        return true;
    }
    // Their pixel format, YUV 4:2:0, stores colour at half the width and height, so each side must
    // divide by 2. GIF keeps one index per pixel and takes odd sizes.
    if ((d->format == Format::Mp4 || d->format == Format::WebM) &&
        (settings.size.width() % 2 || settings.size.height() % 2)) {
        *error = tr("MP4 and WebM movies need an even width and height, not %1x%2")
                     .arg(settings.size.width())
                     .arg(settings.size.height());
        return false;
    }
    d->file = std::make_unique<QSaveFile>(fileName);
    if (!d->file->open(QIODevice::WriteOnly)) {
        *error = d->file->errorString();
        d->release();
        return false;
    }
    if (!d->openEncoder(error)) {
        d->release();
        return false;
    }
    return true;
}

bool MovieWriter::Private::openEncoder(QString *error)
{
    const char *muxer = format == Format::Mp4 ? "mp4" : format == Format::WebM ? "webm" : "gif";
    int code = avformat_alloc_output_context2(&container, nullptr, muxer, nullptr);
    if (code < 0 || !container) {
        *error = tr("FFmpeg has no %1 muxer: %2").arg(QLatin1String(muxer), avError(code));
        return false;
    }
    const AVCodec *encoder = nullptr;
    AVPixelFormat pixels = AV_PIX_FMT_YUV420P;
    AVDictionary *options = nullptr;
    // Constant quality: x264's and VP9's CRF scales (lower is better).
    const int q = settings.quality;
    if (format == Format::Mp4) {
        encoder = avcodec_find_encoder_by_name("libx264");
        // No frames out of order: every player, and a reader counting
        // frames, sees each one.
        av_dict_set(&options, "bf", "0", 0);
        // A quality of 100 gives CRF 10, 50 gives 25 and 1 gives 40. The VP9 line below maps the
        // same qualities to 15, 35 and 55, as its scale runs further.
        av_dict_set_int(&options, "crf", std::lround(40.0 - 0.3 * q), 0);
        av_dict_set(&options, "preset", "veryfast", 0);
    } else if (format == Format::WebM) {
        encoder = avcodec_find_encoder_by_name("libvpx-vp9");
        av_dict_set_int(&options, "crf", std::lround(55.0 - 0.4 * q), 0);
        // With a bit rate of 0, VP9 takes the CRF as the quality to hold; otherwise it would be
        // only a limit beside a target rate.
        av_dict_set(&options, "b", "0", 0);
        av_dict_set(&options, "deadline", "realtime", 0);
        av_dict_set(&options, "cpu-used", "8", 0);
    } else {
        encoder = avcodec_find_encoder(AV_CODEC_ID_GIF);
        pixels = AV_PIX_FMT_PAL8;
    }
    if (!encoder) {
        *error =
            tr("FFmpeg's libraries here have no encoder for %1 movies").arg(QLatin1String(muxer));
        av_dict_free(&options);
        return false;
    }
    codec = avcodec_alloc_context3(encoder);
    frame = av_frame_alloc();
    packet = av_packet_alloc();
    if (!codec || !frame || !packet) {
        *error = tr("not enough memory for the movie's encoder");
        av_dict_free(&options);
        return false;
    }
    // A fraction, since FFmpeg's time bases are rational: 29.97 becomes 2997/100, and the time
    // base its inverse, 100/2997 of a second per frame.
    const AVRational rate = av_d2q(settings.framesPerSecond, 100000);
    codec->width = settings.size.width();
    codec->height = settings.size.height();
    codec->pix_fmt = pixels;
    codec->framerate = rate;
    // GIF counts time in hundredths of a second.
    codec->time_base = format == Format::Gif ? AVRational{1, 100} : av_inv_q(rate);
    // Some containers, MP4 among them, keep the codec's headers in their own header instead of in
    // the packets. The encoder has to know before it is opened.
    if (container->oformat->flags & AVFMT_GLOBALHEADER)
        codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    code = avcodec_open2(codec, encoder, &options);
    av_dict_free(&options);
    if (code < 0) {
        *error = tr("could not start the %1 encoder: %2")
                     .arg(QLatin1String(encoder->name), avError(code));
        return false;
    }
    stream = avformat_new_stream(container, nullptr);
    if (!stream || avcodec_parameters_from_context(stream->codecpar, codec) < 0) {
        *error = tr("could not add the movie's stream");
        return false;
    }
    // Only a wish: writing the header may change it to a base that suits the container, which is
    // why encode() rescales every packet.
    stream->time_base = codec->time_base;
    constexpr int bufferSize = 1 << 16;
    auto *buffer = static_cast<unsigned char *>(av_malloc(bufferSize));
    io = buffer
             ? avio_alloc_context(buffer, bufferSize, 1, file.get(), nullptr, writePacket, seekFile)
             : nullptr;
    if (!io) {
        // Until io exists nothing else owns the buffer, so release() could not free it.
        av_free(buffer);
        *error = tr("not enough memory for the movie's output");
        return false;
    }
    container->pb = io;
    container->flags |= AVFMT_FLAG_CUSTOM_IO;
    code = avformat_write_header(container, nullptr);
    if (code < 0) {
        *error = tr("could not begin the movie: %1").arg(avError(code));
        return false;
    }
    // From here on release() has to end the container, even if a later step of this set-up fails.
    headerWritten = true;
    frame->format = pixels;
    frame->width = codec->width;
    frame->height = codec->height;
    // Allocates by the format, width and height, which therefore have to be set first.
    code = av_frame_get_buffer(frame, 0);
    if (code < 0) {
        *error = tr("not enough memory for a frame: %1").arg(avError(code));
        return false;
    }
    if (format != Format::Gif) {
        // Format_RGB32 pixels lie in memory as B, G, R and an unused byte on little-endian
        // machines, hence BGRA. The size stays the same; only the colour format changes.
        scaler = sws_getContext(codec->width, codec->height, AV_PIX_FMT_BGRA, codec->width,
                                codec->height, pixels, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!scaler) {
            *error = tr("could not convert frames for the movie");
            return false;
        }
    }
    return true;
}

void MovieWriter::Private::fillGifFrame(const QImage &image)
{
    // The palette of the first frame serves every frame: one that changed
    // from frame to frame would flicker.
    if (!gifPalette)
        gifPalette = std::make_unique<GifPalette>(image);
    // In PAL8 the second plane is the palette, 256 native 32-bit ARGB values like QRgb, and the
    // first holds one index per pixel.
    std::copy(gifPalette->colours().begin(), gifPalette->colours().end(),
              reinterpret_cast<uint32_t *>(frame->data[1]));
    gifPalette->map(image, frame->data[0], frame->linesize[0]);
}

bool MovieWriter::write(const QImage &image, QString *error)
{
    if (!d->folder && !d->container) {
        *error = tr("the movie is not open");
        return false;
    }
    // Both GifPalette::map() and the scaler read 32-bit pixels, whatever format the caller's image
    // has.
    QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    if (rgb.size() != d->settings.size)
        rgb = rgb.scaled(d->settings.size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (d->folder) {
        // The final name is used inside the folder already, so that finish() can find each frame
        // by its index.
        const QString name = QFileInfo(sequenceFileName(d->fileName, d->frames)).fileName();
        if (!rgb.save(d->folder->filePath(name), "PNG")) {
            *error =
                tr("could not write frame %1 into %2").arg(d->frames + 1).arg(d->folder->path());
            return false;
        }
        ++d->frames;
        return true;
    }
    // The encoder may still hold a reference to the previous frame's buffer; this gives the frame
    // a buffer of its own before it is overwritten.
    int code = av_frame_make_writable(d->frame);
    if (code < 0) {
        *error = avError(code);
        return false;
    }
    if (d->format == Format::Gif) {
        d->fillGifFrame(rgb);
    } else {
        const uint8_t *source[1] = {rgb.constBits()};
        const int stride[1] = {int(rgb.bytesPerLine())};
        sws_scale(d->scaler, source, stride, 0, rgb.height(), d->frame->data, d->frame->linesize);
    }
    // Computed from the frame number rather than by adding up rounded steps, so errors do not
    // grow: at 30 frames per second GIF frames start at 0, 3, 7 and 10 hundredths. The others
    // count in whole frames.
    d->frame->pts = d->format == Format::Gif
                        ? std::llround(d->frames * 100.0 / d->settings.framesPerSecond)
                        : d->frames;
    if (!d->encode(d->frame, error))
        return false;
    ++d->frames;
    return true;
}

bool MovieWriter::Private::encode(AVFrame *input, QString *error)
{
    int code = avcodec_send_frame(codec, input);
    while (code >= 0) {
        code = avcodec_receive_packet(codec, packet);
        // The normal ways out: EAGAIN means the encoder wants another frame before it gives more,
        // EOF that it is empty after the final null frame. One frame may thus yield no packet or
        // several.
        if (code == AVERROR(EAGAIN) || code == AVERROR_EOF)
            return true;
        if (code < 0)
            break;
        // Each frame lasts until the next: without a duration the last one
        // would end where it begins, and MP4's edit list would drop it.
        if (packet->duration <= 0)
            packet->duration =
                format == Format::Gif
                    ? std::max<int64_t>(std::llround(100.0 / settings.framesPerSecond), 1)
                    : 1;
        // From the encoder's time base to the muxer's: at 1/30, time stamp 1 becomes 512 in a
        // stream counted in 1/15360.
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        // Takes over the packet's data and leaves it blank, ready for the next round.
        code = av_interleaved_write_frame(container, packet);
    }
    *error = tr("could not encode a frame: %1").arg(avError(code));
    return false;
}

bool MovieWriter::finish(QString *error)
{
    if (d->folder) {
        // Each frame under its name, replacing an older sequence's.
        for (int i = 0; i < d->frames; ++i) {
            const QString target = sequenceFileName(d->fileName, i);
            const QString made = d->folder->filePath(QFileInfo(target).fileName());
            // QFile::rename() does not overwrite, so an existing file has to go first.
            QFile::remove(target);
            if (!QFile::rename(made, target)) {
                *error = tr("could not move frame %1 to %2").arg(i + 1).arg(target);
                cancel();
                return false;
            }
        }
        // release() rather than cancel(), which would also set the frame count back to 0.
        d->release();
        return true;
    }
    if (!d->container) {
        *error = tr("the movie is not open");
        return false;
    }
    // Brings out the frames the encoder still holds back; they must reach the muxer before the
    // trailer.
    if (!d->encode(nullptr, error)) {
        cancel();
        return false;
    }
    // If it stayed set, the cancel() after a failure would write a second trailer through
    // release().
    d->headerWritten = false; // the trailer comes now, whatever it gives
    const int code = av_write_trailer(d->container);
    if (code < 0) {
        *error = tr("could not end the movie: %1").arg(avError(code));
        cancel();
        return false;
    }
    // Pushes FFmpeg's buffered bytes into the file before the commit. A write that failed earlier
    // is remembered in io->error, so it is checked before the file gets its final name.
    avio_flush(d->io);
    if (d->io->error < 0 || !d->file->commit()) {
        *error = d->io->error < 0 ? avError(d->io->error) : d->file->errorString();
        cancel();
        return false;
    }
    d->release();
    return true;
}
