#pragma once

// A local HTTPS feed for tests of the whole update on real processes. In a build configured
// with MEVARO_UPDATE_TEST_FEED (the test presets; refused for optimised builds) the update
// session takes MEVARO_TEST_UPDATE_CA as the certificate authorities to trust and
// MEVARO_TEST_UPDATE_CONNECT_TO (routes "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT" separated
// by commas) from the environment. In any other build the variables are never read: the code
// that reads them is not compiled in.
//
// Such a build also lets MEVARO_TEST_UPDATE_START_LIMIT_MS (milliseconds, 1 to 600,000)
// shorten the time a new version has to start before the update is rolled back, so that a
// test of a version that hangs need not wait the full limit.

#include <chrono>

#include "update/https/bridge_update_session.h"

namespace mevaro {

// `session` with the test feed's settings where this build has them, else unchanged.
BridgeUpdateSession withTestFeed(BridgeUpdateSession session);

// The test's start limit where this build reads one and it is set and valid, else `limit`.
std::chrono::milliseconds withTestStartLimit(std::chrono::milliseconds limit);

}  // namespace mevaro
