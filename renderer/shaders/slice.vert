#version 330 core

// A slice vertex in the view space of the slicing modelview.
layout(location = 0) in vec4 vertPosition;

uniform mat4 mProj;
uniform mat4 mInvMV;
// Where the texture drawn from (a brick of the volume, or the whole) lies:
// its coordinates are the whole volume's times the scale plus the offset.
uniform vec3 vBrickScale;
uniform vec3 vBrickOffset;

out VSOutput
{
    vec4 p;   // volume-space position
    vec3 tex; // 3D texture coordinate: the cube [-0.5, 0.5]^3 onto [0, 1]^3, in the brick's
} vsOut;

void main()
{
    vsOut.p = mInvMV * vertPosition;
    vsOut.tex = (vsOut.p.xyz + 0.5) * vBrickScale + vBrickOffset;
    gl_Position = mProj * vertPosition;
}
