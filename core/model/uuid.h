#pragma once

#include <string>

namespace mervane {

// A random (version 4) UUID in its standard 36-character text form, upper-case, from a cryptographically
// secure source. Callers that store identities in lower case lower-case it.
std::string randomUUID();

}  // namespace mervane
