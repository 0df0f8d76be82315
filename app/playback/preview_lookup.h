#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "core/connectors/http_client.h"

namespace mervane {

// Finds the address of a song's 30-second preview in the public music catalogue.
namespace PreviewLookup {

inline constexpr const char* kDefaultCatalogueBase = "https://itunes.apple.com";
inline constexpr std::chrono::seconds kTimeout{12};

// Searches the catalogue at `catalogueBase` (scheme and host, e.g. "https://itunes.apple.com") for "<artist>
// <title>" and picks the preview of the first result whose normalised title and artist match, else of the
// first result with an "https" preview address. None on every failure (a blank term sends nothing).
// Blocks the calling thread; never throws.
std::optional<std::string> lookupPreviewURL(HttpClient& client, const std::string& catalogueBase,
                                            const std::string& artist, const std::string& title,
                                            std::stop_token stop = {});

}  // namespace PreviewLookup

}  // namespace mervane
