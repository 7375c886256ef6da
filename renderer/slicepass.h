#ifndef CALDRITH_SLICEPASS_H
#define CALDRITH_SLICEPASS_H

#include "renderer/emptyspace.h"
#include "renderer/globjects.h"
#include "renderer/glstate.h"
#include "renderer/rendermath.h"
#include "renderer/shaderbuilder.h"
#include "renderer/slicepolygon.h"

#include <QMatrix4x4>
#include <QOpenGLContext>
#include <QOpenGLTexture>
#include <QPointer>
#include <QVector3D>
#include <QVector>

#include <array>
#include <functional>
#include <memory>

constexpr int sliceRingSize = 2048;  // slots of the slice ring buffer
constexpr int sliceSlotVertices = 8; // vertices per slot
constexpr int sliceFenceSlots = 64;  // slots behind one fence
constexpr int maxMarchBoxes = 64;    // as the march program declares them
static_assert(sliceRingSize % sliceFenceSlots == 0, "groups fill the ring");

// A box in the unit cube's coordinates; by default all there is.
struct CubeBox
{
    QVector3D low{-10.0f, -10.0f, -10.0f};
    QVector3D high{10.0f, 10.0f, 10.0f};
};

// The slices of one frame, as every pass that draws them needs them: the
// box they cut, where they land, their plan and the picture they go into.
struct SliceStack
{
    QVector<QVector3D> corners; // the box in slicing view space
    // With skipping: the parts of the box that can be seen (corners in
    // slicing view space, none when nothing can be), cut instead of it; the
    // slices stay where the whole box puts them. Also the parts of a volume
    // in bricks, a part within one brick, grouped by brick.
    bool skipping = false;
    QVector<slicepolygon::Part> parts;
    QMatrix4x4 sliceProjection; // slicing view space to clip space
    QMatrix4x4 inverseSlicing;  // slicing view space to the unit cube
    rendermath::SlicePlan plan; // the first (farthest) slice at minZ
    float minZ = 0.0f;
    float maxZ = 0.0f;
    int divisor = 1; // accumulate at 1/divisor of the output's resolution
    // The samples may be taken along each pixel's ray rather than slice by
    // slice (the renderer may march).
    bool marchable = false;
    // A volume in bricks: the bricks in the order each ray meets them,
    // nearest first (empty for a volume in one texture), and the box each
    // owns (see MarchBoxes::own).
    QVector<int> brickOrder;
    QVector<CubeBox> ownedBoxes;
    // Drawn in one go from begin to finish, nothing else in between.
    bool inOneGo = false;
    GLuint output = 0; // holds the cleared background; receives the picture
    int width = 0;     // the output's size
    int height = 0;
    // Asked before each slice; true abandons the frame's remaining slices
    // (the process is asked to end; the picture is then incomplete).
    std::function<bool()> stop;
    bool stopped() const { return stop && stop(); }
};

// Depth of field's blurs, each run through a program of its own (see
// DepthOfFieldPass): within a pixel from the nine texels it reaches, four
// filtered taps, the wide blur of several slices' blurs together.
enum class DofBlur
{
    Near,
    Four,
    Wide
};
constexpr int dofBlurs = 3;

class SlicePass;
// Stages the slice at depth z of the box or of its parts that can be seen.
bool stageSlice(SlicePass &slices, const SliceStack &stack, float z);
// Whether the slice at depth z cuts the box or any of its parts (the slice
// stageSlice would draw); with fans, every polygon it cuts is appended there.
bool cutsSlice(const SliceStack &stack, float z, QVector<slicepolygon::Fan> *fans = nullptr);

// The boxes a march takes its samples within: those the slices cut (with
// skipping the parts that can be seen, none when nothing can), back in the
// cube; with a brick, only the parts within it. A ray is tested against
// each, as each costs every slice a polygon.
struct MarchBoxes
{
    QVector<QVector3D> low;
    QVector<QVector3D> high;
    // The box the texture owns (a brick's: its samples are the planes'
    // within it, low faces in, high faces out; its faces on the volume's
    // surface far out); by default all there is.
    CubeBox own;
};
MarchBoxes marchBoxes(const SliceStack &stack, int brick = -1);

// The slice polygons of a frame and the program that shades them. Each slice
// goes into the next slot of a ring buffer, written without synchronisation
// once the GPU has passed the fence of the slot's group; the ring wraps after
// sliceRingSize slices, across frames. A fence follows each group of
// sliceFenceSlots slots rather than each slice: on a software rasterizer a
// fence makes the driver finish binning what came before it.
class SlicePass
{
public:
    // With the context current; it is remembered for the destructor.
    explicit SlicePass(QOpenGLFunctions_3_3_Core &gl);
    ~SlicePass();
    SlicePass(const SlicePass &) = delete;
    SlicePass &operator=(const SlicePass &) = delete;

    // The "slice" programs (as it is, and corrected for the spacing and the
    // voxel shape) and the ring's vertex array and stream buffer.
    bool create(const ShaderBuilder &shaders, QString &error);

    struct Uniforms
    {
        QMatrix4x4 projection;     // slice vertices (slicing view space) to clip space
        QMatrix4x4 inverseSlicing; // slicing view space to volume space
        float lowerWindow = 0.0f;
        float upperWindow = 1.0f;
        QVector3D light;
        QVector3D halfway;
        float opacityExponent = 1.0f;   // see rendermath::opacityExponent
        bool transformGradient = false; // see rendermath::VolumeShape
        QMatrix3x3 gradient;
        // Samples are kept within these texture coordinates (the crop box's
        // outermost voxel centres; the whole volume's by default, as clamping
        // to the edge would).
        QVector3D textureMin{0.0f, 0.0f, 0.0f};
        QVector3D textureMax{1.0f, 1.0f, 1.0f};
        // The largest colour a slice gives: highlights reach 2.3. Plain
        // frames hold each slice at 1, as blending in the window's 8 bits
        // does; depth of field's float images keep the whole value.
        float maxColour = 1.0f;
        // The program without the opacity's correction: exact at the
        // reference spacing, and cheaper per fragment (as is the one
        // without the gradient's, exact with cubic voxels).
        bool needsCorrection() const { return opacityExponent != 1.0f; }
        // Colour and opacity from the tables; without, the grey map and the
        // ramp computed directly (the same picture, two texture reads fewer).
        bool tables = false;
        // The colour table runs across the window (a coloured curve's)
        // rather than across the intensities (a colour map's).
        bool coloursByWindow = false;
        // The volume is in the compact layout: gradients from differences of
        // neighbours a voxel apart.
        bool gradientsOnTheFly = false;
        // The program that takes a stack's samples along each pixel's ray
        // (drawn as a triangle over the image) rather than a slice's.
        bool march = false;
        // With march: the one that draws depth of field's runs, each over
        // (under) its half's image so far, blurred (see DepthOfFieldPass).
        bool dof = false;
        // With march, without dof: rays jump over the cells that cannot be
        // seen, as the space map set last tells (see setSpaceMap).
        bool skipSpace = false;
    };

    // A texture of the volume, one brick of it or the whole: where it lies
    // in the whole volume's texture coordinates (the brick's are the whole
    // volume's times scale plus offset) and a voxel along each of its axes.
    struct BrickTexture
    {
        GLuint texture = 0;
        QVector3D scale{1.0f, 1.0f, 1.0f};
        QVector3D offset{0.0f, 0.0f, 0.0f};
        QVector3D texel{1.0f, 1.0f, 1.0f};
    };

    // The colours the slices show their intensities in: a table as
    // colourmaps::table() or opacitycurve::colourTable() makes it (RGBA
    // floats, at least two entries). The grey map's until set.
    void setColourTable(const QVector<float> &rgba);
    // The opacity across the window: a table as opacitycurve::table()
    // makes it (at least two entries). The ramp's until set.
    void setOpacityTable(const QVector<float> &opacity);
    // What marches that skip space read: the distance of each cell to the
    // nearest that can be seen. Uploaded when it is another map than the
    // last one set.
    void setSpaceMap(const emptyspace::SpaceMap &map);

    // While it lives: the ring's geometry and the slice program for the
    // uniforms are bound, the first brick's texture and the colour table are
    // on their units, and the slice counter starts at 0. Staged polygons of
    // other bricks bring their textures with them.
    class Use
    {
    public:
        Use(SlicePass &pass, const QVector<BrickTexture> &bricks, const Uniforms &uniforms);
        ~Use();
        Use(const Use &) = delete;
        Use &operator=(const Use &) = delete;

    private:
        friend class SlicePass;
        void bindBrick(int brick);

        SlicePass &m_pass;
        QVector<BrickTexture> m_bricks;
        int m_bound = -1;
        QVector3D m_textureMin, m_textureMax; // the uniforms', in the whole volume's coordinates
        // The programs in use (depth of field's runs: one for each blur,
        // then the rays program) and where each has the brick's uniforms.
        struct BrickLocations
        {
            QOpenGLShaderProgram *program = nullptr;
            GLint scale = -1, offset = -1, texel = -1, min = -1, max = -1;
            // Where the march finds the space map's cells (-1: it does not skip).
            GLint fileScale = -1, fileOffset = -1;
        };
        std::array<BrickLocations, dofBlurs + 1> m_programs;
        int m_programCount = 1;
        bool forRuns() const { return m_programCount == dofBlurs + 1; }
        glstate::Pipeline m_pipeline;
        glstate::TextureBinding m_volume;
        glstate::TextureBinding m_colours;
        glstate::TextureBinding m_opacity;
        glstate::TextureBinding m_space;
    };

    // Cuts the box (corners in slicing view space) at depth z and writes the
    // polygon into the next slot. False when the plane misses the box or the
    // slot cannot be written (logged); otherwise counts the slice as drawn.
    bool stage(const QVector<QVector3D> &corners, float z);
    // The same for boxes that do not overlap (the parts of a box that can
    // be seen): the polygons of those the plane cuts go into consecutive
    // slots, drawn together. False when it cuts none.
    bool stage(const QVector<slicepolygon::Part> &boxes, float z);
    // Draws the staged slice with the bound program (the slice program unless
    // the caller bound another since), brick by brick, fences the groups
    // whose last slot it used, and moves on.
    void drawStaged();

    int drawnSlices() const { return m_drawn; }
    // The polygons of the slice staged last.
    const QVector<slicepolygon::Fan> &stagedFans() const { return m_fans; }
    // The program of the current Use (for depth of field's runs, that of
    // the blur selected last; the near blur's first).
    QOpenGLShaderProgram &program() { return *m_active; }
    // With a Use for depth of field's runs: makes the program of this blur
    // the bound one.
    void selectBlur(DofBlur blur);
    // With a Use for depth of field's runs, after setMarchStack: the planes
    // where each pixel's ray meets the stack's boxes, counted from depth
    // base, into the bound framebuffer (two floats; one triangle over the
    // image), which the runs then read (on textureunit::rays).
    void traceRays(float base);
    // Sets what every program of the current Use shares, each bound in turn
    // (the current one bound again afterwards).
    void forEachProgram(const std::function<void(QOpenGLShaderProgram &)> &set);
    bool marching() const { return m_marching; }
    // With a Use: the brick whose texture the next march samples.
    void useBrick(int brick)
    {
        if (m_use)
            m_use->bindBrick(brick);
    }
    // Slices drawn by a march count as drawn.
    void countDrawn(int slices) { m_drawn += slices; }
    // With the march program bound (marching()): the planes first to last
    // of the stack set last, plane k at depth k * its plan's step + base,
    // sampled along each pixel's ray through an image of this size and
    // composited front to back, the ray ending once its alpha reaches
    // opaque; one triangle over the image. Counts nothing.
    void march(float base, int first, int last, float opaque);
    // What every march of a stack shares, set once for the marches that
    // follow: its projection and boxes, and the image's size.
    void setMarchStack(const SliceStack &stack, const MarchBoxes &boxes, const QSize &image);
    // Only the boxes, for the bound program alone (a brick's, between the
    // marches of one stack).
    void setMarchBoxes(const MarchBoxes &boxes);
    // The programs without the tables (the grey map and the ramp).
    const QOpenGLShaderProgram *plainProgram() const { return m_programs[0].get(); }
    const QOpenGLShaderProgram *correctedProgram() const
    {
        return m_programs[correctedVariant].get();
    }
    // With them, plain or corrected.
    const QOpenGLShaderProgram *tableProgram(bool corrected) const
    {
        return m_programs[tablesVariant | (corrected ? correctedVariant : 0)].get();
    }
    // Each pixel's ray, for depth of field's runs (see traceRays).
    const QOpenGLShaderProgram *raysProgram() const { return m_rays.get(); }

    int ringIndex() const { return m_ringIndex; }
    // The fence that guards a slot (shared by its group).
    GLsync fence(int slot) const { return m_fences[size_t(slot / sliceFenceSlots)].handle(); }
    const QOpenGLBuffer *ringBuffer() const { return m_buffer.get(); }
    QOpenGLVertexArrayObject *vertexArray() const { return m_vao.get(); }

private:
    QOpenGLFunctions_3_3_Core &m_gl;
    QPointer<QOpenGLContext> m_context;
    static constexpr int correctedVariant = 1;
    static constexpr int tablesVariant = 2;
    static constexpr int onTheFlyVariant = 4;
    static constexpr int marchVariant = 8;
    static constexpr int gradientVariant = 16;
    static constexpr int skipVariant = 32; // with marchVariant, without depth of field, only
    static constexpr int baseVariants = 64;
    // Kind 0: no depth of field; 1 + blur: depth of field's runs with that
    // blur (marched only).
    static constexpr int programIndex(int base, int kind) { return base + kind * baseVariants; }
    std::array<ShaderProgram, (1 + dofBlurs) * baseVariants> m_programs;
    ShaderProgram m_rays; // each pixel's ray, for depth of field's runs
    bool m_marching = false;
    std::unique_ptr<QOpenGLTexture> m_colourTable;
    std::unique_ptr<QOpenGLTexture> m_opacityTable;
    std::unique_ptr<QOpenGLTexture> m_spaceTexture;
    emptyspace::SpaceMap m_space; // the one uploaded (its distances shared, not copied)
    QOpenGLShaderProgram *m_active = nullptr;
    VertexArray m_vao;
    Buffer m_buffer;
    std::array<FenceSync, sliceRingSize / sliceFenceSlots> m_fences;
    int m_ringIndex = 0;
    int m_drawn = 0;
    Use *m_use = nullptr;
    QVector<slicepolygon::Fan> m_fans;
    QVector<int> m_fanBricks; // the brick of each fan
    QVector<GLint> m_firsts;  // the staged polygons' first vertices
    QVector<GLsizei> m_counts;
    bool writeStaged();
};

#endif
