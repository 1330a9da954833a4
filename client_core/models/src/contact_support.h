// What the contact's source files share: the source path of its invariant
// reports and a few text helpers (defined in contact.cpp).
#pragma once

#include <cstddef>
#include <string>

namespace ClientCore {
namespace Models {
namespace ContactSupport {

constexpr const char* kContactSourcePath = "client_core/models/client_core_models_contact";

// Equal bytes, ASCII letters in either case.
bool equalNoCase(const char* a, size_t aLength, const char* b, size_t bLength);
// text up to its terminator or width bytes; empty for null.
std::string cut(const char* text, size_t width);
// Counts a change of some contact's methods (contactMethodsGeneration).
void bumpMethodsGeneration();

}  // namespace ContactSupport
}  // namespace Models
}  // namespace ClientCore
