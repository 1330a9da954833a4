/*
 * Builds the huddlet list as a Model of its user tree with a fixed label.
 */
#include "client_core/models/permanent_models.h"

#include <algorithm>

#include <cstring>
#include "client_core/models/user_models.h"

namespace ClientCore {
namespace Models {
HuddletList::HuddletList(UserModels* user) : Model(user, "Huddlet list") {}

}  // namespace Models
}  // namespace ClientCore
