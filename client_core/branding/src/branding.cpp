#include "client_core/branding/branding.h"

#include <boost/regex.hpp>
#include <exception>

#include "client_core/branding/src/brand_config_reader.h"

namespace ClientCore {
namespace Branding {

bool loadBrandingData(const char* data, size_t size, BrandingOptions* options) {
    if (!data || !options || size > static_cast<size_t>(INT32_MAX)) return false;
    BrandConfigReader reader;
    Xml::XmlParser parser;
    parser.setClient(&reader);
    bool parsed = parser.parse(data, static_cast<int>(size), true);
    parser.setClient(nullptr);
    if (!parsed) return false;
    *options = reader.options();
    return true;
}

namespace {

// Reads one part of a rule up to an unescaped delimiter (consumed, not
// copied); an escaped delimiter and every backslash are copied.
bool readPart(const std::string& rule, char delimiter, size_t* position, std::string* part) {
    bool escaped = false;
    bool found = false;
    while (*position < rule.size() && !found) {
        char b = rule[*position];
        found = b == delimiter && !escaped;
        escaped = b == '\\' && !escaped;
        if (!found) part->push_back(b);
        ++*position;
    }
    return found;
}

}  // namespace

std::string applyMangling(const std::string& text, const std::vector<MangleRule>& rules,
                          bool partialOnly) {
    std::string result = text;
    for (const MangleRule& rule : rules) {
        if (partialOnly && !rule.partial) continue;
        std::string pattern;
        std::string replacement;
        if (!rule.regex.empty()) {
            char delimiter = rule.regex[0];
            size_t position = 1;
            bool patternEnded = readPart(rule.regex, delimiter, &position, &pattern);
            bool replacementEnded = readPart(rule.regex, delimiter, &position, &replacement);
            // A rule has both parts terminated or neither; anything else is
            // malformed and would delete text the brand meant to rewrite.
            if (patternEnded != replacementEnded) continue;
        }
        try {
            boost::regex expression(pattern);
            result = boost::regex_replace(result, expression, replacement);
        } catch (const std::exception&) {
            // A pattern that does not compile or a match too complex for the
            // engine: the rule is skipped and the text stays as it was.
            continue;
        }
    }
    return result;
}

std::string mangleForward(const std::string& text, const BrandingOptions& options,
                          bool partialOnly) {
    return applyMangling(text, options.forwardMangling, partialOnly);
}

std::string mangleReverse(const std::string& text, const BrandingOptions& options) {
    return applyMangling(text, options.reverseMangling, false);
}

}  // namespace Branding
}  // namespace ClientCore
