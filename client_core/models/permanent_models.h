// The models that the user models keep for their whole life, as far as the
// tree itself needs them: the contact lists, the local and the server
// contact, the huddlet list, the activity list and the local video sources.
// Their contents (members, methods, items) belong to the classes' own
// modules and are added there; what is here is their registration, their
// part in the teardown count and their lifetimes.
//
// Every constructor and destructor runs with the tree lock held (the
// factories are called under it); the twins are made by the registered
// factories (model_factories.h).
#pragma once

#include <cstdint>
#include <vector>

#include "client_core/models/activity_list.h"
#include "client_core/models/client_core_models.h"
#include "client_core/models/contact.h"
#include "client_core/models/huddlet_list.h"
#include "client_core/models/local_video_source.h"

namespace ClientCore {
namespace Models {}  // namespace Models
}  // namespace ClientCore
