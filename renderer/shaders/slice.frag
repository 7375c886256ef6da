#version 330 core

#ifdef MARCH
// The slices of a stack taken along each pixel's ray in one fragment: the
// same samples, at the points where the ray crosses the slice planes,
// composited front to back in registers rather than one slice after another
// through the framebuffer, and the ray ends once it is opaque.
in FSQuadOutput
{
    vec2 p;
    vec2 t;
} fsIn;
uniform mat4 mInvProj;   // clip space to slicing view space
uniform mat4 mInvMV;     // slicing view space to the cube [-0.5, 0.5]^3
uniform vec2 vViewport;  // the image drawn into, in pixels
uniform vec3 vBrickScale; // as the slices' vertex stage has them
uniform vec3 vBrickOffset;
// Samples are taken within these boxes of the cube (each ray from where
// it enters the first it meets to where it leaves the last).
const int maxBoxes = 64;
uniform int iBoxes;
uniform vec3 vBoxMin[maxBoxes];
uniform vec3 vBoxMax[maxBoxes];
uniform float fMinZ;     // plane k lies at depth k * fStep + fMinZ
uniform float fStep;
uniform ivec2 vPlanes;   // the planes of this draw, first to last (farthest to nearest)
uniform float fOpaque;   // the alpha at which a ray ends
// The box this draw's texture owns (cube coordinates): a plane's sample is
// the brick's whose box holds it, low faces in and high faces out, so that
// a plane on a face between two bricks is taken once. Faces on the
// volume's surface lie far out (the planes on them are kept as slices
// keep them).
uniform vec3 vOwnMin;
uniform vec3 vOwnMax;
#ifdef SKIP
// Each cell's distance to the nearest cell whose samples can be seen (see
// emptyspace::SpaceMap): a ray in a cell at distance d crosses every cell
// within d - 1 without a sample to take. Cells of 8^3 voxels in the file's
// axes, of the whole volume; vFileScale and vFileOffset turn coordinates in
// the texture drawn from (swizzled to x, z, y) into the file's voxels'.
uniform usampler3D texSpace;
uniform ivec3 iCells;
uniform vec3 vFileScale;
uniform vec3 vFileOffset;
#endif
#ifdef DOF
// A run of depth of field's slices: what the half has accumulated so far,
// blurred by the run's circles of confusion together, and the run's planes
// over it (the back half) or under it (the front half), in one fragment.
uniform sampler2D texPrevious; // the half's image so far, premultiplied
uniform vec2 vCoC;             // the blur's offset, in texture coordinates (see blurPrevious)
uniform int iFront;            // 1: the front half
// 1: a run's further brick (see main), blended onto what its first wrote.
uniform int iFurther;
// Where each pixel's ray meets the boxes, as the rays pass found it for
// planes counted from fRayZ: (zFirst, zLast), see rayInBoxes (a ray that
// crosses none has zFirst after zLast).
uniform sampler2D texRays;
uniform float fRayZ;
#endif
#else
in VSOutput
{
    vec4 p;
    vec3 tex;
} fsIn;
#endif

uniform vec3 vLightVec;     // towards the light, unit length, volume space
uniform vec3 vHalfVec;      // Blinn-Phong halfway vector
uniform vec2 vWindow;       // intensity window (lower, upper)
uniform float fMaxColour;   // 1 for plain frames (each slice held as 8 bits hold it), else unbounded
uniform sampler3D texVolume; // rgb = unit gradient (encoded, see decode), a = intensity
#ifdef ONTHEFLY
// The compact layout: the texture holds the intensity alone, and the gradient
// is the central difference one voxel either way (vTexel: a voxel along each
// axis of the texture drawn from), as the gradient pass takes it at voxel
// centres; of the whole volume, not the crop.
uniform vec3 vTexel;
#endif
#ifdef TABLES
// Built as a variant of its own; without it the colour is the intensity
// and the opacity the window's ramp, which are the tables' defaults.
// The colour of each intensity (entry i is intensity i / (size - 1)), or,
// with fColourByWindow 1, across the window as texOpacity is.
uniform sampler1D texColour;
uniform float fColourByWindow;
// The opacity across the window: entry i is at i / (size - 1) of the way
// from its lower limit to its upper.
uniform sampler1D texOpacity;
// Each table's (size - 1) / size and 0.5 / size: a value from 0 to 1 times
// the first plus the second is the texture coordinate that lands on its
// entries' centres.
uniform vec2 vColourLookup;
uniform vec2 vOpacityLookup;
#endif
// The outermost voxel centres inside the crop box: nothing outside blends in
// (in the coordinates of the texture drawn from).
uniform vec3 vTexMin;
uniform vec3 vTexMax;
// Each correction built as a variant of its own (branches cost every
// fragment on a software rasterizer).
#ifdef CORRECTED
// Opacity per reference spacing: alpha' = 1 - (1 - alpha)^e, e = spacing /
// 0.01; the variant without is exact at the reference spacing.
uniform float fOpacityExponent;
#endif
#ifdef GRADIENT
// Turns the stored gradient (voxel differences, texture axes) into its
// direction in display space: over physical distances, turned as the
// volume lies; the variant without is exact with cubic voxels.
uniform mat3 mGradient;
#endif

out vec4 fragColor;

// The premultiplied colour and opacity of the sample at at (within the crop).
vec4 shade(vec3 at)
{
    vec4 voxel = texture(texVolume, at);
#ifdef ONTHEFLY
    vec3 g = vec3(texture(texVolume, at + vec3(vTexel.x, 0.0, 0.0)).a -
                      texture(texVolume, at - vec3(vTexel.x, 0.0, 0.0)).a,
                  texture(texVolume, at + vec3(0.0, vTexel.y, 0.0)).a -
                      texture(texVolume, at - vec3(0.0, vTexel.y, 0.0)).a,
                  texture(texVolume, at + vec3(0.0, 0.0, vTexel.z)).a -
                      texture(texVolume, at - vec3(0.0, 0.0, vTexel.z)).a);
    float gLength = length(g);
    vec3 N = gLength > 0.0 ? -g / gLength : vec3(0.0); // minus: into the object
#else
    // Stored 16-bit normalised as (32767 g + 32768) / 65535, 0 and +-1 exact.
    vec3 N = (32768.0 - voxel.rgb * 65535.0) / 32767.0; // minus: the gradient points into the object
#endif
#ifdef GRADIENT
    N = mGradient * N;
    float len = length(N);
    N = len > 0.0 ? N / len : N;
#endif
    float I = voxel.a;

    float diffuse = max(dot(vLightVec, N), 0.0);
    float specular = pow(max(dot(N, vHalfVec), 0.0), 16.0);

    float width = vWindow.y - vWindow.x;
    // Equal limits make the window a step at that limit instead of a division by zero.
    float s = width != 0.0 ? clamp((I - vWindow.x) / width, 0.0, 1.0)
                           : (I >= vWindow.x ? 1.0 : 0.0);
#ifdef TABLES
    float alpha = texture(texOpacity, s * vOpacityLookup.x + vOpacityLookup.y).r;
#else
    float alpha = s;
#endif
#ifdef CORRECTED
    alpha = 1.0 - pow(1.0 - alpha, fOpacityExponent);
#endif

#ifdef TABLES
    float c0 = mix(I, s, fColourByWindow);
    vec3 colour = texture(texColour, c0 * vColourLookup.x + vColourLookup.y).rgb;
#else
    vec3 colour = vec3(I);
#endif
    // Premultiplied: every path composites with it, over or under.
    vec3 c = min(colour * (diffuse + 0.3) + vec3(specular), vec3(fMaxColour));
    return vec4(c * alpha, alpha);
}

#ifdef MARCH
// The pixel's ray: in slicing view space from a along d, in the cube from
// ca along cd (from the near plane at 0 to the far one at 1). False where
// it runs along the planes (fixed planes seen edge on): a slice would cover
// no area there.
bool pixelRay(out vec3 a, out vec3 d, out vec3 ca, out vec3 cd)
{
    vec2 ndc = gl_FragCoord.xy / vViewport * 2.0 - 1.0;
    vec4 nearPoint = mInvProj * vec4(ndc, -1.0, 1.0);
    vec4 farPoint = mInvProj * vec4(ndc, 1.0, 1.0);
    a = nearPoint.xyz / nearPoint.w;
    d = farPoint.xyz / farPoint.w - a;
    ca = (mInvMV * vec4(a, 1.0)).xyz;
    cd = (mInvMV * vec4(d, 0.0)).xyz;
    return d.z != 0.0;
}

// Where the ray meets the planes: plane k's sample is at base + k * along
// (texture coordinates), at cubeBase + k * cubeAlong in the cube's
// (the same figures for every brick); depth runs linearly along the ray.
void planesAlong(vec3 a, vec3 d, vec3 ca, vec3 cd, out vec3 base, out vec3 along,
                 out vec3 cubeBase, out vec3 cubeAlong)
{
    cubeBase = ca + cd * ((fMinZ - a.z) / d.z);
    cubeAlong = cd * (fStep / d.z);
    base = (cubeBase + 0.5) * vBrickScale + vBrickOffset;
    along = cubeAlong * vBrickScale;
}

// Where the pixel's ray crosses the slice planes within the boxes, in
// planes from the one at fMinZ (zFirst to zLast, not whole numbers), and
// where (see planesAlong). False where it crosses none.
bool rayInBoxes(out float zFirst, out float zLast, out vec3 base, out vec3 along,
                out vec3 cubeBase, out vec3 cubeAlong)
{
    zFirst = 0.0;
    zLast = -1.0;
    base = vec3(0.0);
    cubeBase = vec3(0.0);
    cubeAlong = vec3(0.0);
    along = vec3(0.0);
    vec3 a, d, ca, cd;
    if (!pixelRay(a, d, ca, cd))
        return false;
    // The stretch of the ray from the first box it meets to the last, in
    // the cube. A ray along a face (a component 0, as orthographic views
    // straight along an axis have) would make 0 / 0 of its start on the face.
    vec3 inverse = 1.0 / mix(cd, vec3(1e-30), equal(cd, vec3(0.0)));
    float enter = 1e30;
    float leave = -1e30;
    for (int b = 0; b < iBoxes; ++b) {
        vec3 t0 = (vBoxMin[b] - ca) * inverse;
        vec3 t1 = (vBoxMax[b] - ca) * inverse;
        vec3 tLow = min(t0, t1);
        vec3 tHigh = max(t0, t1);
        float into = max(max(tLow.x, tLow.y), tLow.z);
        float away = min(min(tHigh.x, tHigh.y), tHigh.z);
        if (into <= away) {
            enter = min(enter, into);
            leave = max(leave, away);
        }
    }
    // Nothing before the near plane (t = 0) or past the far one (t = 1):
    // the slices there are clipped.
    enter = max(enter, 0.0);
    leave = min(leave, 1.0);
    if (!(enter <= leave))
        return false;
    // The planes it crosses there.
    float z0 = a.z + enter * d.z;
    float z1 = a.z + leave * d.z;
    zFirst = (min(z0, z1) - fMinZ) / fStep;
    zLast = (max(z0, z1) - fMinZ) / fStep;
    planesAlong(a, d, ca, cd, base, along, cubeBase, cubeAlong);
    return true;
}

// Keeps first to last to the planes whose samples lie in the owned box:
// along each axis, from the plane at or past the low face to the last one
// before the high face (in the cube, plane k at c0 + k * step).
void ownPlanes(vec3 c0, vec3 step, inout int first, inout int last)
{
    for (int i = 0; i < 3; ++i) {
        // Far faces give far planes: within int's range.
        float low = clamp((vOwnMin[i] - c0[i]) / step[i], -1e6, 1e6);
        float high = clamp((vOwnMax[i] - c0[i]) / step[i], -1e6, 1e6);
        if (step[i] > 0.0) {
            first = max(first, int(ceil(low)));
            last = min(last, int(ceil(high)) - 1);
        } else if (step[i] < 0.0) {
            first = max(first, int(floor(high)) + 1);
            last = min(last, int(floor(low)));
        } else if (c0[i] < vOwnMin[i] || c0[i] >= vOwnMax[i]) {
            last = first - 1;
        }
    }
}

// The planes the pixel's ray crosses within the boxes, first to last, and
// where: plane k's sample is at base + k * along (texture coordinates).
// False where it crosses none.
bool planesOfRay(out int first, out int last, out vec3 base, out vec3 along)
{
#ifdef DOF
    // Where it meets the boxes as the rays pass found it for planes counted
    // from fRayZ; the rest costs less to find again than to store (two
    // float images more).
    vec2 z = texelFetch(texRays, ivec2(gl_FragCoord.xy), 0).rg;
    float planes = (fMinZ - fRayZ) / fStep; // where this draw's plane 0 is
    float zFirst = z.x - planes;
    float zLast = z.y - planes;
    vec3 a, d, ca, cd, cubeBase, cubeAlong;
    pixelRay(a, d, ca, cd);
    planesAlong(a, d, ca, cd, base, along, cubeBase, cubeAlong);
    // (One that crosses none has zFirst after zLast.)
    const bool crosses = true;
#else
    float zFirst, zLast;
    vec3 cubeBase, cubeAlong;
    bool crosses = rayInBoxes(zFirst, zLast, base, along, cubeBase, cubeAlong);
#endif
    // A plane in a face of the box is cut there (its polygon drawn): a
    // rounding's width more either way keeps it, wherever the planes start.
    const float slack = 1e-3;
    first = max(vPlanes.x, int(ceil(zFirst - slack)));
    last = min(vPlanes.y, int(floor(zLast + slack)));
    // Only ever narrowed: a ray with none keeps none.
    ownPlanes(cubeBase, cubeAlong, first, last);
    return crosses && first <= last;
}

// The planes first to last composited front to back (premultiplied), under
// cover (an opacity already in front of them): the ray ends once the two
// together reach fOpaque.
vec4 marchPlanes(int first, int last, vec3 base, vec3 along, float cover)
{
    vec4 sum = vec4(0.0);
#ifdef SKIP
    // A plane nearer in file voxels, and its inverse (a component 0 as 1e-30:
    // no limit along that axis).
    vec3 fileAlong = along.xzy * vFileScale;
    vec3 inverse = 1.0 / mix(fileAlong, vec3(1e-30), equal(fileAlong, vec3(0.0)));
#endif
    for (int k = last; k >= first; --k) {
        vec3 at = clamp(base + float(k) * along, vTexMin, vTexMax);
#ifdef SKIP
        // The cell that holds the sample (clamped as it is taken).
        ivec3 cell = clamp(ivec3(floor((at.xzy * vFileScale + vFileOffset) / 8.0)), ivec3(0),
                           iCells - 1);
        int d = int(texelFetch(texSpace, cell, 0).r);
        if (d > 0) {
            // This sample is not seen, nor those after it (lower k) while the
            // unclamped ray stays in the cube of unseen cells around it:
            // clamped, they stay there too. Shrunk a little, for rounding.
            vec3 p = (base + float(k) * along).xzy * vFileScale + vFileOffset;
            vec3 low = vec3(cell - (d - 1)) * 8.0 + 1e-3;
            vec3 high = vec3(cell + d) * 8.0 - 1e-3;
            // Planes back to the face it moves towards, along each axis.
            vec3 room = max((p - low) * inverse, (p - high) * inverse);
            bool inside = all(greaterThanEqual(p, low)) && all(lessThanEqual(p, high));
            float planes = inside ? min(min(room.x, room.y), room.z) : 0.0;
            k -= int(clamp(floor(planes), 0.0, float(k - first)));
            continue;
        }
#endif
        sum += (1.0 - sum.a) * shade(at);
        if (cover + (1.0 - cover) * sum.a >= fOpaque)
            break;
    }
    return sum;
}

#ifdef DOF
#define NINE_TEXELS(x, y) texelFetch(texPrevious, ivec2(x, y), 0)
#include "blurs.glsl"

// The half's image so far, blurred. Each blur a variant of its own (a
// software rasterizer runs every branch of a choice a uniform makes): BLUR
// 0, within a pixel, from the nine texels the four taps reach; 1, four taps
// at (+-x, +-y); 2, the wide blur of several slices' blurs together.
vec4 blurPrevious()
{
#if BLUR == 0
    return nineTexels(textureSize(texPrevious, 0), vCoC);
#elif BLUR == 1
    return fourTaps(texPrevious, fsIn.t, vCoC);
#else
    return wideBlur(texPrevious, fsIn.t, vCoC);
#endif
}

void main()
{
    vec4 blurred = blurPrevious();
    // In the front half the run lies behind what is blurred; in the back
    // half in front of it.
    bool front = iFront != 0;
    float cover = front ? blurred.a : 0.0;
    vec4 sum = vec4(0.0);
    int first, last;
    vec3 base, along;
    if (cover < fOpaque && planesOfRay(first, last, base, along))
        sum = marchPlanes(first, last, base, along, cover);
    // A further brick's samples alone, which the blending puts over (under)
    // the bricks before; the blur is what they lie under, at least, in the
    // front half (the ray ends once that and they are opaque).
    fragColor = iFurther != 0 ? sum
                : front       ? blurred + (1.0 - blurred.a) * sum
                              : sum + (1.0 - sum.a) * blurred;
}
#elif defined(RAYS)
// Each pixel's ray, once a frame, for the depth-of-field runs that take it
// many times.
void main()
{
    float zFirst, zLast;
    vec3 base, along, cubeBase, cubeAlong;
    if (!rayInBoxes(zFirst, zLast, base, along, cubeBase, cubeAlong)) {
        // Within int's range for the planes' rounding.
        zFirst = 1e6;
        zLast = -1e6;
    }
    fragColor = vec4(zFirst, zLast, 0.0, 0.0);
}
#else
void main()
{
    // Nothing where the ray crosses no plane: transparent, not discarded
    // (without discard, the depth test that marks opaque pixels can come
    // before the shader).
    vec4 sum = vec4(0.0);
    int first, last;
    vec3 base, along;
    if (planesOfRay(first, last, base, along))
        sum = marchPlanes(first, last, base, along, 0.0);
    fragColor = sum;
}
#endif
#else
void main()
{
    fragColor = shade(clamp(fsIn.tex, vTexMin, vTexMax));
}
#endif
