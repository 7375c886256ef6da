// Temporary frame benchmark: depth of field off and on.
#include "app/framebenchmark.h"
#include "renderer/volumerenderer.h"
#include "window/offscreenrenderer.h"
#include <QGuiApplication>
#include <QTextStream>
// Draws one volume offscreen at 800x700 and prints its frame times without and then with depth of
// field, using the same renderer for both. The arguments are the volume, the number of frames (10
// by default) and a blur amount, which is left alone unless given.
int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    qSetMessagePattern(QStringLiteral("%{if-warning}%{message}%{endif}"));
    QTextStream out(stdout);
    OffscreenRenderer o;
    QString error;
    if (!o.initialize(QSize(800, 700), &error) || !o.loadVolume(QString::fromLocal8Bit(argv[1])))
        return 1;
    const int frames = argc > 2 ? atoi(argv[2]) : 10;
    if (argc > 3)
        o.renderer()->setBlurAmount(atof(argv[3]));
    for (bool dof : {false, true}) {
        o.renderer()->setApplyDOF(dof);
        const FrameStatistics s = measureFrames(o, frames);
        out << "dof " << dof << ": median " << s.medianMs << " ms, p90 " << s.p90Ms << ", min "
            << s.minMs << ", slices " << s.drawnSlices << "/" << s.plannedSlices << "\n";
        // The first line appears while the second is still being measured.
        out.flush();
    }
}
