#pragma once

#include <array>
#include <optional>

#include "norl3d/core/kernel_keys.h"
#include "norl3d/kernels/kernel_program.h"

// The kernels as the state objects see them: what each stage tells its unit beyond the common facts, and the factories.
// A factory leaves `out` empty when it fails. Keys and token programs are only read while it runs.
namespace norl3d {

class FragmentTokenProgram;
class GeometryTokenProgram;
class StreamOutputDeclaration;
class TokenProgram;
struct DeviceLimits;

class VsKernel : public UnitKernel {
 protected:
  using UnitKernel::UnitKernel;
};

struct GeometryFacts {
  bool discardsAdjacency = false;      // the unit leaves a primitive's neighbouring vertices out of the payload
  bool reordersVertices = false;       // the unit restores the winding of every second triangle of a strip
  bool readsStreamOutIndices = false;  // the payload brings the first index of each stream-output buffer
};

class GsKernel : public UnitKernel {
 public:
  const GeometryFacts& geometryFacts() const { return geometryFacts_; }

 protected:
  using UnitKernel::UnitKernel;

  GeometryFacts geometryFacts_;
};

// Which primitives the clip unit hands to its kernel.
enum class ClipMode : u32 { NORMAL = 0, CLIP_ALL = 1, REJECT_ALL = 3, ACCEPT_ALL = 4, KERNEL_CLIP = 5 };

class ClipKernel : public UnitKernel {
 public:
  ClipMode clipMode() const { return clipMode_; }

 protected:
  using UnitKernel::UnitKernel;

  ClipMode clipMode_ = ClipMode::NORMAL;
};

// A pixel kernel holds the same program compiled for up to three dispatch widths.
struct PixelWidthFacts {
  bool enabled = false;
  u32 codeOffset = 0;  // in the kernel buffer; platforms 3 to 6 enter at 0 and jump from there
  u32 grfCount = 0;
  u32 grfStart = 0;  // platform 8: the first register behind the fixed part of this width's payload
};

struct PixelFacts {
  PixelWidthFacts simd8;
  PixelWidthFacts simd16;
  PixelWidthFacts simd32;
  bool usesSourceDepth = false;
  bool writesDepth = false;
  bool usesDiscard = false;
};

class PsKernel : public UnitKernel {
 public:
  const PixelFacts& pixelFacts() const { return pixelFacts_; }

  // Where the planes of z and w lie in the setup entry; the unit interpolates depth from them.
  u32 getInputReadOffset() const { return inputReadOffset_; }

 protected:
  using UnitKernel::UnitKernel;

  PixelFacts pixelFacts_;
  u32 inputReadOffset_ = 0;
};

struct GeometryPrograms {
  const TokenProgram* vertex = nullptr;
  const GeometryTokenProgram* geometry = nullptr;
  const StreamOutputDeclaration* streamOutput = nullptr;
  const FragmentTokenProgram* fragment = nullptr;
};

// Platforms 3 to 7. For any other the pixel factory answers STATUS_UNSUPPORTED_PLATFORM, and the vertex, geometry and
// auxiliary factories STATUS_OUT_OF_MEMORY.
Status createVsKernel(const KernelTarget& target, const TokenProgram* program, const VertexKey& key,
                      RefPtr<VsKernel>& out);
Status createGsKernel(const KernelTarget& target, const GeometryPrograms& programs, const GsKernelKey& key,
                      bool countPrimitives, RefPtr<GsKernel>& out);
Status createClipKernel(const KernelTarget& target, const ClipKernelKey& key, RefPtr<ClipKernel>& out);
Status createSfKernel(const KernelTarget& target, const SfKernelKey& key, RefPtr<UnitKernel>& out);
Status createPsKernel(const KernelTarget& target, const FragmentTokenProgram* program, const PsKernelKey& key,
                      RefPtr<PsKernel>& out);
// The same. On failure `excess` says what the program asked beyond the chip, where the build knows.
Status createPsKernel(const KernelTarget& target, const FragmentTokenProgram* program, const PsKernelKey& key,
                      RefPtr<PsKernel>& out, ProgramExcess& excess);
Status createAuxKernel(const KernelTarget& target, AuxKernelMode mode, RefPtr<UnitKernel>& out);

// Platform 8 pushes constants in pairs, any of which may be left out, behind up to two registers of the driver's.
struct KernelFactsP8 : KernelFacts {
  static constexpr u32 PUSH_STREAM_OUTPUT = 1u << 0;
  static constexpr u32 PUSH_STATE_CONSTANTS = 1u << 1;
  static constexpr u32 PUSH_Y_FLIP = 1u << 2;

  // A range of a constant buffer that is pushed as well.
  struct PushBuffer {
    u32 length = 0;  // in registers; 0 when unused
    u32 offset = 0;
    u32 index = 0;
  };

  u32 pushRegisterFlags = 0;
  u32 pushRegisterCount = 0;
  u32 constantPairMask = 0;  // bit k: constants 2k and 2k + 1
  u32 constantPairCount = 0;
  std::array<PushBuffer, 3> pushBuffers{};
};

class KernelP8Base : public KernelProgram {
 public:
  const KernelFactsP8& facts() const { return facts_; }

 protected:
  using KernelProgram::KernelProgram;

  KernelFactsP8 facts_;
};

struct PixelFactsP8 : PixelFacts {
  u32 barycentricModes = 0;  // one bit for each set of coordinates that the payload must bring
  bool usesSourceW = false;
  bool singleBlock = false;  // the code has no branch

  std::array<u32, 2> unitModeWords{};  // each below 4; they choose the pixel unit's two mode fields
  std::optional<u32> extraAttribute;   // an attribute that the setup unit is to fill with the primitive id
};

class PsKernelP8 : public KernelP8Base {
 public:
  const PixelFactsP8& pixelFacts() const { return pixelFacts_; }

 protected:
  using KernelP8Base::KernelP8Base;

  PixelFactsP8 pixelFacts_;
};

Status createVsKernelP8(const KernelTarget& target, const TokenProgram* program, RefPtr<KernelP8Base>& out);
Status createGsKernelP8(const KernelTarget& target, const GeometryPrograms& programs, RefPtr<KernelP8Base>& out);
Status createPsKernelP8(const KernelTarget& target, const FragmentTokenProgram* program, const PixelStateKeyP8& key,
                        RefPtr<PsKernelP8>& out);
// The same. On failure `excess` says what the program asked beyond the chip, where the build knows.
Status createPsKernelP8(const KernelTarget& target, const FragmentTokenProgram* program, const PixelStateKeyP8& key,
                        RefPtr<PsKernelP8>& out, ProgramExcess& excess);

// An empty kernel, whose buffer its state object fills.
Status createWrittenKernelP8(const KernelTarget& target, RefPtr<KernelP8Base>& out);

// Platform 2 has no execution units: its "kernel" is a fragment program in the chip's fixed-size instruction words.
Status createFragmentProgramKernel(const KernelTarget& target, const DeviceLimits& limits,
                                   const FragmentTokenProgram* program, RefPtr<KernelProgram>& out);

}  // namespace norl3d
