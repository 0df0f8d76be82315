/*
 * Starts a result from its platform; other members keep their defaults.
 */
#include "core/connectors/platform_sync_execution_result.h"

namespace mervane {

PlatformSyncExecutionResult::PlatformSyncExecutionResult(MusicPlatform platform) : platform(platform) {}

}  // namespace mervane
