#include "media/media_framework/testing/mf_test_client.h"

namespace {

// The cases register the types themselves, each in its own order.
void prepare() {}

[[maybe_unused]] const bool configured = MfTestClient::configure("object types", prepare);

}  // namespace
