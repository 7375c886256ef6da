#version 330 core

// Turns every cube edge into two narrow strips lying in the two faces that
// meet at the edge: black (0) on the edge, neutral (1) on the inner side.

layout(lines) in;
layout(triangle_strip, max_vertices = 6) out;

uniform mat4 mMVP;

out float vColor;

void emitCorner(vec4 position, float color)
{
    gl_Position = mMVP * position;
    vColor = color;
    EmitVertex();
}

void main()
{
    vec4 p1 = gl_in[0].gl_Position;
    vec4 p2 = gl_in[1].gl_Position;
    vec4 d = p2 - p1;
    vec3 ad = normalize(abs(d.xyz)); // the edge's axis
    const float k = 0.9 - 1.0;       // inner side at 90 % of the edge's distance from the centre

    // Each copy of the edge is pulled towards the centre along one of the
    // two other axes.
    vec4 a = vec4(p1.xyz * vec3(ad.y * k + 1.0, ad.z * k + 1.0, ad.x * k + 1.0), 1.0);
    vec4 b = vec4(p1.xyz * vec3(ad.z * k + 1.0, ad.x * k + 1.0, ad.y * k + 1.0), 1.0);

    emitCorner(a, 1.0);
    emitCorner(a + d, 1.0);
    emitCorner(p1, 0.0);
    emitCorner(p2, 0.0);
    emitCorner(b, 1.0);
    emitCorner(b + d, 1.0);
    EndPrimitive();
}
