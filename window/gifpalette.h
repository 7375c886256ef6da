#ifndef CALDRITH_GIFPALETTE_H
#define CALDRITH_GIFPALETTE_H

#include <QImage>
#include <QRgb>

#include <array>
#include <vector>

// GIF's 256 colours for a movie, chosen from its first frame by median cut
// (a grey volume gets greys, a coloured one its own hues), and the frames
// mapped onto them with a 4x4 ordered dither so that gradients do not band.
// Free of FFmpeg and GL.
class GifPalette
{
public:
    // The palette of an image's colours (at 6 bits a channel): as many as
    // it has, at most 256.
    explicit GifPalette(const QImage &image);

    int size() const { return m_size; }
    // 0xffRRGGBB, size() of them; the rest black.
    const std::array<QRgb, 256> &colours() const { return m_colours; }
    // The index of the colour that shows pixel (x, y) of this colour.
    int indexOf(QRgb colour, int x, int y);
    // A whole image (Format_RGB32) into indices, row by row, lineBytes apart.
    void map(const QImage &image, unsigned char *indices, int lineBytes);

private:
    int nearest(int cell);

    std::array<QRgb, 256> m_colours{};
    int m_size = 0;
    // The colour each 6-bit cell shows, found when first asked for (-1: not yet).
    std::vector<short> m_lookup;
};

#endif
