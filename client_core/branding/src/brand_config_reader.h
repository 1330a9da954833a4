// The three cooperating readers of the branding configuration. Used only by
// loadBrandingData, inside one parse on one thread.
#pragma once

#include <string>
#include <vector>

#include "client_core/branding/branding.h"
#include "common/xml/xml_parser.h"

namespace ClientCore {
namespace Branding {

// Reads one style element: its foreground, background and border colours.
class StyleReader : public Xml::XmlParserClient {
public:
    enum State { StateStyle, StateColour, StateGradient, StateSolid, StateStop };

    void reset();
    bool idle() const { return m_parseState.empty(); }
    const BrandingStyle& result() const { return m_result; }

    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    void characters(const char* text, int length) override;
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override;
    void endDocument() override {}
    void parseAborted() override {}

private:
    std::vector<State> m_parseState;
    ColourStop m_stop;
    Colour* m_currentColour = nullptr;  // points into m_result
    std::string m_text;
    BrandingStyle m_result;
};

// Reads one mangle element: its forward and reverse rule lists.
class ManglingReader : public Xml::XmlParserClient {
public:
    enum State { StateMangle, StateList, StateRegex };

    void reset();
    bool idle() const { return m_parseState.empty(); }
    const std::vector<MangleRule>& forward() const { return m_forward; }
    const std::vector<MangleRule>& reverse() const { return m_reverse; }

    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    void characters(const char* text, int length) override;
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override;
    void endDocument() override {}
    void parseAborted() override {}

private:
    std::vector<State> m_parseState;
    std::vector<MangleRule>* m_currentList = nullptr;  // one of the two below
    MangleRule m_rule;
    std::string m_text;
    std::vector<MangleRule> m_forward;
    std::vector<MangleRule> m_reverse;
};

// Reads the whole document into a BrandingOptions record, handing style and
// mangle elements to the readers above.
class BrandConfigReader : public Xml::XmlParserClient {
public:
    enum State {
        StateConfiguration,
        StateAppearance,
        StateFeatures,
        StateLogin,
        StateBackButton,
        StateErrorMessage,
        StateSignInButton,
        StateToolbar,
        StateToolbarBadge,
        StateStyle,
        StateMangle,
    };

    const BrandingOptions& options() const { return m_options; }

    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    void characters(const char* text, int length) override;
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override;
    void endDocument() override;
    void parseAborted() override {}

private:
    BrandingStyle* styleFor(State state);

    std::vector<State> m_parseState;
    StyleReader m_styleReader;
    ManglingReader m_manglingReader;
    BrandingStyle* m_currentStyle = nullptr;  // points into m_options
    bool m_currentMangling = false;
    bool m_toolbarSeen = false;
    bool m_badgeSeen = false;
    BrandingOptions m_options;
};

// Colour text: hexadecimal digits only, at most 32 bits; anything else is 0.
uint32_t parseColourText(const std::string& text);
// Leading white space skipped, as much of a decimal number as reads; else 0.
float parseCoordinate(const char* text);

}  // namespace Branding
}  // namespace ClientCore
