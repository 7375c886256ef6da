#ifndef CALDRITH_TEXTUREUNITS_H
#define CALDRITH_TEXTUREUNITS_H

#include <qopengl.h>

// Which texture and image unit holds what while a part of the renderer draws
// or computes. Every part binds what it samples on its own unit and leaves the
// previous binding in place afterwards, so units never carry meaning between
// parts.
namespace textureunit {

constexpr GLuint volume = 0;       // the shaded volume (gradient, intensity) the slices sample
constexpr GLuint colourTable = 1;  // the colour of each intensity (the colour map)
constexpr GLuint intensity = 2;    // preprocessing: the voxels a pass reads
constexpr GLuint opacityTable = 3; // the opacity between the window's limits
constexpr GLuint sliceImage = 4;   // depth of field: the slice just drawn
constexpr GLuint previous = 5;     // the slices accumulated so far (with or without depth of field)
constexpr GLuint intermediate = 6; // depth of field: the back half's result, for the merge
constexpr GLuint spaceMap = 7;     // marches: how far each cell is from one that can be seen
constexpr GLuint rays = 8;         // depth of field: the planes each ray meets the boxes at

inline GLenum glName(GLuint unit)
{
    return GL_TEXTURE0 + unit;
}

} // namespace textureunit

namespace imageunit {

constexpr GLuint volume = 0;   // the gradient pass writes the shaded volume
constexpr GLuint smoothed = 1; // the smoothing pass writes the smoothed voxels
constexpr GLuint ranges = 2;   // the gradient pass writes each work group's intensity range
constexpr GLuint source = 3;   // what a smoothing or the gradient pass reads
constexpr GLuint previous = 4; // depth of field: the slices accumulated so far, read by the blur

} // namespace imageunit

#endif
