#include "app/playback/artwork_fetcher.h"

#include <system_error>
#include <utility>

namespace mervane {

ArtworkFetcher::ArtworkFetcher(std::filesystem::path cacheFolder) : cacheFolder_(std::move(cacheFolder)) {
  std::error_code ignored;
  std::filesystem::create_directories(cacheFolder_, ignored);
}

}  // namespace mervane
