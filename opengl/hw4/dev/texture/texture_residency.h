#pragma once

#include "opengl/hw4/dev/abi/texture_object.h"

// The life of texture objects, and the process's chain of them, which decides who gives up kernel memory first.
namespace dev {

// Starts the process with an empty chain.
void devCreateResidencyChain();

void devInitTextureObject(DevContext& context, TextureObject& texture);
void devReleaseTextureObject(DevContext& context, TextureObject& texture);

// Makes the texture the last of those with its priority to be evicted.
void devMoveToPriorityBucket(TextureObject& texture);

// What becomes of the textures that the context has bound.
enum class BoundTextures { EVICT, SPARE };

// Evicts the first texture that has storage. False when there is none, or when the chip may be using that one.
bool devEvictOneTexture(DevContext& context, BoundTextures bound = BoundTextures::EVICT);
void devFinishAndReclaim(DevContext& context);

// Saves the textures' texels before a change of display mode, or puts them back after it.
void devPreserveAllTextures(DevContext& context, bool save);

}  // namespace dev
