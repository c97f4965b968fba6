// The forms in which a list names a player, as the checker knows them: the
// unsigned decimal 64-bit ID the stand-in host renders, and the Steam ID
// forms STEAM_X:Y:Z and [U:1:Z] that it converts to one.  Pure: text in,
// text out.
#pragma once

#include <string>
#include <vector>

namespace listcheck
{

// The decimal the stand-in host renders for a Steam ID written as
// STEAM_X:Y:Z or [U:1:Z] (letter case ignored), or "" when text is neither.
std::string SteamIdAsDecimal(const std::string &text);

// The form the stand-in host renders for an all-digit text with leading
// zeros, or "" when there is none ("0" alone has none: it is rendered so).
std::string WithoutLeadingZeros(const std::string &text);

// Whether text is an ID in a form the checker knows: a decimal as the
// stand-in host renders it (no sign, no leading zero, no overflow) or a
// Steam ID it converts.
bool HasIdForm(const std::string &text);

// The account text names, as the decimal the stand-in host renders for it:
// for a decimal, with or without leading zeros, and for a Steam ID; "" for
// any other text.  Two texts with the same account name one player.
std::string AccountOf(const std::string &text);

// Whether text is an ID form once its blanks are removed: an ID with a
// stray blank inside, which the check warns of on its own.
bool HasIdFormBlanksAside(const std::string &text);

// The IDs written in text, as a table export or a pasted link leaves them:
// text split at blanks and the separators of a table's row (",", ";",
// quotes), and in a link also at "/", "?", "#", "&" and "=", and every part
// that has an ID form, each once, letter case ignored, in their order.
std::vector<std::string> IdsIn(const std::string &text);

// IdsIn(text) when they stand inside other text; empty when text has an ID
// form itself, blanks aside.
std::vector<std::string> IdsInsideText(const std::string &text);

} // namespace listcheck
