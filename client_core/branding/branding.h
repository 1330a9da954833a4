// The brand's configuration record (feature flags, address-mangling rules and
// colour styles), its XML reader and the address mangling.
//
// Plain values, copied freely. loadBrandingData runs once at start-up on the
// GUI thread; the mangling functions keep no state and may run on any thread
// at the same time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ClientCore {
namespace Branding {

struct ColourStop {
    float x = 0;
    float y = 0;
    uint32_t colour = 0;  // 0xRRGGBB
};

// Empty: not given; one stop: solid; two or more: a linear gradient.
using Colour = std::vector<ColourStop>;

struct BrandingStyle {
    Colour foreground;
    Colour background;
    Colour border;
};

struct BrandingStyles {
    BrandingStyle login;
    BrandingStyle backButton;
    BrandingStyle errorMessage;
    BrandingStyle signInButton;
    BrandingStyle toolbar;
    BrandingStyle toolbarBadge;
};

struct MangleRule {
    std::string regex;  // delimiter, pattern, delimiter, replacement, delimiter
    bool partial = false;
};

struct BrandingOptions {
    bool disallowEmailInvite = false;
    bool disallowCreateHuddlet = false;
    bool showConnectionAddress = false;
    bool disallowSignIn = false;
    bool commonAccessCard = false;
    bool federalWarning = false;
    bool lastLoginMessage = false;
    std::vector<MangleRule> forwardMangling;
    std::vector<MangleRule> reverseMangling;
    BrandingStyles styles;
};

// Parses a whole configuration document. True when it is well-formed XML;
// then every field of options is replaced. False leaves options as it was.
[[nodiscard]] bool loadBrandingData(const char* data, size_t size, BrandingOptions* options);

// Applies the rules in order, each to the result of the one before. With
// partialOnly only the rules marked partial run. A rule that is malformed
// (pattern terminated but replacement not), does not compile or fails in
// the engine is skipped and leaves the text as it was before it.
std::string applyMangling(const std::string& text, const std::vector<MangleRule>& rules,
                          bool partialOnly);
// Typed text to wire address.
std::string mangleForward(const std::string& text, const BrandingOptions& options,
                          bool partialOnly);
// Wire address to displayed text (always every rule).
std::string mangleReverse(const std::string& text, const BrandingOptions& options);

}  // namespace Branding
}  // namespace ClientCore
