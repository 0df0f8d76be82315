#pragma once

#include <string>

namespace mervane {

// A random (version 4) UUID in its canonical 36-character lower-case text, from a cryptographically
// secure source.
std::string randomUUID();

}  // namespace mervane
