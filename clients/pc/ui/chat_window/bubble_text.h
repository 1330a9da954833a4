// What a chat bubble makes of a message's text. The text comes from other
// people, so it is never taken as markup: every character shows as typed,
// line breaks become <br>, and only addresses of four schemes become links
// (http, https and ftp addresses, "www." addresses as http, mail addresses
// as mailto). Each link's address and words are escaped from the text
// itself, so nothing the sender types can close the href or add an
// attribute, a tag or a picture. The inline picture of a message is named by
// its first http(s) address of a picture file. Pure functions, any thread.
#pragma once

#include <QString>
#include <QUrl>

namespace Desko {
namespace Ui {

// Characters of a message a bubble shows; the rest is cut off with an
// ellipsis (a message of megabytes would stall the window's layout).
constexpr int kBubbleMaxCharacters = 16384;

// The link colours' style sheet at the head of a bubble's HTML.
QString bubbleLinkStyle(bool sidebarForm);
// The bubble's HTML for a message: the link style, then the escaped and
// linked text (cut to kBubbleMaxCharacters).
QString bubbleHtml(const QString& text, bool sidebarForm);
// The first http or https address in text that names a jpg, gif, png or
// jpeg file; invalid when there is none.
QUrl bubbleImageAddress(const QString& text);
// Whether a bubble's link may be handed to the desktop: http, https and
// mailto only (ftp links show but do not open).
bool isOpenableLink(const QUrl& url);

}  // namespace Ui
}  // namespace Desko
