#version 330 core

// A slice vertex in the view space of the slicing modelview.
layout(location = 0) in vec4 vertPosition;

uniform mat4 mProj;
uniform mat4 mInvMV;

out VSOutput
{
    vec4 p;   // volume-space position
    vec3 tex; // 3D texture coordinate: the cube [-0.5, 0.5]^3 onto [0, 1]^3
} vsOut;

void main()
{
    vsOut.p = mInvMV * vertPosition;
    vsOut.tex = vsOut.p.xyz + 0.5;
    gl_Position = mProj * vertPosition;
}
