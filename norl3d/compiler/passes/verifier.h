#pragma once

#include <span>
#include <string>

#include "platform/types.h"

namespace norl3d {

class IlProgram;

// Checks that builds with assertions run between the passes. They share no analysis with what they check. Each returns
// what is wrong, or an empty string.

// Every number has one definition, which dominates its readers.
std::string verifySsaForm(const IlProgram& program);

// The operands name values, which `registerMap` is about to replace. No definition overwrites a live value, operands
// lie in consecutive registers, pairs are even, the payload stays where it is, and no message overwrites what has been
// forwarded to another.
std::string verifyAllocation(const IlProgram& program, std::span<const u32> registerMap);

// For an assertion: prints the complaint, if there is one.
bool isSound(const std::string& complaint);

}  // namespace norl3d
