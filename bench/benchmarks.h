#pragma once

// Each answers the figure of one row of the table in main.cpp. They throw when the library fails.
namespace bench {

double drawUnchanged();
double drawCachedState();
double uniformPerDraw();
double vertexStream();
double textureUpload();
double steadyAllocations();

double compilePerInstruction();
double compileGrowth();
double compilePeakMib();
double linkFirstDraw();

double contextTurns();
double drawShortOfMemory();

}  // namespace bench
