#version 330 core

in VSOutput
{
    vec4 p;
    vec3 tex;
} fsIn;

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
#ifdef CORRECTED
// Built as a variant of its own (branches cost every fragment on a software
// rasterizer); the plain variant is exact at the reference spacing.
// Opacity per reference spacing: alpha' = 1 - (1 - alpha)^e, e = spacing / 0.01.
uniform float fOpacityExponent;
// Turns the stored gradient (voxel differences, texture axes) into its
// direction in display space: over physical distances, turned as the
// volume lies.
uniform mat3 mGradient;
#endif

out vec4 fragColor;

void main()
{
    vec3 at = clamp(fsIn.tex, vTexMin, vTexMax);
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
#ifdef CORRECTED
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
    fragColor = vec4(c * alpha, alpha);
}
