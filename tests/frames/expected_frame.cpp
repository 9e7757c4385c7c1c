/*
 * Works out what a window's colour, depth and stencil buffers should hold after draws, clears and
 * pixel copies, and compares that with the words read back. Every pixel carries five samples, one
 * at its centre and four a hair around it, and each behaves as a tiny buffer of its own. Filled
 * faces and pixel copies give paint a function from a window point to a fragment, and paint passes
 * the results to merge for the tests and writes. State builds up from call to call, so the calls
 * must follow the order of the OpenGL commands. A comparison accepts a pixel when one of its
 * samples fits.
 */
#include "tests/frames/expected_frame.h"

#include <algorithm>
#include <cmath>
#include <ranges>
#include <sstream>
#include <stdexcept>

#include "tests/frames/scenes.h"

namespace testkit {
namespace {

using namespace dev;
using Triple = std::array<double, 3>;

// Well above the 1/256 of a pixel by which the chip moves a corner.
constexpr double HAIR = 1.0 / 64;
// The order matters: probe 0 is the centre, which copies read and failure messages quote, and
// mirrorRows swaps 1 with 3 and 2 with 4 because those pairs differ only in the sign of y.
constexpr double PROBE_OFFSETS[][2] = {{0, 0}, {-HAIR, -HAIR}, {HAIR, -HAIR}, {-HAIR, HAIR}, {HAIR, HAIR}};
// One step of an 8-bit channel. Samples stay unrounded, so an expected 127.5 / 255 accepts both
// 127 and 128.
constexpr float TOLERANCE = 1.0f / 255;
constexpr u32 ALPHA = 3;
// Well above what a corner's move and the chip's floats change in a depth; and what a steep object's depth changes by
// between the centre and a probe beside it.
constexpr double DEPTH_TOLERANCE = 1.0 / 1024;
constexpr double PROBE_DEPTH_TOLERANCE = 1.0 / 32;

// A polygon of a primitive: its corners in order, and the vertex whose colour flat shading gives it. OpenGL's edge
// flags count only where the faces do not share edges. A strip's every other triangle keeps the order of its vertices,
// in which its edges are drawn, and turns the other way.
struct Face {
  // Indices into the vertices of the draw call, not into a face.
  std::vector<u32> corners;
  u32 provokingVertex;
  bool hasEdgeFlags;
  bool isReversed = false;
};

// Walks over the vertices and emits a face at each one that completes it, so an unfinished tail is
// dropped: seven vertices of TRIANGLES give faces ending at 2 and 5, and vertex 6 is unused.
// Points and lines give no faces.
std::vector<Face> facesOf(PrimitiveMode mode, u32 count) {
  using enum PrimitiveMode;
  std::vector<Face> faces;
  if (mode == POLYGON && count >= 3) {
    // A polygon takes its flat colour from its first vertex, whereas the faces below take theirs
    // from their last.
    faces.push_back({{}, 0, true});
    for (u32 v = 0; v < count; ++v) faces.back().corners.push_back(v);
  }
  for (u32 last = 2; last < count; ++last) {
    const u32 odd = last % 2;
    if (mode == TRIANGLES && last % 3 == 2) faces.push_back({{last - 2, last - 1, last}, last, true});
    // With last = 3 the corners are 1, 2, 3, which wind against the triangle 0, 1, 2 before them,
    // so the face is marked as reversed.
    if (mode == TRIANGLE_STRIP) faces.push_back({{last - 2, last - 1, last}, last, false, odd != 0});
    if (mode == TRIANGLE_FAN) faces.push_back({{0, last - 1, last}, last, false});
    if (mode == QUADS && last % 4 == 3) faces.push_back({{last - 3, last - 2, last - 1, last}, last, true});
    // A quad strip's vertices zigzag, so they are reordered to run round the quad: last = 3 gives
    // 2, 0, 1, 3. Taken as 0, 1, 2, 3 the outline would cross itself.
    if (mode == QUAD_STRIP && odd) faces.push_back({{last - 1, last - 3, last - 2, last}, last, false});
  }
  return faces;
}

// The determinant of the matrix with rows a, b and c. Its sign tells which way the three turn, and
// fragmentAt gets its weights from it.
double determinant(const Triple& a, const Triple& b, const Triple& c) {
  return a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
}

// Leaves out z, which makes a vertex a homogeneous point of the screen. Nothing is divided by w,
// so corners behind the eye need no special treatment.
Triple xyw(const GlVertex& vertex) { return {vertex.position[0], vertex.position[1], vertex.position[3]}; }

// By the sum of the areas of the fan of triangles that the face is made of.
bool isFrontFacing(const GlContext& gl, std::span<const GlVertex> corners) {
  double area = 0;
  // For corners with w = 1 each term is twice the triangle's signed area: (0, 0), (1, 0), (0, 1)
  // gives 1, which is counter-clockwise. A face without area counts as clockwise, since the test
  // is for more than 0.
  for (u32 k = 2; k < corners.size(); ++k) area += determinant(xyw(corners[0]), xyw(corners[k - 1]), xyw(corners[k]));
  return (area > 0) == (gl.frontFace == FrontFaceIndex::COUNTER_CLOCKWISE);
}

bool isCulled(const GlContext& gl, bool isFront) {
  // Compares with the opposite face, so that the setting that names both faces culls either one:
  // it differs from BACK as well as from FRONT.
  return gl.isEnabled(ENABLE_CULL_FACE) && gl.cullFace != (isFront ? CullFaceIndex::BACK : CullFaceIndex::FRONT);
}

// Sums in double and narrows once at the end. The back colours are not summed, so draw has to move
// them into the front fields before a face is filled.
GlVertex weightedSum(const std::array<GlVertex, 3>& corners, const Triple& weights) {
  const auto sum = [&](auto valueOf) {
    double total = 0;
    for (u32 k = 0; k < corners.size(); ++k) total += weights[k] * valueOf(corners[k]);
    return static_cast<float>(total);
  };
  GlVertex result;
  for (u32 c = 0; c < 4; ++c) {
    for (Vec4 GlVertex::*field : {&GlVertex::position, &GlVertex::color, &GlVertex::secondaryColor}) {
      (result.*field)[c] = sum([&](const GlVertex& vertex) { return (vertex.*field)[c]; });
    }
    for (u32 set = 0; set < result.texCoords.size(); ++set) {
      result.texCoords[set][c] = sum([&](const GlVertex& vertex) { return vertex.texCoords[set][c]; });
    }
  }
  result.fogCoordinate = sum([](const GlVertex& vertex) { return vertex.fogCoordinate; });
  result.fogFactor = sum([](const GlVertex& vertex) { return vertex.fogFactor; });
  for (u32 plane = 0; plane < result.clipDistances.size(); ++plane) {
    result.clipDistances[plane] = sum([&](const GlVertex& vertex) { return vertex.clipDistances[plane]; });
  }
  return result;
}

// Where the line of sight through a point of the window meets the triangle, if it does so within the clip volume.
std::optional<GlVertex> fragmentAt(const GlContext& gl, const std::array<GlVertex, 3>& corners, double x, double y) {
  const Box& box = gl.viewport;
  // The window point taken back to the range -1 to 1 of the viewport, with w = 1: in a viewport
  // 100 wide that starts at 0, x = 25 gives -0.5.
  const Triple sight{2 * (x - box.x) / box.width - 1, 2 * (y - box.y) / box.height - 1, 1};
  const Triple a = xyw(corners[0]), b = xyw(corners[1]), c = xyw(corners[2]);
  // Cramer's rule for the mix of the corners that lies on the line of sight. Each weight is the
  // determinant with one corner replaced by the sight. As the corners are in clip space, the
  // weights are already right for perspective.
  Triple weights{determinant(sight, b, c), determinant(a, sight, c), determinant(a, b, sight)};
  const double total = weights[0] + weights[1] + weights[2];
  // Dividing by the sum makes the weights add up to 1 and cancels the sign of the winding. A sum
  // of 0 leaves a NaN or a negative infinity among them, which the next test turns away.
  for (double& weight : weights) weight /= total;
  // A weight of 0 counts as inside, so a point exactly on an edge shared by two triangles belongs
  // to both. The other probes of the pixel lie beside such an edge or on it, according to its
  // direction.
  if (!std::ranges::all_of(weights, [](double weight) { return weight >= 0; })) return {};

  GlVertex fragment = weightedSum(corners, weights);
  const float z = fragment.position[2], w = fragment.position[3];
  // The clip volume, tested at the point instead of by cutting the triangle. A negative w fails
  // because |z| cannot be below it, which removes what lies behind the eye, and the negated
  // comparison also rejects a NaN.
  if (std::fabs(sight[0]) > 1 || std::fabs(sight[1]) > 1 || !(std::fabs(z) <= w)) return {};
  if (std::ranges::min(fragment.clipDistances) < 0) return {};
  // Takes z / w from [-1, 1] to [0, 1] and then into the depth range: 0 becomes 0.5 with a range
  // of 0 to 1. The range may also run backwards.
  const double depth = std::lerp(gl.depthNear, gl.depthFar, (z / w + 1.0) / 2);
  fragment.position = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(depth), 1 / w};
  return fragment;
}

Vec4 unpack(u32 pixel) {
  const auto byte = [&](u32 index) { return static_cast<float>(pixel >> 8 * index & 0xFF) / 255; };
  // Red is in bits 16 to 23 and alpha in the top byte, so 0x80FF0000 is a red of 1 with an alpha
  // of 128 / 255.
  return {byte(2), byte(1), byte(0), byte(3)};
}

std::ostream& operator<<(std::ostream& out, const Vec4& color) {
  return out << '(' << color[0] << ", " << color[1] << ", " << color[2] << ", " << color[3] << ')';
}

// The order is that of the incoming value against the stored one, so LESS passes when the
// fragment's depth, or the stencil reference, is the smaller. Swapped operands would turn the
// inequalities round.
bool passes(CompareIndex function, std::partial_ordering order) {
  using enum CompareIndex;
  switch (function) {
    case NEVER: return false;
    case LESS: return order < 0;
    case EQUAL: return order == 0;
    case LESS_EQUAL: return order <= 0;
    case GREATER: return order > 0;
    case NOT_EQUAL: return order != 0;
    case GREATER_EQUAL: return order >= 0;
    case ALWAYS: return true;
  }
  throw std::invalid_argument("no such comparison");
}

u32 stencilAfter(StencilOpIndex op, u32 value, u32 reference) {
  constexpr u32 LARGEST = 0xFF;
  using enum StencilOpIndex;
  switch (op) {
    case KEEP: return value;
    case ZERO: return 0;
    case REPLACE: return reference;
    // Stops at 255, and DECREMENT stops at 0, where the WRAP forms go from 255 to 0 and from 0 to
    // 255. Unsigned arithmetic makes 0 - 1 all ones, of which the mask keeps 255.
    case INCREMENT: return std::min(value + 1, LARGEST);
    case DECREMENT: return value == 0 ? 0 : value - 1;
    case INVERT: return ~value & LARGEST;
    case INCREMENT_WRAP: return (value + 1) & LARGEST;
    case DECREMENT_WRAP: return (value - 1) & LARGEST;
  }
  throw std::invalid_argument("no such stencil operation");
}

// The weight of one channel, and what blending makes of it.
float blendFactor(BlendFactorIndex factor, u32 c, const Vec4& source, const Vec4& destination, const Vec4& constant) {
  using enum BlendFactorIndex;
  switch (factor) {
    case ZERO: return 0;
    case ONE: return 1;
    case SOURCE_COLOR: return source[c];
    case ONE_MINUS_SOURCE_COLOR: return 1 - source[c];
    case SOURCE_ALPHA: return source[3];
    case ONE_MINUS_SOURCE_ALPHA: return 1 - source[3];
    case DEST_ALPHA: return destination[3];
    case ONE_MINUS_DEST_ALPHA: return 1 - destination[3];
    case DEST_COLOR: return destination[c];
    case ONE_MINUS_DEST_COLOR: return 1 - destination[c];
    // The colours take the smaller of the source alpha and the room left in the destination's
    // alpha: 0.75 over 0.5 gives 0.5. Alpha itself has a weight of 1.
    case SOURCE_ALPHA_SATURATE: return c == 3 ? 1 : std::min(source[3], 1 - destination[3]);
    case CONSTANT_COLOR: return constant[c];
    case ONE_MINUS_CONSTANT_COLOR: return 1 - constant[c];
    case CONSTANT_ALPHA: return constant[3];
    case ONE_MINUS_CONSTANT_ALPHA: return 1 - constant[3];
  }
  throw std::invalid_argument("no such blend factor");
}

float blended(BlendEquationIndex equation, float source, float destination, float sourceFactor,
              float destinationFactor) {
  using enum BlendEquationIndex;
  switch (equation) {
    case ADD: return source * sourceFactor + destination * destinationFactor;
    case SUBTRACT: return source * sourceFactor - destination * destinationFactor;
    case REVERSE_SUBTRACT: return destination * destinationFactor - source * sourceFactor;
    // MIN and MAX compare the bare values and leave both factors out.
    case MIN: return std::min(source, destination);
    case MAX: return std::max(source, destination);
  }
  throw std::invalid_argument("no such blend equation");
}

// OpenGL numbers its logic operations from GL_CLEAR to GL_SET.
enum class LogicOpIndex : u32 {
  // The position in the list is the value that logicOp casts from, with CLEAR at 0 and COPY at 3,
  // so the order must not change.
  CLEAR,
  AND,
  AND_REVERSE,
  COPY,
  AND_INVERTED,
  NOOP,
  XOR,
  OR,
  NOR,
  EQUIV,
  INVERT,
  OR_REVERSE,
  COPY_INVERTED,
  OR_INVERTED,
  NAND,
  SET
};

// On the bits of a channel of an 8-bit buffer.
u32 logicOp(u32 index, u32 s, u32 d) {
  // A complement also sets the 24 bits above the channel. The mask drops them: ~0x0F becomes 0xF0.
  constexpr u32 BITS = 0xFF;
  using enum LogicOpIndex;
  switch (static_cast<LogicOpIndex>(index)) {
    case CLEAR: return 0;
    case AND: return s & d;
    case AND_REVERSE: return s & ~d & BITS;
    case COPY: return s;
    case AND_INVERTED: return ~s & d & BITS;
    case NOOP: return d;
    case XOR: return s ^ d;
    case OR: return s | d;
    case NOR: return ~(s | d) & BITS;
    case EQUIV: return ~(s ^ d) & BITS;
    case INVERT: return ~d & BITS;
    case OR_REVERSE: return (s | ~d) & BITS;
    case COPY_INVERTED: return ~s & BITS;
    case OR_INVERTED: return (~s | d) & BITS;
    case NAND: return ~(s & d) & BITS;
    case SET: return BITS;
  }
  throw std::invalid_argument("no such logic operation");
}

// Calls the formula with the channel's index, 0 to 2 for red, green and blue and 3 for alpha.
template <typename Formula>
Vec4 eachChannel(Formula formula) {
  return {formula(0), formula(1), formula(2), formula(3)};
}

// An 8-bit buffer gives back its nearest step.
float stored(float channel) { return std::round(channel * 255) / 255; }

// The slopes of window depth across a flat face whose corners all lie before the eye, from the normal that the sums of
// its edges give.
std::array<double, 2> depthSlopes(const GlContext& gl, std::span<const GlVertex> corners) {
  std::vector<Triple> window;
  for (const GlVertex& corner : corners) {
    const auto& [x, y, z, w] = corner.position;
    // Dividing by a w of 0 or less would put the corner at a meaningless place in the window. The
    // negated test catches a NaN too.
    if (!(w > 0)) throw std::invalid_argument("polygon offset behind the eye");
    window.push_back({gl.viewport.x + (x / w + 1.0) / 2 * gl.viewport.width,
                      gl.viewport.y + (y / w + 1.0) / 2 * gl.viewport.height,
                      std::lerp(gl.depthNear, gl.depthFar, (z / w + 1.0) / 2)});
  }
  // Each edge adds to the normal, so all corners of the polygon have a say and none has to be
  // picked as the origin.
  Triple normal{};
  for (std::size_t k = 0; k < window.size(); ++k) {
    const Triple& a = window[k];
    // The remainder closes the loop from the last corner to the first.
    const Triple& b = window[(k + 1) % window.size()];
    normal[0] += (a[1] - b[1]) * (a[2] + b[2]);
    normal[1] += (a[2] - b[2]) * (a[0] + b[0]);
    normal[2] += (a[0] - b[0]) * (a[1] + b[1]);
  }
  // On the plane the depth changes by -nx / nz per pixel in x. The corners (0, 0, 0), (4, 0, 1),
  // (0, 4, 0) sum to the normal (-4, 0, 16), which gives slopes of 0.25 and 0. Reversing the
  // corners flips every sign and changes no ratio.
  return {-normal[0] / normal[2], -normal[1] / normal[2]};
}

// The pattern's first row is the window's lowest, and the highest bit of each byte its leftmost pixel.
bool stippleLets(const GlContext& gl, double x, double y) {
  constexpr i32 SIZE = 32, BYTE = 8;
  if (!gl.isEnabled(ENABLE_POLYGON_STIPPLE)) return true;
  const i32 column = static_cast<i32>(std::floor(x)) % SIZE, row = static_cast<i32>(std::floor(y)) % SIZE;
  // Four bytes make a row. A point at x = 9.5 is in column 9, so it takes bit 6 of the row's
  // second byte. The probes stay within their pixel and all get the same answer.
  return gl.polygonStipple[row * (SIZE / BYTE) + column / BYTE] >> (BYTE - 1 - column % BYTE) & 1;
}

}  // namespace

// Red, green and blue share one equation and pair of factors, and alpha has its own. The factors
// are computed for MIN and MAX as well, where blended ignores them.
Vec4 blendedColor(const GlContext& gl, const Vec4& constant, const Vec4& source, const Vec4& destination) {
  return eachChannel([&](u32 c) {
    const bool isAlpha = c == 3;
    const BlendFactorIndex sourceFactor = isAlpha ? gl.blendAlphaSource : gl.blendSource;
    const BlendFactorIndex destFactor = isAlpha ? gl.blendAlphaDest : gl.blendDest;
    return blended(isAlpha ? gl.blendAlphaEquation : gl.blendEquation, source[c], destination[c],
                   blendFactor(sourceFactor, c, source, destination, constant),
                   blendFactor(destFactor, c, source, destination, constant));
  });
}

std::optional<ExpectedFrame::Fragment> ExpectedFrame::shaded(const GlContext& gl, const GlVertex& fragment,
                                                             const Shading& shading, double depthOffset) {
  const std::optional<Vec4> color = shading(fragment);
  if (!color) return std::nullopt;
  return Fragment{*color, withinDepthRange(gl, fragment.position[2] + depthOffset), false};
}

// A polygon has one offset, filled, outlined or drawn as its corners, and its units are steps of the buffer.
double ExpectedFrame::depthOffset(const GlContext& gl, std::span<const GlVertex> corners, GlEnableBit enable) const {
  // Returning here also keeps depthSlopes from throwing for a face that reaches behind the eye
  // when no offset is wanted.
  if (!gl.isEnabled(enable)) return 0;
  const auto [slopeX, slopeY] = depthSlopes(gl, corners);
  // The steeper of the two slopes counts. Slopes of 0.25 and -0.5 with a factor of 2 and 3 units
  // give 1 + 3 / largestDepth_. Callers add this to the depth before holding it to the range.
  return std::max(std::fabs(slopeX), std::fabs(slopeY)) * gl.polygonOffsetFactor +
         gl.polygonOffsetUnits / static_cast<double>(largestDepth_);
}

// Where an offset takes a depth.
double ExpectedFrame::withinDepthRange(const GlContext& gl, double depth) {
  // std::clamp needs its lower bound first, and the near depth may be the larger one, as in a
  // range of 1 to 0.
  return std::clamp(depth, std::min(gl.depthNear, gl.depthFar), std::max(gl.depthNear, gl.depthFar));
}

// The depth bits must be fewer than 32 for the shift. 16 bits give 65535, and 24 give 0xFFFFFF,
// the value by which other methods recognise a buffer with stencil. The tolerances take their
// count from pixels_, which therefore has to be declared before them.
ExpectedFrame::ExpectedFrame(i32 width, i32 height, const Vec4& background, u32 depthBits, u32 place)
    : width_(width),
      place_(place),
      largestDepth_((1u << depthBits) - 1),
      pixels_(width * height),
      alphaTolerances_(pixels_.size(), TOLERANCE) {
  for (Probes& probes : pixels_) probes.fill({background, largestDepth_, 0});
}

u32 ExpectedFrame::quantize(double depth) const {
  // Rounds to the nearest step: 0.5 in a 16-bit buffer is 32767.5 and becomes 32768. Depths
  // outside [0, 1] go to the nearer end first.
  return static_cast<u32>(std::clamp(depth, 0.0, 1.0) * largestDepth_ + 0.5);
}

// Asks for a fragment at all five probes of each pixel inside the scissor box and merges it into
// that probe's sample alone. Near an edge some samples therefore change while others keep what
// they had.
void ExpectedFrame::paint(const GlContext& gl,
                          const std::function<std::optional<Fragment>(double, double)>& fragmentAt) {
  const Rect scissor = gl.scissor.rect();
  for (i32 index = 0; index < std::ssize(pixels_); ++index) {
    const i32 x = index % width_, y = index / width_;
    if (gl.isEnabled(ENABLE_SCISSOR_TEST) && scissor.intersection({x, y, x + 1, y + 1}).isEmpty()) continue;
    for (u32 probe = 0; probe < PROBES; ++probe) {
      const auto fragment = fragmentAt(x + 0.5 + PROBE_OFFSETS[probe][0], y + 0.5 + PROBE_OFFSETS[probe][1]);
      // A new fragment takes back any wider tolerance, even if it then fails a test, so code that
      // widens one has to do so after painting.
      if (fragment) alphaTolerances_[index] = TOLERANCE;
      if (fragment) merge(gl, *fragment, pixels_[index][probe]);
    }
  }
}

// The stencil test, the depth test, their writes, and blending or a logic operation, which takes its place. Only a
// 24-bit depth buffer has stencil bits.
void ExpectedFrame::merge(const GlContext& gl, const Fragment& fragment, Sample& sample) const {
  const dev::StencilFace& face = fragment.isBackFacing ? gl.activeStencil().back : gl.activeStencil().front;
  // The largest depth stands in for the format here. Without stencil bits the test passes and no
  // operation changes the sample.
  const bool testsStencil = gl.isEnabled(ENABLE_STENCIL_TEST) && largestDepth_ == 0xFFFFFF;
  const auto updateStencil = [&](StencilOpIndex op) {
    if (!testsStencil) return;
    const u32 updated = stencilAfter(op, sample.stencil, face.reference);
    // The operation works on the whole old value and the mask then picks the bits to write: 0x12
    // updated to 0xFF under a mask of 0x0F becomes 0x1F.
    sample.stencil = (sample.stencil & ~face.writeMask) | (updated & face.writeMask);
  };
  if (testsStencil && !passes(face.function, (face.reference & face.testMask) <=> (sample.stencil & face.testMask))) {
    // A fragment that fails here reaches neither the depth test nor the colours, but its fail
    // operation still changes the stencil.
    return updateStencil(face.failOp);
  }
  const u32 depth = quantize(fragment.depth);
  if (gl.isEnabled(ENABLE_DEPTH_TEST)) {
    if (!passes(gl.depthFunction, depth <=> sample.depth)) return updateStencil(face.depthFailOp);
    // Depth is written only while the depth test is on. With the test off the buffer keeps its
    // value whatever the mask says.
    if (gl.depthMask) sample.depth = depth;
  }
  updateStencil(face.passOp);
  // Comes after the depth and stencil updates, which a draw without colour still makes.
  if (!writesColor_) return;

  Vec4 color = eachChannel([&](u32 c) { return std::clamp(fragment.color[c], 0.0f, 1.0f); });
  if (gl.isEnabled(ENABLE_COLOR_LOGIC_OP)) {
    const auto bits = [](float channel) { return static_cast<u32>(std::lround(channel * 255)); };
    color = eachChannel(
        [&](u32 c) { return static_cast<float>(logicOp(gl.logicOp, bits(color[c]), bits(sample.color[c]))) / 255; });
  } else if (gl.isEnabled(ENABLE_BLEND)) {
    // Blending reads what an 8-bit buffer would hold, not the exact sample: 0.5 is read as 128 /
    // 255. Without this, repeated blends would drift from the real buffer.
    const Vec4 destination = eachChannel([&](u32 c) { return stored(sample.color[c]); });
    const Vec4 constant = eachChannel([&](u32 c) { return std::clamp(gl.blendColor[c], 0.0f, 1.0f); });
    const Vec4 value = blendedColor(gl, constant, color, destination);
    color = eachChannel([&](u32 c) { return std::clamp(value[c], 0.0f, 1.0f); });
  }
  // The mask comes last, so a channel that is masked off keeps its exact old value, although
  // blending has read it.
  const std::array<bool, 4> written = channelsWritten(gl);
  for (u32 c = 0; c < color.size(); ++c) {
    if (written[c]) sample.color[c] = color[c];
  }
}

std::array<bool, 4> ExpectedFrame::channelsWritten(const GlContext& gl) const {
  std::array<bool, 4> written{};
  for (u32 slot = 0; slot < gl.drawBufferCount; ++slot) {
    // Skips slots that are switched off or that name another buffer. If no slot is left, the
    // result is all false and colours stay as they are.
    if (gl.drawBufferNames[slot] == 0 || gl.drawBuffers[slot] != place_) continue;
    for (u32 c = 0; c < written.size(); ++c) written[c] = gl.colorMask[c] != 0;
  }
  return written;
}

// Both frames must have the same size. Depths and stencils stay this frame's own, while the
// tolerances come along because they belong to the colours.
void ExpectedFrame::takeColors(const ExpectedFrame& source) {
  for (std::size_t pixel = 0; pixel < pixels_.size(); ++pixel) {
    for (u32 probe = 0; probe < PROBES; ++probe) pixels_[pixel][probe].color = source.pixels_[pixel][probe].color;
  }
  alphaTolerances_ = source.alphaTolerances_;
}

void ExpectedFrame::mirrorRows() {
  const auto rows = static_cast<std::ptrdiff_t>(pixels_.size()) / width_;
  for (std::ptrdiff_t y = 0; y < rows / 2; ++y) {
    const auto row = [&](auto& samples, std::ptrdiff_t at) { return samples.begin() + at * width_; };
    // Swaps from the outside in: of five rows, 0 changes with 4 and 1 with 3, and the middle one
    // stays. Depth and stencil move with the colours.
    std::swap_ranges(row(pixels_, y), row(pixels_, y + 1), row(pixels_, rows - 1 - y));
    std::swap_ranges(row(alphaTolerances_, y), row(alphaTolerances_, y + 1), row(alphaTolerances_, rows - 1 - y));
  }
  // The probes below a pixel's centre come above it.
  for (Probes& probes : pixels_) {
    std::swap(probes[1], probes[3]);
    std::swap(probes[2], probes[4]);
  }
}

// A clear passes no test, and is limited by the scissor box and the write masks alone.
void ExpectedFrame::clear(const GlContext& gl, u32 mask) {
  const Rect scissor = gl.scissor.rect();
  // A clear has no facing, so the front face's write mask is the one that counts.
  const u32 stencilMask = gl.activeStencil().front.writeMask;
  const std::array<bool, 4> written = channelsWritten(gl);
  for (i32 index = 0; index < std::ssize(pixels_); ++index) {
    const i32 x = index % width_, y = index / width_;
    if (gl.isEnabled(ENABLE_SCISSOR_TEST) && scissor.intersection({x, y, x + 1, y + 1}).isEmpty()) continue;
    for (Sample& sample : pixels_[index]) {
      for (u32 c = 0; (mask & GL_COLOR_BUFFER_BIT) && c < sample.color.size(); ++c) {
        if (written[c]) sample.color[c] = std::clamp(gl.clearColor[c], 0.0f, 1.0f);
      }
      if ((mask & GL_DEPTH_BUFFER_BIT) && gl.depthMask) sample.depth = quantize(gl.clearDepth);
      if ((mask & GL_STENCIL_BUFFER_BIT) && largestDepth_ == 0xFFFFFF)
        sample.stencil = (sample.stencil & ~stencilMask) | (gl.clearStencil & stencilMask);
    }
  }
}

// Each copied pixel becomes a fragment, which goes through the tests, blending and masks as a draw's do: a colour with
// the raster position's depth, or a depth with the raster colour. A pixel takes the source pixel under its centre, as
// OpenGL zooms.
void ExpectedFrame::copyPixels(const GlContext& gl, const ExpectedFrame& source, const Box& from, float rasterX,
                               float rasterY, u32 type, const Vec4& rasterColor) {
  // A copy of depths ignores the source frame and works within this one.
  const ExpectedFrame& read = type == GL_DEPTH ? *this : source;
  // A snapshot, because paint writes while it reads. Where the two areas overlap, a depth already
  // replaced would otherwise be copied again.
  const std::vector<Probes> before = read.pixels_;
  paint(gl, [&](double x, double y) -> std::optional<Fragment> {
    // Runs the zoom backwards, from window to source. With the raster at 10 and a zoom of 2, a
    // centre at 13.5 gives 1.75 and so column 1. With a zoom of -1, 8.5 gives 1.5, also column 1,
    // to the left of the raster.
    const double column = std::floor((x - rasterX) / gl.pixelZoomX);
    const double row = std::floor((y - rasterY) / gl.pixelZoomY);
    if (column < 0 || column >= from.width || row < 0 || row >= from.height) return std::nullopt;
    // Reads the centre sample whichever probe is asking. An area that runs past the end of the
    // buffer makes at() throw.
    const Sample& taken =
        before.at((from.y + static_cast<i32>(row)) * read.width_ + from.x + static_cast<i32>(column))[0];
    if (type == GL_DEPTH) return Fragment{rasterColor, static_cast<double>(taken.depth) / largestDepth_, false};
    // A copied colour takes the raster position's secondary colour and fog, whose factor the layer keeps.
    Vec4 color = taken.color;
    // The secondary colour is added and held to 1 before the fog is mixed in; the other order
    // would leave it unfogged. Alpha gets no addition.
    if (gl.separateSpecular) {
      for (u32 c = 0; c < 3; ++c) color[c] = std::min(color[c] + gl.rasterSecondaryColor[c], 1.0f);
    }
    if (gl.isEnabled(ENABLE_FOG)) color = fogged(gl, color, gl.rasterFog);
    return Fragment{color, gl.rasterDepth, false};
  });
}

void ExpectedFrame::draw(const GlContext& gl, PrimitiveMode mode, std::span<const GlVertex> vertices,
                         const Shading& shading, const DepthShading& depthShading, bool hasBackColors,
                         bool writesColor) {
  // Must be set before anything is painted, as merge reads it for points and lines too.
  writesColor_ = writesColor;
  if (drawPointsOrLines(gl, mode, vertices, shading)) return;
  for (const auto& [indices, provokingVertex, hasEdgeFlags, isReversed] :
       facesOf(mode, static_cast<u32>(vertices.size()))) {
    std::vector<GlVertex> face;
    for (u32 index : indices) face.push_back(vertices[index]);
    // A strip's reversed triangle looks clockwise when the strip is counter-clockwise:
    // isFrontFacing says false, isReversed is true, and the face counts as front. Other faces are
    // back-facing exactly when the test says so.
    const bool isBackFacing = isFrontFacing(gl, face) == isReversed;
    // Culling comes before the polygon mode, so a culled face loses its outline or points as well.
    if (isCulled(gl, !isBackFacing)) continue;
    const bool takesBackColors = hasBackColors && isBackFacing;
    for (u32 k = 0; k < face.size(); ++k) {
      // Reads the original vertices, because the provoking index counts through the whole
      // primitive and a face holds only its own corners.
      const GlVertex& source = gl.smoothShading ? vertices[indices[k]] : vertices[provokingVertex];
      face[k].color = takesBackColors ? source.backColor : source.color;
      face[k].secondaryColor = takesBackColors ? source.backSecondaryColor : source.secondaryColor;
    }
    const PolygonMode polygonMode = isBackFacing ? gl.backPolygonMode : gl.frontPolygonMode;
    if (polygonMode != PolygonMode::FILL) {
      drawOutline(gl, face, hasEdgeFlags, polygonMode == PolygonMode::POINT, shading);
      continue;
    }
    // Done after the outline branch, whose edges need the order of the vertices. The filled
    // triangle gets the winding of the rest of the strip.
    if (isReversed) std::swap(face[0], face[1]);
    // A fan round the first corner: a quad becomes 0, 1, 2 and 0, 2, 3.
    for (u32 k = 2; k < face.size(); ++k)
      fill(gl, {face[0], face[k - 1], face[k]}, isBackFacing, shading, depthShading);
  }
}

void ExpectedFrame::fill(const GlContext& gl, const std::array<GlVertex, 3>& corners, bool isBackFacing,
                         const Shading& shading, const DepthShading& depthShading) {
  // The offset is constant over a triangle, so it is worked out once and not per probe.
  const double offset = depthOffset(gl, corners, ENABLE_OFFSET_FILL);
  paint(gl, [&](double x, double y) -> std::optional<Fragment> {
    if (!stippleLets(gl, x, y)) return std::nullopt;
    const std::optional<GlVertex> fragment = fragmentAt(gl, corners, x, y);
    if (!fragment) return std::nullopt;
    const std::optional<Vec4> color = shading(*fragment);
    if (!color) return std::nullopt;
    // A depth written by the program replaces the interpolated one and gets no polygon offset.
    // Either kind is then held to the depth range.
    const double depth = depthShading ? depthShading(*fragment) : fragment->position[2] + offset;
    return Fragment{*color, withinDepthRange(gl, depth), isBackFacing};
  });
}

// Returns the first wrong pixel in words, followed by a map of the window with a # for each wrong
// one, or an empty string when there is none.
std::string ExpectedFrame::mismatches(const std::function<bool(std::size_t, u32, const Sample&)>& matches,
                                      const std::function<std::string(std::size_t)>& describe) const {
  std::ostringstream first;
  std::vector<std::string> map(pixels_.size() / width_, std::string(width_, '.'));
  for (std::size_t index = 0; index < pixels_.size(); ++index) {
    const auto matchesProbe = [&](u32 probe) { return matches(index, probe, pixels_[index][probe]); };
    // One probe has to satisfy the whole test by itself. Red from one side of an edge and green
    // from the other do not add up to a match.
    if (std::ranges::any_of(std::views::iota(0u, PROBES), matchesProbe)) continue;
    map[index / width_][index % width_] = '#';
    if (first.view().empty()) first << "pixel " << index % width_ << ", " << index / width_ << describe(index) << '\n';
  }
  if (first.view().empty()) return {};
  // Row 0 is the bottom of the window, so the map is written from its last row down to read
  // upright.
  for (auto row = map.rbegin(); row != map.rend(); ++row) first << *row << '\n';
  return first.str();
}

std::string ExpectedFrame::compare(std::span<const u32> pixels) const {
  return mismatches(
      [&](std::size_t index, u32, const Sample& sample) {
        // The span needs a word for every pixel of the frame, as it is indexed without a check.
        const Vec4 actual = unpack(pixels[index]);
        for (u32 c = 0; c < actual.size(); ++c) {
          if (std::fabs(sample.color[c] - actual[c]) > (c == ALPHA ? alphaTolerances_[index] : TOLERANCE)) return false;
        }
        return true;
      },
      [&](std::size_t index) {
        std::ostringstream text;
        text << " is " << unpack(pixels[index]) << " instead of " << pixels_[index][0].color;
        return text.str();
      });
}

std::string ExpectedFrame::compareDepthAndStencil(std::span<const u32> words, bool hasStencil) const {
  const auto depthOf = [&](std::size_t index) { return words[index] & largestDepth_; };
  const auto stencilOf = [&](std::size_t index) {
    // Gives 0 where there is no stencil, and samples start at 0, so the comparison holds as long
    // as the frame's own stencil was never changed.
    return hasStencil && largestDepth_ == 0xFFFFFF ? words[index] >> 24 : 0;
  };
  return mismatches(
      [&](std::size_t index, u32 probe, const Sample& sample) {
        // The words are unsigned, and a plain difference would wrap when the actual depth is the
        // smaller. 64-bit signed values hold it either way.
        const double difference = static_cast<double>(std::abs(i64{depthOf(index)} - i64{sample.depth}));
        const double tolerance = probe == 0 ? DEPTH_TOLERANCE : PROBE_DEPTH_TOLERANCE;
        // In a 24-bit buffer the centre may be off by 16383 steps and the other probes by 524287.
        // The stencil has to match exactly, on the same probe as the depth.
        return difference <= tolerance * largestDepth_ && stencilOf(index) == sample.stencil;
      },
      [&](std::size_t index) {
        std::ostringstream text;
        text << " has depth " << depthOf(index) << " and stencil " << stencilOf(index) << " instead of "
             << pixels_[index][0].depth << " and " << pixels_[index][0].stencil;
        return text.str();
      });
}

}  // namespace testkit
