#pragma once

#include "testkit/gl_layer/gl_layer.h"

// A ball on a tiled floor that fades into the sky, drawn from back to front.
void drawScene(testkit::GlLayer& layer);
