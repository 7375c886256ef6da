#ifndef CALDRITH_GLCOMPUTE_H
#define CALDRITH_GLCOMPUTE_H

#include <qopengl.h>

// Compute and image entry points that the OpenGL 3.3 core function table
// lacks. Resolved from the current context once the renderer's requirement
// check has passed; shared by every renderer of the process.
namespace glcompute {

using BindImageTextureFn = void(QOPENGLF_APIENTRY *)(GLuint unit, GLuint texture, GLint level,
                                                     GLboolean layered, GLint layer, GLenum access,
                                                     GLenum format);
using DispatchComputeFn = void(QOPENGLF_APIENTRY *)(GLuint x, GLuint y, GLuint z);
using MemoryBarrierFn = void(QOPENGLF_APIENTRY *)(GLbitfield barriers);

extern BindImageTextureFn bindImageTexture;
extern DispatchComputeFn dispatchCompute;
extern MemoryBarrierFn memoryBarrier;

} // namespace glcompute

#endif
