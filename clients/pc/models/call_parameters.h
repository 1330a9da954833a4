// What every start of a call passes on to the starting-call window: the
// device that takes part (null: this computer), whether this computer only
// presents, and the local source to present once the call is entered.
#pragma once

namespace Desko {
namespace Models {

class LocalVideoSource;
class Resource;

struct CallParameters {
    Resource* endpoint = nullptr;
    bool shareScreen = false;
    LocalVideoSource* localVideoSource = nullptr;
};

}  // namespace Models
}  // namespace Desko
