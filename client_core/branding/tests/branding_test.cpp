/*
 * Exercises the branding module from outside: one group of tests feeds XML strings to
 * loadBrandingData and inspects the resulting BrandingOptions, the other runs rewrite rules over
 * short texts. The loading tests go through one helper that expects success and another that
 * compares colours stop by stop, so they mostly state XML and expected values. The rewriting tests
 * build their rules by hand and need no XML. No state is shared between tests, so they can run in
 * any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "client_core/branding/branding.h"

using namespace ClientCore::Branding;

namespace {

// A failed parse is reported with its XML, but the test goes on with a default record. EXPECT is
// needed here because gtest's ASSERT macros return without a value and so do not compile in a
// function that returns one.
BrandingOptions load(const std::string& xml) {
    BrandingOptions options;
    EXPECT_TRUE(loadBrandingData(xml.data(), xml.size(), &options)) << xml;
    return options;
}

// Order counts: stop i is compared with the i-th expected one. A difference in size ends this
// helper before the loop could index past the end of colour, but the calling test continues.
void expectStops(const Colour& colour, std::initializer_list<ColourStop> expected) {
    ASSERT_EQ(colour.size(), expected.size());
    size_t i = 0;
    for (const ColourStop& stop : expected) {
        EXPECT_FLOAT_EQ(colour[i].x, stop.x) << i;
        EXPECT_FLOAT_EQ(colour[i].y, stop.y) << i;
        EXPECT_EQ(colour[i].colour, stop.colour) << i;
        ++i;
    }
}

// The argument is inserted as raw XML, so it must be well formed by itself.
std::string style(const std::string& colours) {
    return "<style>" + colours + "</style>";
}

}  // namespace

// The defaults asserted here are what later tests measure against: toolbar and badge get colours
// although the XML names neither, while login and its button stay empty.
TEST(BrandingConfiguration, EmptyConfigurationHasOnlyToolbarAndBadgeDefaults) {
    BrandingOptions options = load("<brandingConfiguration/>");
    // Joined with ||, so a single flag that is set fails the check, though the message will not
    // say which one.
    EXPECT_FALSE(options.disallowEmailInvite || options.disallowCreateHuddlet ||
                 options.showConnectionAddress || options.disallowSignIn ||
                 options.commonAccessCard || options.federalWarning || options.lastLoginMessage);
    EXPECT_TRUE(options.forwardMangling.empty());
    EXPECT_TRUE(options.reverseMangling.empty());
    EXPECT_TRUE(options.styles.login.foreground.empty());
    EXPECT_TRUE(options.styles.login.background.empty());
    EXPECT_TRUE(options.styles.signInButton.foreground.empty());
    // A two-stop vertical gradient: x stays 0 while y runs from 0 to 1.
    expectStops(options.styles.toolbar.background, {{0, 0, 0x7C8995}, {0, 1, 0x5C6571}});
    expectStops(options.styles.toolbar.foreground, {{0, 0, 0xFFFFFF}});
    EXPECT_TRUE(options.styles.toolbar.border.empty());
    expectStops(options.styles.toolbarBadge.background, {{0, 0, 0xFF3B30}});
    expectStops(options.styles.toolbarBadge.foreground, {{0, 0, 0xFFFFFF}});
}

// The element's presence decides, not its content: an empty toolbar element leaves the toolbar
// without colours. The badge is judged separately and keeps its default.
TEST(BrandingConfiguration, PresentToolbarWithoutStyleSuppressesItsDefaults) {
    BrandingOptions options =
        load("<brandingConfiguration><appearance><toolbar/></appearance></brandingConfiguration>");
    EXPECT_TRUE(options.styles.toolbar.background.empty());
    EXPECT_TRUE(options.styles.toolbar.foreground.empty());
    EXPECT_EQ(options.styles.toolbarBadge.background.size(), 1u);
}

TEST(BrandingConfiguration, StylesAreReadOnlyWhereTheGrammarPlacesThem) {
    // A solid colour becomes one stop at 0,0, hence the single-entry expectations below.
    const std::string solid = style("<background><solid>112233</solid></background>");
    // login directly under the root is ignored.
    BrandingOptions misplaced =
        load("<brandingConfiguration><login>" + solid + "</login></brandingConfiguration>");
    EXPECT_TRUE(misplaced.styles.login.background.empty());
    // An unrecognised wrapper under appearance is transparent.
    BrandingOptions wrapped = load("<brandingConfiguration><appearance><extra><login>" + solid +
                                   "</login></extra></appearance></brandingConfiguration>");
    expectStops(wrapped.styles.login.background, {{0, 0, 0x112233}});
    // A root of another name is ignored, the configuration inside it read.
    BrandingOptions nested = load("<outer><brandingConfiguration><appearance><login>" + solid +
                                  "</login></appearance></brandingConfiguration></outer>");
    expectStops(nested.styles.login.background, {{0, 0, 0x112233}});
    // Children of login each fill their own style.
    BrandingOptions children = load(
        "<brandingConfiguration xmlns='urn:any'><appearance><login>" +
        style("<foreground><solid>ffffff</solid></foreground>") + "<backButton>" +
        style("<border><solid>010203</solid></border>") + "</backButton><errorMessage>" +
        style("<foreground><solid>ff0000</solid></foreground>") + "</errorMessage><signInButton>" +
        style("<foreground><solid>00ff00</solid></foreground>") +
        "</signInButton></login><toolbarBadge>" +
        style("<background><solid>0000ff</solid></background>") +
        "</toolbarBadge></appearance></brandingConfiguration>");
    expectStops(children.styles.login.foreground, {{0, 0, 0xFFFFFF}});
    expectStops(children.styles.backButton.border, {{0, 0, 0x010203}});
    expectStops(children.styles.errorMessage.foreground, {{0, 0, 0xFF0000}});
    expectStops(children.styles.signInButton.foreground, {{0, 0, 0x00FF00}});
    expectStops(children.styles.toolbarBadge.background, {{0, 0, 0x0000FF}});
    // The badge element is present and sets a background alone, so its default white foreground is
    // gone; the absent toolbar still has its two default stops.
    EXPECT_TRUE(children.styles.toolbarBadge.foreground.empty());
    EXPECT_EQ(children.styles.toolbar.background.size(), 2u);
}

TEST(BrandingConfiguration, ColourTextsAndStops) {
    struct Case {
        const char* colourXml;
        // The list's backing array lives as long as cases because Case is initialised as an
        // aggregate. Giving Case a constructor would leave this member dangling.
        std::initializer_list<ColourStop> expected;
    };
    // Unreadable colour text still yields a stop, with colour 0. The limit is on the value, not
    // the digit count: 100000000 is 2^32 and gives 0, while 000000001 has nine digits too and
    // gives 1. Two solids append two stops, but a gradient after a solid discards the solid's
    // stop, so abcdef vanishes. Coordinates keep the readable front part: ' 0.25xyz' gives 0.25,
    // 'junk' and a missing attribute give 0.
    const Case cases[] = {
        {"<solid>7C8995</solid>", {{0, 0, 0x7C8995}}},
        {"<solid>7c8995</solid>", {{0, 0, 0x7C8995}}},
        {"<solid> 7c8995</solid>", {{0, 0, 0}}},
        {"<solid>#7c8995</solid>", {{0, 0, 0}}},
        {"<solid>0x10</solid>", {{0, 0, 0}}},
        {"<solid></solid>", {{0, 0, 0}}},
        {"<solid>FFFFFFFF</solid>", {{0, 0, 0xFFFFFFFF}}},
        {"<solid>100000000</solid>", {{0, 0, 0}}},
        {"<solid>000000001</solid>", {{0, 0, 1}}},
        {"<solid>ff</solid><solid>00ff00</solid>", {{0, 0, 0xFF}, {0, 0, 0x00FF00}}},
        {"<gradient><stop x='0.5'>ff3b30</stop></gradient>", {{0.5f, 0, 0xFF3B30}}},
        {"<gradient><stop x=' 0.25xyz' y='junk'>1</stop><stop y='+1'>2</stop></gradient>",
         {{0.25f, 0, 1}, {0, 1, 2}}},
        {"<solid>abcdef</solid><gradient><stop y='1'>123456</stop></gradient>", {{0, 1, 0x123456}}},
    };
    for (const Case& c : cases) {
        BrandingOptions options =
            load("<brandingConfiguration><appearance><login><style><background>" +
                 std::string(c.colourXml) +
                 "</background></style></login></appearance></brandingConfiguration>");
        // expectStops reports just a stop index, so the trace is what identifies the failing row.
        SCOPED_TRACE(c.colourXml);
        expectStops(options.styles.login.background, c.expected);
    }
}

// Styles are replaced whole, not merged: the second one names just a foreground, yet the
// background 1 and border 2 of the first disappear.
TEST(BrandingConfiguration, SecondStyleInTheSameElementReplacesAllThreeColours) {
    BrandingOptions options =
        load("<brandingConfiguration><appearance><login>" +
             style("<background><solid>1</solid></background><border><solid>2</solid></border>") +
             style("<foreground><solid>3</solid></foreground>") +
             "</login></appearance></brandingConfiguration>");
    EXPECT_TRUE(options.styles.login.background.empty());
    EXPECT_TRUE(options.styles.login.border.empty());
    expectStops(options.styles.login.foreground, {{0, 0, 3}});
}

// A flag is set by the element being there; the text x inside one makes no difference. The same
// kind of element placed beside features, as disallowSignIn is, has no effect.
TEST(BrandingConfiguration, FeatureFlagsAreExactNamesDirectlyUnderFeatures) {
    BrandingOptions options = load(
        "<brandingConfiguration><features><federalWarning/><disallowCreateHuddlet>x"
        "</disallowCreateHuddlet><federalwarning/></features><disallowSignIn/>"
        "</brandingConfiguration>");
    EXPECT_TRUE(options.federalWarning);
    EXPECT_TRUE(options.disallowCreateHuddlet);
    EXPECT_FALSE(options.disallowSignIn);
    EXPECT_FALSE(options.disallowEmailInvite || options.showConnectionAddress ||
                 options.commonAccessCard || options.lastLoginMessage);

    BrandingOptions all = load(
        "<brandingConfiguration><features><disallowEmailInvite/><disallowCreateHuddlet/>"
        "<showConnectionAddress/><disallowSignIn/><commonAccessCard/><federalWarning/>"
        "<lastLoginMessage/></features></brandingConfiguration>");
    EXPECT_TRUE(all.disallowEmailInvite && all.disallowCreateHuddlet && all.showConnectionAddress &&
                all.disallowSignIn && all.commonAccessCard && all.federalWarning &&
                all.lastLoginMessage);
}

// Order matters because applyMangling feeds each rule the previous rule's result. The regex
// element outside both lists is dropped.
TEST(BrandingConfiguration, MangleRulesKeepTextOrderAndPartialMarks) {
    BrandingOptions options = load(
        "<brandingConfiguration><features><mangle><forward>"
        "<regex partial='no'>/a/b/</regex><regex>\n  /c/d/ \n</regex></forward>"
        "<regex>/outside/x/</regex>"
        "<reverse><regex partial='false'>/x/y/</regex></reverse>"
        "</mangle></features></brandingConfiguration>");
    ASSERT_EQ(options.forwardMangling.size(), 2u);
    EXPECT_EQ(options.forwardMangling[0].regex, "/a/b/");
    // The attribute's presence marks the rule as partial whatever its value, so 'no' here and
    // 'false' below both give true.
    EXPECT_TRUE(options.forwardMangling[0].partial);
    // White space is kept as part of the rule. It is significant, since applyMangling takes the
    // first character of a rule as its delimiter.
    EXPECT_EQ(options.forwardMangling[1].regex, "\n  /c/d/ \n");
    EXPECT_FALSE(options.forwardMangling[1].partial);
    ASSERT_EQ(options.reverseMangling.size(), 1u);
    EXPECT_TRUE(options.reverseMangling[0].partial);
}

// Both lists are replaced together: the second mangle has no reverse list, so the first one's
// reverse rule goes as well.
TEST(BrandingConfiguration, SecondMangleReplacesTheFirst) {
    BrandingOptions options = load(
        "<brandingConfiguration><features>"
        "<mangle><forward><regex>/1/2/</regex></forward><reverse><regex>/3/4/</regex></reverse></"
        "mangle>"
        "<mangle><forward><regex>/5/6/</regex></forward></mangle>"
        "</features></brandingConfiguration>");
    ASSERT_EQ(options.forwardMangling.size(), 1u);
    EXPECT_EQ(options.forwardMangling[0].regex, "/5/6/");
    EXPECT_TRUE(options.reverseMangling.empty());
}

// loadBrandingData fills a private reader and copies its options out after a successful parse, so
// a failure at any point leaves the caller's values intact.
TEST(BrandingConfiguration, MalformedXmlFailsAndLeavesTheRecordAlone) {
    BrandingOptions options;
    options.federalWarning = true;
    options.forwardMangling.push_back({"/keep/me/", false});
    const char* bad[] = {
        "<brandingConfiguration><features><disallowSignIn/></features>",
        "<brandingConfiguration><features></brandingConfiguration>",
        "",
        "not xml",
    };
    for (const char* xml : bad) {
        EXPECT_FALSE(loadBrandingData(xml, strlen(xml), &options)) << xml;
        EXPECT_TRUE(options.federalWarning);
        // The first bad text contains this flag before its error, so a partly read record leaking
        // out would show here.
        EXPECT_FALSE(options.disallowSignIn);
        ASSERT_EQ(options.forwardMangling.size(), 1u);
    }
    // The size bounds the read: bytes after it are not parsed.
    const std::string padded = "<brandingConfiguration/>garbage";
    // 24 is the length of the configuration element alone; counting one byte more would bring the
    // trailing text into the parse.
    EXPECT_TRUE(loadBrandingData(padded.data(), 24, &options));
    // Success overwrites the whole record, so even the flag set by hand above returns to its
    // default.
    EXPECT_FALSE(options.federalWarning);
}

TEST(AddressMangling, Examples) {
    struct Case {
        std::vector<MangleRule> rules;
        bool partialOnly;
        const char* in;
        const char* out;
    };
    // The first character of a rule is its delimiter, so a comma serves as well as a slash. In
    // a\/b the escaped slash does not end the pattern, and the backslash stays for the regex
    // engine, which reads it as a plain slash. Text after the third delimiter is ignored: with gi,
    // aA becomes bA, not bb. '/an' terminates neither part, so it counts as a pattern with an
    // empty replacement and banana shrinks to ba. With partialOnly, rules not marked partial are
    // passed over.
    const Case cases[] = {
        {{}, false, "alice", "alice"},
        {{{"/a/b/", false}}, false, "banana", "bbnbnb"},
        {{{",(\\w+)-(\\w+),$2-$1,", false}}, false, "ab-cd", "cd-ab"},
        {{{"/^(\\w+)$/$1@example.com/", false}, {"/example/sample/", false}},
         false,
         "bob",
         "bob@sample.com"},
        {{{"/a\\/b/X/", false}}, false, "a/b a/c", "X a/c"},
        {{{"/a/b/gi", false}}, false, "aA", "bA"},
        {{{"/a/b/", false}}, true, "banana", "banana"},
        {{{"/a/b/", true}, {"/n/m/", false}}, true, "banana", "bbnbnb"},
        {{{"/an", false}}, false, "banana", "ba"},
        {{{"", false}}, false, "abc", "abc"},
        {{{"/", false}}, false, "abc", "abc"},
        // Malformed (replacement not terminated): skipped.
        {{{"/a/b", false}, {"/n/N/", false}}, false, "banana", "baNaNa"},
        // A pattern that does not compile: skipped, later rules still run.
        {{{"/(/x/", false}, {"/b/B/", false}}, false, "banana", "Banana"},
        // A catastrophic pattern exceeds the engine's limits: skipped.
        {{{"/(x+x+)+y/Z/", false}, {"/^/-/", false}},
         false,
         "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
         "-xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(applyMangling(c.in, c.rules, c.partialOnly), c.out);
    }
}

// The two forward rules differ in their partial mark, so the calls below show the filter as well
// as the choice of list.
TEST(AddressMangling, ForwardAndReverseUseTheirOwnLists) {
    BrandingOptions options;
    options.forwardMangling = {{"/^(\\w+)$/$1@example.com/", false}, {"/ /./", true}};
    options.reverseMangling = {{"/@example\\.com$//", false}};
    // The first rule appends the domain; the second then finds no space to replace.
    EXPECT_EQ(mangleForward("alice", options, false), "alice@example.com");
    // The unmarked first rule is skipped, leaving the space-to-dot rule.
    EXPECT_EQ(mangleForward("a b", options, true), "a.b");
    // The reverse rule's replacement is empty but terminated, which makes it a valid deletion of
    // the domain.
    EXPECT_EQ(mangleReverse("alice@example.com", options), "alice");
}
