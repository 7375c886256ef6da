/*
 * Decodes a movie with FFmpeg to count its frames and keep the first as a picture, and supplies
 * the measure and the table rows for judging that picture. readMovie() opens the container, picks
 * the video stream and its decoder, then feeds packets in and takes frames out until the file
 * ends. A failure in the setup returns early with its reason in error.
 */
#include "common/moviereader.h"

#include "common/imagecompare.h"

#include <QtTest>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace {

// Owns the FFmpeg objects of one read, so that every return frees them. The free functions accept
// null pointers, so a read that stopped halfway is released in the same way.
struct Reader
{
    AVFormatContext *container = nullptr;
    AVCodecContext *codec = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *packet = nullptr;
    ~Reader()
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&container);
    }
};

QImage toImage(const AVFrame *frame)
{
    QImage image(frame->width, frame->height, QImage::Format_RGB32);
    SwsContext *scaler =
        sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), frame->width,
                       frame->height, AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!scaler)
        return QImage();
    // Format_RGB32 holds a pixel as 0xffRRGGBB, which little-endian memory lays out as B, G, R, A:
    // the order the scaler writes.
    uint8_t *out[1] = {image.bits()};
    const int stride[1] = {int(image.bytesPerLine())};
    sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, out, stride);
    sws_freeContext(scaler);
    return image;
}

} // namespace

DecodedMovie readMovie(const QString &fileName)
{
    DecodedMovie movie;
    Reader r;
    if (avformat_open_input(&r.container, fileName.toLocal8Bit().constData(), nullptr, nullptr) <
            0 ||
        avformat_find_stream_info(r.container, nullptr) < 0) {
        movie.error = QStringLiteral("FFmpeg cannot open %1").arg(fileName);
        return movie;
    }
    const AVCodec *decoder = nullptr;
    const int stream = av_find_best_stream(r.container, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (stream < 0 || !decoder) {
        movie.error = QStringLiteral("%1 has no video stream").arg(fileName);
        return movie;
    }
    r.codec = avcodec_alloc_context3(decoder);
    r.frame = av_frame_alloc();
    r.packet = av_packet_alloc();
    if (avcodec_parameters_to_context(r.codec, r.container->streams[stream]->codecpar) < 0 ||
        avcodec_open2(r.codec, decoder, nullptr) < 0) {
        movie.error = QStringLiteral("cannot decode %1").arg(fileName);
        return movie;
    }
    // A packet may yield no frame or several, so frames are taken until the decoder has no more to
    // give.
    const auto drain = [&] {
        while (avcodec_receive_frame(r.codec, r.frame) >= 0) {
            if (movie.frames++ == 0) {
                movie.size = QSize(r.frame->width, r.frame->height);
                movie.first = toImage(r.frame);
            }
        }
    };
    while (av_read_frame(r.container, r.packet) >= 0) {
        if (r.packet->stream_index == stream && avcodec_send_packet(r.codec, r.packet) >= 0)
            drain();
        av_packet_unref(r.packet);
    }
    // A null packet marks the end of the input and makes the decoder release the frames it still
    // holds; without it the count could fall short.
    avcodec_send_packet(r.codec, nullptr);
    drain();
    return movie;
}

double blockLoss(const QImage &a, const QImage &b)
{
    const auto blocks = [](const QImage &image) {
        return image.convertToFormat(QImage::Format_RGB32)
            .scaled(image.size() / 4, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    };
    return meanDifference(blocks(a), blocks(b));
}

void addMovieFormatRows()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("meanLoss");
    QTest::newRow("MP4") << "turn.mp4" << 3.0;
    QTest::newRow("WebM") << "turn.webm" << 4.0;
    QTest::newRow("GIF") << "turn.gif" << 4.0;
    QTest::newRow("PNG sequence") << "turn.png" << 0.0;
}
