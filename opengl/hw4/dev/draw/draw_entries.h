#pragma once

#include "opengl/hw4/dev/context/dev_context.h"
#include "opengl/hw4/dev/context/function_tables.h"

// The entries of the two draw tables. An entry prepares the state for its primitive, chooses the function that draws it
// and leaves that function in its slot, so that further runs cost one call. Whoever changes state that the choice
// depends on restores the entries.
namespace dev {

// Fills the slots of the primitives, for vertices that the OpenGL layer has transformed.
void devInstallPrimitiveEntries(DrawTable& table, const EntryWriter& write);

// Restores one class in the OpenGL layer's table.
void devRestoreClassEntries(DevContext& context, DrawClass drawClass);
// Restores every class in the table for vertices that the chip transforms.
void devHwRestoreDrawEntries(DevContext& context);
// Restores every class in the OpenGL layer's table.
void devRestoreLayerDrawEntries(DevContext& context);
// Restores every class in whichever table is in use.
void devRestoreDrawEntries(DevContext& context);

// Sends what the class wants of the rasteriser, and restores the entries of the classes that want something else.
void devPrepareClassDraw(DevContext& context, DrawClass drawClass);

}  // namespace dev
