#version 330 core

// One triangle that covers the viewport, drawn with glDrawArrays(GL_TRIANGLES, 0, 3)
// and no vertex buffer: (-1, -1), (3, -1), (-1, 3).

out FSQuadOutput
{
    vec2 p; // clip-space position
    vec2 t; // (0, 0) at the bottom left to (1, 1) at the top right of the viewport
} vsOut;

void main()
{
    int k = gl_VertexID;
    vsOut.t = vec2(float((k << 1) & 2), float(k & 2));
    vsOut.p = 2.0 * vsOut.t - 1.0;
    gl_Position = vec4(vsOut.p, 0.0, 1.0);
}
