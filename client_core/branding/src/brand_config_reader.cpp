/*
 * Turns the XML events of a branding document into BrandingOptions, using stacks of parse states
 * instead of a document tree. BrandConfigReader follows the outer elements and hands everything
 * inside a style or mangle element to StyleReader or ManglingReader, which keep stacks of their
 * own. When such a reader has seen its closing tag, its result is stored in the options.
 * endDocument has to come last, because it fills in toolbar colours according to which elements
 * were met on the way.
 */
#include "client_core/branding/src/brand_config_reader.h"

#include <cctype>
#include <charconv>

namespace ClientCore {
namespace Branding {

namespace {

bool is(const char* name, int length, const char* literal) {
    return Xml::nameIs(name, length, literal);
}

// Attribute by local name, whatever its namespace.
const Xml::XmlAttribute* attribute(const Xml::XmlAttribute* attributes, int count,
                                   const char* name) {
    for (int i = 0; i < count; ++i) {
        if (is(attributes[i].name, attributes[i].nameLength, name)) return &attributes[i];
    }
    return nullptr;
}

}  // namespace

// Reads the whole text as hexadecimal, one digit at a time: "1F" becomes 1 * 16 + 15 = 31. An
// empty text gives 0, and so does one with any other character in it, such as '#' or a space.
uint32_t parseColourText(const std::string& text) {
    uint64_t value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return 0;
        }
        value = value * 16 + digit;
        // Checked after each digit, so the value never exceeds 32 bits before the next
        // multiplication and the 64-bit sum cannot wrap. Leading zeros do no harm, but nine
        // significant digits give 0.
        if (value > 0xFFFFFFFFu) return 0;
    }
    return static_cast<uint32_t>(value);
}

// Gives 0 for text that does not start with a number or whose number is out of range. What follows
// the number is ignored: " +0.5px" yields 0.5.
float parseCoordinate(const char* text) {
    while (*text && std::isspace(static_cast<unsigned char>(*text))) ++text;
    // from_chars accepts neither leading blanks nor a plus sign, so both are stepped over first.
    if (*text == '+') ++text;
    float value = 0;
    const char* end = text;
    while (*end) ++end;
    // from_chars ignores the process locale, which the application object sets.
    auto result = std::from_chars(text, end, value);
    if (result.ec != std::errc()) return 0;
    return value;
}

// StyleReader

void StyleReader::reset() {
    m_parseState.clear();
    // This pointer leads into m_result, so the two are renewed together; a pointer kept from the
    // last style would add stops to the new one.
    m_currentColour = nullptr;
    m_text.clear();
    m_stop = ColourStop();
    m_result = BrandingStyle();
}

// Each recognised element pushes a state, so the top of the stack tells which children are
// expected next. An unrecognised element pushes nothing: its children are judged as if they stood
// directly in the enclosing element.
void StyleReader::startElement(const char*, int, const char* name, int nameLength,
                               const Xml::XmlAttribute* attributes, int attributeCount) {
    if (m_parseState.empty()) {
        if (is(name, nameLength, "style")) m_parseState.push_back(StateStyle);
        return;
    }
    switch (m_parseState.back()) {
        case StateStyle:
            if (is(name, nameLength, "background")) {
                m_currentColour = &m_result.background;
            } else if (is(name, nameLength, "foreground")) {
                m_currentColour = &m_result.foreground;
            } else if (is(name, nameLength, "border")) {
                m_currentColour = &m_result.border;
            } else {
                // Leaving before the push keeps the rule that a colour is selected whenever
                // StateColour or a state above it is on the stack; the code below uses
                // m_currentColour without a check.
                return;
            }
            m_parseState.push_back(StateColour);
            break;
        case StateColour:
            if (is(name, nameLength, "gradient")) {
                // A gradient describes the whole colour: it replaces what an
                // earlier solid or gradient in the same element gave.
                m_currentColour->clear();
                m_parseState.push_back(StateGradient);
            } else if (is(name, nameLength, "solid")) {
                // Text is gathered in every state, including the line breaks and indentation
                // between elements. Left in place, these would precede the digits and make
                // parseColourText return 0.
                m_text.clear();
                m_parseState.push_back(StateSolid);
            }
            break;
        case StateGradient:
            if (is(name, nameLength, "stop")) {
                // A fresh stop for each element, so that a missing x or y means 0 and not the
                // position of the stop before.
                m_stop = ColourStop();
                if (auto* x = attribute(attributes, attributeCount, "x"))
                    m_stop.x = parseCoordinate(x->value);
                if (auto* y = attribute(attributes, attributeCount, "y"))
                    m_stop.y = parseCoordinate(y->value);
                m_text.clear();
                m_parseState.push_back(StateStop);
            }
            break;
        default:
            break;
    }
}

void StyleReader::characters(const char* text, int length) {
    // Appended, since a parser may deliver the text of one element in several pieces.
    m_text.append(text, length);
}

// Pops a state only when the closing name fits the state on top. The end tags of elements that
// startElement passed over therefore change nothing in most positions, as their names do not fit.
void StyleReader::endElement(const char*, int, const char* name, int nameLength) {
    if (m_parseState.empty()) return;
    switch (m_parseState.back()) {
        case StateStyle:
            if (is(name, nameLength, "style")) m_parseState.pop_back();
            break;
        case StateColour:
            if (is(name, nameLength, "background") || is(name, nameLength, "foreground") ||
                is(name, nameLength, "border")) {
                m_currentColour = nullptr;
                m_parseState.pop_back();
            }
            break;
        case StateGradient:
            if (is(name, nameLength, "gradient")) m_parseState.pop_back();
            break;
        case StateStop:
            if (is(name, nameLength, "stop")) {
                // The colour can be read only now, when all the text between the tags has arrived.
                // For a stop, the position was already taken from the attributes of the start tag.
                m_stop.colour = parseColourText(m_text);
                m_currentColour->push_back(m_stop);
                m_parseState.pop_back();
            }
            break;
        case StateSolid:
            if (is(name, nameLength, "solid")) {
                // A solid colour is stored as a stop at 0, 0, so that solids and gradients share
                // one representation. The reset drops the position of an earlier gradient stop.
                m_stop = ColourStop();
                m_stop.colour = parseColourText(m_text);
                m_currentColour->push_back(m_stop);
                m_parseState.pop_back();
            }
            break;
    }
}

// ManglingReader

void ManglingReader::reset() {
    m_parseState.clear();
    m_currentList = nullptr;
    m_text.clear();
    m_forward.clear();
    m_reverse.clear();
}

// Follows mangle, then forward or reverse, then regex. The direction only selects the list that
// m_currentList points to, so the rules of both are read by the same code.
void ManglingReader::startElement(const char*, int, const char* name, int nameLength,
                                  const Xml::XmlAttribute* attributes, int attributeCount) {
    if (m_parseState.empty()) {
        if (is(name, nameLength, "mangle")) m_parseState.push_back(StateMangle);
        return;
    }
    switch (m_parseState.back()) {
        case StateMangle:
            if (is(name, nameLength, "forward")) {
                m_currentList = &m_forward;
            } else if (is(name, nameLength, "reverse")) {
                m_currentList = &m_reverse;
            } else {
                // No list is selected for other names, so StateList must not be entered: storing a
                // rule goes through m_currentList.
                return;
            }
            m_parseState.push_back(StateList);
            break;
        case StateList:
            if (is(name, nameLength, "regex")) {
                // Drops the white space gathered between the elements, which would otherwise
                // become part of the expression.
                m_text.clear();
                m_rule = MangleRule();
                // The attribute's presence marks the rule, whatever its value.
                m_rule.partial = attribute(attributes, attributeCount, "partial") != nullptr;
                m_parseState.push_back(StateRegex);
            }
            break;
        case StateRegex:
            break;
    }
}

void ManglingReader::characters(const char* text, int length) {
    m_text.append(text, length);
}

void ManglingReader::endElement(const char*, int, const char* name, int nameLength) {
    if (m_parseState.empty()) return;
    switch (m_parseState.back()) {
        case StateMangle:
            if (is(name, nameLength, "mangle")) m_parseState.pop_back();
            break;
        case StateList:
            if (is(name, nameLength, "forward") || is(name, nameLength, "reverse")) {
                m_currentList = nullptr;
                m_parseState.pop_back();
            }
            break;
        case StateRegex:
            if (is(name, nameLength, "regex")) {
                m_rule.regex = m_text;
                // m_currentList is set here, since StateRegex is reached only by way of StateList.
                // Rules are kept in document order, which matters because each is applied to the
                // result of the one before.
                m_currentList->push_back(m_rule);
                m_parseState.pop_back();
            }
            break;
    }
}

// BrandConfigReader

BrandingStyle* BrandConfigReader::styleFor(State state) {
    switch (state) {
        case StateLogin:
            return &m_options.styles.login;
        case StateBackButton:
            return &m_options.styles.backButton;
        case StateErrorMessage:
            return &m_options.styles.errorMessage;
        case StateSignInButton:
            return &m_options.styles.signInButton;
        case StateToolbar:
            return &m_options.styles.toolbar;
        case StateToolbarBadge:
            return &m_options.styles.toolbarBadge;
        default:
            return nullptr;
    }
}

// Dispatches on the innermost open element. For toolbar, style, background, the first two push
// states here, while background goes to m_styleReader because StateStyle is then on top.
void BrandConfigReader::startElement(const char* ns, int nsLength, const char* name, int nameLength,
                                     const Xml::XmlAttribute* attributes, int attributeCount) {
    if (m_parseState.empty()) {
        if (is(name, nameLength, "brandingConfiguration"))
            m_parseState.push_back(StateConfiguration);
        return;
    }
    State top = m_parseState.back();
    switch (top) {
        case StateConfiguration:
            if (is(name, nameLength, "appearance"))
                m_parseState.push_back(StateAppearance);
            else if (is(name, nameLength, "features"))
                m_parseState.push_back(StateFeatures);
            return;
        case StateAppearance:
            if (is(name, nameLength, "login")) {
                m_parseState.push_back(StateLogin);
            } else if (is(name, nameLength, "toolbar")) {
                // Noted on the start tag, so even a toolbar element without a style keeps
                // endDocument from supplying the default colours.
                m_toolbarSeen = true;
                m_parseState.push_back(StateToolbar);
            } else if (is(name, nameLength, "toolbarBadge")) {
                m_badgeSeen = true;
                m_parseState.push_back(StateToolbarBadge);
            }
            return;
        case StateStyle:
            m_styleReader.startElement(ns, nsLength, name, nameLength, attributes, attributeCount);
            return;
        case StateMangle:
            m_manglingReader.startElement(ns, nsLength, name, nameLength, attributes,
                                          attributeCount);
            return;
        case StateFeatures: {
            if (is(name, nameLength, "mangle")) {
                m_parseState.push_back(StateMangle);
                m_currentMangling = true;
                // Reset first, then passed the mangle tag itself: the inner reader leaves its
                // empty state only on that tag and would ignore the forward and reverse elements
                // without it.
                m_manglingReader.reset();
                m_manglingReader.startElement(ns, nsLength, name, nameLength, attributes,
                                              attributeCount);
                return;
            }
            struct Flag {
                const char* name;
                bool BrandingOptions::*field;
            };
            static const Flag flags[] = {
                {"disallowEmailInvite", &BrandingOptions::disallowEmailInvite},
                {"disallowCreateHuddlet", &BrandingOptions::disallowCreateHuddlet},
                {"showConnectionAddress", &BrandingOptions::showConnectionAddress},
                {"disallowSignIn", &BrandingOptions::disallowSignIn},
                {"commonAccessCard", &BrandingOptions::commonAccessCard},
                {"federalWarning", &BrandingOptions::federalWarning},
                {"lastLoginMessage", &BrandingOptions::lastLoginMessage},
            };
            for (const Flag& flag : flags) {
                // The element's presence alone sets the flag; its text and attributes are not
                // looked at. No state is pushed, so its end tag finds nothing to pop.
                if (is(name, nameLength, flag.name)) m_options.*flag.field = true;
            }
            return;
        }
        case StateLogin:
            // login can hold these three elements as well as a style of its own, so only a name
            // that is none of them falls through to the style handling shared with the other
            // owners.
            if (is(name, nameLength, "backButton")) {
                m_parseState.push_back(StateBackButton);
                return;
            }
            if (is(name, nameLength, "errorMessage")) {
                m_parseState.push_back(StateErrorMessage);
                return;
            }
            if (is(name, nameLength, "signInButton")) {
                m_parseState.push_back(StateSignInButton);
                return;
            }
            [[fallthrough]];
        case StateBackButton:
        case StateErrorMessage:
        case StateSignInButton:
        case StateToolbar:
        case StateToolbarBadge:
            if (is(name, nameLength, "style")) {
                // The target is remembered now because the style is written only at its end tag,
                // when StateStyle and not the owner is on top of the stack.
                m_currentStyle = styleFor(top);
                m_parseState.push_back(StateStyle);
                m_styleReader.reset();
                m_styleReader.startElement(ns, nsLength, name, nameLength, attributes,
                                           attributeCount);
            }
            return;
    }
}

void BrandConfigReader::characters(const char* text, int length) {
    if (m_parseState.empty()) return;
    // Text matters only inside styles and mangling rules; elsewhere it is dropped.
    if (m_parseState.back() == StateStyle)
        m_styleReader.characters(text, length);
    else if (m_parseState.back() == StateMangle)
        m_manglingReader.characters(text, length);
}

void BrandConfigReader::endElement(const char* ns, int nsLength, const char* name, int nameLength) {
    if (m_parseState.empty()) return;
    State top = m_parseState.back();
    // The closing name for each state that this reader handles itself. StateStyle and StateMangle
    // are absent because their end tags go through the inner readers. A new state of this kind
    // needs an entry here, or it would never be popped.
    static const struct {
        State state;
        const char* name;
    } own[] = {
        {StateConfiguration, "brandingConfiguration"},
        {StateAppearance, "appearance"},
        {StateLogin, "login"},
        {StateBackButton, "backButton"},
        {StateErrorMessage, "errorMessage"},
        {StateSignInButton, "signInButton"},
        {StateToolbar, "toolbar"},
        {StateToolbarBadge, "toolbarBadge"},
        {StateFeatures, "features"},
    };
    if (top == StateStyle) {
        m_styleReader.endElement(ns, nsLength, name, nameLength);
        // The inner reader sees the tag first, and the style is taken over only once that reader
        // is idle. The assignment replaces the whole style, so a second style element for the same
        // owner is not merged with the first.
        if (m_styleReader.idle() && is(name, nameLength, "style")) {
            *m_currentStyle = m_styleReader.result();
            m_currentStyle = nullptr;
            m_parseState.pop_back();
        }
        return;
    }
    if (top == StateMangle) {
        m_manglingReader.endElement(ns, nsLength, name, nameLength);
        if (m_manglingReader.idle() && is(name, nameLength, "mangle")) {
            // Both lists are replaced together: after a second mangle element that holds only
            // forward rules, the reverse rules of the first are gone.
            m_options.forwardMangling = m_manglingReader.forward();
            m_options.reverseMangling = m_manglingReader.reverse();
            m_currentMangling = false;
            m_parseState.pop_back();
        }
        return;
    }
    for (const auto& entry : own) {
        if (entry.state == top && is(name, nameLength, entry.name)) {
            m_parseState.pop_back();
            return;
        }
    }
}

// Fills in the defaults for toolbar and toolbarBadge, each on its own, when that element did not
// occur. Borders are not touched.
void BrandConfigReader::endDocument() {
    if (!m_toolbarSeen) {
        // Two stops that differ only in y, 0 and 1, make a vertical gradient; the single stop
        // below is a solid colour.
        m_options.styles.toolbar.background = {{0, 0, 0x7C8995}, {0, 1, 0x5C6571}};
        m_options.styles.toolbar.foreground = {{0, 0, 0xFFFFFF}};
    }
    if (!m_badgeSeen) {
        m_options.styles.toolbarBadge.background = {{0, 0, 0xFF3B30}};
        m_options.styles.toolbarBadge.foreground = {{0, 0, 0xFFFFFF}};
    }
}

}  // namespace Branding
}  // namespace ClientCore
