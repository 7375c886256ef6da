#ifndef CALDRITH_TEXTURESTORAGETHREAD_H
#define CALDRITH_TEXTURESTORAGETHREAD_H

#include <QString>
#include <QThread>
#include <qopengl.h>

#include <memory>

class QOffscreenSurface;
class QOpenGLContext;

// Allocates the storage of a 3D texture on a thread of its own, in a context
// that shares objects with the renderer's: allocation takes time in
// proportion to the size (a software driver clears every byte), and the
// window must not wait for it. The texture object is made in the renderer's
// context; once the thread has finished, its storage is there.
class TextureStorageThread : public QThread
{
    Q_OBJECT

public:
    struct Request
    {
        GLuint texture = 0;
        GLenum internalFormat = 0;
        GLenum format = 0; // of the (absent) data: the format's channels
        GLenum type = GL_FLOAT;
        int width = 0;
        int height = 0;
        int depth = 0;
    };

    // Makes the sharing context and its surface (here, on the GUI thread);
    // isUsable() tells whether that worked.
    TextureStorageThread(QOpenGLContext *shareWith, const Request &request);
    // Waits for the allocation to end.
    ~TextureStorageThread() override;

    bool isUsable() const { return m_context != nullptr; }
    // After the thread finished: GL_NO_ERROR when the storage was allocated;
    // the time it took.
    GLenum error() const { return m_error; }
    qint64 elapsedNs() const { return m_elapsedNs; }

protected:
    void run() override;

private:
    Request m_request;
    std::unique_ptr<QOffscreenSurface> m_surface;
    std::unique_ptr<QOpenGLContext> m_context;
    GLenum m_error = GL_INVALID_OPERATION;
    qint64 m_elapsedNs = 0;
};

#endif
