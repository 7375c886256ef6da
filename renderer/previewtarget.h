#ifndef CALDRITH_PREVIEWTARGET_H
#define CALDRITH_PREVIEWTARGET_H

#include "renderer/globjects.h"
#include "renderer/glstate.h"

#include <optional>

// A smaller picture for preview frames without depth of field: the slices go
// into it over a copy of the background, and it is stretched over the output
// afterwards. Owns its framebuffer, made when a size is first asked for.
class PreviewTarget
{
public:
    explicit PreviewTarget(QOpenGLFunctions_3_3_Core &gl);

    // While it lives, drawing goes into the reduced picture (its framebuffer
    // and viewport bound, the output's background copied in); at its end the
    // picture is stretched over the output and the bindings come back.
    // Inactive (drawing goes to the output as before) when the picture cannot
    // be made.
    class Scope
    {
    public:
        Scope(PreviewTarget &target, GLuint output, int outputWidth, int outputHeight, int divisor);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;
        bool isActive() const { return m_active; }

    private:
        PreviewTarget &m_target;
        GLuint m_output;
        int m_outputWidth;
        int m_outputHeight;
        bool m_active = false;
        glstate::Framebuffers m_bindings;
        std::optional<glstate::Viewport> m_viewport;
    };

private:
    bool ensure(int width, int height);

    QOpenGLFunctions_3_3_Core &m_gl;
    Framebuffer m_picture; // null when the size asked last could not be made
    int m_width = 0;
    int m_height = 0;
};

#endif
